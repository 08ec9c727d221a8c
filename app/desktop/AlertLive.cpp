// The live forms of the alerts' seams: processes started through GLib, the device store and the
// program database.
#include "app/desktop/AlertLive.h"

#include <glib.h>

#include <stdexcept>

#include "app/rules/MainCommands.h"
#include "app/windows/MainView.h"
#include "app/windows/NotifyPopup.h"
#include "core/data/Database.h"

namespace {

class TLiveLauncher final : public IAlertLauncher
{
public:
  // True only for an existing regular file, not for a directory.
  bool IsFile(const std::string& Path) override { return g_file_test(Path.c_str(), G_FILE_TEST_IS_REGULAR); }

  std::string FindProgram(const std::string& Name) override
  {
    // Searches PATH; returns an empty string when the program is not found.
    gchar* Found = g_find_program_in_path(Name.c_str());
    std::string Result = Found ? Found : "";
    g_free(Found);
    return Result;
  }

  std::string AbsolutePath(const std::string& Path) override
  {
    // Relative paths are resolved against the current directory.
    gchar* Abs = g_canonicalize_filename(Path.c_str(), nullptr);
    std::string Result = Abs;
    g_free(Abs);
    return Result;
  }

  void Start(const std::vector<std::string>& Argv) override
  {
    std::vector<gchar*> Args;
    // The pointers borrow Argv's strings, which outlive this call; GLib needs a null-terminated
    // array.
    for (const std::string& A : Argv)
      Args.push_back(const_cast<gchar*>(A.c_str()));
    Args.push_back(nullptr);
    GPid Pid = 0;
    GError* Error = nullptr;
    // No shell, no descriptor of ours beyond the standard three (GLib closes the rest in the child),
    // and the child is reaped by a watch so that none is left behind as a zombie.
    auto Flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_CLOEXEC_PIPES |
                                          G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    // Without G_SPAWN_SEARCH_PATH, Argv[0] must be a path to the program; FindProgram or
    // AbsolutePath supplies one.
    if (!g_spawn_async(nullptr, Args.data(), nullptr, Flags, nullptr, nullptr, &Pid, &Error)) {
      std::string Message = Error ? Error->message : "cannot start";
      g_clear_error(&Error);
      // Start failures surface as exceptions carrying GLib's message.
      throw std::runtime_error(Message);
    }
    // The watch runs on the main loop and releases the process handle when the child exits.
    g_child_watch_add(
        Pid, [](GPid P, gint, gpointer) { g_spawn_close_pid(P); }, nullptr);
  }
};

class TLiveAlertStore final : public IAlertStore
{
public:
  TDeviceItem* Find(const THWAddr& MAC) override { return DeviceDict()->Find(MAC); }
  std::vector<TDeviceItem*> AllDevices() override
  {
    std::vector<TDeviceItem*> Result;
    // The pointers stay owned by the device store; callers must not free them.
    for (auto& [Mac, Item] : *DeviceDict())
      Result.push_back(Item.get());
    return Result;
  }
  void SaveDevices(const std::vector<TDeviceItem*>& Items) override
  {
    TDatabase* Db = GetDatabase();
    // All given devices are written inside one transaction and committed together.
    TTransaction T(*Db);
    for (TDeviceItem* Item : Items)
      Db->SaveDevice(*Item);
    T.Commit();
  }
};

}  // namespace

std::unique_ptr<IAlertLauncher> NewAlertLauncher() { return std::make_unique<TLiveLauncher>(); }
std::unique_ptr<IAlertStore> NewAlertStore() { return std::make_unique<TLiveAlertStore>(); }

namespace {

class TLiveMailer final : public IAlertMailer
{
public:
  // The guard is passed on to SendMailAsync with each job.
  explicit TLiveMailer(std::weak_ptr<void> Guard) : FGuard(std::move(Guard)) {}
  void Send(TAlertMailJob Job, TDone Done) override
  {
    TMailOptions Options;
    Options.CaFile = Job.CaFile;
    // The job's connection kind is converted to TMailConnection; Done receives the send result.
    SendMailAsync(
        Job.Lines, Job.Subject, Job.Recipients, Job.Server, Job.Sender, Job.UserName, Job.Password,
        static_cast<TMailConnection>(Job.Connection),
        [Done = std::move(Done)](bool Success, const std::string& ErrorText, const TMailLines& Lines) {
          Done(Success, ErrorText, Lines);
        },
        Options, FGuard);
  }

private:
  std::weak_ptr<void> FGuard;
};

}  // namespace

std::unique_ptr<IAlertMailer> NewAlertMailer(std::weak_ptr<void> Guard)
{
  return std::make_unique<TLiveMailer>(std::move(Guard));
}

// ---------------------------------------------------------------------------------------------
// The main window's side

namespace {

class TMainAlertView final : public IAlertView
{
public:
  explicit TMainAlertView(TfmSKWMain& Window) : FWindow(Window) {}

  void ShowPopup(const std::string& Title, const std::vector<TAlertPopupRow>& Rows) override
  {
    // An older pop-up closes without bringing the window forward.
    for (TfmNotifyPopup* Old : TfmNotifyPopup::All()) {
      // Clearing OnClose first keeps the old pop-up's close from calling NotifyPopupClose.
      Old->OnClose = nullptr;
      Old->Close();
    }
    TfmNotifyPopup* Popup = TfmNotifyPopup::Create(ManualAddress(FWindow.SiteUrl));
    // The handler keeps a reference to the window, which must outlive the pop-up.
    Popup->OnClose = [&W = FWindow] { W.NotifyPopupClose(); };
    Popup->SetTitle(Title);
    for (const TAlertPopupRow& Row : Rows)
      Popup->AddDevice(Row.IP, Row.MAC);
    Popup->Popup(&FWindow);
  }

  void ShowMainWindow() override
  {
    // Restores a minimized window before the normal show action runs.
    if (auto W = FWindow.get_window(); W && (W->get_state() & Gdk::WINDOW_STATE_ICONIFIED))
      FWindow.deiconify();
    FWindow.acShowAppExecute();
  }

  void SelectFirstRow(const std::function<bool(const TFoundDeviceItem&)>& Pick) override
  {
    if (!FWindow.stMainView || !FWindow.MainList)
      return;
    // Rows are tried in displayed order; only the first match is selected and focused.
    for (PVirtualNode Node : FWindow.stMainView->VisibleNodes())
      if (Pick(*FWindow.MainList->GetFoundItem(Node))) {
        FWindow.stMainView->SelectNode(Node);
        FWindow.stMainView->grab_focus();
        return;
      }
  }

  void ShowError(const std::string& Text) override { FWindow.ShowError(Text); }

  // Call runs once from the main loop when it is idle, after the current event finishes.
  void Defer(std::function<void()> Call) override { Glib::signal_idle().connect_once(Call); }

private:
  TfmSKWMain& FWindow;
};

}  // namespace

std::unique_ptr<IAlertView> NewMainAlertView(TfmSKWMain& Window) { return std::make_unique<TMainAlertView>(Window); }
