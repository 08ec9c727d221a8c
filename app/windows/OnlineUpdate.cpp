/*
 * Asks a remote service over https for the current version text on a worker thread, compares it
 * with the built-in version and reports the result in the GUI. TOnlineUpdate takes its endpoints
 * from the services, runs at most one TOnlineThread at a time and, through the thread's
 * OnTerminate, records the check day, calls OnChecked and shows the update window or a message.
 * TOnlineThread::Execute turns every outcome, including exceptions, into one oc code. The update
 * object's destructor clears OnTerminate before terminating and joining the thread, so a late
 * finish never reaches it.
 */
#include "app/windows/OnlineUpdate.h"

#include "app/windows/FormTexts.h"
#include "core/discovery/HttpBody.h"
#include "core/base/Lang.h"

#include <cmath>
#include <cstring>
#include <curl/curl.h>
#include <glib.h>

#ifndef SKW_VERSION
#define SKW_VERSION ""
#endif

namespace {

const char* const ProductName = "Skeldwatch";
const char* const IconResource = "/skeldwatch/app/MAIN_ICON_WINDOWS";

bool StartsWithNoCase(const std::string& s, const char* prefix)
{
  // Only the prefix's length is compared, so a shorter s fails at its terminating zero.
  return g_ascii_strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}

int AbortWhenTerminated(void* thread, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
  // A nonzero return makes libcurl abort the transfer, so curl_easy_perform fails and Execute ends
  // with ocNoRemote.
  return static_cast<TOnlineThread*>(thread)->Terminated() ? 1 : 0;
}

}  // namespace

std::string LocalProgramVersion() { return SKW_VERSION; }

bool ReadVersionText(const std::string& body, std::string& version)
{
  // Only trailing blanks are cut; leading ones fail the character test, and an empty or all-blank
  // body is refused. Example: "1.2.3\r\n" gives "1.2.3".
  std::size_t end = body.find_last_not_of(" \t\r\n");
  if (end == std::string::npos)
    return false;
  std::string v = body.substr(0, end + 1);
  if (v.size() > 32)
    return false;
  for (char c : v)
    if (!g_ascii_isalnum(c) && c != '.' && c != '+' && c != '-')
      return false;
  version = v;
  return true;
}

bool SameVersion(const std::string& a, const std::string& b)
{
  // Same length and ASCII letters compared without case, so "1.2-RC" and "1.2-rc" count as the
  // same version.
  return a.size() == b.size() && g_ascii_strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

bool IsCheckDue(double lastCheck, TDateTime now)
{
  // The distance counts in either direction, so a clock set back also makes a check due. Example:
  // lastCheck 10.0, now 18.0 gives 8 (due); now 17.9 gives 7 (not due).
  double days = std::floor(std::fabs(now - lastCheck) + 0.5 / MSecsPerDay);
  return days >= 8;
}

std::string VersionRequestUrl(const std::string& versionUrl, const std::string& localVersion, unsigned long long tick)
{
  // With no reserved characters allowed, everything but letters, digits and "-._~" is
  // percent-escaped, so "1.2+b" is sent as "1.2%2Bb".
  char* ver = g_uri_escape_string(localVersion.c_str(), nullptr, FALSE);
  std::string url = versionUrl + (versionUrl.find('?') == std::string::npos ? "?ver=" : "&ver=") + ver +
                    "&random=" + std::to_string(tick);
  g_free(ver);
  return url;
}

TOnlineThread::TOnlineThread(std::string versionUrl, std::string caFile, bool silent)
    : Silent(silent), VersionURL(std::move(versionUrl)), CaFile(std::move(caFile))
{}

TOnlineThread::~TOnlineThread() { StopAndJoin(); }

std::string TOnlineThread::GetLocalVersion() { return LocalProgramVersion(); }

std::string TOnlineThread::GetRemoteVersion()
{
  // Only https is asked; the service file's reader refuses anything else, this is the second fence.
  if (!StartsWithNoCase(VersionURL, "https://"))
    throw ECannotReadRemote("not an https address");
  CURL* h = curl_easy_init();
  if (!h)
    throw ECannotReadRemote("no HTTP client");
  std::string url =
      VersionRequestUrl(VersionURL, GetLocalVersion(), static_cast<unsigned long long>(g_get_monotonic_time() / 1000));
  TBoundedBody body(MaxBody);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Both the first request and any other protocol are limited to https, and redirects are not
  // followed.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // libcurl must not use signals for its timeouts when it runs outside the main thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, TotalTimeoutMs);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!CaFile.empty()) {
    // The file's authorities come on top of the system's own.
    curl_easy_setopt(h, CURLOPT_CAINFO, CaFile.c_str());
    // The system's certificate folder is named again, since setting CAINFO alone would replace the
    // default authorities.
    curl_easy_setopt(h, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendBoundedBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  // Quitting abandons the request within a moment.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &AbortWhenTerminated);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  // Read before cleanup, which frees the handle.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  // An overlong reply is reported as such before the transfer's own error code is looked at.
  if (body.Cut)
    throw ECannotReadRemote("reply too long");
  if (rc != CURLE_OK)
    throw ECannotReadRemote(curl_easy_strerror(rc));
  if (status != 200)
    throw ECannotReadRemote("HTTP status " + std::to_string(status));
  return body.Data;
}

void TOnlineThread::Execute()
{
  try {
    LocalVersion = GetLocalVersion();
    // A build without SKW_VERSION has an empty version and ends here with ocNoLocal.
    if (LocalVersion.empty())
      throw ECannotReadLocal("");
    std::string body = GetRemoteVersion();
    if (!ReadVersionText(body, RemoteVersion))
      throw ECannotReadRemote("");
    Code = SameVersion(LocalVersion, RemoteVersion) ? ocSame : ocDifferent;
  } catch (const ECannotReadLocal&) {
    Code = ocNoLocal;
  } catch (const ECannotReadRemote&) {
    Code = ocNoRemote;
  } catch (...) {
    Code = ocUnexpected;
  }
}

TOnlineUpdate::TOnlineUpdate(std::string productPath) : ProductPath(std::move(productPath))
{
  // The default opener of the download page; a desktop without a handler leaves the click without
  // effect.
  OnOpenUri = [](const std::string& uri) {
    try {
      Gio::AppInfo::launch_default_for_uri(uri);
    } catch (const Glib::Error&) {
      // No handler for web pages: nothing opens.
    }
  };
}

TOnlineUpdate::~TOnlineUpdate()
{
  if (Thread) {
    // Cleared first so that a thread finishing during destruction cannot call CheckDone on this
    // object.
    Thread->OnTerminate = nullptr;
    Thread->Terminate();
    Thread.reset();  // joins; the request stops at its next progress call
  }
}

void TOnlineUpdate::UseServices(const TServices& services)
{
  std::string url = services.Get("version_url");
  // A version URL that is not https is dropped, which turns off both CheckIfDue and CheckNow.
  VersionURL = StartsWithNoCase(url, "https://") ? url : std::string();
  CaFile = services.Get("ca_file");
  std::string site = services.Get("site_url");
  while (!site.empty() && site.back() == '/')
    site.pop_back();
  DownloadURL = site.empty() ? std::string() : site + ProductPath;
}

bool TOnlineUpdate::Checking() const { return Thread && !Thread->Finished(); }

void TOnlineUpdate::CheckIfDue()
{
  if (AutoCheck && !VersionURL.empty() && IsCheckDue(LastCheck, Now()))
    CheckNow(true);
}

void TOnlineUpdate::CheckNow(bool silent)
{
  // A second request while one runs is ignored, not queued.
  if (VersionURL.empty() || Checking())
    return;
  // Frees the finished previous thread before a new one takes its place.
  Thread.reset();
  Thread = std::make_unique<TOnlineThread>(VersionURL, CaFile, silent);
  Thread->ConnectTimeoutMs = ConnectTimeoutMs;
  Thread->TotalTimeoutMs = TotalTimeoutMs;
  Thread->OnTerminate = [this](TThread* t) { CheckDone(static_cast<TOnlineThread*>(t)); };
  Thread->Start();
}

void TOnlineUpdate::CheckDone(TOnlineThread* thread)
{
  // Set on failure too, so after a failed automatic check the next one waits another eight days.
  LastCheck = std::trunc(Today());
  if (OnChecked)
    OnChecked(thread->Code);
  switch (thread->Code) {
    case ocDifferent:
      ShowUpdateDialog(thread->LocalVersion, thread->RemoteVersion);
      break;
    case ocSame:
      if (!thread->Silent)
        ShowMessage("No new version is available at this time. You are using the latest version.", false);
      break;
    case ocNoLocal:
      if (!thread->Silent)
        ShowMessage("Unable to read local version information", true);
      break;
    case ocNoRemote:
      if (!thread->Silent)
        ShowMessage("Unable to read remote version information", true);
      break;
    default:
      if (!thread->Silent)
        ShowMessage("Unexpected exception occured", true);
  }
}

void TOnlineUpdate::ShowMessage(const std::string& text, bool error)
{
  // Shown in English, as the version check's messages always are; not modal.
  Message = std::make_unique<Gtk::MessageDialog>(text, false, error ? Gtk::MESSAGE_ERROR : Gtk::MESSAGE_INFO,
                                                 Gtk::BUTTONS_NONE, false);
  AddStockButtons(*Message, Gtk::BUTTONS_OK);
  Message->set_title(ProductName);
  // Freed from an idle callback, never inside the dialog's own response handler.
  Message->signal_response().connect([this](int) { Glib::signal_idle().connect_once([this] { Message.reset(); }); });
  Message->show();
}

void TOnlineUpdate::ShowUpdateDialog(const std::string& localVersion, const std::string& remoteVersion)
{
  Window = std::make_unique<Gtk::Window>();
  Gtk::Window& w = *Window;
  w.set_title(Tr("Update Found"));
  w.set_type_hint(Gdk::WINDOW_TYPE_HINT_DIALOG);
  w.set_position(Gtk::WIN_POS_CENTER);
  w.set_default_size(300, 220);
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  box->set_border_width(10);
  auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  auto* image = Gtk::manage(new Gtk::Image());
  try {
    image->set(Gdk::Pixbuf::create_from_resource(IconResource, 48, 48, true));
  } catch (const Glib::Error&) {
    // Without an SVG loader the window shows no picture.
  }
  top->pack_start(*image, false, false);
  auto* headline = Gtk::manage(new Gtk::Label(FormatTr("New version of %s is available!", ProductName)));
  headline->set_line_wrap(true);
  headline->set_xalign(0);
  Pango::AttrList bold;
  auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
  bold.insert(weight);
  headline->set_attributes(bold);
  top->pack_start(*headline, true, true);
  box->pack_start(*top, true, true);
  // The versions are data from outside: plain text, never markup.
  auto* remote = Gtk::manage(new Gtk::Label(Tr("New version") + ": " + remoteVersion));
  remote->set_name("lbRemoteVersion");
  remote->set_xalign(0);
  // The remote text is outside data; markup is switched off so that it is shown as it is.
  remote->set_use_markup(false);
  auto* local = Gtk::manage(new Gtk::Label(Tr("Your version") + ": " + localVersion));
  local->set_name("lbLocalVersion");
  local->set_xalign(0);
  box->pack_start(*remote, false, false);
  box->pack_start(*local, false, false);
  if (!DownloadURL.empty()) {
    auto* download = Gtk::manage(new Gtk::Button(Tr("Download Now")));
    download->set_name("btDownloadNow");
    download->set_size_request(-1, 40);
    download->signal_clicked().connect([this] {
      DownloadNowClick();
      // The window is freed on a later turn of the main loop, after the click handler has
      // returned.
      Glib::signal_idle().connect_once([this] { Window.reset(); });
    });
    box->pack_start(*download, false, false);
  }
  w.add(*box);
  w.signal_delete_event().connect([this](GdkEventAny*) {
    // Returning true keeps GTK from destroying the window itself; the unique_ptr frees it on idle
    // instead.
    Glib::signal_idle().connect_once([this] { Window.reset(); });
    return true;
  });
  w.show_all();
}

void TOnlineUpdate::DownloadNowClick()
{
  if (!DownloadURL.empty() && OnOpenUri)
    OnOpenUri(DownloadURL);
}
