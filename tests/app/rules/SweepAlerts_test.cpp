// The end-of-sweep alerts driven through doubles: which devices alert, which are mailed and how the mail
// reads, which player starts with which arguments, that a failing step costs none of the others, and
// which devices a finished mail marks.
#include "app/rules/SweepAlerts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "app/rules/MainSettings.h"
#include "core/base/Formatter.h"
#include "core/base/Services.h"
#include "tests/app/SweepRowsView.h"

namespace {

// Parses address text with the same parser the code under test uses, so expected values compare
// equal to the ones the alerts produce.
THWAddr MAC(const std::string& Text) { return StrToHWAddr(Text); }

// Stands in for the device store. Records live in a map keyed by hardware address. Find only looks
// a record up, while FindOrAdd creates one on first use. SaveDevices keeps only the addresses it
// was handed, so tests can count writes and check their order.
class TFakeStore : public IAlertStore
{
public:
  // Owns every record. A pointer handed out stays valid until its entry is erased, which is how
  // the forgotten-device test removes a device behind the alerts' back.
  std::map<THWAddr, std::unique_ptr<TDeviceItem>> Devices;
  // One entry per device passed to SaveDevices, in call order, with duplicates kept; the tests
  // compare its size and contents after a mail completes.
  std::vector<THWAddr> Saved;
  TDeviceItem* Find(const THWAddr& M) override
  {
    // A missing address gives nullptr and adds nothing, so a test can prove afterwards that no
    // record was recreated.
    auto It = Devices.find(M);
    return It == Devices.end() ? nullptr : It->second.get();
  }
  // Not part of the store interface: the tests call it to seed and inspect records, and operator[]
  // leaves an empty slot that the next lines fill.
  TDeviceItem* FindOrAdd(const THWAddr& M)
  {
    auto& D = Devices[M];
    if (!D)
      D = std::make_unique<TDeviceItem>(M);
    return D.get();
  }
  // Returns records in map order, which is sorted by address, not the order the tests added them.
  std::vector<TDeviceItem*> AllDevices() override
  {
    std::vector<TDeviceItem*> R;
    for (auto& [K, D] : Devices)
      R.push_back(D.get());
    return R;
  }
  // Writes nothing; it only logs which devices a finished mail asked to persist.
  void SaveDevices(const std::vector<TDeviceItem*>& Items) override
  {
    for (auto* D : Items)
      Saved.push_back(D->MAC);
  }
};

// Stands in for the main device list. Add creates both the stored device and a row, and Rows can
// reorder its output the way a user-sorted list would.
class TRowsView : public TSweepRowsView
{
public:
  // Must be set before Add is called; SetUp points it at the fixture's store.
  TFakeStore* Store = nullptr;
  // A row as a sweep leaves it: its device is stored.
  void Add(const std::string& Ip, const std::string& Mac, const std::string& Name = "")
  {
    // The record is created before the row, so every row has a device unless a test erases it
    // afterwards.
    Store->FindOrAdd(MAC(Mac));
    auto I = std::make_unique<TFoundDeviceItem>();
    I->IP = StrToIPAddr(Ip);
    I->MAC = MAC(Mac);
    I->Name = Name;
    Items.push_back(std::move(I));
  }
  // The list's sort order, when it is sorted; the rows are shown in the order they were added otherwise.
  std::function<bool(const TFoundDeviceItem&, const TFoundDeviceItem&)> SortedBefore;
  // Takes the base class's rows and, when SortedBefore is set, stable-sorts that copy. Equal rows
  // keep their added order, and Items itself is never reordered. This lets the last ordering test
  // tell alerts that follow Rows() from ones that walk Items.
  std::vector<const TFoundDeviceItem*> Rows() const override
  {
    std::vector<const TFoundDeviceItem*> R = TSweepRowsView::Rows();
    if (SortedBefore)
      std::stable_sort(R.begin(), R.end(), [this](auto* A, auto* B) { return SortedBefore(*A, *B); });
    return R;
  }
};

// Stands in for the alert window. It logs pop-ups, errors and window steps as strings. Defer
// stores a call instead of running it, so a test decides when the deferred row selection happens.
class TFakeAlertView : public IAlertView
{
public:
  std::vector<std::pair<std::string, std::vector<TAlertPopupRow>>> Popups;
  std::vector<std::string> Errors;
  std::vector<std::string> Events;  // the order of window steps
  // Must be set before SelectFirstRow runs; SetUp does it.
  const TRowsView* Rows = nullptr;
  // Index into Rows->Items, with -1 meaning no row was picked; SelectedIP holds the picked row's
  // address as text.
  int Selected = -1;
  std::vector<std::function<void()>> Deferred;

  void ShowPopup(const std::string& Title, const std::vector<TAlertPopupRow>& R) override
  {
    Popups.push_back({Title, R});
    Events.push_back("popup");
  }
  void ShowMainWindow() override { Events.push_back("show"); }
  std::string SelectedIP;
  // Walks Items in added order, not the sorted Rows(), and stops at the first row the predicate
  // accepts. If no row matches, Selected and SelectedIP keep their earlier values, which is why a
  // test resets Selected to -1 before checking.
  void SelectFirstRow(const std::function<bool(const TFoundDeviceItem&)>& Pick) override
  {
    Events.push_back("select");
    for (size_t I = 0; I < Rows->Items.size(); ++I)
      if (Pick(*Rows->Items[I])) {
        Selected = static_cast<int>(I);
        SelectedIP = IPAddrToStr(Rows->Items[I]->IP);
        return;
      }
  }
  void ShowError(const std::string& Text) override { Errors.push_back(Text); }
  // Calls are never run here; a test runs View.Deferred[i] itself once it has checked the state
  // before the deferred step.
  void Defer(std::function<void()> Call) override { Deferred.push_back(std::move(Call)); }
};

// Stands in for process launching. Files and OnPath decide what exists and what is found on the
// search path. Start either throws for a program listed in FailStart or records the argument
// vector.
class TFakeLauncher : public IAlertLauncher
{
public:
  std::map<std::string, std::string> OnPath;  // program -> its path
  // Only paths listed here are files, so any other path, such as a folder, counts as missing.
  std::set<std::string> Files;
  std::vector<std::vector<std::string>> Started;
  // Matched against the first argument only, which is the program's path as the alerts resolved
  // it.
  std::set<std::string> FailStart;  // argv[0] values that cannot start

  bool IsFile(const std::string& Path) override { return Files.count(Path) > 0; }
  // An empty string means the program was not found; the player selection treats that as
  // unavailable.
  std::string FindProgram(const std::string& Name) override
  {
    auto It = OnPath.find(Name);
    return It == OnPath.end() ? "" : It->second;
  }
  // Argv.at(0) throws std::out_of_range on an empty vector instead of recording it.
  void Start(const std::vector<std::string>& Argv) override
  {
    if (FailStart.count(Argv.at(0)))
      throw std::runtime_error("Failed to execute child process (Permission denied)");
    Started.push_back(Argv);
  }
  // Prefixes a fixed home folder to relative paths. For example, the name "-odd name.wav" becomes
  // "/home/u/-odd name.wav", which no longer starts with a dash.
  std::string AbsolutePath(const std::string& Path) override { return Path[0] == '/' ? Path : "/home/u/" + Path; }
};

// Stands in for the mail sender. Send stores each job and its completion callback at the same
// index, and nothing completes until the test calls Finish. A mail can therefore stay in flight
// across later alerts.
class TFakeMailer : public IAlertMailer
{
public:
  std::vector<TAlertMailJob> Jobs;
  std::vector<TDone> Done;
  // When set, Send throws before storing anything, so neither Jobs nor Done grows.
  bool Fail = false;
  void Send(TAlertMailJob Job, TDone D) override
  {
    if (Fail)
      throw std::runtime_error("Cannot create thread");
    Jobs.push_back(std::move(Job));
    Done.push_back(std::move(D));
  }
  // Completes mail i with the lines it was given, as the sender hands them back.
  void Finish(size_t I, bool Success, const std::string& Error = "") { Done.at(I)(Success, Error, Jobs.at(I).Lines); }
};

// Alerts is declared after every collaborator, so each one exists before TSweepAlerts receives
// references to it. The clock and computer-name lambdas read the members when called, so a test
// may change Clock or Computer after construction.
class SweepAlerts : public ::testing::Test
{
protected:
  TMainSettings Settings;
  TServices Services;
  TRowsView Rows;
  TFakeAlertView View;
  TFakeLauncher Launcher;
  TFakeMailer Mailer;
  TFakeStore Store;
  std::string Computer = "desk";
  TDateTime Clock = EncodeDateTime(2026, 12, 14, 9, 5, 7, 0);
  TSweepAlerts Alerts{
      Settings, Services, Rows, View, Launcher, Mailer, Store, [this] { return Clock; }, [this] { return Computer; }};

  // Connects the doubles and turns mail on with the program's own server and one recipient, so
  // every test starts with mail that can be sent. The formatter's separator style is set here for
  // each test; the mail-line test changes it and then expects dashes in the MAC instead of colons.
  void SetUp() override
  {
    View.Rows = &Rows;
    Rows.Store = &Store;
    Formatter()->Separator = 2;
    Settings.AdvEnableMail = true;
    Settings.AdvAutoSmtp = false;
    Settings.AdvMailServer = "mail.lan:25";
    Settings.AdvRecipients = "me@lan";
  }
  // Three unknown devices (the second mailed before) and a known one between them.
  void ThreeUnknownOneMailed()
  {
    // Rows are added first because Add creates the records; the flags below are then set on those
    // same records.
    Rows.Add("10.0.0.5", "00:15:5d:00:00:05", "five");
    Rows.Add("10.0.0.6", "00:15:5d:00:00:06", "six");
    Rows.Add("10.0.0.1", "00:00:0c:00:00:01", "router");
    Rows.Add("10.0.0.7", "00:15:5d:00:00:07", "seven");
    // Already mailed, so this device still appears in the pop-up but is left out of the mail.
    Store.FindOrAdd(MAC("00:15:5d:00:00:06"))->Emailed = true;
    // Known, so this device is in neither the pop-up nor the mail.
    Store.FindOrAdd(MAC("00:00:0c:00:00:01"))->Known = true;
  }
};

}  // namespace

// Traces the fixture: four rows, one of them known, gives three pop-up rows. Of those three, one
// was already mailed, so two mail lines remain, and each subject states its own count.
TEST_F(SweepAlerts, ThreeUnknownOneMailedBeforeGivesThreeRowsAndTwoMailLines)
{
  ThreeUnknownOneMailed();
  Alerts.AlertUnknownDevices();

  ASSERT_EQ(View.Popups.size(), 1u);
  EXPECT_EQ(View.Popups[0].first, "Skeldwatch has found 3 unrecognised devices!");
  const auto& R = View.Popups[0].second;
  ASSERT_EQ(R.size(), 3u);
  EXPECT_EQ(R[0].IP, "10.0.0.5");
  EXPECT_EQ(R[0].MAC, "00:15:5D:00:00:05");
  EXPECT_EQ(R[1].IP, "10.0.0.6");
  EXPECT_EQ(R[2].IP, "10.0.0.7");

  // The mail goes out in the same alert call as the pop-up, as a single job.
  ASSERT_EQ(Mailer.Jobs.size(), 1u);
  const TAlertMailJob& J = Mailer.Jobs[0];
  EXPECT_EQ(J.Subject, "[desk] Skeldwatch has found 2 unrecognised devices!");
  ASSERT_EQ(J.Lines.size(), 2u);
  // Each line holds four tab-separated fields: address, MAC, the injected clock's time and the
  // name.
  EXPECT_EQ(J.Lines[0].Text, "10.0.0.5\t00:15:5D:00:00:05\t14-12-26 09:05:07\tfive");
  EXPECT_EQ(J.Lines[1].Text, "10.0.0.7\t00:15:5D:00:00:07\t14-12-26 09:05:07\tseven");
  // The tag links each line back to its device, and completion uses it to mark the device.
  EXPECT_EQ(J.Lines[0].Tag, AlertMailTag(MAC("00:15:5d:00:00:05")));
  EXPECT_EQ(J.Server, "mail.lan:25");
  EXPECT_EQ(J.Recipients, "me@lan");

  // Success marks the two mailed devices; the next alert mails nothing, the pop-up still comes.
  Mailer.Finish(0, true);
  // After a successful send, only devices whose tags came back are marked; the known router was
  // never in the mail, so it stays unmarked.
  EXPECT_TRUE(Store.FindOrAdd(MAC("00:15:5d:00:00:05"))->Emailed);
  EXPECT_TRUE(Store.FindOrAdd(MAC("00:15:5d:00:00:07"))->Emailed);
  EXPECT_FALSE(Store.FindOrAdd(MAC("00:00:0c:00:00:01"))->Emailed);
  // Two saves, one per marked device; the earlier-mailed device is not written again.
  EXPECT_EQ(Store.Saved.size(), 2u);
  // All three unknown devices are now mailed, so a new alert shows the pop-up but starts no mail
  // job.
  Alerts.AlertUnknownDevices();
  EXPECT_EQ(View.Popups.size(), 2u);
  EXPECT_EQ(Mailer.Jobs.size(), 1u);
  EXPECT_TRUE(View.Errors.empty());
}

// Calls ComposeMail directly on the unknown devices, so no pop-up or Send happens. Only the job's
// lines and routing are checked. A line count of 0 means no mail would be sent.
TEST_F(SweepAlerts, MailSettingsDecideWhetherAndWhereTheMailGoes)
{
  struct TCase
  {
    const char* Name;
    bool Enable, Auto, Once;
    const char* Server;
    const char* Recipients;
    const char* ServicesText;
    size_t Lines;  // 0: no mail
    const char* Route;
    int Connection;
    const char* Sender;
  };
  // Recipients of only spaces and commas count as none. Turning mail-once off mails all three
  // unknown devices, including the one mailed before. A relay is used only when both host and
  // sender are configured; otherwise the own server is used if one is set. An IPv6 relay host with
  // a port is put in brackets.
  const TCase Cases[] = {
      {"mail off", false, false, true, "mail.lan", "me@lan", "", 0, "", 0, ""},
      {"no recipients", true, false, true, "mail.lan", " , ", "", 0, "", 0, ""},
      {"own server empty", true, false, true, "", "me@lan", "", 0, "", 0, ""},
      {"own server", true, false, true, "mail.lan:25", "me@lan", "", 2, "mail.lan:25", 0, "box@lan"},
      {"once off mails all", true, false, false, "mail.lan", "me@lan", "", 3, "mail.lan", 0, "box@lan"},
      {"relay without host is off, no own server", true, true, true, "", "me@lan", "relay_sender=r@x", 0, "", 0, ""},
      {"relay not configured falls back to own server", true, true, true, "mail.lan", "me@lan", "relay_host=r.x", 2,
       "mail.lan", 0, "box@lan"},
      {"relay", true, true, true, "mail.lan", "me@lan", "relay_host=r.x\nrelay_sender=r@x\nrelay_user=u", 2, "r.x", 1,
       "r@x"},
      {"relay IPv6 with port and TLS", true, true, true, "", "me@lan",
       "relay_host=fd00::1\nrelay_port=465\nrelay_sender=r@x\nrelay_connection=2", 2, "[fd00::1]:465", 2, "r@x"},
  };
  // Each case rebuilds the rows, the store and the job list, because ThreeUnknownOneMailed adds
  // rows and records again.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Rows.Items.clear();
    Store.Devices.clear();
    Mailer.Jobs.clear();
    ThreeUnknownOneMailed();
    Settings.AdvEnableMail = C.Enable;
    Settings.AdvAutoSmtp = C.Auto;
    Settings.AdvEmailOnce = C.Once;
    Settings.AdvMailServer = C.Server;
    Settings.AdvMailSender = "box@lan";
    Settings.AdvRecipients = C.Recipients;
    // Replaces the services the alerts hold by reference, so the relay settings take effect
    // without building a new object.
    Services = TServices::Parse(C.ServicesText);
    TAlertMailJob J = Alerts.ComposeMail(Alerts.UnknownDevices());
    ASSERT_EQ(J.Lines.size(), C.Lines);
    if (C.Lines == 0)
      continue;
    EXPECT_EQ(J.Server, C.Route);
    EXPECT_EQ(J.Connection, C.Connection);
    EXPECT_EQ(J.Sender, C.Sender);
  }
}

// The network-supplied name is cleaned so the line still splits into exactly four tab-separated
// fields. A tab becomes one space, CR and LF become one space each, and an embedded NUL becomes a
// space. An invalid byte is replaced as shown.
TEST_F(SweepAlerts, MailLineKeepsFourFieldsWhateverTheNetworkNameHolds)
{
  struct TCase
  {
    std::string Name, Expect;
  };
  // The NUL case builds its std::string with an explicit length of 5, so the NUL stays inside the
  // name instead of ending it.
  const TCase Cases[] = {
      {"plain", "plain"},
      {"tab\there", "tab here"},
      {"line\r\nbreak", "line  break"},
      {std::string("nul\0x", 5), "nul x"},
      {"bad\xff utf8", "bad\xef\xbf\xbd utf8"},
      {"", ""},
  };
  // Separator 1 changes both the MAC form and the date form, as the expected line shows; SetUp
  // restores 2 for the next test.
  Formatter()->Separator = 1;
  for (const TCase& C : Cases) {
    TFoundDeviceItem I;
    I.IP = StrToIPAddr("192.168.1.20");
    I.MAC = MAC("b8:27:eb:01:02:03");
    I.Name = C.Name;
    // A free function, so no fixture state beyond the formatter affects the line.
    std::string Line = AlertMailLineText(I, EncodeDateTime(2026, 1, 2, 0, 0, 0, 0));
    EXPECT_EQ(Line, "192.168.1.20\tB8-27-EB-01-02-03\t2-1-26\t" + C.Expect) << C.Name;
  }
}

// Devices in a mail that has not yet completed count as pending. A later alert leaves them out of
// new mail, and a failed completion releases them for the next alert.
TEST_F(SweepAlerts, DeviceInAMailStillBeingSentIsNotMailedAgain)
{
  ThreeUnknownOneMailed();
  Alerts.AlertUnknownDevices();
  ASSERT_EQ(Mailer.Jobs.size(), 1u);
  // One tag for each line of the first job.
  EXPECT_EQ(Alerts.PendingTags().size(), 2u);

  // A new device joins; the second alert mails only it.
  Rows.Add("10.0.0.8", "00:15:5d:00:00:08", "eight");
  // The fifth and seventh devices are still pending, so only the new device is mailed, as the
  // subject's count of 1 shows.
  Alerts.AlertUnknownDevices();
  ASSERT_EQ(Mailer.Jobs.size(), 2u);
  ASSERT_EQ(Mailer.Jobs[1].Lines.size(), 1u);
  EXPECT_EQ(Mailer.Jobs[1].Subject, "[desk] Skeldwatch has found 1 unrecognised devices!");

  // The first mail fails: nothing is marked, the error names the server's text, and its devices are free
  // to be mailed by the next alert.
  Mailer.Finish(0, false, "550 relay denied");
  // The error joins a fixed heading and the sender's text with a blank line.
  ASSERT_EQ(View.Errors.size(), 1u);
  EXPECT_EQ(View.Errors[0], "E-mail sending failed\n\n550 relay denied");
  EXPECT_FALSE(Store.FindOrAdd(MAC("00:15:5d:00:00:05"))->Emailed);
  // Only the second job's device is still pending.
  EXPECT_EQ(Alerts.PendingTags().size(), 1u);
  // The unknown, unmailed devices are the fifth, seventh and eighth; the eighth is still pending,
  // which leaves two lines.
  Alerts.AlertUnknownDevices();
  ASSERT_EQ(Mailer.Jobs.size(), 3u);
  EXPECT_EQ(Mailer.Jobs[2].Lines.size(), 2u);
}

// On completion, a device is marked only if it is still unknown and not yet marked when the mail
// finishes. The rows on screen play no part.
TEST_F(SweepAlerts, FinishedMailMarksOnlyDevicesStillUnknownAndUnmarked)
{
  ThreeUnknownOneMailed();
  Alerts.AlertUnknownDevices();
  // The user approves one device before the mail completes; the list is emptied by a new sweep.
  Store.FindOrAdd(MAC("00:15:5d:00:00:07"))->Known = true;
  // Emptying the list shows that marking works from the job's returned lines and the store, not
  // from the current rows.
  Rows.Items.clear();
  Mailer.Finish(0, true);
  EXPECT_TRUE(Store.FindOrAdd(MAC("00:15:5d:00:00:05"))->Emailed);
  EXPECT_FALSE(Store.FindOrAdd(MAC("00:15:5d:00:00:07"))->Emailed);
  // Only the fifth device is written; the seventh became known while the mail was in flight.
  EXPECT_EQ(Store.Saved, std::vector<THWAddr>{MAC("00:15:5d:00:00:05")});
  EXPECT_TRUE(Alerts.PendingTags().empty());

  // With mail-once switched off meanwhile, a success marks nothing.
  Rows.Add("10.0.0.9", "00:15:5d:00:00:09");
  // Only the new device is mailed here: the fifth is already marked and the seventh is known. This
  // job is index 1.
  Alerts.AlertUnknownDevices();
  // The setting is read when the mail completes, not when it was sent, so switching mail-once off
  // now means nothing is marked.
  Settings.AdvEmailOnce = false;
  Mailer.Finish(1, true);
  EXPECT_FALSE(Store.FindOrAdd(MAC("00:15:5d:00:00:09"))->Emailed);
}

// Each case lists the programs on the search path and expects the first preferred one, with its
// options as separate argument items. The sound path goes last. With no player found, the command
// is empty and no path is added.
TEST_F(SweepAlerts, PlayerIsTheFirstFoundWithItsOptionsAsSeparateItems)
{
  struct TCase
  {
    std::vector<std::string> OnPath;
    std::vector<std::string> Expect;  // without the sound path
  };
  const TCase Cases[] = {
      {{"play", "aplay", "ffplay"}, {"/bin/play", "-q"}},
      {{"paplay", "mplayer"}, {"/bin/paplay"}},
      {{"mplayer", "pacat"}, {"/bin/mplayer", "-really-quiet"}},
      {{"pacat", "cvlc"}, {"/bin/pacat", "-p"}},
      {{"ffplay", "cvlc"}, {"/bin/ffplay", "-autoexit", "-nodisp", "-loglevel", "quiet"}},
      {{"cvlc", "canberra-gtk-play"}, {"/bin/cvlc", "-q", "--play-and-exit"}},
      {{"canberra-gtk-play"}, {"/bin/canberra-gtk-play", "-c", "never", "-f"}},
      {{}, {}},
  };
  for (const TCase& C : Cases) {
    Launcher.OnPath.clear();
    for (const auto& P : C.OnPath)
      Launcher.OnPath[P] = "/bin/" + P;
    // The sound name starts with a dash and contains a space; it reaches the player as one
    // absolute argument.
    auto Argv = AlertPlayerCommand("-odd name.wav", Launcher);
    auto Expect = C.Expect;
    if (!Expect.empty())
      Expect.push_back("/home/u/-odd name.wav");  // absolute: never read as an option
    EXPECT_EQ(Argv, Expect);
  }
}

TEST_F(SweepAlerts, SoundAndCommandStartOnlyForExistingFiles)
{
  Launcher.OnPath["aplay"] = "/usr/bin/aplay";
  Rows.Add("10.0.0.5", "00:15:5d:00:00:05");
  // Mail is off, so only the sound, the command and the pop-up matter.
  Settings.AdvEnableMail = false;

  Settings.GenSoundAlert = "/snd/missing.wav";
  // Not listed in Launcher.Files, so it counts as missing just like the sound.
  Settings.GenExecCommand = "/opt/folder";  // not a file
  Alerts.AlertUnknownDevices();
  // Neither step starts, yet the pop-up still appears.
  EXPECT_TRUE(Launcher.Started.empty());
  EXPECT_EQ(View.Popups.size(), 1u);

  Launcher.Files = {"/snd/alert.wav", "/opt/alert.sh"};
  Settings.GenSoundAlert = "/snd/alert.wav";
  Settings.GenExecCommand = "/opt/alert.sh";
  Alerts.AlertUnknownDevices();
  // The sound starts before the command.
  ASSERT_EQ(Launcher.Started.size(), 2u);
  EXPECT_EQ(Launcher.Started[0], (std::vector<std::string>{"/usr/bin/aplay", "-q", "/snd/alert.wav"}));
  // The command runs with its path alone and no arguments.
  EXPECT_EQ(Launcher.Started[1], std::vector<std::string>{"/opt/alert.sh"});

  // No unknown device: no sound, no command, no pop-up, no mail.
  Store.FindOrAdd(MAC("00:15:5d:00:00:05"))->Known = true;
  // The only device is now known, so no step runs and no pop-up appears.
  Alerts.AlertUnknownDevices();
  EXPECT_EQ(Launcher.Started.size(), 2u);
  EXPECT_EQ(View.Popups.size(), 2u);
}

// The player and the command both fail to start. The pop-up and the mail still happen, and each
// failure gives its own error.
TEST_F(SweepAlerts, AStepThatCannotStartCostsNoneOfTheOthers)
{
  ThreeUnknownOneMailed();
  Launcher.OnPath["play"] = "/usr/bin/play";
  Launcher.Files = {"/snd/a.wav", "/opt/cmd"};
  // The first argument is matched, so the player fails through its resolved path and the command
  // through its own path.
  Launcher.FailStart = {"/usr/bin/play", "/opt/cmd"};
  Settings.GenSoundAlert = "/snd/a.wav";
  Settings.GenExecCommand = "/opt/cmd";
  Alerts.AlertUnknownDevices();
  EXPECT_EQ(View.Popups.size(), 1u);
  EXPECT_EQ(Mailer.Jobs.size(), 1u);
  ASSERT_EQ(View.Errors.size(), 2u);
  // The command's error is its path, a blank line, then the exception text.
  EXPECT_EQ(View.Errors[1], "/opt/cmd\n\nFailed to execute child process (Permission denied)");

  // A mail that cannot be started is reported and leaves its devices free for the next alert.
  Mailer.Jobs.clear();
  // Cleared together with Jobs so the shared indices stay aligned. The first job's callback is
  // dropped without being called, so its two tags stay pending.
  Mailer.Done.clear();
  Launcher.FailStart.clear();
  Mailer.Fail = true;
  Rows.Add("10.0.0.8", "00:15:5d:00:00:08");
  Alerts.AlertUnknownDevices();
  EXPECT_EQ(View.Errors.back(), "E-mail sending failed\n\nCannot create thread");
  // A send that throws adds no tag, so the new device is free again at once.
  EXPECT_EQ(Alerts.PendingTags().size(), 2u);  // the first mail's two, still on their way
}

// Closing the pop-up shows the window right away and defers the row selection. The fifth row is
// known, so the first unknown row is index 1. That device was already mailed but is still unknown.
TEST_F(SweepAlerts, ClosingThePopupShowsTheWindowThenSelectsTheFirstUnknownRow)
{
  ThreeUnknownOneMailed();
  Store.FindOrAdd(MAC("00:15:5d:00:00:05"))->Known = true;
  Alerts.NotifyPopupClose();
  // The selection waits until the close has finished.
  EXPECT_EQ(View.Events, std::vector<std::string>{"show"});
  ASSERT_EQ(View.Deferred.size(), 1u);
  View.Deferred[0]();
  // Selection follows the added order of Items.
  EXPECT_EQ(View.Selected, 1);

  // Every row approved meanwhile: nothing is selected.
  for (auto& I : Rows.Items)
    Store.FindOrAdd(I->MAC)->Known = true;
  // Reset because a failed match leaves Selected unchanged.
  View.Selected = -1;
  Alerts.FocusFirstUnknown();
  EXPECT_EQ(View.Selected, -1);
}

TEST_F(SweepAlerts, EmptyComputerNameGivesEmptyBrackets)
{
  // Read through the lambda at alert time, so changing it after construction takes effect.
  Computer = "";
  Rows.Add("10.0.0.5", "00:15:5d:00:00:05");
  Alerts.AlertUnknownDevices();
  ASSERT_EQ(Mailer.Jobs.size(), 1u);
  EXPECT_EQ(Mailer.Jobs[0].Subject, "[] Skeldwatch has found 1 unrecognised devices!");
}

// A mail completing after its alerts object is gone must not touch the store, even though the
// mailer still holds the completion callback.
TEST_F(SweepAlerts, MailCompletingAfterTheAlertsAreGoneTouchesNothing)
{
  std::unique_ptr<TSweepAlerts> Short = std::make_unique<TSweepAlerts>(
      Settings, Services, Rows, View, Launcher, Mailer, Store, [this] { return Clock; }, [] { return "x"; });
  Rows.Add("10.0.0.5", "00:15:5d:00:00:05");
  Short->AlertUnknownDevices();
  // Destroys the alerts while job 0's callback still sits in Mailer.Done.
  Short.reset();
  Mailer.Finish(0, true);
  EXPECT_FALSE(Store.FindOrAdd(MAC("00:15:5d:00:00:05"))->Emailed);
}

TEST_F(SweepAlerts, PopupAndMailFollowTheListAsShownNotTheOrderWorkersFinished)
{
  // Ip + 7 skips the first seven characters of the address text, so an address ending in 12 gets a
  // MAC ending in 12.
  for (const char* Ip : {"10.0.0.12", "10.0.0.11", "10.0.0.14", "10.0.0.13"})
    Rows.Add(Ip, std::string("00:15:5d:00:00:") + (Ip + 7));
  // Sorted by address, descending.
  Rows.SortedBefore = [](const TFoundDeviceItem& A, const TFoundDeviceItem& B) {
    // Compares the addresses as host-order numbers, so the sort is by numeric value, highest
    // first.
    return IPv4ToHostOrder(A.IP.V4) > IPv4ToHostOrder(B.IP.V4);
  };
  Alerts.AlertUnknownDevices();
  ASSERT_EQ(View.Popups.size(), 1u);
  std::vector<std::string> Popup, Mail;
  for (const TAlertPopupRow& R : View.Popups[0].second)
    Popup.push_back(R.IP);
  ASSERT_EQ(Mailer.Jobs.size(), 1u);
  for (const TAlertMailLine& L : Mailer.Jobs[0].Lines)
    Mail.push_back(L.Text.substr(0, L.Text.find('\t')));
  // Added order was 12, 11, 14, 13; the pop-up and the mail both follow the sorted Rows() order
  // instead.
  const std::vector<std::string> Shown = {"10.0.0.14", "10.0.0.13", "10.0.0.12", "10.0.0.11"};
  EXPECT_EQ(Popup, Shown);
  EXPECT_EQ(Mail, Shown);
}

// The device manager forgets a device whose row the main list still shows: the alerts count it as unknown,
// as its row shows it, and only look it up, so that it stays forgotten.
TEST_F(SweepAlerts, ARowOfAForgottenDeviceAlertsAsUnknownAndNeverBringsTheDeviceBack)
{
  // Makes the fifth device known and erases the sixth device's record while its row stays listed.
  ThreeUnknownOneMailed();
  Store.FindOrAdd(MAC("00:15:5d:00:00:05"))->Known = true;
  const THWAddr Forgotten = MAC("00:15:5d:00:00:06");
  Store.Devices.erase(Forgotten);

  Alerts.NotifyPopupClose();
  ASSERT_EQ(View.Deferred.size(), 1u);
  View.Deferred[0]();
  // A row without a record is treated as unknown, so it is the first one selected.
  EXPECT_EQ(View.SelectedIP, "10.0.0.6");
  Alerts.AlertUnknownDevices();
  ASSERT_EQ(View.Popups.size(), 1u);
  // The pop-up holds the sixth and seventh rows.
  ASSERT_EQ(View.Popups[0].second.size(), 2u);
  EXPECT_EQ(View.Popups[0].second[0].IP, "10.0.0.6");
  ASSERT_EQ(Mailer.Jobs.size(), 1u);
  // The sixth device's Emailed flag was lost with its record, so it is mailed again along with the
  // seventh.
  EXPECT_EQ(Mailer.Jobs[0].Lines.size(), 2u) << "its mark went with it";
  Mailer.Finish(0, true);
  EXPECT_EQ(Store.Find(Forgotten), nullptr);
  // Only the fifth device, the router and the seventh remain; completion did not recreate the
  // erased record.
  EXPECT_EQ(Store.Devices.size(), 3u);
}
