#pragma once
// The endpoints of the outside services, read from "Skeldwatch.conf" beside the program database.
// Nothing is compiled in: a key without a value (or a missing file) means the service is skipped.
//
// One "key=value" per line; blanks around key and value are dropped; lines starting with "#" or ";"
// and lines without "=" are ignored; a later line wins. Keys:
//   recognition_url   base address of the device-recognition service, e.g. https://host:port
//   classify_url      base address of the classification service
//   version_url       full https address of the version text of the online version check
//   ca_file           optional: a PEM file of extra trusted certificate authorities for these
//                     services (certificates are always verified)
//   relay_host        mail relay host name
//   relay_port        mail relay port
//   relay_connection  0 plain, 1 STARTTLS, 2 TLS from the first byte
//   relay_user        mail relay account name
//   relay_key         mail relay account key (keep the file readable by its owner only)
//   relay_sender      sender address of mail sent through the relay
//   site_url          the maker's web site, https only (the user manual and the About window's link;
//                     without it both are hidden)
#include <map>
#include <string>

constexpr const char* ServicesFileName = "Skeldwatch.conf";

class TServices
{
public:
  TServices() = default;
  // Reads the file; a missing or unreadable file gives no values.
  static TServices Load(const std::string& FileName);
  // The services file in the folder of DatabaseFile (the program database or the recognition cache).
  static std::string FileBeside(const std::string& DatabaseFile);
  static TServices Parse(const std::string& Text);

  // The value, or an empty text when the key has none.
  std::string Get(const std::string& Key) const;
  bool Has(const std::string& Key) const { return !Get(Key).empty(); }
  void Set(const std::string& Key, const std::string& Value) { FValues[Key] = Value; }

private:
  std::map<std::string, std::string> FValues;
};
