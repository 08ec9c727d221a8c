#pragma once
// The version check: at start-up, when automatic checking is on and eight whole days have passed since the
// last check, a background thread asks the version address of "Skeldwatch.conf" (https only, certificate
// verified) for the published version, and the "Update Found" window offers the product page when it
// differs from the running program's version. Without a version address nothing is asked.
#include "core/base/DateTime.h"
#include "core/base/Services.h"
#include "core/base/Thread.h"

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

// Outcome codes of a check.
enum TOnlineCode : int
{
  ocSame = 0,       // both versions read and equal
  ocDifferent = 1,  // both read, different
  ocNoLocal = 2,    // the local version could not be read or is empty
  ocNoRemote = 3,   // the remote version could not be read, is empty or does not look like a version
  ocUnexpected = 4  // any other failure
};

class ECannotReadLocal : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};
class ECannotReadRemote : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// The running program's version (the build's project version).
std::string LocalProgramVersion();
// The version in a reply body: trailing blanks and line breaks dropped; then 1 to 32 characters of ASCII
// letters, digits, ".", "+" and "-", else false.
bool ReadVersionText(const std::string& body, std::string& version);
// Equal but for the case of ASCII letters.
bool SameVersion(const std::string& a, const std::string& b);
// Whole days between now and the last check (absolute difference plus half a millisecond) are 8 or more.
bool IsCheckDue(double lastCheck, TDateTime now);
// The request address: the version address, "?ver=" (or "&ver=" when it has a query), the local version,
// "&random=" and the tick count.
std::string VersionRequestUrl(const std::string& versionUrl, const std::string& localVersion, unsigned long long tick);

class TOnlineThread : public TThread
{
public:
  TOnlineThread(std::string versionUrl, std::string caFile, bool silent);
  ~TOnlineThread() override;

  bool Silent;
  std::string VersionURL;
  std::string CaFile;
  std::string LocalVersion;
  std::string RemoteVersion;
  int Code = ocUnexpected;
  // Limits of the request.
  long ConnectTimeoutMs = 20000;
  long TotalTimeoutMs = 60000;
  static constexpr std::size_t MaxBody = 256;

protected:
  void Execute() override;
  std::string GetLocalVersion();
  std::string GetRemoteVersion();
};

class TOnlineUpdate
{
public:
  // productPath: the product page's path below site_url.
  explicit TOnlineUpdate(std::string productPath = "/products/skeldwatch/");
  // A check still running is abandoned: its thread is told to stop and is awaited, its result dropped.
  ~TOnlineUpdate();
  TOnlineUpdate(const TOnlineUpdate&) = delete;
  TOnlineUpdate& operator=(const TOnlineUpdate&) = delete;

  // Takes version_url (https only), ca_file and site_url.
  void UseServices(const TServices& services);

  bool AutoCheck = true;
  double LastCheck = 0;     // day number of the last check
  std::string VersionURL;   // empty: no check is ever made
  std::string DownloadURL;  // the product page; empty: no "Download Now"
  std::string CaFile;
  std::string ProductPath;
  long ConnectTimeoutMs = 20000;
  long TotalTimeoutMs = 60000;

  // Starts a silent check when automatic checking is on, a version address is set and the check is due.
  void CheckIfDue();
  // Starts a check unless one runs; returns at once.
  void CheckNow(bool silent);
  bool Checking() const;

  // After every finished check, on the GUI thread, with the code.
  std::function<void(int code)> OnChecked;
  // Opens the product page; by default the desktop's handler for the address (no shell).
  std::function<void(const std::string& uri)> OnOpenUri;

  // The "Update Found" window while it is open (tests read it).
  Gtk::Window* UpdateWindow() { return Window.get(); }
  void ShowUpdateDialog(const std::string& localVersion, const std::string& remoteVersion);
  void DownloadNowClick();

private:
  void CheckDone(TOnlineThread* thread);
  void ShowMessage(const std::string& text, bool error);

  std::unique_ptr<TOnlineThread> Thread;
  std::unique_ptr<Gtk::Window> Window;
  std::unique_ptr<Gtk::MessageDialog> Message;
};
