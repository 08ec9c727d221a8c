// The main window's commands without GTK: every action's texts, shortcut, picture and enabling rule, and
// the addresses the web commands open. The window binds these to its actions; tests drive them directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/rules/SweepCycle.h"
#include "net/NetUtil.h"

// What the enabling rules look at; the window fills it on its timer tick and on each change of state.
struct TCommandState
{
  bool Scanning = false;          // a probe worker runs
  bool StopRequested = false;     // "Stop Now" was chosen and workers are still running
  bool AdapterUp = false;         // the chosen adapter is listed with an IPv4 address
  std::size_t Selected = 0;       // selected rows of the main list
  uint16_t SelectedHttpPort = 0;  // web port of the first selected row's device, 0 for none
  std::size_t Rows = 0;           // rows of the main list
  bool SiteKnown = false;         // the maker's site is configured
};

enum class TEnableRule
{
  AnyTime,
  WhenNotScanning,
  WhenSelected,
  ScanNow,
  WebPage,
  SaveToFile,
  Manual,
  Never
};

bool CommandEnabled(TEnableRule rule, const TCommandState& state);

// One action of the window. Captions and hints are English; an empty hint shows none. Shortcut is in
// GTK's accelerator syntax; Icon is the theme icon of the tool-bar picture.
struct TCommandInfo
{
  const char* Name;
  const char* Caption;
  const char* Hint;
  const char* Shortcut;
  const char* Icon;
  TEnableRule Rule;
};
const std::vector<TCommandInfo>& MainCommands();
const TCommandInfo* FindCommand(const std::string& name);

// The faces of the scan command while idle and while a sweep runs.
extern const TCommandInfo ScanFace;
extern const TCommandInfo StopFace;

// "http://IP:port" of a device's own page; IPv6 in square brackets.
std::string DeviceWebAddress(const TIPAddr& ip, uint16_t port);

// The maker's site from the services file: an https address with a host, without a trailing "/"; empty
// when the value is missing or anything else (a plain-http or odd address is never opened).
std::string CheckedSiteUrl(const std::string& value);
// The online manual on that site, or empty without one.
std::string ManualAddress(const std::string& siteUrl);

// The rows of the properties window: caption (English) and value (shown as given).
struct TPropertyRow
{
  std::string Caption;
  std::string Value;
};
std::vector<TPropertyRow> ScanResultRows(const std::string& ipText, const std::string& macText,
                                         const std::string& vendorText);
std::vector<TPropertyRow> StoredDeviceRows(const std::string& macText, const std::string& vendorText,
                                           const std::string& lastSeenText);

// The About window's version line: "Skeldwatch 1.0.0 [x86_64]".
std::string AboutVersionLine(const std::string& product, const std::string& version, const std::string& arch);
// The program's version and the processor architecture it was built for.
std::string ProgramVersion();
std::string BuildArchitecture();
// The year of the maker's notice: the year the program was built.
int AboutYear();

// The properties window's OK: the device's known flag and comment, saved. When the save fails the record
// keeps its old values (so memory never claims what the database refused) and the failure is thrown.
void SaveDeviceProperties(ISweepStore& store, const THWAddr& mac, bool known, const std::string& comment);
