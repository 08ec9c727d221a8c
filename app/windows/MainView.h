#pragma once
// The program's main window: owner of the run-time state, the settings and the sweep's place in the GUI.
// The window stays thin: settings rules live in TMainSettings, the single-instance channel in
// TSingleInstanceServer, list behaviour in TLazVirtualStringTree.
#include "app/windows/CommonTree.h"
#include "app/rules/MainCommands.h"
#include "app/windows/MainList.h"
#include "app/rules/MainSettings.h"
#include "app/windows/OnlineUpdate.h"
#include "app/desktop/SingleInstance.h"
#include "app/rules/SweepAlerts.h"
#include "app/rules/SweepCycle.h"
#include "app/desktop/TrayIcon.h"
#include "core/data/CustomRange.h"
#include "core/discovery/DHCP.h"
#include "core/base/Services.h"
#include "net/NetUtil.h"

#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The largest width of table not above proposed, never below the smallest; a proposal above every entry
// is kept.
int PickImageWidth(const std::vector<int>& table, int proposed);

// The application scales its fixed pixel sizes only above the design density of 120 pixels per inch.
bool ShouldScale(double dpi);

// The recognition cache beside the database: the extension replaced by ".DBM", or ".DBM" added.
std::string RecognitionCacheFileName(const std::string& databaseFile);

// Lets the OS services read the theme's window colours (their dark-theme test).
void InstallThemeColoursHook();

// "-scan" in any letter case; "/" and "--" never introduce it.
bool HasScanSwitch(int argc, char** argv);

// What the program entry decided before the window exists.
struct TMainStartup
{
  bool ScanSwitch = false;
  bool StartHidden = false;
  bool UseDatabase = false;         // settings and devices in the program database
  TSettingsStore* Store = nullptr;  // else these settings rows (tests); null: nothing is read or stored
  TSecretStore* Secrets = nullptr;  // null: the mail password lives in memory
  std::string SingleInstancePath;   // empty: the product's channel in the temporary folder
  // The channel the program entry claimed, taken over by the window's server; null: the window claims it.
  TSingleInstanceClaim* SingleInstanceClaim = nullptr;
  std::string ServicesFile;  // empty: the services file beside the program database
  // Tests: doubles of the sweep's adapters and probe workers (not owned); null: the live ones.
  ISweepAdapters* SweepAdapters = nullptr;
  ISweepWorkerFactory* SweepWorkers = nullptr;
};

class TfmSettings;

// Said in the status bar and the settings window while instant detection runs without its port.
inline constexpr const char* ListenerClosedNote =
    "Instant detection of new devices uses the neighbour table only: UDP port 67 could not be opened";

class TfmSKWMain : public Gtk::ApplicationWindow
{
  friend class TfmSettings;

public:
  TfmSKWMain(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);
  ~TfmSKWMain() override;

  // Loads the window's layout from the embedded bundle and runs FormCreate.
  static std::unique_ptr<TfmSKWMain> Create(const TMainStartup& startup);

  // Fields of the window (the settings themselves are in Settings, named by their keys).
  bool Ready = false;
  std::unique_ptr<TTrayIcon> TrayIcon;
  TMainSettings Settings;
  bool StartedHidden = false;
  bool StopRequested = false;
  bool Quitting = false;
  // Probe workers still ran when FormDestroy stopped waiting for them: they may still use the process-wide
  // objects.
  bool WorkersLeft = false;
  std::unique_ptr<TOnlineUpdate> Updater;
  std::unique_ptr<TIfList> Adapters;
  TCustomRange CustomRanges;
  std::unique_ptr<TDhcpThread> DhcpThread;
  // The sweep cycle (queue, workers, own addresses, gateways) with its seams, and the main list it fills.
  std::unique_ptr<ISweepAdapters> SweepAdapters;
  std::unique_ptr<ISweepWorkerFactory> SweepWorkers;
  std::unique_ptr<ISweepStore> SweepStore;
  std::unique_ptr<TMainList> MainList;
  std::unique_ptr<TMainSweepView> SweepView;
  std::unique_ptr<TSweepCycle> Sweep;
  // The open settings window (at most one); null when none is open.
  std::unique_ptr<TfmSettings> SettingsWindow;
  // Expires with the window, so that late completions (a test mail) never touch it.
  std::shared_ptr<int> Alive = std::make_shared<int>(0);
  // The end-of-sweep alerts with their seams; Services holds the outside endpoints (mail relay, site).
  TServices Services;
  std::unique_ptr<IAlertLauncher> AlertLauncher;
  std::unique_ptr<IAlertStore> AlertStore;
  std::unique_ptr<IAlertMailer> AlertMailer;
  std::unique_ptr<IAlertView> AlertView;
  std::unique_ptr<TSweepAlerts> Alerts;

  // Components of the layout.
  TLazVirtualStringTree* stMainView = nullptr;
  Gtk::ProgressBar* pbMain = nullptr;
  Gtk::Label* sbMainPanel[4] = {};
  Gtk::ToolButton* tbScanNow = nullptr;
  Gtk::Menu* pmOperations = nullptr;
  Gtk::Menu* pmTrayIcon = nullptr;
  Gtk::MenuItem* mmiLanguage = nullptr;
  Gtk::Menu* mnLanguage = nullptr;
  TSingleInstanceServer isSingleInstance;

  // Life cycle.
  void FormCreate(const TMainStartup& startup);
  void LoadSettings();
  // The device store and the prefix rules; run as the first step of the event loop, before any sweep or
  // sighting, so that the window is on screen while a large store loads.
  void LoadDeviceStore();
  void SaveSettings();
  void ApplySettings();
  void BuildLanguageMenu();
  void CreateTrayIcon();
  void AfterStartup();
  void FinishStartup();  // the rest of AfterStartup, once a first-run settings window has closed
  void ReportDatabaseFallback();
  // Opens the settings window, or brings the open one forward.
  void acSettingsExecute();
  // Brings an open settings window forward; false when none is open.
  bool PresentSettingsWindow();
  bool FormClose();  // true when the window really closes
  void acQuitAppExecute();
  void FormDestroy();
  void SessionEnding();
  void isSingleInstanceMessageQueued();
  void TranslateForm();
  void LanguageItemClick(const std::string& name);
  void acShowAppExecute();

  // The sweep's places in the window; the sweep cycle fills them.
  void tmMainTimer();
  void UpdateStatusBar();
  void SetStatusPanel(int panel, const std::string& text);
  void SetStatusHint(int panel, const std::string& text);
  // The DHCP watcher runs without its UDP port (ListenerClosedNote says what that means).
  bool DhcpListenerClosed() const;
  bool IsScanning() const;
  void ScanOnStart();
  void acScanNowExecute();
  void DhcpNewDevice(const TIPAddr& ip, const THWAddr& mac);
  void ShowStopButton();
  void ShowScanButton();
  void AlertUnknownDevices();
  void NotifyPopupClose();
  void FocusFirstUnknown();

  // Sets the caption and hint of an action wherever it is shown (English texts, translated here).
  void SetActionTexts(const std::string& action, const std::string& caption, const std::string& hint,
                      const std::string& icon = {});

  // The commands. Every action of the menu, the tool bar, the list's context menu and the tray menu runs
  // one of these; a window that belongs to another module is opened from its member here.
  void acPropertiesExecute();
  void acActivityExecute();
  void acWebPageExecute();
  void acHelpExecute();
  void acAboutExecute();
  void acDeviceManagerExecute();  // the device manager; repaints the list after it closes
  void acMACDelimExecute(int separator);
  // The activity window of one device, owned by owner and not modal (from the list or a properties window).
  void ShowActivity(Gtk::Window& owner, const THWAddr& mac, const std::string& macText, const std::string& vendorText);

  // Enabling rules: evaluated on the timer's tick and on each change of state (selection, rows, sweep
  // start and end, stop), never on idle.
  TCommandState CommandState();
  void UpdateActions();
  bool ActionEnabled(const std::string& name);
  Glib::RefPtr<Gio::SimpleAction> Action(const std::string& name);

  // Opens a dialog of a user command: modal, owned by this window, no nested main loop. done runs with the
  // response once the dialog closes, then the dialog is freed. While one is open, Settings and Quit (from
  // the tray) and the other dialog commands bring it to the front instead.
  void ShowModal(std::unique_ptr<Gtk::Dialog> dialog, const std::function<void(int response)>& done = {});
  // The modal window the user must finish first (the innermost when one opened another), or null.
  Gtk::Window* ModalWindow();

  // The first selected row of the main list and its item, or null.
  PVirtualNode SelectedNode();
  TFoundDeviceItem* SelectedItem();
  // After a change of what the cells show (MAC format, language, a device's record): the rows' texts
  // are read again by every reader of the list, the screen, accessibility and copying alike.
  void RefreshRows();

  // The maker's site ("https://host"), empty when none is configured: the manual and the About window's
  // link are then hidden.
  std::string SiteUrl;

  // A failure the user must see: the one non-modal error report, text translated by the caller.
  void ShowError(const std::string& text);

protected:
  bool on_delete_event(GdkEventAny* event) override;
  bool on_key_press_event(GdkEventKey* event) override;

private:
  struct TTextSlot
  {
    Gtk::Widget* Widget;
    int Kind;  // 0 label, 1 tooltip, 2 column title
    std::string English;
    std::string Action;
  };

  Glib::RefPtr<Gtk::Builder> Builder;
  TMainStartup Startup;
  std::unique_ptr<TSettingsStore> DatabaseStore;
  std::vector<TTextSlot> Texts;
  std::map<std::string, Glib::RefPtr<Gio::SimpleAction>> Actions;
  Glib::Dispatcher SingleInstanceDispatcher;
  sigc::connection Timer;
  bool Destroyed = false;
  bool StoreLoaded = false;
  // The application, held from the first close to the tray until the program closes for real.
  Glib::RefPtr<Gtk::Application> TrayHold;
  void ReleaseTrayHold();
  std::shared_ptr<int> MailGuard = std::make_shared<int>(0);  // reset when the window goes

  void CreateAlerts();
  bool AdapterUp = false;  // as of the last timer tick
  std::unique_ptr<Gtk::Dialog> Modal;
  // Shows the window when neither it nor a tray icon that a host shows is on screen.
  void ShowUnlessInTray();
  sigc::connection TrayWatch;

  void CreateActions();
  void RunCommand(const std::string& name, void (TfmSKWMain::*effect)());
  void TranslateSlots(const std::string& onlyAction);  // empty: all
  void LoadServices();
  void CollectTexts();
  void SyncSettingsFromWindow();
};
