#include "app/windows/MainView.h"

#include "app/desktop/AlertLive.h"
#include "app/desktop/SweepLive.h"

#include "app/windows/About.h"
#include "app/windows/Activity.h"
#include "app/desktop/Browser.h"
#include "app/windows/DeviceManager.h"
#include "app/windows/ErrorReport.h"
#include "app/windows/FormTexts.h"
#include "app/windows/Settings.h"
#include "app/windows/NotifyPopup.h"
#include "app/windows/Properties.h"

#include "core/data/CustomRange.h"
#include "core/data/Database.h"
#include "core/base/DebugLog.h"
#include "core/data/DeviceList.h"
#include "core/mail/Email.h"
#include "core/base/Formatter.h"
#include "core/base/Lang.h"
#include "core/discovery/NetId.h"
#include "core/data/PartialMatch.h"
#include "core/base/Services.h"
#include "net/OSUtil.h"

#include <algorithm>
#include <cctype>
#include <cmath>

extern "C" GResource* skw_app_res_get_resource(void);

namespace {

const char* const ProductName = "Skeldwatch";
const char* const LayoutResource = "/skeldwatch/app/MainView.ui";
const char* const IconResource = "/skeldwatch/app/MAIN_ICON_WINDOWS";
// The product page below the maker's site (site_url); the version check's address is version_url.
const char* const DownloadPath = "/products/skeldwatch/";

// Captions that stay as they are in every language.
bool IsUntranslated(const std::string& text)
{
  return text == "Language" || text == "AABBCCDDEEFF" || text == "AA:BB:CC:DD:EE:FF" || text == "AA-BB-CC-DD-EE-FF";
}

std::string ActionOf(Gtk::Widget* w)
{
  if (!GTK_IS_ACTIONABLE(w->gobj()))
    return {};
  const char* name = gtk_actionable_get_action_name(GTK_ACTIONABLE(w->gobj()));
  if (!name)
    return {};
  std::string s = name;
  return s.rfind("win.", 0) == 0 ? s.substr(4) : s;
}

}  // namespace

int PickImageWidth(const std::vector<int>& table, int proposed)
{
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i] > proposed)
      return i == 0 ? table[0] : table[i - 1];
  return proposed;
}

bool ShouldScale(double dpi) { return dpi > 120; }

std::string RecognitionCacheFileName(const std::string& databaseFile)
{
  size_t slash = databaseFile.rfind('/');
  size_t dot = databaseFile.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot != 0 &&
      (slash == std::string::npos || dot > slash + 1))
    return databaseFile.substr(0, dot) + ".DBM";
  return databaseFile + ".DBM";
}

void InstallThemeColoursHook()
{
  SetThemeColoursHook([](uint32_t& window, uint32_t& windowText) {
    Gtk::Window probe;
    auto style = probe.get_style_context();
    Gdk::RGBA bg, fg;
    if (!style->lookup_color("theme_bg_color", bg) || !style->lookup_color("theme_fg_color", fg))
      return false;
    auto rgb = [](const Gdk::RGBA& c) {
      return uint32_t(c.get_red_u() >> 8) | uint32_t(c.get_green_u() >> 8) << 8 | uint32_t(c.get_blue_u() >> 8) << 16;
    };
    window = rgb(bg);
    windowText = rgb(fg);
    return true;
  });
}

bool HasScanSwitch(int argc, char** argv)
{
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i] ? argv[i] : "";
    if (a.size() != 5 || a[0] != '-')
      continue;
    std::string word = a.substr(1);
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    if (word == "scan")
      return true;
  }
  return false;
}

TfmSKWMain::TfmSKWMain(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder)
    : Gtk::ApplicationWindow(object), Builder(builder)
{
  builder->get_widget_derived("stMainView", stMainView);
  builder->get_widget("pbMain", pbMain);
  for (int i = 0; i < 4; ++i)
    builder->get_widget("sbMainPanel" + std::to_string(i), sbMainPanel[i]);
  builder->get_widget("tbScanNow", tbScanNow);
  builder->get_widget("pmOperations", pmOperations);
  builder->get_widget("pmTrayIcon", pmTrayIcon);
  builder->get_widget("mmiLanguage", mmiLanguage);
  builder->get_widget("mnLanguage", mnLanguage);
  CreateActions();
  CollectTexts();
}

TfmSKWMain::~TfmSKWMain()
{
  FormDestroy();
  // The menus that are not inside the window belong to the layout and go with us.
  delete pmOperations;
  delete pmTrayIcon;
}

std::unique_ptr<TfmSKWMain> TfmSKWMain::Create(const TMainStartup& startup)
{
  skw_app_res_get_resource();  // the layouts come from the embedded bundle only; this keeps it linked in
  auto builder = Gtk::Builder::create_from_resource(LayoutResource);
  TfmSKWMain* window = nullptr;
  builder->get_widget_derived("fmSKWMain", window);
  std::unique_ptr<TfmSKWMain> owned(window);
  owned->FormCreate(startup);
  return owned;
}

void TfmSKWMain::CreateActions()
{
  auto add = [this](const char* name, void (TfmSKWMain::*effect)()) {
    auto action = Gio::SimpleAction::create(name);
    std::string n = name;
    action->signal_activate().connect([this, n, effect](const Glib::VariantBase&) { RunCommand(n, effect); });
    add_action(action);
    Actions[name] = action;
  };
  add("acScanNow", &TfmSKWMain::acScanNowExecute);
  add("acQuitApp", &TfmSKWMain::acQuitAppExecute);
  add("acShowApp", &TfmSKWMain::acShowAppExecute);
  add("acSettings", &TfmSKWMain::acSettingsExecute);
  add("acProperties", &TfmSKWMain::acPropertiesExecute);
  add("acActivity", &TfmSKWMain::acActivityExecute);
  add("acWebPage", &TfmSKWMain::acWebPageExecute);
  add("acHelp", &TfmSKWMain::acHelpExecute);
  add("acAbout", &TfmSKWMain::acAboutExecute);
  add("acDeviceManager", &TfmSKWMain::acDeviceManagerExecute);
  add("acSaveToFile", nullptr);
  Actions["acSaveToFile"]->signal_activate().connect([this](const Glib::VariantBase&) {
    if (stMainView)
      stMainView->ExportToFile();
  });

  // The check mark follows the stored value; the user can never change it.
  auto dark = Gio::SimpleAction::create_bool("acDarkMode", false);
  dark->set_enabled(false);
  add_action(dark);
  Actions["acDarkMode"] = dark;

  // One radio group for the three delimiters; a stored value outside 0..2 checks none of them.
  auto delim = Gio::SimpleAction::create_radio_string("acMACDelim", "2");
  delim->signal_activate().connect([this](const Glib::VariantBase& target) {
    auto value = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(target);
    acMACDelimExecute(std::stoi(value.get()));
  });
  add_action(delim);
  Actions["acMACDelim"] = delim;

  // The tray menu lives outside the window: it reaches the same actions through the window's group.
  if (pmTrayIcon)
    gtk_widget_insert_action_group(GTK_WIDGET(pmTrayIcon->gobj()), "win", G_ACTION_GROUP(gobj()));
}

void TfmSKWMain::RunCommand(const std::string& name, void (TfmSKWMain::*effect)())
{
  // An open dialog of a user command keeps the window to itself: a second settings window under it would
  // pull the ground from under the dialog. Quit always quits: the dialogs close with the window.
  if (name != "acScanNow" && name != "acShowApp" && name != "acQuitApp")
    if (Gtk::Window* modal = ModalWindow()) {
      modal->present();
      return;
    }
  if (effect)
    (this->*effect)();
}

Glib::RefPtr<Gio::SimpleAction> TfmSKWMain::Action(const std::string& name)
{
  auto it = Actions.find(name);
  return it == Actions.end() ? Glib::RefPtr<Gio::SimpleAction>() : it->second;
}

bool TfmSKWMain::ActionEnabled(const std::string& name)
{
  auto action = Action(name);
  return action && action->get_enabled();
}

TCommandState TfmSKWMain::CommandState()
{
  TCommandState s;
  s.Scanning = IsScanning();
  s.StopRequested = Sweep && Sweep->StopRequested;
  s.AdapterUp = AdapterUp;
  if (stMainView) {
    s.Selected = stMainView->SelectedCount();
    s.Rows = stMainView->RootNodeCount();
  }
  if (auto* item = SelectedItem())
    s.SelectedHttpPort = item->HttpPort;
  s.SiteKnown = !SiteUrl.empty();
  return s;
}

void TfmSKWMain::UpdateActions()
{
  TCommandState state = CommandState();
  for (const auto& command : MainCommands())
    if (auto action = Action(command.Name))
      action->set_enabled(CommandEnabled(command.Rule, state));
}

void TfmSKWMain::CollectTexts()
{
  set_title(ProductName);
  if (stMainView)
    NameAfterLabel(*stMainView);  // the window's title, which no translation changes
  for (auto& obj : Builder->get_objects()) {
    auto* w = dynamic_cast<Gtk::Widget*>(obj.get());
    if (!w)
      continue;
    std::string action = ActionOf(w);
    if (auto* tool = dynamic_cast<Gtk::ToolButton*>(w)) {
      Texts.push_back({w, 0, tool->get_label(), action});
      Texts.push_back({w, 1, tool->get_tooltip_text(), action});
    } else if (auto* item = dynamic_cast<Gtk::MenuItem*>(w)) {
      std::string label = item->get_label();
      if (!label.empty() && !IsUntranslated(label))
        Texts.push_back({w, 0, label, action});
      // The shortcut is shown beside the caption; the window's key handler runs it.
      const TCommandInfo* command = FindCommand(action);
      if (command && *command->Shortcut)
        if (auto* accel = dynamic_cast<Gtk::AccelLabel*>(item->get_child())) {
          guint key = 0;
          GdkModifierType mods{};
          gtk_accelerator_parse(command->Shortcut, &key, &mods);
          accel->set_accel(key, static_cast<Gdk::ModifierType>(mods));
        }
    }
  }
}

void TfmSKWMain::SetActionTexts(const std::string& action, const std::string& caption, const std::string& hint,
                                const std::string& icon)
{
  for (auto& slot : Texts) {
    if (slot.Action != action)
      continue;
    if (slot.Kind == 0)
      slot.English = caption;
    else if (slot.Kind == 1)
      slot.English = hint;
    if (!icon.empty())
      if (auto* tool = dynamic_cast<Gtk::ToolButton*>(slot.Widget))
        tool->set_icon_name(icon);
  }
  TranslateSlots(action);
}

void TfmSKWMain::TranslateForm()
{
  TranslateSlots({});
  if (stMainView)
    stMainView->TranslateTexts();
}

void TfmSKWMain::TranslateSlots(const std::string& onlyAction)
{
  for (auto& slot : Texts) {
    if (!onlyAction.empty() && slot.Action != onlyAction)
      continue;
    std::string text = Tr(slot.English);
    if (slot.Action == "acShowApp")
      text = FormatTr("Show %s", ProductName);
    else if (slot.Action == "acAbout")
      text = slot.Kind == 0 ? FormatTr("About %s", ProductName) : FormatTr("Show info about %s", ProductName);
    if (slot.Kind == 0) {
      if (auto* tool = dynamic_cast<Gtk::ToolButton*>(slot.Widget))
        tool->set_label(text);
      else if (auto* item = dynamic_cast<Gtk::MenuItem*>(slot.Widget))
        item->set_label(text);
    } else if (slot.Kind == 1) {
      slot.Widget->set_tooltip_text(text);
    }
  }
}

void TfmSKWMain::FormCreate(const TMainStartup& startup)
{
  DebugLog("window: creating");
  Startup = startup;
  set_title(ProductName);
  TErrorReport::SetParent(this);
  SweepAdapters = NewSweepAdapters();
  SweepWorkers = NewSweepWorkerFactory();
  SweepStore = NewSweepStore();
  Updater = std::make_unique<TOnlineUpdate>(DownloadPath);
  Adapters = NewIfList();
  Adapters->Refresh();
  DebugLog("window: adapters listed");
  // Sizes are designed at 120 pixels per inch; a denser screen scales them.
  if (auto screen = get_screen(); screen && ShouldScale(screen->get_resolution())) {
    double factor = screen->get_resolution() / 120.0;
    int w = 0, h = 0;
    get_default_size(w, h);
    set_default_size(static_cast<int>(w * factor), static_cast<int>(h * factor));
    for (auto* column : stMainView->get_columns())
      column->set_fixed_width(static_cast<int>(column->get_fixed_width() * factor));
  }
  stMainView->PopupMenu = pmOperations;
  stMainView->Setup(0x27);
  // Attached now, so its items follow the actions' enabled states before the first right click.
  if (pmOperations && !pmOperations->get_attach_widget())
    pmOperations->attach_to_widget(*stMainView);
  stMainView->get_selection()->signal_changed().connect(sigc::mem_fun(*this, &TfmSKWMain::UpdateActions));
  MainList = std::make_unique<TMainList>(*stMainView, *SweepStore);
  MainList->OnWebPage = [this](const TFoundDeviceItem&) { RunCommand("acWebPage", &TfmSKWMain::acWebPageExecute); };
  MainList->OnProperties = [this](const TFoundDeviceItem&) {
    RunCommand("acProperties", &TfmSKWMain::acPropertiesExecute);
  };
  SweepView = std::make_unique<TMainSweepView>(*this, *MainList);
  Sweep = std::make_unique<TSweepCycle>(
      Settings, *SweepView, startup.SweepAdapters ? *startup.SweepAdapters : *SweepAdapters,
      startup.SweepWorkers ? *startup.SweepWorkers : *SweepWorkers, *SweepStore, [] { return Now(); });
  // The keyring answers after start-up; a settings window opened before shows the password once known.
  Settings.OnKeyringPassword = [this](const std::string& password) {
    if (SettingsWindow && SettingsWindow->lePassword && SettingsWindow->lePassword->get_text().empty())
      SettingsWindow->lePassword->set_text(password);
  };
  LoadSettings();
  CreateAlerts();
  LoadServices();
  DebugLog("window: settings loaded");
  BuildLanguageMenu();
  DebugLog("window: language menu and single-instance server");
  if (startup.ScanSwitch)
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &TfmSKWMain::ScanOnStart));
  CreateTrayIcon();
  DebugLog("window: tray icon");
  // TODO(activity window): its calendar colours come from the theme's window colours.
  StartedHidden = startup.StartHidden;
  if (Startup.UseDatabase) {
    Updater->UseServices(TServices::Load(TServices::FileBeside(GetDatabase()->FileName())));
    try {
      GlobalNetId = std::make_unique<TNetId>(RecognitionCacheFileName(GetDatabase()->FileName()));
    } catch (const std::exception&) {
      // Without its cache the recognition is simply not asked.
    }
  }
  DebugLog("window: recognition client");
  TranslateForm();
  // A start from the menu shows the window whatever the tray; only a start hidden (autostart with a tray)
  // leaves it to the tray.
  if (!StartedHidden)
    acShowAppExecute();
  ApplySettings();
  AdapterUp = Sweep->IsAdapterUp();
  UpdateActions();
  DebugLog("window: settings applied");
  // The store loads first thing in the event loop, after the window has reached the screen and before
  // anything queued here or handed over by a thread.
  if (auto display = get_display())
    display->flush();
  Glib::signal_idle().connect_once(sigc::mem_fun(*this, &TfmSKWMain::LoadDeviceStore), Glib::PRIORITY_HIGH);
  Glib::signal_idle().connect_once(sigc::mem_fun(*this, &TfmSKWMain::AfterStartup));
  Timer = Glib::signal_timeout().connect(sigc::bind_return(sigc::mem_fun(*this, &TfmSKWMain::tmMainTimer), true), 500);
}

void TfmSKWMain::LoadSettings()
{
  std::string language = GlobalLanguage ? GlobalLanguage->CurrentName() : std::string("English");
  bool dark = false;
  try {
    dark = GetOSUtil().IsDarkTheme();
  } catch (const std::exception&) {
  }
  if (Startup.UseDatabase && !Startup.Store) {
    DatabaseStore = std::make_unique<TDatabaseSettingsStore>(*GetDatabase());
    Startup.Store = DatabaseStore.get();
  }
  if (Startup.Store) {
    Settings.Load(*Startup.Store, Startup.Secrets, language, dark);
  } else {
    Settings.Language = language;
    Settings.DarkMode = dark;
  }
  if (GlobalLanguage) {
    GlobalLanguage->SetLanguage(Settings.Language);
    Settings.Language = GlobalLanguage->CurrentName();
  }
  stMainView->SetSort(static_cast<int>(Settings.GenSortColumn), Settings.GenSortDesc != 0);
  Updater->AutoCheck = Settings.AutoUpdateEnabled;
  Updater->LastCheck = Settings.AutoUpdateChecked;
  try {
    CustomRanges.FromText(Settings.AdvCustRange);
  } catch (const std::exception&) {
    // An unusable stored range text is neither used nor overwritten.
    CustomRanges.clear();
    Settings.Reject("AdvCustRange");
  }
  if (Sweep)
    Sweep->CustomRanges = CustomRanges;
  Actions["acMACDelim"]->change_state(Glib::Variant<Glib::ustring>::create(std::to_string(Settings.ViewMACSeparator)));
  Formatter()->Separator = static_cast<uint8_t>(Settings.ViewMACSeparator);
  Actions["acDarkMode"]->change_state(Glib::Variant<bool>::create(Settings.DarkMode));
}

void TfmSKWMain::CreateAlerts()
{
  std::string file = Startup.ServicesFile;
  if (file.empty() && Startup.UseDatabase)
    file = TServices::FileBeside(GetDatabase()->FileName());
  if (!file.empty())
    Services = TServices::Load(file);
  AlertLauncher = NewAlertLauncher();
  AlertStore = NewAlertStore();
  AlertMailer = NewAlertMailer(MailGuard);
  AlertView = NewMainAlertView(*this);
  Alerts = std::make_unique<TSweepAlerts>(
      Settings, Services, *SweepView, *AlertView, *AlertLauncher, *AlertMailer, *AlertStore, [] { return Now(); },
      [] { return GetOSUtil().GetComputerName(); });
  SweepView->OnAlertUnknownDevices = [this] { AlertUnknownDevices(); };
}

void TfmSKWMain::AlertUnknownDevices() { Alerts->AlertUnknownDevices(); }

void TfmSKWMain::NotifyPopupClose() { Alerts->NotifyPopupClose(); }

void TfmSKWMain::FocusFirstUnknown() { Alerts->FocusFirstUnknown(); }

void TfmSKWMain::LoadDeviceStore()
{
  TDebugStep step("window: device store");
  if (StoreLoaded)
    return;
  StoreLoaded = true;
  if (!Startup.UseDatabase)
    return;
  try {
    DeviceDict()->LoadFromDatabase();
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
  try {
    PartialList()->LoadRules();
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
  try {
    GetDatabase()->PurgeOldData(static_cast<int>(Settings.AdvDataRetention));
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
}

void TfmSKWMain::SyncSettingsFromWindow()
{
  int column = stMainView->SortColumn();
  if (column >= 0) {
    Settings.GenSortColumn = column;
    Settings.GenSortDesc = stMainView->SortDescending() ? 1 : 0;
  }
  if (GlobalLanguage)
    Settings.Language = GlobalLanguage->CurrentName();
  if (!Settings.FailedKeys().count("AdvCustRange") || !CustomRanges.empty())
    Settings.AdvCustRange = CustomRanges.ToText();
  Settings.AutoUpdateEnabled = Updater->AutoCheck;
  Settings.AutoUpdateChecked = Updater->LastCheck;
  // The stored value of an unknown delimiter stays as read while no radio item is chosen.
  auto delim =
      Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(Actions["acMACDelim"]->get_state_variant());
  try {
    Settings.ViewMACSeparator = std::stoll(delim.get());
  } catch (const std::exception&) {
  }
  Settings.DarkMode =
      Glib::VariantBase::cast_dynamic<Glib::Variant<bool>>(Actions["acDarkMode"]->get_state_variant()).get();
}

void TfmSKWMain::SaveSettings()
{
  TDebugStep step("window: settings saved");
  SyncSettingsFromWindow();
  if (Startup.Store)
    Settings.Save(*Startup.Store, Startup.Secrets);
}

void TfmSKWMain::ApplySettings()
{
  // At start-up the purge runs with the store load, once the window is shown.
  if (Startup.UseDatabase && StoreLoaded) {
    try {
      GetDatabase()->PurgeOldData(static_cast<int>(Settings.AdvDataRetention));
    } catch (const std::exception& e) {
      ShowError(e.what());
    }
  }
  TrayIcon->SetVisible(Settings.GenMinToTray || StartedHidden);
  if (Settings.AdvDhcpMonitor && !DhcpThread) {
    DhcpThread =
        std::make_unique<TDhcpThread>([this](const TIPAddr& ip, const THWAddr& mac) { DhcpNewDevice(ip, mac); });
  } else if (!Settings.AdvDhcpMonitor && DhcpThread)
    DhcpThread.reset();  // terminates the watcher and waits for it
  // Port 67 needs root or the capability to bind low ports; without it the watcher still reads the
  // neighbour table, and the user is told so for as long as it runs that way.
  if (Sweep)
    Sweep->SetStandingNote(DhcpListenerClosed() ? ListenerClosedNote : "");
  ShowUnlessInTray();
}

void TfmSKWMain::BuildLanguageMenu()
{
  if (GlobalLanguage && mnLanguage) {
    Gtk::RadioMenuItem::Group group;
    for (const auto& name : GlobalLanguage->GetLanguages()) {
      auto* item = Gtk::manage(new Gtk::RadioMenuItem(group, name));
      item->set_active(name == GlobalLanguage->CurrentName());
      item->signal_toggled().connect([this, item, name] {
        if (item->get_active())
          LanguageItemClick(name);
      });
      item->show();
      mnLanguage->append(*item);
    }
  }
  // The end-of-session handler is registered by the program entry, which holds the application object.
  isSingleInstance.ServerId = ProductName;
  isSingleInstance.OnMessageQueued = [this] { SingleInstanceDispatcher.emit(); };
  SingleInstanceDispatcher.connect(sigc::mem_fun(*this, &TfmSKWMain::isSingleInstanceMessageQueued));
  if (Startup.SingleInstanceClaim)
    isSingleInstance.Start(std::move(*Startup.SingleInstanceClaim));
  else
    isSingleInstance.Start(Startup.SingleInstancePath);
}

void TfmSKWMain::CreateTrayIcon()
{
  TrayIcon = std::make_unique<TTrayIcon>();
  TrayIcon->PopupMenu = pmTrayIcon;
  // The tray menu's items reach the window's actions through the window it is attached to.
  if (pmTrayIcon && !pmTrayIcon->get_attach_widget())
    pmTrayIcon->attach_to_widget(*this);
  TrayIcon->OnError = [this](const std::string& text) { ShowError(text); };
  TrayIcon->SetVisible(Settings.GenMinToTray || StartedHidden);
  try {
    TrayIcon->SetPicture(Gdk::Pixbuf::create_from_resource(IconResource, TrayIcon->Width(), TrayIcon->Height(), false));
    set_icon(Gdk::Pixbuf::create_from_resource(IconResource, 64, 64, true));
  } catch (const Glib::Error&) {
    // Without an SVG loader the program runs without its picture.
  }
  TrayWatch = TTrayIcon::SignalAvailabilityChanged().connect([this] { ShowUnlessInTray(); });
}

void TfmSKWMain::ShowUnlessInTray()
{
  if (Destroyed || Quitting || get_visible())
    return;
  // A tray icon that no host shows is no presence at all; while the host or the watcher has not answered
  // yet the decision waits for the answer (bounded), so a start in the tray does not flash the window.
  if (TrayIcon->Shown() == TTrayIcon::TShown::No)
    acShowAppExecute();
}

void TfmSKWMain::AfterStartup()
{
  DebugLog("window: after start-up");
  // The first run asks for an adapter; the rest of start-up follows once that window has closed, without
  // holding up the main loop meanwhile.
  if (Settings.GenIfName.empty() && !StartedHidden)
    TfmSettings::Execute(*this, [this] { FinishStartup(); });
  else
    FinishStartup();
  // Said before the user sets anything up: in memory, nothing of it would be there at the next start.
  ReportDatabaseFallback();
}

void TfmSKWMain::ReportDatabaseFallback()
{
  if (!Startup.UseDatabase)
    return;
  const TDatabaseFallback& fallback = DatabaseFallback();
  if (!fallback.FileName.empty())
    ShowError(FormatTr("Cannot open the database %s: %s. Settings and devices are not kept.", fallback.FileName,
                       fallback.Reason));
}

void TfmSKWMain::FinishStartup()
{
  Updater->CheckIfDue();
  Ready = true;
}

void TfmSKWMain::acSettingsExecute() { TfmSettings::Execute(*this); }

bool TfmSKWMain::PresentSettingsWindow()
{
  if (!SettingsWindow)
    return false;
  SettingsWindow->present();
  return true;
}

bool TfmSKWMain::on_delete_event(GdkEventAny*)
{
  FormClose();
  return true;  // FormClose has hidden the window or ended the loop itself
}

bool TfmSKWMain::FormClose()
{
  if ((Settings.GenMinToTray || StartedHidden) && !Quitting && TrayIcon->Shown() == TTrayIcon::TShown::Yes) {
    try {
      SaveSettings();
    } catch (const std::exception& e) {
      ShowError(e.what());
    }
    // The toolkit's C++ layer takes a hidden window out of its application, so the window holds the
    // application itself, through a reference of its own, until the program closes for real.
    if (!TrayHold)
      if (auto app = get_application()) {
        app->hold();
        TrayHold = app;
      }
    hide();
    return false;
  }
  Quitting = true;
  hide();
  if (auto app = get_application())
    app->remove_window(*this);
  ReleaseTrayHold();
  return true;
}

void TfmSKWMain::ReleaseTrayHold()
{
  if (auto app = std::move(TrayHold))
    app->release();
}

void TfmSKWMain::acQuitAppExecute()
{
  Quitting = true;
  try {
    SaveSettings();
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
  FormClose();
}

void TfmSKWMain::SessionEnding() { acQuitAppExecute(); }

void TfmSKWMain::FormDestroy()
{
  if (Destroyed)
    return;
  Destroyed = true;
  Timer.disconnect();
  TrayWatch.disconnect();
  // The windows that read the database close while it is still there.
  TfmActivity::CloseAll();
  TfmDeviceManager::CloseAll();
  SettingsWindow.reset();
  // A pop-up still open goes with its owner; a mail still on its way is stopped and reports to nobody.
  TfmNotifyPopup::FreeAll();
  MailGuard.reset();
  AbortAllMail(5000);
  TErrorReport::SetParent(nullptr);
  try {
    SaveSettings();
  } catch (const std::exception&) {
    // Nothing is left to show a message on; the stored values stay as they were.
  }
  // Running workers are detached, told to stop and awaited within a bound, so that none still runs when
  // the process-wide objects they use are freed. Those waiting on a recognition service are let go at
  // once; the bound keeps a quit under five seconds, and workers still running past it are said to the
  // program entry.
  if (GlobalNetId)
    GlobalNetId->Abort();
  if (Sweep && !Sweep->Shutdown(3000))
    WorkersLeft = true;
  // Mails still on their way are cut off: their reports would reach a window and a store that are gone.
  AbortAllMail(3000);
  DhcpThread.reset();
  isSingleInstance.Stop();
  Updater.reset();
  ReleaseTrayHold();
}

void TfmSKWMain::isSingleInstanceMessageQueued()
{
  int32_t type = -1;
  if (isSingleInstance.ReadMessage(type) && type == 0) {
    DebugLog("window: shown for another start");
    acShowAppExecute();
  }
}

void TfmSKWMain::LanguageItemClick(const std::string& name)
{
  if (!GlobalLanguage)
    return;
  GlobalLanguage->SetLanguage(name);
  TranslateForm();
  if (SettingsWindow)
    SettingsWindow->TranslateForm();
  RefreshRows();  // translated cell texts: ping time unit, relative dates
}

void TfmSKWMain::acShowAppExecute()
{
  // A hold taken for the tray stays: the window shown again is no longer in the application.
  if (!get_visible()) {
    show();
    deiconify();
    unmaximize();
  }
  present();
  if (auto w = get_window())
    w->raise();
  // A modal window stays in front of its owner (a settings window, or a dialog it opened).
  if (Gtk::Window* modal = ModalWindow())
    modal->present();
}

void TfmSKWMain::tmMainTimer()
{
  AdapterUp = Sweep->IsAdapterUp();
  if (Ready)
    Sweep->TimerTick();
  UpdateActions();
}

void TfmSKWMain::SetStatusPanel(int panel, const std::string& text)
{
  if (panel >= 0 && panel < 4 && sbMainPanel[panel])
    sbMainPanel[panel]->set_text(ValidUtf8(text));  // plain text: adapter names are not markup
}

void TfmSKWMain::SetStatusHint(int panel, const std::string& text)
{
  if (panel >= 0 && panel < 4 && sbMainPanel[panel] && sbMainPanel[panel]->get_tooltip_text() != text)
    sbMainPanel[panel]->set_tooltip_text(text);
}

bool TfmSKWMain::DhcpListenerClosed() const { return DhcpThread && !DhcpThread->ListenerOpen(); }

void TfmSKWMain::UpdateStatusBar()
{
  if (Sweep)
    Sweep->UpdateStatusBar();
}

bool TfmSKWMain::IsScanning() const { return Sweep && Sweep->IsScanning(); }

void TfmSKWMain::ScanOnStart()
{
  DebugLog("window: scan on start");
  Sweep->ScanOnStart();
}

void TfmSKWMain::acScanNowExecute()
{
  Sweep->ScanNowExecute();
  UpdateActions();
}

void TfmSKWMain::ShowStopButton() { Sweep->ShowStopButton(); }

void TfmSKWMain::ShowScanButton() { Sweep->ShowScanButton(); }

void TfmSKWMain::DhcpNewDevice(const TIPAddr& ip, const THWAddr& mac) { Sweep->DhcpNewDevice(ip, mac); }

void TfmSKWMain::ShowError(const std::string& text)
{
  DebugLog("window: error shown: " + text);
  TErrorReport::Show(text);
}

void TfmSKWMain::acDeviceManagerExecute()
{
  TfmDeviceManager::Open(this, [this] {
    if (stMainView)
      stMainView->Invalidate();
  });
}

void TfmSKWMain::LoadServices()
{
  std::string file = Startup.ServicesFile;
  if (file.empty() && Startup.UseDatabase)
    file = TServices::FileBeside(GetDatabase()->FileName());
  SiteUrl = file.empty() ? std::string() : CheckedSiteUrl(TServices::Load(file).Get("site_url"));
  // Without a site the manual has no address: its entries are hidden rather than left to fail.
  for (const char* id : {"mmiHelpManual", "tbWebSite"}) {
    Gtk::Widget* widget = nullptr;
    Builder->get_widget(id, widget);
    if (widget)
      widget->set_visible(!SiteUrl.empty());
  }
}

bool TfmSKWMain::on_key_press_event(GdkEventKey* event)
{
  // A text entry keeps its own editing keys: Ctrl+A there selects its text.
  Gtk::Widget* focus = get_focus();
  if (focus && (GTK_IS_EDITABLE(focus->gobj()) || GTK_IS_TEXT_VIEW(focus->gobj())))
    return Gtk::ApplicationWindow::on_key_press_event(event);
  guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  for (const auto& command : MainCommands()) {
    if (!*command.Shortcut)
      continue;
    guint key = 0;
    GdkModifierType want{};
    gtk_accelerator_parse(command.Shortcut, &key, &want);
    if (mods == static_cast<guint>(want) && gdk_keyval_to_lower(event->keyval) == key) {
      // A disabled command does nothing; the key is not handed on (Ctrl+A never selects the list).
      if (ActionEnabled(command.Name))
        Action(command.Name)->activate();
      return true;
    }
  }
  return Gtk::ApplicationWindow::on_key_press_event(event);
}

void TfmSKWMain::ShowModal(std::unique_ptr<Gtk::Dialog> dialog, const std::function<void(int response)>& done)
{
  if (!dialog)
    return;
  if (Modal) {
    Modal->present();
    return;
  }
  Gtk::Dialog* raw = dialog.get();
  Modal = std::move(dialog);
  if (raw->get_transient_for() == nullptr)
    raw->set_transient_for(*this);
  raw->set_modal(true);
  raw->signal_response().connect([this, raw, done](int response) {
    if (Modal.get() != raw)
      return;  // a second response while closing
    std::shared_ptr<Gtk::Dialog> finished(Modal.release());
    finished->hide();
    if (done)
      done(response);
    // Freed from the main loop: the dialog is still inside its own signal emission here.
    Glib::signal_idle().connect_once([finished] {});
    UpdateActions();
  });
  raw->show();
}

Gtk::Window* TfmSKWMain::ModalWindow()
{
  // Also the modal windows that other windows open (a properties window from the device manager); pop-up
  // windows are not windows the user must finish. A dialog of a user command counts before it shows.
  if (Gtk::Window* w = InnermostModalWindow(this))
    return w;
  return Modal.get();
}

PVirtualNode TfmSKWMain::SelectedNode() { return stMainView ? stMainView->FirstSelected() : nullptr; }

TFoundDeviceItem* TfmSKWMain::SelectedItem()
{
  PVirtualNode node = SelectedNode();
  if (!node || !MainList)
    return nullptr;
  try {
    return MainList->GetFoundItem(node);
  } catch (const EInvalidNodeObject&) {
    return nullptr;
  }
}

void TfmSKWMain::RefreshRows()
{
  if (MainList)
    MainList->Invalidate();
}

void TfmSKWMain::ShowActivity(Gtk::Window& owner, const THWAddr& mac, const std::string& macText,
                              const std::string& vendorText)
{
  TfmActivity::CreateForDevice(&owner, mac, macText, vendorText)->show();
}

void TfmSKWMain::acActivityExecute()
{
  PVirtualNode node = SelectedNode();
  TFoundDeviceItem* item = SelectedItem();
  if (!node || !item)
    return;
  ShowActivity(*this, item->MAC, MainList->stMainViewGetText(node, mcMACAddress),
               MainList->stMainViewGetText(node, mcVendor));
}

void TfmSKWMain::acPropertiesExecute()
{
  PVirtualNode node = SelectedNode();
  TFoundDeviceItem* item = SelectedItem();
  if (!node || !item)
    return;
  THWAddr mac = item->MAC;
  auto dialog = TfmProperties::CreateForScanResult(this, mac, MainList->stMainViewGetText(node, mcIPAddress),
                                                   MainList->stMainViewGetText(node, mcMACAddress),
                                                   MainList->stMainViewGetText(node, mcVendor));
  // Only looked up: a device forgotten meanwhile is stored again only when the user accepts the window.
  if (const TDeviceItem* record = SweepStore->Find(mac)) {
    dialog->cbKnownDevice->set_active(record->Known);
    dialog->SetComment(record->Info);
  }
  dialog->OnActivity = [this](Gtk::Window& owner, const THWAddr& m, const std::string& macText,
                              const std::string& vendorText) { ShowActivity(owner, m, macText, vendorText); };
  TfmProperties* raw = dialog.get();
  // The device is found again by its MAC on OK: a sweep may have emptied the list meanwhile.
  ShowModal(std::move(dialog), [this, raw, mac](int response) {
    if (response != Gtk::RESPONSE_OK)
      return;
    try {
      SaveDeviceProperties(*SweepStore, mac, raw->cbKnownDevice->get_active(), raw->Comment());
    } catch (const std::exception& e) {
      ShowError(e.what());
    }
    RefreshRows();
    UpdateStatusBar();
  });
}

void TfmSKWMain::acWebPageExecute()
{
  TFoundDeviceItem* item = SelectedItem();
  if (item && item->HttpPort != 0)
    OpenInBrowser(DeviceWebAddress(item->IP, item->HttpPort));
}

void TfmSKWMain::acHelpExecute() { OpenInBrowser(ManualAddress(SiteUrl)); }

void TfmSKWMain::acAboutExecute() { ShowModal(TfmAbout::Create(this, SiteUrl)); }

void TfmSKWMain::acMACDelimExecute(int separator)
{
  if (separator < 0 || separator > 2)
    return;
  Action("acMACDelim")->change_state(Glib::Variant<Glib::ustring>::create(std::to_string(separator)));
  Settings.ViewMACSeparator = separator;
  Formatter()->Separator = static_cast<uint8_t>(separator);
  RefreshRows();
}
