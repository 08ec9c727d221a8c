/*
 * Runs the alerts that close a sweep and keeps track of which unknown devices an alert mail has
 * already reported. AlertUnknownDevices collects the unknown rows and then runs sound, command,
 * pop-up and mail as separate guarded steps. Mail goes through ComposeMail, which picks a route
 * and lines, and SendMail, which records each line's tag in FPending before the background send.
 * AlertMailDone releases those tags and, under the e-mail-once setting, marks the mailed devices
 * in the store. Deferred callbacks hold a weak pointer to FAlive and check it before they touch
 * this object.
 */
#include "app/rules/SweepAlerts.h"

#include <exception>
#include <unordered_map>

#include "app/rules/MainSettings.h"
#include "core/base/Formatter.h"
#include "core/base/Lang.h"
#include "core/base/Services.h"
#include "core/base/XXHash.h"

namespace {

const char* const ProductName = "Skeldwatch";

struct TPlayer
{
  const char* Program;
  std::vector<std::string> Options;
};

// In order of preference. Each option is its own argument item: a player given "-loglevel quiet" as one
// item refuses it and plays nothing.
const TPlayer Players[] = {
    {"play", {"-q"}},
    {"aplay", {"-q"}},
    {"paplay", {}},
    {"mplayer", {"-really-quiet"}},
    {"pacat", {"-p"}},
    {"ffplay", {"-autoexit", "-nodisp", "-loglevel", "quiet"}},
    {"cvlc", {"-q", "--play-and-exit"}},
    {"canberra-gtk-play", {"-c", "never", "-f"}},
};

}  // namespace

// Example: with play missing and aplay found, the result is the aplay path, "-q" and the absolute
// sound path.
std::vector<std::string> AlertPlayerCommand(const std::string& SoundPath, IAlertLauncher& Launcher)
{
  for (const TPlayer& P : Players) {
    std::string Path = Launcher.FindProgram(P.Program);
    if (Path.empty())
      continue;
    std::vector<std::string> Argv{Path};
    Argv.insert(Argv.end(), P.Options.begin(), P.Options.end());
    // Absolute, so that a file name starting with "-" is never read as an option.
    Argv.push_back(Launcher.AbsolutePath(SoundPath));
    return Argv;
  }
  return {};
}

// Only the six octets are hashed, with seed 0; different MACs can share a tag, and AlertMailDone
// then marks every device behind it.
uint64_t AlertMailTag(const THWAddr& MAC) { return XXHash64(MAC.Octets.data(), 6, 0); }

std::string AlertMailLineText(const TFoundDeviceItem& Item, TDateTime Now)
{
  // Control bytes and DEL become blanks before the UTF-8 repair, so a tab or line break in a host
  // name cannot split the line; bytes above 0x7F are left for SweepPlainText.
  std::string Name = Item.Name;
  for (char& C : Name)
    if (static_cast<unsigned char>(C) < 0x20 || C == 0x7f)
      C = ' ';
  Name = SweepPlainText(Name);
  return IPAddrToStr(Item.IP) + "\t" + Formatter()->FormatMAC(Item.MAC) + "\t" + DateTimeToStr(Now) + "\t" + Name;
}

std::string AlertText(int64_t Count) { return FormatTr("%s has found %d unrecognised devices!", ProductName, Count); }

TAlertMailRoute AlertMailRouteFor(const TMainSettings& Settings, const TServices& Services)
{
  TAlertMailRoute R;
  // Recipients made only of blanks, tabs, commas and semicolons count as none, so the route stays
  // disabled.
  if (!Settings.AdvEnableMail || Settings.AdvRecipients.find_first_not_of(" \t,;") == std::string::npos)
    return R;
  // The CA file comes from the services for both routes.
  R.CaFile = Services.Get("ca_file");
  if (TMailRelay Relay = MailRelayFromServices(Services); Settings.AdvAutoSmtp && Relay.Configured) {
    R.Server = Relay.Server;
    R.Sender = Relay.Sender;
    R.UserName = Relay.UserName;
    R.Password = Relay.Password;
    R.Connection = Relay.Connection;
    R.Enabled = true;
    return R;
  }
  // Automatic settings without a configured relay behave as off.
  if (Settings.AdvMailServer.find_first_not_of(' ') == std::string::npos)
    return R;
  R.Server = Settings.AdvMailServer;
  R.Sender = Settings.AdvMailSender;
  R.UserName = Settings.AdvMailUserName;
  R.Password = Settings.AdvMailPassword;
  // The setting is stored as the job's int: 0 plain, 1 STARTTLS, 2 TLS.
  R.Connection = static_cast<int>(Settings.AdvMailConnection);
  R.Enabled = true;
  return R;
}

// ---------------------------------------------------------------------------------------------
// TSweepAlerts

TSweepAlerts::TSweepAlerts(TMainSettings& Settings, const TServices& Services, ISweepView& Rows, IAlertView& View,
                           IAlertLauncher& Launcher, IAlertMailer& Mailer, IAlertStore& Store, TClock Now,
                           TComputerName ComputerName)
    : FSettings(Settings),
      FServices(Services),
      FRows(Rows),
      FView(View),
      FLauncher(Launcher),
      FMailer(Mailer),
      FStore(Store),
      FNow(std::move(Now)),
      FComputerName(std::move(ComputerName))
{}

// Callbacks queued by SendMail and NotifyPopupClose check this flag through their weak pointer
// before they use this object.
TSweepAlerts::~TSweepAlerts() { *FAlive = false; }

bool TSweepAlerts::IsKnown(const THWAddr& MAC)
{
  // A device missing from the store counts as unknown; it is only looked up, never added.
  const TDeviceItem* Rec = FStore.Find(MAC);
  return Rec && Rec->Known;
}

std::vector<const TFoundDeviceItem*> TSweepAlerts::UnknownDevices()
{
  std::vector<const TFoundDeviceItem*> Result;
  for (const TFoundDeviceItem* Item : FRows.Rows())
    if (!IsKnown(Item->MAC))
      Result.push_back(Item);
  return Result;
}

void TSweepAlerts::AlertUnknownDevices()
{
  std::vector<const TFoundDeviceItem*> Devices = UnknownDevices();
  // With no unknown rows there is no sound, command, pop-up or mail.
  if (Devices.empty())
    return;
  // Each step on its own: a player or command that cannot start must not cost the pop-up or the mail.
  try {
    PlayAlertSound();
  } catch (const std::exception& E) {
    FView.ShowError(E.what());
  }
  try {
    RunAlertCommand();
  } catch (const std::exception& E) {
    // The error text starts with the command path, so the user sees which command failed to start.
    FView.ShowError(FSettings.GenExecCommand + "\n\n" + E.what());
  }
  try {
    ShowPopup(Devices);
  } catch (const std::exception& E) {
    FView.ShowError(E.what());
  }
  // Not wrapped like the steps above, because SendMail reports its own failures.
  SendMail(Devices);
}

void TSweepAlerts::PlayAlertSound()
{
  // An empty setting or a path that is not a file skips the sound without any message; so does the
  // lack of a player.
  if (FSettings.GenSoundAlert.empty() || !FLauncher.IsFile(FSettings.GenSoundAlert))
    return;
  std::vector<std::string> Argv = AlertPlayerCommand(FSettings.GenSoundAlert, FLauncher);
  if (!Argv.empty())
    FLauncher.Start(Argv);
}

void TSweepAlerts::RunAlertCommand()
{
  if (FSettings.GenExecCommand.empty() || !FLauncher.IsFile(FSettings.GenExecCommand))
    return;
  // The command is a program, run without arguments and without a shell.
  FLauncher.Start({FLauncher.AbsolutePath(FSettings.GenExecCommand)});
}

void TSweepAlerts::ShowPopup(const std::vector<const TFoundDeviceItem*>& Devices)
{
  std::vector<TAlertPopupRow> Rows;
  Rows.reserve(Devices.size());
  for (const TFoundDeviceItem* Item : Devices)
    Rows.push_back({IPAddrToStr(Item->IP), Formatter()->FormatMAC(Item->MAC)});
  FView.ShowPopup(AlertText(static_cast<int64_t>(Devices.size())), Rows);
}

TAlertMailJob TSweepAlerts::ComposeMail(const std::vector<const TFoundDeviceItem*>& Devices)
{
  TAlertMailJob Job;
  TAlertMailRoute Route = AlertMailRouteFor(FSettings, FServices);
  if (!Route.Enabled)
    return Job;
  // One time for all lines, so a single mail shows the same date on every row.
  TDateTime Now = FNow();
  for (const TFoundDeviceItem* Item : Devices) {
    uint64_t Tag = AlertMailTag(Item->MAC);
    // Example: with the setting on and three unknown devices, one already e-mailed, the mail has
    // two lines and its subject counts two.
    if (FSettings.AdvEmailOnce) {
      if (const TDeviceItem* Rec = FStore.Find(Item->MAC); Rec && Rec->Emailed)
        continue;
      // Already in a mail on its way: a second alert does not report it again.
      if (FPending.count(Tag))
        continue;
    }
    Job.Lines.push_back({AlertMailLineText(*Item, Now), Tag});
  }
  if (Job.Lines.empty())
    return Job;
  // The subject counts mail lines, not every unknown device passed in.
  Job.Subject = "[" + FComputerName() + "] " + AlertText(static_cast<int64_t>(Job.Lines.size()));
  Job.Recipients = FSettings.AdvRecipients;
  Job.Server = Route.Server;
  Job.Sender = Route.Sender;
  Job.UserName = Route.UserName;
  Job.Password = Route.Password;
  Job.Connection = Route.Connection;
  Job.CaFile = Route.CaFile;
  return Job;
}

void TSweepAlerts::SendMail(const std::vector<const TFoundDeviceItem*>& Devices)
{
  TAlertMailJob Job;
  try {
    Job = ComposeMail(Devices);
  } catch (const std::exception& E) {
    FView.ShowError(Tr("E-mail sending failed") + "\n\n" + E.what());
    return;
  }
  if (Job.Lines.empty())
    return;
  // Copied because Job is moved into Send; the copy releases the tags if the send cannot start.
  std::vector<TAlertMailLine> Sent = Job.Lines;
  for (const TAlertMailLine& L : Sent)
    FPending.insert(L.Tag);
  try {
    std::weak_ptr<bool> Alive = FAlive;
    FMailer.Send(std::move(Job),
                 [this, Alive](bool Success, const std::string& ErrorText, const std::vector<TAlertMailLine>& Lines) {
                   if (auto A = Alive.lock(); A && *A)
                     AlertMailDone(Success, ErrorText, Lines);
                 });
  } catch (const std::exception& E) {
    Release(Sent);
    // A mail that never left is a failure the user must hear of, not a silent nothing.
    FView.ShowError(Tr("E-mail sending failed") + "\n\n" + E.what());
  }
}

void TSweepAlerts::Release(const std::vector<TAlertMailLine>& Lines)
{
  for (const TAlertMailLine& L : Lines)
    if (auto It = FPending.find(L.Tag); It != FPending.end())
      FPending.erase(It);
}

void TSweepAlerts::AlertMailDone(bool Success, const std::string& ErrorText, const std::vector<TAlertMailLine>& Lines)
{
  // Tags are released whether or not the send succeeded, so a failed mail lets the next alert
  // report the devices again.
  Release(Lines);
  if (!Success) {
    FView.ShowError(Tr("E-mail sending failed") + "\n\n" + ErrorText);
    return;
  }
  if (!FSettings.AdvEmailOnce || Lines.empty())
    return;
  // One walk over the store, however many lines the mail held.
  std::unordered_map<uint64_t, std::vector<TDeviceItem*>> ByTag;
  // Only stored devices that are unknown and not yet e-mailed are indexed; a device that became
  // known since the mail is not marked.
  for (TDeviceItem* D : FStore.AllDevices())
    if (!D->Known && !D->Emailed)
      ByTag[AlertMailTag(D->MAC)].push_back(D);
  std::vector<TDeviceItem*> Marked;
  for (const TAlertMailLine& L : Lines) {
    auto It = ByTag.find(L.Tag);
    if (It == ByTag.end())
      continue;
    for (TDeviceItem* D : It->second)
      if (!D->Emailed) {
        D->Emailed = true;
        Marked.push_back(D);
      }
  }
  if (Marked.empty())
    return;
  try {
    // The flags are set in memory first; if the save throws, they stay set and only the error is
    // shown.
    FStore.SaveDevices(Marked);
  } catch (const std::exception& E) {
    FView.ShowError(E.what());
  }
}

void TSweepAlerts::NotifyPopupClose()
{
  FView.ShowMainWindow();
  std::weak_ptr<bool> Alive = FAlive;
  // Deferred to a later turn of the main loop so that the selection happens after the window has
  // come forward.
  FView.Defer([this, Alive] {
    if (auto A = Alive.lock(); A && *A)
      FocusFirstUnknown();
  });
}

void TSweepAlerts::FocusFirstUnknown()
{
  // IsKnown is evaluated when the selection runs, so a device marked known since the sweep is
  // passed over.
  FView.SelectFirstRow([this](const TFoundDeviceItem& Item) { return !IsKnown(Item.MAC); });
}
