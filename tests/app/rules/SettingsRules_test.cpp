// The settings window's rules without a display: adapter preselection, what the controls show and hand
// back, the checks of OK, the port rewrite, the prefix dialog's check and the re-marking of stored devices.
#include "app/rules/MainSettings.h"
#include "app/rules/SettingsRules.h"
#include "core/data/Database.h"
#include "core/data/DeviceList.h"
#include "core/data/PartialMatch.h"
#include "tests/lab/Lab.h"

#include <gtest/gtest.h>

namespace {

// Builds an adapter with at most one address; an empty mask is stored as 0, which is how the eth3
// case below gets an address with a zero netmask.
TSweepAdapter Adapter(const std::string& name, const std::string& ip, const std::string& mask,
                      const std::string& gateway = "")
{
  TSweepAdapter a;
  a.DisplayName = name;
  if (!ip.empty()) {
    a.IPv4Addrs.push_back(StrToIPv4(ip));
    a.IPv4Masks.push_back(mask.empty() ? 0 : StrToIPv4(mask));
  }
  // A gateway is added only when one is given, so the cases below can leave an adapter without
  // any.
  if (!gateway.empty())
    a.Gateways.Add(TIPAddr::FromString(gateway));
  return a;
}

// Only Adapter is set, to 0, so the first listed adapter counts as chosen; every other field keeps
// its default, and the "all valid" case shows these defaults pass CheckOk.
TSettingsValues ValidValues()
{
  TSettingsValues v;
  v.Adapter = 0;
  return v;
}

THWAddr Mac(const std::string& text) { return StrToHWAddr(text); }

}  // namespace

TEST(SettingsAdapters, OnlyAdaptersWithAnAddressAndMaskAreListedAndTheRightOneIsPreselected)
{
  const std::vector<TSweepAdapter> adapters = {
      Adapter("Ethernet (eth0)", "192.168.1.5", "255.255.255.0", "192.168.1.1"),
      Adapter("Wireless LAN (wlan0)", "10.0.0.7", "255.255.0.0", "10.0.0.1"),
      Adapter("Ethernet (eth1)", "172.16.0.2", "255.255.255.0"),    // no gateway
      Adapter("Ethernet (eth2)", "", ""),                           // no address
      Adapter("Ethernet (eth3)", "172.17.0.2", ""),                 // no netmask
      Adapter("Ethernet (eth4)", "172.18.0.2", "255.255.0.0", ""),  // no gateway
  };
  TAdapterChoice listed = FillAdapterList(adapters, "");
  // Of the six adapters, eth2 (no address) and eth3 (zero mask) are dropped, leaving eth0, wlan0,
  // eth1 and eth4 at indices 0 to 3; a line's text is the display name followed by address and
  // mask in parentheses.
  ASSERT_EQ(listed.Lines.size(), 4u);
  EXPECT_EQ(listed.Lines[0].Text, "Ethernet (eth0) (192.168.1.5 / 255.255.255.0)");
  EXPECT_EQ(listed.Lines[0].DisplayName, "Ethernet (eth0)");
  EXPECT_EQ(listed.Lines[3].DisplayName, "Ethernet (eth4)");

  // Each case pairs a configured name with the expected index into the four lines: 1 is wlan0, the
  // later of the two adapters with a gateway, and 2 is eth1.
  struct
  {
    const char* configured;
    int selected;
  } cases[] = {
      {"", 1},                   // nothing configured: the last adapter with a gateway
      {"Ethernet (eth1)", 2},    // configured: that one, gateway or not
      {"ethernet (ETH1)", 2},    // letter case does not matter
      {"Ethernet (eth2)", -1},   // configured but not listed (no address)
      {"Ethernet (eth9)", -1},   // configured adapter that is gone
      {"Ethernet (eth1) ", -1},  // names must match whole
  };
  // Each case fills the list anew, and the configured name is streamed so a failure shows which
  // case it was.
  for (const auto& c : cases)
    EXPECT_EQ(FillAdapterList(adapters, c.configured).Selected, c.selected) << c.configured;

  // No adapter with a gateway at all, nothing configured: nothing is preselected.
  EXPECT_EQ(FillAdapterList({adapters[2], adapters[5]}, "").Selected, -1);
}

TEST(SettingsAdapters, AdaptersOfANamespaceLab)
{
  // Skips the test when no lab can be set up; lab owns the namespaces the ip commands below run
  // in.
  SKW_LAB_OR_SKIP(lab);
  // mon gets its first interface from AddHost; the loop adds eth1 and eth2 as veth pairs whose
  // peer ends sit in the bridge namespace.
  TLab::THost mon = lab->AddHost("mon", "10.200.0.2/24", "00:15:5d:00:00:02");
  // eth1 carries the default route; eth2 has an address but no gateway; both are running.
  for (const char* dev : {"eth1", "eth2"}) {
    std::string peer = std::string("p") + dev;
    lab->Ip(mon.Ns, std::string("link add ") + dev + " type veth peer name " + peer + " netns " + lab->BridgeNs());
    lab->Ip(mon.Ns, std::string("link set ") + dev + " up");
    lab->Ip(lab->BridgeNs(), "link set " + peer + " up");
    // Both ends are awaited before addresses are assigned, so the links are running when NewIfList
    // reads them.
    lab->WaitLinksUp(mon.Ns, {dev});
    lab->WaitLinksUp(lab->BridgeNs(), {peer});
  }
  lab->Ip(mon.Ns, "addr add 10.200.1.2/24 dev eth1");
  // The /25 on eth2 checks the mask text, which must read 255.255.255.128.
  lab->Ip(mon.Ns, "addr add 10.200.2.2/25 dev eth2");
  // Only eth1 gets a default route, so it is the only added interface that reports a gateway.
  lab->Ip(mon.Ns, "route add default via 10.200.1.1 dev eth1");

  // The list is read inside mon's namespace, so it holds mon's interfaces; each item is copied
  // field by field into the form FillAdapterList takes.
  lab->RunIn(mon.Ns, [] {
    std::unique_ptr<TIfList> list = NewIfList();
    std::vector<TSweepAdapter> adapters;
    for (int i = 0; i < list->Count(); ++i) {
      const TIfItem& item = (*list)[i];
      TSweepAdapter a;
      a.DisplayName = item.GetDisplayName();
      a.IPv4Addrs = item.IPv4Addrs;
      a.IPv4Masks = item.IPv4Masks;
      a.Gateways = item.Gateways;
      adapters.push_back(a);
    }
    TAdapterChoice choice = FillAdapterList(adapters, "");
    // Three lines: the AddHost interface plus eth1 and eth2; with nothing configured, the one with
    // the gateway is preselected.
    ASSERT_EQ(choice.Lines.size(), 3u);
    ASSERT_GE(choice.Selected, 0);
    EXPECT_EQ(choice.Lines[choice.Selected].Text, "Ethernet (eth1) (10.200.1.2 / 255.255.255.0)");

    // An upper-case configured name still selects eth2, since names are matched without regard to
    // letter case.
    choice = FillAdapterList(adapters, "ETHERNET (ETH2)");
    ASSERT_GE(choice.Selected, 0);
    EXPECT_EQ(choice.Lines[choice.Selected].Text, "Ethernet (eth2) (10.200.2.2 / 255.255.255.128)");

    // A configured adapter that is gone: nothing preselected, OK passes, the old name stays.
    choice = FillAdapterList(adapters, "Ethernet (eth7)");
    EXPECT_EQ(choice.Selected, -1);
    TSettingsRules rules;
    TMainSettings settings;
    settings.GenIfName = "Ethernet (eth7)";
    TCustomRange ranges;
    // With nothing preselected, CheckOk still passes because an adapter name is configured, and
    // the Store below leaves GenIfName untouched.
    TSettingsValues v = rules.Load(settings, ranges, false, choice);
    EXPECT_EQ(rules.CheckOk(v, settings.GenIfName), "");
    rules.Store(v, choice, settings, ranges);
    EXPECT_EQ(settings.GenIfName, "Ethernet (eth7)");
    v.Adapter = 0;
    rules.Store(v, choice, settings, ranges);
    EXPECT_EQ(settings.GenIfName, "Ethernet (eth0)");
  });
}

TEST(SettingsChecks, FirstFailingCheckGivesItsMessage)
{
  // Each case starts from ValidValues, applies change and expects the first message CheckOk gives;
  // configured is the stored adapter name and relay sets RelayConfigured.
  struct
  {
    const char* name;
    // change edits only the fields its case is about; the rest stay valid.
    std::function<void(TSettingsValues&)> change;
    std::string configured;
    // Without a relay the automatic-settings box counts as off, as the two AutoSmtp cases show.
    bool relay;
    std::string message;
  } cases[] = {
      {"all valid", [](TSettingsValues&) {}, "", false, ""},
      {"no adapter, none configured", [](TSettingsValues& v) { v.Adapter = -1; }, "", false,
       "You must choose a network adapter"},
      {"no adapter selected, one configured", [](TSettingsValues& v) { v.Adapter = -1; }, "eth0", false, ""},
      {"adapter before e-mail before ranges",
       [](TSettingsValues& v) {
         // Three failures at once show the order: the adapter is checked first.
         v.Adapter = -1;
         v.EnableMail = true;
         // "x" is no range, but ranges are checked last, so its message never shows here.
         v.CustomRange = "x";
       },
       "", false, "You must choose a network adapter"},
      {"e-mail before ranges",
       [](TSettingsValues& v) {
         v.EnableMail = true;
         v.CustomRange = "x";
       },
       "", false, "Please specify your SMTP server and a recipient"},
      {"mail off: its fields are not checked", [](TSettingsValues& v) { v.MailServer = "bad server:99999"; }, "", false,
       ""},
      {"no server",
       [](TSettingsValues& v) {
         v.EnableMail = true;
         // Recipients are given but the server is empty.
         v.Recipients = "ann@example.org";
       },
       "", false, "Please specify your SMTP server and a recipient"},
      {"blank recipients",
       [](TSettingsValues& v) {
         v.EnableMail = true;
         // Recipients of only blanks count as none.
         v.Recipients = "   ";
         v.MailServer = "smtp.example.org";
       },
       "", false, "Please specify your SMTP server and a recipient"},
      {"automatic settings need no server",
       [](TSettingsValues& v) {
         // With a relay configured, automatic settings stand in for the server, so an empty
         // MailServer passes.
         v.EnableMail = v.AutoSmtp = true;
         v.Recipients = "ann@example.org";
       },
       "", true, ""},
      {"automatic settings without a relay count as off",
       [](TSettingsValues& v) {
         v.EnableMail = v.AutoSmtp = true;
         v.Recipients = "ann@example.org";
       },
       "", false, "Please specify your SMTP server and a recipient"},
      {"port out of range",
       [](TSettingsValues& v) {
         v.EnableMail = true;
         v.Recipients = "ann@example.org";
         // 70000 is beyond 65535, the largest port; the message quotes the whole server text.
         v.MailServer = "smtp.example.org:70000";
       },
       "", false, "smtp.example.org:70000 is not a valid SMTP server"},
      {"empty host before the port",
       [](TSettingsValues& v) {
         v.EnableMail = true;
         v.Recipients = "ann@example.org";
         // A port with nothing before it is refused.
         v.MailServer = ":465";
       },
       "", false, ":465 is not a valid SMTP server"},
      {"IPv6 server with port",
       [](TSettingsValues& v) {
         v.EnableMail = true;
         // The display-name form and a comma-separated list are both accepted.
         v.Recipients = "Ann <ann@example.org>, bob@example.org";
         // A bracketed IPv6 address may carry a port.
         v.MailServer = "[fd00::25]:587";
       },
       "", false, ""},
      {"a recipient that is no address",
       [](TSettingsValues& v) {
         v.EnableMail = true;
         // Recipients are split at commas and only the item that fails is named.
         v.Recipients = "ann@example.org, bob";
         v.MailServer = "smtp.example.org";
       },
       "", false, "bob is not a valid e-mail address"},
      {"header injection in a recipient",
       [](TSettingsValues& v) {
         v.EnableMail = true;
         // There is no comma, so the whole text, CR LF included, is one item and is named whole.
         v.Recipients = "ann@example.org\r\nBcc: eve@example.org";
         v.MailServer = "smtp.example.org";
       },
       "", false, "ann@example.org\r\nBcc: eve@example.org is not a valid e-mail address"},
      {"a sender that is no address",
       [](TSettingsValues& v) {
         v.EnableMail = true;
         v.Recipients = "ann@example.org";
         v.MailServer = "smtp.example.org:25";
         // The sender is checked the same way as a recipient.
         v.MailSender = "me at home";
       },
       "", false, "me at home is not a valid e-mail address"},
      {"ranges of exactly 65535 addresses", [](TSettingsValues& v) { v.CustomRange = "10.0.0.1-10.0.255.255"; }, "",
       false, ""},
      {"ranges of 65536 addresses",
       [](TSettingsValues& v) { v.CustomRange = "10.0.0.1-10.0.255.254,10.1.0.1-10.1.0.2"; }, "", false,
       "Too large IP address range entered"},
      {"overlapping ranges count each range in full",
       [](TSettingsValues& v) { v.CustomRange = "10.0.0.1-10.0.255.255,10.0.0.1-10.0.0.1"; }, "", false,
       "Too large IP address range entered"},
      {"an IPv6 range is named: the sweep probes IPv4 only",
       [](TSettingsValues& v) { v.CustomRange = "10.0.0.1-10.0.0.9,fd00::1-fd00::9,junk"; }, "", false,
       "fd00::1-fd00::9 is not a valid range"},
      {"a sum beyond 32 bits does not wrap",
       [](TSettingsValues& v) { v.CustomRange = "0.0.0.1-255.255.255.255,10.0.0.1-10.0.0.2"; }, "", false,
       "Too large IP address range entered"},
      {"the whole address space", [](TSettingsValues& v) { v.CustomRange = "0.0.0.0-255.255.255.255"; }, "", false,
       "0.0.0.0-255.255.255.255 is not a valid range"},
      {"the first bad item is named",
       [](TSettingsValues& v) { v.CustomRange = "10.0.0.1-10.0.0.9,10.0.0.9-10.0.0.1,garbage"; }, "", false,
       "10.0.0.9-10.0.0.1 is not a valid range"},
      {"a bad item after a large range is still named",
       [](TSettingsValues& v) { v.CustomRange = "0.0.0.1-255.255.255.255,junk"; }, "", false,
       "junk is not a valid range"},
      {"blanks around the ends", [](TSettingsValues& v) { v.CustomRange = "10.0.0.1 - 10.0.0.100"; }, "", false, ""},
      {"a trailing comma", [](TSettingsValues& v) { v.CustomRange = "10.0.0.1-10.0.0.2,"; }, "", false,
       " is not a valid range"},
  };
  for (const auto& c : cases) {
    TSettingsRules rules;
    // RelayConfigured is set before CheckOk because it decides whether AutoSmtp counts.
    rules.RelayConfigured = c.relay;
    // New rules and values for each case, so no case leaks into the next.
    TSettingsValues v = ValidValues();
    c.change(v);
    EXPECT_EQ(rules.CheckOk(v, c.configured), c.message) << c.name;
  }
}

TEST(SettingsValues, ControlsShowTheSettingsAndHandThemBack)
{
  TMainSettings s;
  s.GenIfName = "Ethernet (eth0)";
  s.GenMaxThreads = 192;
  s.GenRescanFreq = 45;
  s.GenMinToTray = true;
  s.AutoUpdateEnabled = false;
  // A blank inside the path must come back whole.
  s.GenSoundAlert = "/usr/share/sounds/a b.wav";
  s.GenExecCommand = "/usr/local/bin/alert";
  s.AdvDhcpMonitor = false;
  s.AdvOnlineRecog = false;
  s.AdvDataRetention = 2;
  s.AdvAutoKnownLaa = true;
  s.AdvEnableMail = true;
  s.AdvAutoSmtp = false;
  s.AdvEmailOnce = false;
  s.AdvMailServer = "smtp.example.org:587";
  s.AdvMailSender = "me@example.org";
  s.AdvRecipients = "ann@example.org";
  s.AdvMailUserName = "me";
  // A password with an at sign and a blank must come back unchanged.
  s.AdvMailPassword = "p@ss word";
  s.AdvMailConnection = 1;
  TCustomRange ranges;
  ranges.FromText("10.0.0.1-10.0.0.9");
  // The single adapter carries the configured name, so Load selects index 0.
  TAdapterChoice adapters = FillAdapterList({Adapter("Ethernet (eth0)", "10.0.0.2", "255.0.0.0")}, s.GenIfName);

  TSettingsRules rules;
  rules.RelayConfigured = true;
  // The third argument, true, is what v.AutoStart shows.
  TSettingsValues v = rules.Load(s, ranges, true, adapters);
  EXPECT_EQ(v.Adapter, 0);
  EXPECT_EQ(v.MaxThreads, 192);
  // CustomRange is filled from the text of ranges.
  EXPECT_EQ(v.CustomRange, "10.0.0.1-10.0.0.9");
  EXPECT_TRUE(v.AutoStart);
  EXPECT_EQ(v.DataRetention, 2);
  EXPECT_EQ(v.Connection, 1);
  EXPECT_EQ(v.Password, "p@ss word");

  // Storing what was loaded changes nothing.
  TMainSettings back = s;
  TCustomRange backRanges;
  // backRanges starts empty and is filled from v.CustomRange; AdvCustRange gets the same text.
  rules.Store(v, adapters, back, backRanges);
  EXPECT_EQ(backRanges.ToText(), "10.0.0.1-10.0.0.9");
  EXPECT_EQ(back.GenMaxThreads, s.GenMaxThreads);
  EXPECT_EQ(back.GenRescanFreq, s.GenRescanFreq);
  EXPECT_EQ(back.AdvMailServer, s.AdvMailServer);
  EXPECT_EQ(back.AdvMailPassword, s.AdvMailPassword);
  EXPECT_EQ(back.AdvDataRetention, 2);
  EXPECT_EQ(back.AdvMailConnection, 1);
  EXPECT_EQ(back.AdvCustRange, "10.0.0.1-10.0.0.9");

  // Every control's value comes back in its setting.
  v.MaxThreads = 64;
  // 0 is the low end of the rescan range and is kept as it is.
  v.RescanFreq = 0;
  v.MinToTray = false;
  v.AutoUpdate = true;
  // An empty range text leaves both backRanges and AdvCustRange empty.
  v.CustomRange = "";
  v.DhcpMonitor = v.OnlineRecog = true;
  v.DataRetention = 0;
  v.AutoKnownLaa = false;
  // Turning mail off does not stop the mail fields from being stored: server, recipients and
  // password below come back too.
  v.EnableMail = false;
  // Stored because RelayConfigured is true; the test below shows a greyed box keeps the old
  // setting.
  v.AutoSmtp = true;
  v.EmailOnce = true;
  v.MailServer = "[fd00::1]:465";
  v.MailSender = "";
  v.Recipients = "bob@example.org";
  v.UserName = "";
  v.Password = "";
  v.Connection = 2;
  rules.Store(v, adapters, back, backRanges);
  EXPECT_EQ(back.GenMaxThreads, 64);
  EXPECT_EQ(back.GenRescanFreq, 0);
  EXPECT_FALSE(back.GenMinToTray);
  EXPECT_TRUE(back.AutoUpdateEnabled);
  EXPECT_TRUE(backRanges.empty());
  EXPECT_EQ(back.AdvCustRange, "");
  EXPECT_TRUE(back.AdvDhcpMonitor && back.AdvOnlineRecog && back.AdvAutoSmtp && back.AdvEmailOnce);
  EXPECT_FALSE(back.AdvAutoKnownLaa || back.AdvEnableMail);
  EXPECT_EQ(back.AdvDataRetention, 0);
  EXPECT_EQ(back.AdvMailServer, "[fd00::1]:465");
  EXPECT_EQ(back.AdvRecipients, "bob@example.org");
  EXPECT_EQ(back.AdvMailPassword, "");
  EXPECT_EQ(back.AdvMailConnection, 2);
}

TEST(SettingsValues, StoredValuesOutsideTheirRangesAreClampedOrLeftAlone)
{
  // Per row: the stored numbers, AutoSmtp and relay, then what Load shows. Threads are clamped
  // into 64..256 and rescan into 0..1440, so 1000 shows 256 and -5 shows 0; a retention outside
  // its list shows -1, a connection outside shows 0, and AutoSmtp shows only with a relay.
  struct
  {
    int64_t threads, freq, retention, connection;
    bool autoSmtp, relay;
    int64_t wantThreads, wantFreq;
    int wantRetention, wantConnection;
    bool shownAutoSmtp;
  } cases[] = {
      {128, 30, 1, 0, true, true, 128, 30, 1, 0, true},
      {1000, 5000, 7, -1, true, false, 256, 1440, -1, 0, false},
      {1, -5, -1, 3, false, true, 64, 0, -1, 0, false},
  };
  for (const auto& c : cases) {
    TMainSettings s;
    s.GenMaxThreads = c.threads;
    s.GenRescanFreq = c.freq;
    s.AdvDataRetention = c.retention;
    s.AdvMailConnection = c.connection;
    s.AdvAutoSmtp = c.autoSmtp;
    TSettingsRules rules;
    rules.RelayConfigured = c.relay;
    TCustomRange ranges;
    // An empty adapter choice, since the adapter is not what this test looks at.
    TSettingsValues v = rules.Load(s, ranges, false, {});
    EXPECT_EQ(v.MaxThreads, c.wantThreads);
    EXPECT_EQ(v.RescanFreq, c.wantFreq);
    EXPECT_EQ(v.DataRetention, c.wantRetention);
    EXPECT_EQ(v.Connection, c.wantConnection);
    EXPECT_EQ(v.AutoSmtp, c.shownAutoSmtp);

    // Accepted: the numbers clamped; a drop-down without a selection and a greyed box keep the setting.
    v.Connection = -1;
    rules.Store(v, {}, s, ranges);
    EXPECT_EQ(s.GenMaxThreads, c.wantThreads);
    EXPECT_EQ(s.GenRescanFreq, c.wantFreq);
    // A retention shown as -1 means nothing is selected, so the stored out-of-range value stays; a
    // selected value is written.
    EXPECT_EQ(s.AdvDataRetention, c.wantRetention < 0 ? c.retention : c.wantRetention);
    EXPECT_EQ(s.AdvMailConnection, c.connection);
    // Without a relay the box is greyed, and Store leaves AdvAutoSmtp as it was stored.
    EXPECT_EQ(s.AdvAutoSmtp, c.relay ? c.shownAutoSmtp : c.autoSmtp);
  }
}

TEST(SettingsControls, UpDownTextsAreTakenClampedOrIgnored)
{
  // Text typed into the box, the current position, and the expected value: "300" clamps to 256,
  // "10" and "-5" to 64, and a twenty-digit number past int64 clamps to the top instead of
  // failing. Text that is no whole number ("abc", "", "100.5") keeps the position; blanks around a
  // number and a leading plus are accepted.
  struct
  {
    const char* text;
    int64_t position;
    int64_t want;
  } cases[] = {
      {"128", 64, 128}, {" 192 ", 64, 192},  {"300", 64, 256},
      {"10", 128, 64},  {"-5", 128, 64},     {"abc", 192, 192},
      {"", 128, 128},   {"100.5", 128, 128}, {"99999999999999999999", 64, 256},
      {"+70", 64, 70},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TSettingsRules::UpDownValue(c.text, c.position, MaxThreadsRange), c.want) << c.text;
  // The rescan range clamps the same way: very negative gives 0 and 1441 gives 1440.
  EXPECT_EQ(TSettingsRules::UpDownValue("-99999999999999999999", 30, RescanFreqRange), 0);
  EXPECT_EQ(TSettingsRules::UpDownValue("1441", 30, RescanFreqRange), 1440);
}

TEST(SettingsControls, ConnectionTypeRewritesThePort)
{
  // Index 0 gives port 25, 1 gives 587 and 2 gives 465; whatever follows the host is replaced, so
  // "smtp.example.org:25:junk" keeps only the host. A bare IPv6 address is bracketed before the
  // port, -1 leaves an empty port after the colon, and an empty server still gets ":465".
  struct
  {
    const char* server;
    int index;
    const char* want;
  } cases[] = {
      {"smtp.example.org", 0, "smtp.example.org:25"},
      {"smtp.example.org:587", 2, "smtp.example.org:465"},
      {"smtp.example.org:", 1, "smtp.example.org:587"},
      {"smtp.example.org:25:junk", 1, "smtp.example.org:587"},
      {"", 2, ":465"},
      {"10.0.0.5", 1, "10.0.0.5:587"},
      {"fd00::25", 2, "[fd00::25]:465"},
      {"[fd00::25]", 0, "[fd00::25]:25"},
      {"[fd00::25]:587", 2, "[fd00::25]:465"},
      {"smtp.example.org:587", -1, "smtp.example.org:"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TSettingsRules::RewritePort(c.server, c.index), c.want) << c.server << " " << c.index;
}

TEST(SettingsControls, EmailEnablingAndTestMail)
{
  // The last three columns are expected: server fields enabled, AutoSmtp box enabled, test mail
  // enabled. Server fields go off only when automatic settings are in effect, which needs a relay;
  // the test mail needs a server or effective automatic settings, plus a recipient that is an
  // address.
  struct
  {
    bool enable, autoSmtp, relay;
    const char* server;
    const char* recipients;
    bool serverFields, autoBox, test;
  } cases[] = {
      {false, false, true, "smtp.x", "a@x", false, false, false},
      {true, false, true, "smtp.x", "a@x", true, true, true},
      {true, true, true, "", "a@x", false, true, true},
      {true, true, false, "", "a@x", true, false, false},  // no relay: the box is greyed and counts as off
      {true, false, true, "", "a@x", true, true, false},
      {true, false, true, "smtp.x", "nobody", true, true, false},
  };
  for (const auto& c : cases) {
    TSettingsRules rules;
    rules.RelayConfigured = c.relay;
    TSettingsValues v;
    v.EnableMail = c.enable;
    v.AutoSmtp = c.autoSmtp;
    v.MailServer = c.server;
    v.Recipients = c.recipients;
    auto e = rules.EmailEnabling(v);
    EXPECT_EQ(e.ServerFields, c.serverFields);
    EXPECT_EQ(e.AutoSmtp, c.autoBox);
    // The recipient field and the once box follow EnableMail alone.
    EXPECT_EQ(e.Recipients, c.enable);
    EXPECT_EQ(e.EmailOnce, c.enable);
    EXPECT_EQ(rules.TestMailEnabled(v), c.test);
  }
}

TEST(PartialInputCheck, PrefixAndCommentAreRequired)
{
  // Three octets of two hex digits, any case, separated by colon, hyphen or dot, mixed, or not at
  // all. Blanks, single digits, eight digits, non-hex digits and the all-zero prefix are refused,
  // as is a comment of only whitespace.
  struct
  {
    const char* prefix;
    const char* comment;
    bool ok;
  } cases[] = {
      {"AA:BB:CC", "printers", true},
      {"aa-bb-cc", "printers", true},
      {"AA.BB.CC", "printers", true},
      {"AABBCC", "printers", true},
      {"aA:bB-Cc", "printers", true},
      {"00:00:00", "zero", false},
      {"AABBCCDD", "eight digits", false},
      {"A:B:C", "short octets", false},
      {"ZZ:BB:CC", "not hex", false},
      {"AA:BB:C", "odd digit", false},
      {"", "empty", false},
      {"AA:BB:CC", "   ", false},
      {"AA:BB:CC", "\t\n", false},
      {"AA:BB:CC", "", false},
      {"AA BB CC", "blanks", false},
  };
  for (const auto& c : cases) {
    // The output starts zeroed; on success the parsed bytes are compared.
    std::array<uint8_t, 3> prefix{};
    EXPECT_EQ(CheckPartialInput(c.prefix, c.comment, prefix), c.ok) << c.prefix << " / " << c.comment;
    if (c.ok) {
      EXPECT_EQ(prefix, (std::array<uint8_t, 3>{0xAA, 0xBB, 0xCC})) << c.prefix;
    }
  }
  // Only the all-zero prefix is refused, so 00:00:01 passes, and blanks around a comment do not
  // make it fail.
  std::array<uint8_t, 3> prefix{};
  EXPECT_TRUE(CheckPartialInput("00:00:01", "  kept with blanks  ", prefix));
  EXPECT_EQ(prefix, (std::array<uint8_t, 3>{0, 0, 1}));
}

// An in-memory database, a device dict and a rule list; the helpers write through to the database
// so Row can read what is stored.
class SettingsStore : public ::testing::Test
{
protected:
  std::unique_ptr<TDatabase> Db = OpenDatabase(":memory:");
  TDeviceDict Devices;
  TPartialList Rules;

  TDeviceItem& Device(const std::string& mac, bool known, const std::string& info)
  {
    // FindOrAdd reuses an item of the same MAC; the item is changed and then saved.
    TDeviceItem* d = Devices.FindOrAdd(Mac(mac));
    d->Known = known;
    d->Info = info;
    Db->SaveDevice(*d);
    return *d;
  }
  void Rule(const std::string& prefix, const std::string& info)
  {
    auto r = std::make_unique<TPartialItem>();
    r->TextToPrefix(prefix);
    r->Info = info;
    // AddRule stores the rule in the database and the list; the test below shows a refused rule
    // stays in r.
    Rules.AddRule(*Db, r);
  }
  std::string Row(const std::string& mac)
  {
    // A dict loaded fresh from the database shows what is stored, not the in-memory items; a
    // missing row gives "none".
    TDeviceDict fresh;
    fresh.LoadFromDatabase(*Db);
    TDeviceItem* d = fresh.Find(Mac(mac));
    return d ? std::string(d->Known ? "known " : "unknown ") + d->Info : "none";
  }
};

TEST_F(SettingsStore, AcceptingMarksEveryMatchingDeviceKnownWithTheRulesComment)
{
  Device("AA:BB:CC:00:00:01", false, "");
  Device("AA:BB:CC:00:00:02", true, "my own comment");
  Device("AA:BB:CD:00:00:03", false, "other vendor");
  Device("11:22:33:00:00:04", false, "second rule");
  Rule("AA:BB:CC", "office printers");
  Rule("11:22:33", "phones");
  // A later rule of the same prefix in the list (a hand-edited store) never wins.
  auto later = std::make_unique<TPartialItem>();
  later->TextToPrefix("AA:BB:CC");
  later->Info = "never used";
  Rules.push_back(std::move(later));

  // Three devices match a rule: the count includes 02, already known, whose own comment is
  // overwritten; AA:BB:CD differs in the third octet.
  EXPECT_EQ(ReapplyPartialRules(Devices, Rules, *Db), 3);
  EXPECT_EQ(Row("AA:BB:CC:00:00:01"), "known office printers");
  EXPECT_EQ(Row("AA:BB:CC:00:00:02"), "known office printers");
  EXPECT_EQ(Row("AA:BB:CD:00:00:03"), "unknown other vendor");
  EXPECT_EQ(Row("11:22:33:00:00:04"), "known phones");
  // The in-memory item is marked as well as its row.
  EXPECT_TRUE(Devices.Find(Mac("AA:BB:CC:00:00:01"))->Known);
}

TEST_F(SettingsStore, AFailedSaveLeavesItemsAndRowsAsTheyWere)
{
  Device("AA:BB:CC:00:00:01", false, "first");
  Device("AA:BB:CC:00:00:02", false, "second");
  Rule("AA:BB:CC", "printers");
  // The second save fails: the first must not stay behind.
  Db->Execute(
      "CREATE TRIGGER FAIL_SECOND BEFORE UPDATE ON DEVICE WHEN (SELECT COUNT(*) FROM DEVICE WHERE KNOWN = 1) "
      "> 0 BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  EXPECT_THROW(ReapplyPartialRules(Devices, Rules, *Db), ESQLiteException);
  EXPECT_EQ(Row("AA:BB:CC:00:00:01"), "unknown first");
  EXPECT_EQ(Row("AA:BB:CC:00:00:02"), "unknown second");
  EXPECT_FALSE(Devices.Find(Mac("AA:BB:CC:00:00:01"))->Known);
  // The second item keeps its own comment, not the rule's.
  EXPECT_EQ(Devices.Find(Mac("AA:BB:CC:00:00:02"))->Info, "second");
}

TEST_F(SettingsStore, OnlyTheUniquenessRefusalCountsAsADuplicate)
{
  Rule("AA:BB:CC", "printers");
  auto again = std::make_unique<TPartialItem>();
  again->TextToPrefix("AA:BB:CC");
  again->Info = "again";
  try {
    // The second rule has the same prefix and is refused by the database.
    Rules.AddRule(*Db, again);
    FAIL() << "a second rule for one prefix was stored";
  } catch (const ESQLiteException& e) {
    EXPECT_TRUE(IsDuplicateRuleError(e.what())) << e.what();
  }
  // The refused unique_ptr is not moved from.
  EXPECT_NE(again, nullptr) << "the refused rule stays with the caller";

  // With the table dropped, SQLite gives a different error, which must not be taken for a
  // duplicate.
  Db->Execute("DROP TABLE PARTIAL");
  auto other = std::make_unique<TPartialItem>();
  other->TextToPrefix("00:11:22");
  other->Info = "x";
  try {
    Rules.AddRule(*Db, other);
    FAIL() << "stored without a table";
  } catch (const ESQLiteException& e) {
    EXPECT_FALSE(IsDuplicateRuleError(e.what())) << e.what();
  }
}
