// The alerts at the end of a sweep: sound, the user's command, the pop-up and the alert mail, and the
// marks of the devices a mail reported. Nothing here touches GTK: the window, the processes, the mail
// sender and the device store come in through small interfaces, so tests run the rules with doubles.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/rules/SweepCycle.h"
#include "core/base/DateTime.h"
#include "core/data/DeviceList.h"
#include "core/mail/Email.h"

class TMainSettings;
class TServices;

// One line of the alert mail; the tag (XXHash64 of the device's six MAC bytes, seed 0) travels beside
// the text so that the mail's completion can find the devices again after the list has changed.
using TAlertMailLine = TMailLine;

// Everything one alert mail needs; Connection: 0 plain, 1 STARTTLS, 2 TLS from the first byte.
struct TAlertMailJob
{
  std::vector<TAlertMailLine> Lines;
  std::string Subject;
  std::string Recipients;
  std::string Server;  // host, or host:port
  std::string Sender;
  std::string UserName;
  std::string Password;
  int Connection = 0;
  std::string CaFile;  // extra trusted authorities
};

class IAlertMailer
{
public:
  // Runs on the GUI thread with the result and the lines that were sent (tags kept).
  using TDone = std::function<void(bool Success, const std::string& ErrorText, std::vector<TAlertMailLine> Lines)>;
  virtual ~IAlertMailer() = default;
  // Starts the mail in the background; throws when it cannot be started.
  virtual void Send(TAlertMailJob Job, TDone Done) = 0;
};

// Starting the player and the user's command.
class IAlertLauncher
{
public:
  virtual ~IAlertLauncher() = default;
  virtual bool IsFile(const std::string& Path) = 0;               // a file, not a folder
  virtual std::string FindProgram(const std::string& Name) = 0;   // the executable on PATH, or ""
  virtual void Start(const std::vector<std::string>& Argv) = 0;   // not waited for; throws on failure
  virtual std::string AbsolutePath(const std::string& Path) = 0;  // relative to the working folder
};

struct TAlertPopupRow
{
  std::string IP;
  std::string MAC;
};

// The window as the alerts see it.
class IAlertView
{
public:
  virtual ~IAlertView() = default;
  // Closes every pop-up still open without bringing the window forward, then shows a new one.
  virtual void ShowPopup(const std::string& Title, const std::vector<TAlertPopupRow>& Rows) = 0;
  // Restores a minimised window, shows it and brings it forward.
  virtual void ShowMainWindow() = 0;
  // Scrolls to and selects the first row (in display order) that Pick accepts; nothing when none does.
  virtual void SelectFirstRow(const std::function<bool(const TFoundDeviceItem&)>& Pick) = 0;
  // The one non-modal error report; the text is shown as it is.
  virtual void ShowError(const std::string& Text) = 0;
  // Runs Call on a later turn of the main loop.
  virtual void Defer(std::function<void()> Call) = 0;
};

// The device store as the alerts need it. The alerts only look devices up: a row whose device is not
// stored (forgotten since the sweep) counts as unknown and never brings the device back.
class IAlertStore
{
public:
  virtual ~IAlertStore() = default;
  virtual TDeviceItem* Find(const THWAddr& MAC) = 0;  // null when not stored
  virtual std::vector<TDeviceItem*> AllDevices() = 0;
  // Saves the changed devices together.
  virtual void SaveDevices(const std::vector<TDeviceItem*>& Items) = 0;
};

// The player chosen for a sound file: the first of the known players on PATH, its options as separate
// argument items, the absolute sound path last. Empty when no player is found.
std::vector<std::string> AlertPlayerCommand(const std::string& SoundPath, IAlertLauncher& Launcher);

// The mail tag of a device.
uint64_t AlertMailTag(const THWAddr& MAC);

// One mail line: address, MAC (the user's delimiter), date and time, name; tabs separate the fields and
// control characters in the name become blanks, so that a line stays one line of four fields.
std::string AlertMailLineText(const TFoundDeviceItem& Item, TDateTime Now);

// The alert text with a count ("Skeldwatch has found 3 unrecognised devices!"), translated.
std::string AlertText(int64_t Count);

// Where the alert mail goes: the built-in relay of the services file when automatic settings are on and
// the relay is configured (a host and a sender), else the user's own server.
struct TAlertMailRoute
{
  bool Enabled = false;  // mail is on, has recipients and somewhere to go
  std::string Server, Sender, UserName, Password;
  int Connection = 0;
  std::string CaFile;
};
// The relay counts only with a host and a sender; without them automatic settings behave as off.
TAlertMailRoute AlertMailRouteFor(const TMainSettings& Settings, const TServices& Services);

class TSweepAlerts
{
public:
  using TClock = std::function<TDateTime()>;
  using TComputerName = std::function<std::string()>;

  TSweepAlerts(TMainSettings& Settings, const TServices& Services, ISweepView& Rows, IAlertView& View,
               IAlertLauncher& Launcher, IAlertMailer& Mailer, IAlertStore& Store, TClock Now,
               TComputerName ComputerName);
  ~TSweepAlerts();
  TSweepAlerts(const TSweepAlerts&) = delete;
  TSweepAlerts& operator=(const TSweepAlerts&) = delete;

  // The end of a sweep: every step runs on its own, a failing one does not stop the others.
  void AlertUnknownDevices();
  void PlayAlertSound();
  void RunAlertCommand();
  // The attached pop-up closed: the window comes forward, then the first unknown row is selected.
  void NotifyPopupClose();
  void FocusFirstUnknown();
  void AlertMailDone(bool Success, const std::string& ErrorText, const std::vector<TAlertMailLine>& Lines);

  // The unknown devices of the main list, in the order the list shows them.
  std::vector<const TFoundDeviceItem*> UnknownDevices();
  // The mail for these devices, or no lines when none is to be mailed (mail off, all mailed before, or
  // all in a mail still being sent).
  TAlertMailJob ComposeMail(const std::vector<const TFoundDeviceItem*>& Devices);
  // Tags of devices in mails still being sent.
  const std::multiset<uint64_t>& PendingTags() const { return FPending; }

private:
  TMainSettings& FSettings;
  const TServices& FServices;
  ISweepView& FRows;
  IAlertView& FView;
  IAlertLauncher& FLauncher;
  IAlertMailer& FMailer;
  IAlertStore& FStore;
  TClock FNow;
  TComputerName FComputerName;
  std::multiset<uint64_t> FPending;
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);

  bool IsKnown(const THWAddr& MAC);
  void ShowPopup(const std::vector<const TFoundDeviceItem*>& Devices);
  void SendMail(const std::vector<const TFoundDeviceItem*>& Devices);
  void Release(const std::vector<TAlertMailLine>& Lines);
};
