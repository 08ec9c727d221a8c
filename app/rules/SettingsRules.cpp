/*
 * Implements the settings window's rules and the approved-prefix dialog's check without any
 * toolkit. Load maps TMainSettings into control values, clamping up-downs and mapping out-of-range
 * drop-down indexes. Store copies accepted values back once CheckOk has returned an empty message.
 * RelayConfigured is the one shared state: it gates the automatic mail settings in Load, Store,
 * CheckEmail, EmailEnabling and TestMailEnabled. Mail texts are validated with the mail sender's
 * own parsers, and ReapplyPartialRules saves devices in one transaction before touching the
 * in-memory items.
 */
#include "app/rules/SettingsRules.h"

#include "app/rules/MainSettings.h"
#include "core/data/Database.h"
#include "core/mail/Email.h"
#include "core/data/DeviceList.h"
#include "core/base/Lang.h"
#include "core/data/PartialMatch.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace {

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b)
{
  // Comparing sizes first keeps std::equal from reading past the end of b; the unsigned char casts
  // keep tolower defined for bytes above 127.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Blanks and control characters (below 33) dropped from both ends.
std::string TrimControls(const std::string& s)
{
  // Example: " \tab\r\n" gives "ab"; a text of only blanks gives "".
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) < 33)
    ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) < 33)
    --e;
  return s.substr(b, e - b);
}

bool IsIPv6Text(const std::string& s)
{
  TIn6_addr a;
  // The colon test lets host names and IPv4 texts skip the IPv6 parse; a is only the parser's
  // output.
  return s.find(':') != std::string::npos && TryStrToIPv6(s, a);
}

std::vector<std::string> SplitOutsideQuotes(const std::string& text, char delimiter)
{
  // Starts with one empty part, so an empty text gives one empty item and a trailing comma gives
  // an empty last item. Quotes stay in the items: "\"A, B\" <a@x>, b@y" splits into two items.
  std::vector<std::string> parts(1);
  bool quoted = false;
  for (char c : text) {
    if (c == '"')
      quoted = !quoted;
    if (c == delimiter && !quoted)
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

}  // namespace

TAdapterChoice FillAdapterList(const std::vector<TSweepAdapter>& Adapters, const std::string& Configured)
{
  TAdapterChoice Choice;
  for (const TSweepAdapter& A : Adapters) {
    // An adapter is listed when any address and any mask is non-zero; that also proves both
    // vectors non-empty, so the [0] below exists, though the text shows the first entries, which
    // may be zero.
    bool HasAddr = std::any_of(A.IPv4Addrs.begin(), A.IPv4Addrs.end(), [](uint32_t v) { return v != 0; });
    bool HasMask = std::any_of(A.IPv4Masks.begin(), A.IPv4Masks.end(), [](uint32_t v) { return v != 0; });
    if (!HasAddr || !HasMask)
      continue;
    Choice.Lines.push_back(
        {A.DisplayName + " (" + IPv4ToStr(A.IPv4Addrs[0]) + " / " + IPv4ToStr(A.IPv4Masks[0]) + ")", A.DisplayName});
    // Index counts listed lines, not Adapters; a later match overwrites Selected, so the last
    // matching line wins.
    int Index = static_cast<int>(Choice.Lines.size()) - 1;
    if (Configured.empty()) {
      if (!A.Gateways.empty() && !A.Gateways[0].IsEmpty())
        Choice.Selected = Index;
    } else if (EqualsIgnoringAsciiCase(A.DisplayName, Configured)) {
      Choice.Selected = Index;
    }
  }
  return Choice;
}

TSettingsValues TSettingsRules::Load(const TMainSettings& S, const TCustomRange& Ranges, bool AutoStart,
                                     const TAdapterChoice& Adapters) const
{
  // Example: a stored 300 threads shows as 256 and a stored 5 as 64.
  auto Clamp = [](int64_t v, const TUpDownRange& r) { return std::clamp(v, r.Min, r.Max); };
  TSettingsValues V;
  V.Adapter = Adapters.Selected;
  V.MaxThreads = Clamp(S.GenMaxThreads, MaxThreadsRange);
  V.RescanFreq = Clamp(S.GenRescanFreq, RescanFreqRange);
  V.MinToTray = S.GenMinToTray;
  V.AutoStart = AutoStart;
  V.AutoUpdate = S.AutoUpdateEnabled;
  V.CustomRange = Ranges.ToText();
  V.SoundAlert = S.GenSoundAlert;
  V.ExecCommand = S.GenExecCommand;
  V.DhcpMonitor = S.AdvDhcpMonitor;
  V.OnlineRecog = S.AdvOnlineRecog;
  // -1 leaves the retention drop-down without a selection; Store then keeps the stored value.
  V.DataRetention = S.AdvDataRetention >= 0 && S.AdvDataRetention <= 2 ? static_cast<int>(S.AdvDataRetention) : -1;
  V.AutoKnownLaa = S.AdvAutoKnownLaa;
  V.EnableMail = S.AdvEnableMail;
  // Shown unticked without the relay; Store then leaves AdvAutoSmtp as stored.
  V.AutoSmtp = RelayConfigured && S.AdvAutoSmtp;
  V.EmailOnce = S.AdvEmailOnce;
  V.MailServer = S.AdvMailServer;
  V.MailSender = S.AdvMailSender;
  V.Recipients = S.AdvRecipients;
  V.UserName = S.AdvMailUserName;
  V.Password = S.AdvMailPassword;
  // Unlike retention, an out-of-range connection type falls back to the first item, 0.
  V.Connection = S.AdvMailConnection >= 0 && S.AdvMailConnection <= 2 ? static_cast<int>(S.AdvMailConnection) : 0;
  return V;
}

void TSettingsRules::Store(const TSettingsValues& V, const TAdapterChoice& Adapters, TMainSettings& S,
                           TCustomRange& Ranges) const
{
  // A -1 or out-of-range index leaves GenIfName unchanged.
  if (V.Adapter >= 0 && V.Adapter < static_cast<int>(Adapters.Lines.size()))
    S.GenIfName = Adapters.Lines[V.Adapter].DisplayName;
  S.GenMaxThreads = std::clamp(V.MaxThreads, MaxThreadsRange.Min, MaxThreadsRange.Max);
  S.GenRescanFreq = std::clamp(V.RescanFreq, RescanFreqRange.Min, RescanFreqRange.Max);
  S.GenMinToTray = V.MinToTray;
  S.AutoUpdateEnabled = V.AutoUpdate;
  // Parsing and writing back stores the range text as TCustomRange writes it, not as typed.
  Ranges.FromText(V.CustomRange);
  S.AdvCustRange = Ranges.ToText();
  S.GenSoundAlert = V.SoundAlert;
  S.GenExecCommand = V.ExecCommand;
  S.AdvDhcpMonitor = V.DhcpMonitor;
  S.AdvOnlineRecog = V.OnlineRecog;
  if (V.DataRetention >= 0 && V.DataRetention <= 2)
    S.AdvDataRetention = V.DataRetention;
  S.AdvAutoKnownLaa = V.AutoKnownLaa;
  S.AdvEnableMail = V.EnableMail;
  if (RelayConfigured)
    S.AdvAutoSmtp = V.AutoSmtp;
  S.AdvEmailOnce = V.EmailOnce;
  S.AdvMailServer = V.MailServer;
  S.AdvMailSender = V.MailSender;
  S.AdvRecipients = V.Recipients;
  S.AdvMailUserName = V.UserName;
  S.AdvMailPassword = V.Password;
  if (V.Connection >= 0 && V.Connection <= 2)
    S.AdvMailConnection = V.Connection;
}

std::string TSettingsRules::CheckOk(const TSettingsValues& V, const std::string& ConfiguredAdapter) const
{
  // Only the first failure is reported, so an adapter problem hides any mail or range problem.
  std::string Message = CheckAdapter(V, ConfiguredAdapter);
  if (Message.empty())
    Message = CheckEmail(V);
  if (Message.empty())
    Message = CheckCustomRanges(V.CustomRange);
  return Message;
}

std::string TSettingsRules::CheckAdapter(const TSettingsValues& V, const std::string& ConfiguredAdapter)
{
  // A configured adapter passes even when no line is selected.
  if (ConfiguredAdapter.empty() && V.Adapter < 0)
    return Tr("You must choose a network adapter");
  return {};
}

std::string TSettingsRules::CheckEmail(const TSettingsValues& V) const
{
  if (!V.EnableMail)
    return {};
  bool Auto = AutoSmtpOn(V);
  // Blank or control-only fields count as empty; the server is needed only while the automatic
  // settings are off.
  if (TrimControls(V.Recipients).empty() || (!Auto && TrimControls(V.MailServer).empty()))
    return Tr("Please specify your SMTP server and a recipient");
  // The typed texts go into the mail's envelope and headers: refuse what could never be sent.
  std::string Bad;
  if (!IsMailAddressList(V.Recipients, Bad))
    return FormatTr("%s is not a valid e-mail address", Bad);
  if (!Auto) {
    if (!IsMailServerText(V.MailServer))
      return FormatTr("%s is not a valid SMTP server", V.MailServer);
    // An empty sender is allowed.
    if (!V.MailSender.empty() && !IsMailAddress(V.MailSender))
      return FormatTr("%s is not a valid e-mail address", V.MailSender);
  }
  return {};
}

std::string TSettingsRules::CheckCustomRanges(const std::string& Text)
{
  if (Text.empty())
    return {};
  // Scratch only collects the ranges to count them; the settings' own ranges stay untouched.
  TCustomRange Scratch;
  try {
    size_t Pos = 0;
    while (true) {
      size_t Next = Text.find(',', Pos);
      // Example: "a,b" gives "a" (Pos 0, Next 1), then "b" (Pos 2, Next npos, which substr takes
      // as the rest).
      const std::string Item = Text.substr(Pos, Next == std::string::npos ? Next : Next - Pos);
      const TIPAddrPair Pair = TCustomRange::ParseRange(Item);
      // The sweep probes IPv4 only: an IPv6 range would be accepted and then sweep nothing.
      if (Pair.First.AddrType != atIPv4 || Pair.Last.AddrType != atIPv4)
        return FormatTr("%s is not a valid range", Item);
      Scratch.Add(Pair);
      if (Next == std::string::npos)
        break;
      Pos = Next + 1;
    }
  } catch (const ECustomRangeError& E) {
    // The parser's message is returned as it stands.
    return E.what();
  }
  if (Scratch.empty())
    return Tr("No valid custom IP address ranges found");
  if (Scratch.AddressCount() > TCustomRange::MaxAddressCount)
    return Tr("Too large IP address range entered");
  return {};
}

TSettingsRules::TEmailEnabling TSettingsRules::EmailEnabling(const TSettingsValues& V) const
{
  bool On = V.EnableMail;
  // Fields in order: the AutoSmtp box also needs the relay; the server fields also need the
  // automatic settings off.
  return {On && RelayConfigured, On, On, On && !AutoSmtpOn(V)};
}

bool TSettingsRules::TestMailEnabled(const TSettingsValues& V) const
{
  // Looser than CheckEmail: any '@' in the recipients is enough.
  return V.EnableMail && (!V.MailServer.empty() || AutoSmtpOn(V)) && V.Recipients.find('@') != std::string::npos;
}

std::string TSettingsRules::RewritePort(const std::string& Server, int Index)
{
  // Examples: "mail.x" with 1 gives "mail.x:587"; "[::1]:25" with 2 gives "[::1]:465"; "::1" with
  // 0 gives "[::1]:25"; "host:25" with -1 gives "host:".
  static const char* const Ports[] = {"25", "587", "465"};
  std::string Port = Index >= 0 && Index <= 2 ? Ports[Index] : "";
  if (!Server.empty() && Server[0] == '[') {
    size_t Close = Server.find(']');
    if (Close != std::string::npos)
      return Server.substr(0, Close + 1) + ":" + Port;
  }
  if (IsIPv6Text(Server))
    return "[" + Server + "]:" + Port;
  size_t Colon = Server.find(':');
  if (Colon == std::string::npos)
    return Server + ":" + Port;
  return Server.substr(0, Colon + 1) + Port;
}

int64_t TSettingsRules::UpDownValue(const std::string& Text, int64_t Position, const TUpDownRange& Range)
{
  std::string T = TrimControls(Text);
  // One leading sign is skipped; "", "+" or "12a" keep Position.
  size_t I = T.size() > 0 && (T[0] == '-' || T[0] == '+') ? 1 : 0;
  if (I == T.size() || !std::all_of(T.begin() + I, T.end(), [](unsigned char c) { return std::isdigit(c); }))
    return Position;
  // Long digit runs are far outside every range: clamp without overflowing.
  size_t Digits = T.size() - I;
  // Up to 15 digits fit stoll; longer runs become max/2, so the negation cannot overflow and the
  // clamp yields Range.Min or Range.Max. Example: "  +300 " with MaxThreadsRange gives 256.
  int64_t Value = Digits > 15 ? std::numeric_limits<int64_t>::max() / 2 : std::stoll(T.substr(I));
  if (T[0] == '-')
    Value = -Value;
  return std::clamp(Value, Range.Min, Range.Max);
}

bool IsMailServerText(const std::string& Server)
{
  std::string Host, Error;
  int Port = 0;
  // Host, Port and Error are discarded; only success counts.
  return ParseMailServer(Server, mcRegular, Host, Port, Error);
}

bool IsMailAddress(const std::string& Text)
{
  std::vector<TMailAddress> List;
  std::string Error;
  // Exactly one address: an item that parses as two fails.
  return ParseMailAddressList(Text, List, Error) && List.size() == 1;
}

bool IsMailAddressList(const std::string& Text, std::string& Bad)
{
  // Each item is checked alone so Bad names the offending one.
  for (const std::string& Item : SplitOutsideQuotes(Text, ',')) {
    if (!IsMailAddress(Item)) {
      Bad = TrimControls(Item);
      return false;
    }
  }
  std::vector<TMailAddress> List;
  std::string Error;
  // The whole text is parsed once more, since the split can pass texts the list parser refuses;
  // then Bad is the whole text.
  if (!ParseMailAddressList(Text, List, Error)) {
    Bad = Text;
    return false;
  }
  return true;
}

bool CheckPartialInput(const std::string& PrefixText, const std::string& Comment, std::array<uint8_t, 3>& Prefix)
{
  std::string Digits;
  // The padding turns a six-digit prefix into twelve digits. Example: "00-1A-2B" gives
  // "001A2B000000" and Prefix {0x00, 0x1A, 0x2B}; "001A2B3C" gives 14 digits and fails.
  for (char c : PrefixText + "000000")
    if (c != '-' && c != '.' && c != ':')
      Digits += c;
  if (Digits.size() != 12)
    return false;
  std::array<uint8_t, 6> Mac{};
  for (size_t i = 0; i < 6; ++i) {
    int Hi = HexDigit(Digits[i * 2]), Lo = HexDigit(Digits[i * 2 + 1]);
    if (Hi < 0 || Lo < 0)
      return false;  // stricter than the MAC reader, which would take the pair as 00
    Mac[i] = static_cast<uint8_t>(Hi * 16 + Lo);
  }
  // The padded half is always zero, so only the prefix needs this test.
  if (Mac[0] == 0 && Mac[1] == 0 && Mac[2] == 0)
    return false;
  if (TrimControls(Comment).empty())
    return false;
  Prefix = {Mac[0], Mac[1], Mac[2]};
  return true;
}

bool IsDuplicateRuleError(const std::string& Message)
{
  // Matched on the database's message text.
  return Message.find("UNIQUE constraint failed") != std::string::npos;
}

int ReapplyPartialRules(TDeviceDict& Devices, const TPartialList& Rules, TDatabase& Db)
{
  struct TChange
  {
    TDeviceItem* Item;
    std::string Info;
  };
  std::vector<TChange> Changes;
  std::string Info;
  // Changes are collected first, so no item changes before the commit.
  for (auto& [Mac, Item] : Devices)
    if (Rules.FindRule(Mac, Info))
      Changes.push_back({Item.get(), Info});

  // Copies are saved, so if SaveDevice or Commit raises, the loop that changes the live items
  // never runs.
  TTransaction T(Db);
  for (const TChange& C : Changes) {
    TDeviceItem Copy = *C.Item;
    Copy.Known = true;
    Copy.Info = C.Info;
    Db.SaveDevice(Copy);
  }
  T.Commit();
  for (const TChange& C : Changes) {
    C.Item->Known = true;
    C.Item->Info = C.Info;
  }
  // Devices already known with the same comment are saved again and counted.
  return static_cast<int>(Changes.size());
}
