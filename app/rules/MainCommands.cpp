/*
 * Holds the main window's action table and the enabling rules the window checks against a
 * TCommandState snapshot. Each action names a rule, and CommandEnabled maps that rule and the
 * snapshot to on or off. The scan action has two faces under one name, which the window swaps
 * while a sweep runs. The remaining functions build the web and manual addresses, the properties
 * rows and the About line from build-time values, and save a device's properties, putting the
 * record back if the save fails.
 */
#include "app/rules/MainCommands.h"

#include <cctype>

// Both come from the build: the project's version and the target processor.
#if !defined(SKW_VERSION) || !defined(SKW_ARCH) || !defined(SKW_YEAR)
#error "SKW_VERSION, SKW_ARCH and SKW_YEAR are set by app/CMakeLists.txt"
#endif

bool CommandEnabled(TEnableRule rule, const TCommandState& s)
{
  switch (rule) {
    case TEnableRule::AnyTime:
      return true;
    case TEnableRule::WhenNotScanning:
      return !s.Scanning;
    case TEnableRule::WhenSelected:
      return s.Selected > 0;
    case TEnableRule::ScanNow:
      // Also the stop command while a sweep runs; once a stop is pending it waits for the last worker.
      return !s.StopRequested && s.AdapterUp;
    case TEnableRule::WebPage:
      return s.Selected > 0 && s.SelectedHttpPort != 0;
    case TEnableRule::SaveToFile:
      return s.Rows > 0;
    case TEnableRule::Manual:
      return s.SiteKnown;
    case TEnableRule::Never:
      return false;
  }
  // Reached only by a value outside the enumeration.
  return false;
}

const TCommandInfo ScanFace = {"acScanNow", "Scan Now",     "Scan network (refresh display)",
                               "",          "view-refresh", TEnableRule::ScanNow};
// Both faces share the name "acScanNow" and the ScanNow rule, so one action serves both and its
// enabling does not change with the face.
const TCommandInfo StopFace = {"acScanNow", "Stop Now",     "Stop scanning network",
                               "",          "process-stop", TEnableRule::ScanNow};

const std::vector<TCommandInfo>& MainCommands()
{
  // Built once on the first call; the returned reference, and FindCommand's pointers into it, last
  // for the rest of the run. A "%s" in a caption or hint is left for the caller to fill.
  static const std::vector<TCommandInfo> commands = {
      ScanFace,
      {"acSettings", "Settings", "Change settings", "", "preferences-system", TEnableRule::WhenNotScanning},
      {"acProperties", "Properties", "View device properties", "<Control>p", "document-properties",
       TEnableRule::WhenSelected},
      {"acHelp", "User Manual", "User Manual", "", "help-browser", TEnableRule::Manual},
      {"acShowApp", "Show %s", "Show %s", "", "", TEnableRule::AnyTime},
      {"acQuitApp", "Quit", "", "", "", TEnableRule::AnyTime},
      {"acSaveToFile", "Save...", "Save to a file", "", "", TEnableRule::SaveToFile},
      {"acAbout", "About %s", "Show info about %s", "", "", TEnableRule::AnyTime},
      {"acMACDelim", "", "", "", "", TEnableRule::AnyTime},
      {"acDeviceManager", "All Devices", "See all network devices", "", "computer", TEnableRule::WhenNotScanning},
      {"acActivity", "Activity", "", "<Control>a", "", TEnableRule::WhenSelected},
      {"acDarkMode", "Dark Mode", "", "", "", TEnableRule::Never},
      {"acWebPage", "Web-page", "", "", "", TEnableRule::WebPage},
  };
  return commands;
}

const TCommandInfo* FindCommand(const std::string& name)
{
  // Linear search with the first match returned; a name not in the table gives nullptr.
  for (const auto& c : MainCommands())
    if (name == c.Name)
      return &c;
  return nullptr;
}

std::string DeviceWebAddress(const TIPAddr& ip, uint16_t port)
{
  return "http://" + IPAddrToURLStr(ip) + ":" + std::to_string(port);
}

std::string CheckedSiteUrl(const std::string& value)
{
  const std::string scheme = "https://";
  if (value.size() <= scheme.size())
    return {};
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(value[i])) != scheme[i])
      return {};
  // Only the characters of an address: no blanks, quotes or controls that a launcher could misread.
  for (unsigned char c : value)
    if (c <= ' ' || c >= 0x7f || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' || c == '`')
      return {};
  std::string url = "https://" + value.substr(scheme.size());
  while (!url.empty() && url.back() == '/')
    url.pop_back();
  std::string host = url.substr(scheme.size());
  host = host.substr(0, host.find_first_of("/?#"));
  // The host runs to the first /, ? or #. An empty host, user info with "@", or a port without a
  // host is refused.
  if (host.empty() || host.find('@') != std::string::npos || host[0] == ':')
    return {};
  // A site is a root address: a query or fragment would be carried into every path built on it.
  if (url.find_first_of("?#") != std::string::npos)
    return {};
  return url;
}

std::string ManualAddress(const std::string& siteUrl)
{
  return siteUrl.empty() ? std::string() : siteUrl + "/products/skeldwatch/manual/";
}

std::vector<TPropertyRow> ScanResultRows(const std::string& ipText, const std::string& macText,
                                         const std::string& vendorText)
{
  return {{"IP address", ipText}, {"MAC address", macText}, {"Vendor", vendorText}};
}

std::vector<TPropertyRow> StoredDeviceRows(const std::string& macText, const std::string& vendorText,
                                           const std::string& lastSeenText)
{
  return {{"MAC address", macText}, {"Vendor", vendorText}, {"Last Seen", lastSeenText}};
}

std::string AboutVersionLine(const std::string& product, const std::string& version, const std::string& arch)
{
  return product + " " + version + " [" + arch + "]";
}

std::string ProgramVersion() { return SKW_VERSION; }

std::string BuildArchitecture() { return SKW_ARCH; }

int AboutYear() { return SKW_YEAR; }

void SaveDeviceProperties(ISweepStore& store, const THWAddr& mac, bool known, const std::string& comment)
{
  // A record that FindOrAdd adds stays in the store even when the save fails; only Known and Info
  // are put back.
  TDeviceItem* record = store.FindOrAdd(mac);
  const bool oldKnown = record->Known;
  const std::string oldInfo = record->Info;
  record->Known = known;
  record->Info = comment;
  try {
    store.SaveDevice(*record);
  } catch (...) {
    record->Known = oldKnown;
    record->Info = oldInfo;
    throw;
  }
}
