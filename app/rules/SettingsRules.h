// The rules of the settings window and of the approved-prefix dialog, without any toolkit: which adapter
// line is preselected, what each control shows and hands back, the checks of OK in their order, the port
// rewrite of the connection type, the test mail's enabling and the re-marking of the stored devices. The
// windows (app/Settings, app/PartialInput) only move values between these and their widgets.
#pragma once

#include "app/rules/SweepCycle.h"
#include "core/data/CustomRange.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class TMainSettings;
class TDatabase;
class TDeviceDict;
class TPartialList;

// One line of the adapter drop-down.
struct TAdapterLine
{
  std::string Text;         // display name (first IPv4 address / first netmask)
  std::string DisplayName;  // what GenIfName stores when this line is chosen
};

struct TAdapterChoice
{
  std::vector<TAdapterLine> Lines;
  int Selected = -1;  // index into Lines, -1 for none
};

// Lists every adapter with a non-zero first IPv4 address and netmask. With no configured adapter the last
// listed one with a gateway is preselected; otherwise the last one whose display name equals the
// configured name ignoring ASCII letter case.
TAdapterChoice FillAdapterList(const std::vector<TSweepAdapter>& Adapters, const std::string& Configured);

// What the window's controls hold. Indexes of drop-downs are -1 when nothing is selected.
struct TSettingsValues
{
  int Adapter = -1;
  int64_t MaxThreads = 128;
  int64_t RescanFreq = 30;
  bool MinToTray = false;
  bool AutoStart = false;
  bool AutoUpdate = true;
  std::string CustomRange;
  std::string SoundAlert;
  std::string ExecCommand;
  bool DhcpMonitor = true;
  bool OnlineRecog = true;
  int DataRetention = -1;
  bool AutoKnownLaa = false;
  bool EnableMail = false;
  bool AutoSmtp = false;  // as ticked; counts only while the relay is configured
  bool EmailOnce = true;
  std::string MailServer;
  std::string MailSender;
  std::string Recipients;
  std::string UserName;
  std::string Password;
  int Connection = 0;
};

// The ranges of the two up-down controls.
struct TUpDownRange
{
  int64_t Min, Max, Step;
};
inline constexpr TUpDownRange MaxThreadsRange{64, 256, 64};
inline constexpr TUpDownRange RescanFreqRange{0, 1440, 10};

class TSettingsRules
{
public:
  // Without relay_host and relay_sender the automatic mail settings cannot work: shown unticked,
  // greyed, and treated as off.
  bool RelayConfigured = false;

  // The settings as the window shows them (the autostart entry's state is passed in). Values of the
  // up-down controls are clamped to their ranges; a stored index outside 0..2 selects no retention and
  // the first connection type.
  TSettingsValues Load(const TMainSettings& Settings, const TCustomRange& Ranges, bool AutoStart,
                       const TAdapterChoice& Adapters) const;
  // Copies accepted values back: the adapter only when a line is selected, drop-downs only when an item
  // is, the automatic mail settings only while the relay is configured (greyed, the stored choice stays).
  // Ranges is re-read from the range text, which OK has checked.
  void Store(const TSettingsValues& Values, const TAdapterChoice& Adapters, TMainSettings& Settings,
             TCustomRange& Ranges) const;

  bool AutoSmtpOn(const TSettingsValues& V) const { return RelayConfigured && V.AutoSmtp; }

  // The checks of OK in their order; the first failure's message (translated), or "" when all pass.
  std::string CheckOk(const TSettingsValues& V, const std::string& ConfiguredAdapter) const;
  static std::string CheckAdapter(const TSettingsValues& V, const std::string& ConfiguredAdapter);
  std::string CheckEmail(const TSettingsValues& V) const;
  // An empty text passes (no ranges); otherwise every item must be an IPv4 range and the ranges together
  // may cover at most TCustomRange::MaxAddressCount addresses, overlaps counted twice.
  static std::string CheckCustomRanges(const std::string& Text);

  // Enabling of the e-mail page: the first group follows the tick of "Send an e-mail ...", the server
  // fields also need the automatic settings off.
  struct TEmailEnabling
  {
    bool AutoSmtp, EmailOnce, Recipients, ServerFields;
  };
  TEmailEnabling EmailEnabling(const TSettingsValues& V) const;
  bool TestMailEnabled(const TSettingsValues& V) const;

  // The server text after picking connection type Index (0 25, 1 587, 2 465, else no port). An IPv6
  // address is written in brackets so that its own colons are never taken for the port's.
  static std::string RewritePort(const std::string& Server, int Index);

  // The value of an up-down control from its edit text: a whole number is clamped to the range; any other
  // text keeps Position.
  static int64_t UpDownValue(const std::string& Text, int64_t Position, const TUpDownRange& Range);
};

// What the mail sender takes as a server text: "host", "host:port", "[IPv6]" or "[IPv6]:port".
bool IsMailServerText(const std::string& Server);
// One address as the mail sender reads it: "local@domain" or "Name <local@domain>".
bool IsMailAddress(const std::string& Text);
// A comma-separated list of such addresses (commas inside quotes belong to the name); the first bad item
// is written to Bad.
bool IsMailAddressList(const std::string& Text, std::string& Bad);

// The approved-prefix dialog's check: the prefix text followed by "000000" must read as a MAC address
// whose every pair is hexadecimal and which is not all zero, and the comment must hold more than blanks
// and control characters. On success Prefix holds the three octets.
bool CheckPartialInput(const std::string& PrefixText, const std::string& Comment, std::array<uint8_t, 3>& Prefix);

// Whether a failure of storing a rule is the database's refusal of a second rule for the same prefix.
bool IsDuplicateRuleError(const std::string& Message);

// Marks every stored device whose MAC starts with an approved prefix as known, with the rule's comment,
// saving them all in one transaction; the items change only when the transaction has committed. Returns
// the number of devices saved. A database failure passes on and leaves the items and the rows unchanged.
int ReapplyPartialRules(TDeviceDict& Devices, const TPartialList& Rules, TDatabase& Db);
