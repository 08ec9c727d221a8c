/*
 * Builds the settings window, fills it from the main window's settings through TSettingsRules,
 * keeps control enabling in step with the typed values, edits the prefix rule list, sends test
 * mail and hands the values back on OK. Execute keeps one window per main window, refreshes the
 * adapters, loads values and rules, and sets OnClose, which on acceptance runs AcceptSettings and
 * then frees the window. Finish hides the window and calls OnClose on a later idle turn, so the
 * window is freed outside its own handlers; Later defers resetting child dialogs in the same way.
 * Filling marks changes made by the code, so the change handlers ignore them. Rows of the prefix
 * list point at rules owned by PartialList(), which is also written to the database when one is
 * open.
 */
#include "app/windows/Settings.h"

#include "app/windows/CommonTree.h"
#include "app/windows/MainView.h"
#include "app/desktop/TrayIcon.h"
#include "core/base/AutoRun.h"
#include "core/data/Database.h"
#include "core/data/DeviceList.h"
#include "core/mail/Email.h"
#include "core/base/Lang.h"
#include "core/data/PartialMatch.h"
#include "core/base/Services.h"

extern "C" GResource* skw_app_res_get_resource(void);

namespace {

const char* const LayoutResource = "/skeldwatch/app/Settings.ui";

// The combo's row number is the stored value (ReadValues takes get_active_row_number), so the
// order of these items must not change.
const std::vector<std::string> RetentionItems = {"1 month", "1 year", "Indefinitely"};
// The row number becomes v.Connection and is cast to TMailConnection when test mail is sent, so
// this order follows that enum.
const std::vector<std::string> ConnectionItems = {"Regular", "Secure to regular port (STARTTLS)",
                                                  "Secure to dedicated port (TLS)"};

// The process-wide switch, or a local one where the module's start-up step has not run (tests).
TAutoRunStatus& AutoRun()
{
  // A function-local static, created on first use and kept for the rest of the process.
  static TAutoRunStatus local;
  return AutoRunStatus ? *AutoRunStatus : local;
}

// One row of the prefix list: the rule it shows, owned by the prefix list.
struct TRuleNode : TNodeObject
{
  // The tree does not own the rule: the pointer stays valid only while PartialList() holds it, and
  // acDelPartialExecute removes the row along with its rule.
  explicit TRuleNode(TPartialItem* rule) : Rule(rule) {}
  TPartialItem* Rule;
};

// The accept steps: values back into the main window, the rules re-applied to every stored device, the
// next sweep scheduled and the settings saved.
void AcceptSettings(TfmSKWMain& main, TfmSettings& window)
{
  // ReadValues also writes the clamped numbers back into the spin buttons.
  TSettingsValues values = window.ReadValues();
  try {
    // Store writes the values into main.Settings and main.CustomRanges.
    window.Rules.Store(values, window.AdapterChoice, main.Settings, main.CustomRanges);
  } catch (const std::exception& e) {
    main.ShowError(e.what());  // OK has checked the ranges; a failure here keeps the old ones
  }
  // The sweep gets its own copy of the ranges, so it has to be refreshed here.
  if (main.Sweep)
    main.Sweep->CustomRanges = main.CustomRanges;
  main.Updater->AutoCheck = main.Settings.AutoUpdateEnabled;
  // Follows the autostart state as it actually ended up, not the checkbox.
  main.StartedHidden = AutoRun().IsEnabled();
  // Db is set only when the program runs with a database, and only then are the rules re-applied
  // to stored devices.
  if (window.Db) {
    try {
      ReapplyPartialRules(*DeviceDict(), *PartialList(), *window.Db);
    } catch (const std::exception& e) {
      main.ShowError(e.what());
    }
  }
  // Scheduled after the ranges and settings are updated, so the next sweep uses them.
  if (main.Sweep)
    main.Sweep->ScheduleNextScan();
  try {
    // Saved last; on failure the new values still apply in memory, and the error is shown.
    main.SaveSettings();
  } catch (const std::exception& e) {
    main.ShowError(e.what());
  }
}

}  // namespace

// A replaceable function object. Services come from the file beside the database, or are empty
// without one. With the relay chosen, server, sender and credentials come from the services;
// otherwise the typed values are used, together with ca_file from the services. The mail lines
// returned by the sender are dropped: done gets only success and error text.
std::function<void(const TTestMail&, TTestMailDone)> SendTestMail = [](const TTestMail& mail,
                                                                       const TTestMailDone& done) {
  TServices services = mail.ServicesFile.empty() ? TServices() : TServices::Load(mail.ServicesFile);
  TMailOptions options;
  options.CaFile = services.Get("ca_file");
  TMailLines body = {{mail.Body, 0}};
  auto report = [done](bool ok, const std::string& error, const TMailLines&) { done(ok, error); };
  if (mail.UseRelay) {
    TMailRelay relay = MailRelayFromServices(services);
    SendMailAsync(body, mail.Subject, mail.Recipients, relay.Server, relay.Sender, relay.UserName, relay.Password,
                  relay.Connection, report, relay.Options());
  } else {
    SendMailAsync(body, mail.Subject, mail.Recipients, mail.Server, mail.Sender, mail.UserName, mail.Password,
                  static_cast<TMailConnection>(mail.Connection), report, options);
  }
};

TfmSettings::TfmSettings(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder)
    : Gtk::Window(object), Builder(builder)
{
  builder->get_widget("pcSettings", pcSettings);
  builder->get_widget("cmbIfList", cmbIfList);
  builder->get_widget("udMaxThreads", udMaxThreads);
  builder->get_widget("udRescanFreq", udRescanFreq);
  for (int i = 0; i < 3; ++i)
    builder->get_widget("cgBehaviour" + std::to_string(i), cgBehaviour[i]);
  builder->get_widget("edCustomRange", edCustomRange);
  builder->get_widget("fePlaySound", fePlaySound);
  builder->get_widget("feExecCommand", feExecCommand);
  builder->get_widget("btPlaySound", btPlaySound);
  builder->get_widget("btExecCommand", btExecCommand);
  for (int i = 0; i < 2; ++i)
    builder->get_widget("cgScanningOptions" + std::to_string(i), cgScanningOptions[i]);
  builder->get_widget("lbDhcpNote", lbDhcpNote);
  builder->get_widget("cmbDataRetention", cmbDataRetention);
  builder->get_widget("cgWhitelisting0", cgWhitelisting0);
  builder->get_widget("btAdd", btAdd);
  builder->get_widget("btDelete", btDelete);
  builder->get_widget("cbEnableEmail", cbEnableEmail);
  builder->get_widget("cbAutoSmtp", cbAutoSmtp);
  builder->get_widget("leRecipients", leRecipients);
  builder->get_widget("leMailServer", leMailServer);
  builder->get_widget("leMailSender", leMailSender);
  builder->get_widget("leUserName", leUserName);
  builder->get_widget("lePassword", lePassword);
  builder->get_widget("cmbConnType", cmbConnType);
  builder->get_widget("btTest", btTest);
  builder->get_widget("cbEmailOnce", cbEmailOnce);
  builder->get_widget("btOK", btOK);

  // The prefix list: two columns, several rows selectable, headers shown, no sorting.
  lbPartialMatch = Gtk::manage(new TLazVirtualStringTree());
  lbPartialMatch->Setup(0x30);
  lbPartialMatch->AddColumn("MAC address", 130);
  lbPartialMatch->AddColumn("Comment", 260);
  // Called for each visible cell: column 0 shows the prefix as text and column 1 shows the
  // comment.
  lbPartialMatch->OnGetText = [this](PVirtualNode node, int column) -> std::string {
    auto* rule = lbPartialMatch->GetNodeObjectAs<TRuleNode>(node)->Rule;
    return column == 0 ? rule->ToString() : rule->Info;  // data: never translated
  };
  lbPartialMatch->show();
  Gtk::ScrolledWindow* scroller = nullptr;
  builder->get_widget("swPartialMatch", scroller);
  scroller->add(*lbPartialMatch);
  Gtk::Frame* frame = nullptr;
  builder->get_widget("gbPartialMatch", frame);
  SetLabelledBy(*lbPartialMatch, *frame);

  // Only captions are recorded: adapter lines, typed texts and the rule list are data.
  Texts.Collect(*this, {cmbIfList, cmbDataRetention, cmbConnType, lbPartialMatch, edCustomRange, fePlaySound,
                        feExecCommand, leRecipients, leMailServer, leMailSender, leUserName, lePassword});
  // The DHCP note is recorded as a caption so it is translated; Execute decides whether it is
  // visible.
  Texts.Set(*lbDhcpNote, TFormTexts::TKind::Text, ListenerClosedNote);
  FillCombo(*cmbDataRetention, RetentionItems);
  FillCombo(*cmbConnType, ConnectionItems);
  // Gives the combo a row before LoadValues picks the stored one.
  cmbConnType->set_active(0);

  // Both spin buttons get their range, step and input handling from the same table values.
  for (auto [spin, range] : {std::pair{udMaxThreads, MaxThreadsRange}, std::pair{udRescanFreq, RescanFreqRange}}) {
    spin->set_range(static_cast<double>(range.Min), static_cast<double>(range.Max));
    spin->set_increments(static_cast<double>(range.Step), static_cast<double>(range.Step));
    // A whole number typed into the edit is clamped; other text keeps the position.
    spin->signal_input().connect(
        [spin, range](double* value) {
          *value = static_cast<double>(TSettingsRules::UpDownValue(spin->get_text(), spin->get_value_as_int(), range));
          // Returning 1 reports the text as converted, so GTK takes *value instead of parsing the
          // text itself.
          return 1;
        },
        false);
  }

  btOK->signal_clicked().connect(sigc::mem_fun(*this, &TfmSettings::btOKClick));
  cbEnableEmail->signal_toggled().connect(sigc::mem_fun(*this, &TfmSettings::UpdateEmailControls));
  cbAutoSmtp->signal_toggled().connect(sigc::mem_fun(*this, &TfmSettings::UpdateEmailControls));
  cmbConnType->signal_changed().connect(sigc::mem_fun(*this, &TfmSettings::cmbConnTypeChange));
  // The Test button's enabling depends on the server and the recipients, so it is recomputed
  // whenever either changes.
  for (auto* entry : {leMailServer, leRecipients})
    entry->signal_changed().connect(sigc::mem_fun(*this, &TfmSettings::UpdateActions));
  btTest->signal_clicked().connect(sigc::mem_fun(*this, &TfmSettings::acTestEmailExecute));
  btAdd->signal_clicked().connect(sigc::mem_fun(*this, &TfmSettings::acAddPartialExecute));
  btDelete->signal_clicked().connect(sigc::mem_fun(*this, &TfmSettings::acDelPartialExecute));
  lbPartialMatch->get_selection()->signal_changed().connect(sigc::mem_fun(*this, &TfmSettings::UpdateActions));
  btPlaySound->signal_clicked().connect([this] { ChooseFile(*fePlaySound, true); });
  btExecCommand->signal_clicked().connect([this] { ChooseFile(*feExecCommand, false); });
}

TfmSettings::~TfmSettings()
{
  // A close call that has not started yet is cut, so it cannot reach a freed window; once it runs
  // (Closing), it is the call freeing this window and is left alone.
  if (!Closing)
    CloseCall.disconnect();
  // Deferred calls from Later are cut so none runs after the window is gone.
  for (auto& c : LaterCalls)
    c.disconnect();
}

std::unique_ptr<TfmSettings> TfmSettings::Create(Gtk::Window& owner)
{
  skw_app_res_get_resource();
  auto builder = Gtk::Builder::create_from_resource(LayoutResource);
  TfmSettings* window = nullptr;
  builder->get_widget_derived("fmSettings", window);
  std::unique_ptr<TfmSettings> owned(window);
  owned->set_transient_for(owner);
  owned->set_modal(true);
  return owned;
}

void TfmSettings::Execute(TfmSKWMain& Main, const std::function<void()>& Closed)
{
  // Only one settings window per main window: a second request brings the open one to the front.
  if (Main.SettingsWindow) {
    Main.SettingsWindow->present();
    return;
  }
  auto w = Create(Main);
  // Without a database, Db and ServicesFile stay empty, the services are empty, so no relay is
  // configured, and rules live only in the in-memory list.
  if (Main.Startup.UseDatabase) {
    w->Db = GetDatabase();
    w->ServicesFile = TServices::FileBeside(w->Db->FileName());
  }
  TServices services = w->ServicesFile.empty() ? TServices() : TServices::Load(w->ServicesFile);
  w->Rules.RelayConfigured = MailRelayFromServices(services).Configured;
  // A fresh list, so that an adapter plugged in since the last sweep can be chosen.
  Main.Adapters->Refresh();
  // Runs before Rules.Load, which takes the AdapterChoice filled here to pick the adapter row.
  w->SetAdapters(Main.Settings.GenIfName, SweepAdaptersOf(*Main.Adapters));
  w->FormCreate();
  w->lbDhcpNote->set_visible(Main.DhcpListenerClosed());
  w->LoadValues(w->Rules.Load(Main.Settings, Main.CustomRanges, AutoRun().IsEnabled(), w->AdapterChoice));
  // main is captured raw; the weak_ptr tells a late test-mail reply whether the main window still
  // exists.
  TfmSKWMain* main = &Main;
  std::weak_ptr<int> alive = Main.Alive;
  w->ReportParent = [main, alive]() -> Gtk::Window* {
    if (alive.expired())
      return nullptr;
    // Reports appear over the settings window while it is open, otherwise over the main window.
    return main->SettingsWindow ? static_cast<Gtk::Window*>(main->SettingsWindow.get()) : main;
  };
  // Runs on Finish's idle turn. AcceptSettings runs before the reset because it reads the window's
  // Db and Rules; the reset frees the window. Settings are re-applied and the status bar updated
  // on Cancel as well.
  w->OnClose = [main, Closed](bool accepted) {
    if (accepted)
      AcceptSettings(*main, *main->SettingsWindow);
    main->SettingsWindow.reset();
    main->ApplySettings();
    main->UpdateStatusBar();
    if (Closed)
      Closed();
  };
  // Stored before ShowModal so that a second Execute finds the window and presents it.
  Main.SettingsWindow = std::move(w);
  Main.SettingsWindow->ShowModal();
}

void TfmSettings::SetAdapters(const std::string& configured, const std::vector<TSweepAdapter>& adapters)
{
  // Kept so that CheckOk can compare the chosen adapter with the configured one.
  ConfiguredAdapter = configured;
  AdapterChoice = FillAdapterList(adapters, configured);
  Filling = true;
  cmbIfList->remove_all();
  for (const auto& line : AdapterChoice.Lines)
    cmbIfList->append(ValidUtf8(line.Text));
  cmbIfList->set_active(AdapterChoice.Selected);
  Filling = false;
}

void TfmSettings::FormCreate()
{
  // Shows the actual autostart state; LoadValues sets this box again from the loaded values.
  cgBehaviour[1]->set_active(AutoRun().IsEnabled());
  // Minimize-to-tray can only be chosen while a tray host is present.
  cgBehaviour[0]->set_sensitive(TTrayIcon::IsAvailable());
  // The tray host answers asynchronously and may come or go while the window is open (at the first start
  // the window opens before the answer): the choice follows it.
  TTrayIcon::SignalAvailabilityChanged().connect(
      sigc::track_obj([this] { cgBehaviour[0]->set_sensitive(TTrayIcon::IsAvailable()); }, *this));
  // The list is cleared first, so calling this again does not duplicate rows.
  lbPartialMatch->Clear();
  for (const auto& rule : *PartialList())
    AddPartialLine(rule.get());
}

void TfmSettings::LoadValues(const TSettingsValues& v)
{
  // Filling keeps cmbConnTypeChange from rewriting the server port while values are loaded;
  // UpdateEmailControls then runs once with all values in place.
  Filling = true;
  cmbIfList->set_active(v.Adapter);
  udMaxThreads->set_value(static_cast<double>(v.MaxThreads));
  udRescanFreq->set_value(static_cast<double>(v.RescanFreq));
  cgBehaviour[0]->set_active(v.MinToTray);
  cgBehaviour[1]->set_active(v.AutoStart);
  cgBehaviour[2]->set_active(v.AutoUpdate);
  edCustomRange->set_text(v.CustomRange);
  fePlaySound->set_text(v.SoundAlert);
  feExecCommand->set_text(v.ExecCommand);
  cgScanningOptions[0]->set_active(v.DhcpMonitor);
  cgScanningOptions[1]->set_active(v.OnlineRecog);
  cmbDataRetention->set_active(v.DataRetention);
  cgWhitelisting0->set_active(v.AutoKnownLaa);
  cbEnableEmail->set_active(v.EnableMail);
  cbAutoSmtp->set_active(v.AutoSmtp);
  cbEmailOnce->set_active(v.EmailOnce);
  leMailServer->set_text(v.MailServer);
  leMailSender->set_text(v.MailSender);
  leRecipients->set_text(v.Recipients);
  leUserName->set_text(v.UserName);
  lePassword->set_text(v.Password);
  cmbConnType->set_active(v.Connection);
  Filling = false;
  UpdateEmailControls();
}

int64_t TfmSettings::UpDown(Gtk::SpinButton& spin, const TUpDownRange& range)
{
  // Clamps the typed text through the rules and writes the result back, so the spin button shows
  // the value that is kept.
  int64_t value = TSettingsRules::UpDownValue(spin.get_text(), spin.get_value_as_int(), range);
  spin.set_value(static_cast<double>(value));
  return value;
}

// Every call writes the clamped numbers back into the two spin buttons, including the calls
// UpdateActions makes on each edit of the server or recipients.
TSettingsValues TfmSettings::ReadValues()
{
  TSettingsValues v;
  // GTK gives -1 when no row is active; acTestEmailExecute turns a -1 connection into 0.
  v.Adapter = cmbIfList->get_active_row_number();
  v.MaxThreads = UpDown(*udMaxThreads, MaxThreadsRange);
  v.RescanFreq = UpDown(*udRescanFreq, RescanFreqRange);
  v.MinToTray = cgBehaviour[0]->get_active();
  v.AutoStart = cgBehaviour[1]->get_active();
  v.AutoUpdate = cgBehaviour[2]->get_active();
  v.CustomRange = edCustomRange->get_text();
  v.SoundAlert = fePlaySound->get_text();
  v.ExecCommand = feExecCommand->get_text();
  v.DhcpMonitor = cgScanningOptions[0]->get_active();
  v.OnlineRecog = cgScanningOptions[1]->get_active();
  v.DataRetention = cmbDataRetention->get_active_row_number();
  v.AutoKnownLaa = cgWhitelisting0->get_active();
  v.EnableMail = cbEnableEmail->get_active();
  v.AutoSmtp = cbAutoSmtp->get_active();
  v.EmailOnce = cbEmailOnce->get_active();
  v.MailServer = leMailServer->get_text();
  v.MailSender = leMailSender->get_text();
  v.Recipients = leRecipients->get_text();
  v.UserName = leUserName->get_text();
  v.Password = lePassword->get_text();
  v.Connection = cmbConnType->get_active_row_number();
  return v;
}

void TfmSettings::FormShow() { UpdateEmailControls(); }

void TfmSettings::ShowModal()
{
  FormShow();
  TranslateForm();
  show();
  present();
}

void TfmSettings::TranslateForm()
{
  Texts.Translate();
  // Combo items are not recorded captions, so they are refilled in the current language after the
  // captions are translated.
  FillCombo(*cmbDataRetention, RetentionItems);
  FillCombo(*cmbConnType, ConnectionItems);
  lbPartialMatch->TranslateTexts();
}

// Keeps the active row: with "Indefinitely" (row 2) active, the translated list still has row 2
// active. The saved Filling value is restored afterwards, so a nested call does not clear the
// caller's flag.
void TfmSettings::FillCombo(Gtk::ComboBoxText& combo, const std::vector<std::string>& english)
{
  bool filling = Filling;
  Filling = true;
  int active = combo.get_active_row_number();
  combo.remove_all();
  for (const auto& text : english)
    combo.append(Tr(text));
  combo.set_active(active);
  Filling = filling;
}

void TfmSettings::UpdateEmailControls()
{
  // Without a configured relay, auto SMTP cannot stay on. Unchecking it emits toggled, which runs
  // this method once more with the box already clear.
  if (!Rules.RelayConfigured && cbAutoSmtp->get_active()) {
    bool filling = Filling;
    Filling = true;
    cbAutoSmtp->set_active(false);
    Filling = filling;
  }
  auto e = Rules.EmailEnabling(ReadValues());
  cbAutoSmtp->set_sensitive(e.AutoSmtp);
  cbEmailOnce->set_sensitive(e.EmailOnce);
  // Entries and their labels are fetched from the builder by ID, so labels need no fields of their
  // own.
  for (const char* id : {"leRecipients", "leRecipientsLabel"}) {
    Gtk::Widget* w = nullptr;
    Builder->get_widget(id, w);
    w->set_sensitive(e.Recipients);
  }
  for (const char* id : {"leMailServer", "leMailServerLabel", "leMailSender", "leMailSenderLabel", "leUserName",
                         "leUserNameLabel", "lePassword", "lePasswordLabel", "cmbConnType", "lbConnection"}) {
    Gtk::Widget* w = nullptr;
    Builder->get_widget(id, w);
    w->set_sensitive(e.ServerFields);
  }
  UpdateActions();
}

void TfmSettings::UpdateActions()
{
  btTest->set_sensitive(Rules.TestMailEnabled(ReadValues()));
  // Delete is enabled only while at least one row is selected.
  btDelete->set_sensitive(lbPartialMatch->SelectedCount() > 0);
}

void TfmSettings::cmbConnTypeChange()
{
  // Only the user's choice counts: FillCombo and LoadValues set Filling, and their set_active also
  // emits changed.
  if (Filling)
    return;
  // The server text is rewritten for the chosen connection type by TSettingsRules::RewritePort.
  leMailServer->set_text(TSettingsRules::RewritePort(leMailServer->get_text(), cmbConnType->get_active_row_number()));
}

void TfmSettings::btOKClick()
{
  if (Closed)
    return;
  TSettingsValues v = ReadValues();
  // An empty message means every check passed.
  std::string message = Rules.CheckOk(v, ConfiguredAdapter);
  // The autostart choice applies on every press, whatever the checks found.
  std::string autorunError;
  try {
    // Autostart is switched at once, even when other checks fail or the window is later cancelled;
    // a state that does not match afterwards counts as an error.
    AutoRun().SetEnabled(v.AutoStart);
    if (AutoRun().IsEnabled() != v.AutoStart)
      autorunError = FormatTr("Cannot change the autostart entry %s", AutoRun().DesktopFile());
  } catch (const std::exception& e) {
    autorunError = e.what();
  }
  // Turning autostart on also turns on minimizing to the tray.
  if (v.AutoStart)
    cgBehaviour[0]->set_active(true);
  if (!autorunError.empty())
    message += (message.empty() ? "" : "\n\n") + autorunError;
  if (!message.empty()) {
    // The box is an error only when autostart failed; check failures alone are information. In
    // both cases the window stays open.
    ShowMessage(message, autorunError.empty() ? Gtk::MESSAGE_INFO : Gtk::MESSAGE_ERROR);
    return;
  }
  Finish(true);
}

void TfmSettings::Finish(bool accepted)
{
  if (Closed)
    return;
  Closed = true;
  // Child dialogs and the refusal go with the window, so none outlives it.
  Box.reset();
  PartialDialog.reset();
  FileChooser.reset();
  TranslateForm();
  hide();
  // The owner frees the window: on a later turn, outside this window's own signal handlers.
  CloseCall = Glib::signal_idle().connect([this, accepted] {
    Closing = true;
    if (auto done = std::move(OnClose))
      done(accepted);  // may free this window: nothing of it is touched afterwards
    return false;
  });
}

bool TfmSettings::on_key_press_event(GdkEventKey* event)
{
  // Escape without Ctrl cancels the window; Ctrl+Escape goes on to the usual handling.
  if (event->keyval == GDK_KEY_Escape && !(event->state & GDK_CONTROL_MASK)) {
    Finish(false);
    return true;
  }
  return EntryKeyFirst(*this, event) || Gtk::Window::on_key_press_event(event);
}

bool TfmSettings::on_delete_event(GdkEventAny*)
{
  Finish(false);
  return true;
}

void TfmSettings::ShowMessage(const std::string& text, Gtk::MessageType type)
{
  ShowMessageBox(this, text, type, &Box);
}

void TfmSettings::Later(const std::function<void()>& call)
{
  // Each deferred call runs once on an idle turn; its connection is kept so the destructor can cut
  // it.
  LaterCalls.push_back(Glib::signal_idle().connect([call] {
    call();
    return false;
  }));
}

// The row points at a rule owned by PartialList(), which must keep it as long as the row exists.
void TfmSettings::AddPartialLine(TPartialItem* rule) { lbPartialMatch->AddChild(std::make_unique<TRuleNode>(rule)); }

void TfmSettings::acAddPartialExecute()
{
  // Only one prefix dialog at a time: a second click brings it to the front.
  if (PartialDialog) {
    PartialDialog->present();
    return;
  }
  PartialDialog = TfmPartialInput::Create(*this);
  PartialDialog->OnClose = [this](bool ok, const std::string& prefix, const std::string& comment) {
    if (ok)
      AddRule(prefix, comment);
    // The dialog is reset on a later turn, because this handler runs inside its own Finish.
    Later([this] { PartialDialog.reset(); });
  };
  PartialDialog->ShowModal();
}

void TfmSettings::AddRule(const std::string& prefix, const std::string& comment)
{
  // The three typed octets are padded with three zero octets so they parse as a full address, and
  // only the first three octets are kept.
  THWAddr mac = StrToHWAddr(prefix + "000000");
  // When parsing yields an empty address, nothing is added.
  if (mac.IsEmpty())
    return;
  auto item = std::make_unique<TPartialItem>();
  std::copy(mac.Octets.begin(), mac.Octets.begin() + 3, item->Prefix.begin());
  item->Info = comment;
  try {
    // With a database, PartialList()->AddRule stores the rule there as well; without one, only the
    // in-memory list takes it.
    if (Db)
      PartialList()->AddRule(*Db, item);
    else
      PartialList()->push_back(std::move(item));
  } catch (const std::exception& e) {
    // A duplicate-rule error is replaced by a short message; any other error is shown as it is,
    // and no row is added.
    ShowMessage(IsDuplicateRuleError(e.what()) ? Tr("Duplicates are not allowed") : std::string(e.what()),
                Gtk::MESSAGE_ERROR);
    return;
  }
  // The new rule is taken to be the last one in the list.
  AddPartialLine(PartialList()->back().get());
  UpdateActions();
}

void TfmSettings::acDelPartialExecute()
{
  auto nodes = lbPartialMatch->SelectedNodes();
  // Selected rows are taken from last to first.
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    TPartialItem* rule = lbPartialMatch->GetNodeObjectAs<TRuleNode>(*it)->Rule;
    try {
      if (Db) {
        PartialList()->DeleteRule(*Db, rule);
      } else {
        auto& list = *PartialList();
        list.erase(std::find_if(list.begin(), list.end(), [rule](const auto& p) { return p.get() == rule; }));
      }
    } catch (const std::exception& e) {
      // Deletion stops at the first failure; rules already deleted stay gone along with their
      // rows, and the rest remain.
      ShowMessage(e.what(), Gtk::MESSAGE_ERROR);
      break;
    }
    // A row goes only after its rule went, so a failed deletion keeps both.
    lbPartialMatch->DeleteNode(*it);
  }
  UpdateActions();
}

void TfmSettings::acTestEmailExecute()
{
  TSettingsValues v = ReadValues();
  if (!Rules.TestMailEnabled(v))
    return;
  TTestMail mail;
  mail.Subject = "Skeldwatch";
  mail.Body = Tr("Test message from Skeldwatch");
  mail.Recipients = v.Recipients;
  // The relay is used when the rules say auto SMTP is in effect for these values.
  mail.UseRelay = Rules.AutoSmtpOn(v);
  mail.Server = v.MailServer;
  mail.Sender = v.MailSender;
  mail.UserName = v.UserName;
  mail.Password = v.Password;
  // When no connection row is chosen (-1), the first connection type is used.
  mail.Connection = v.Connection < 0 ? 0 : v.Connection;
  mail.ServicesFile = ServicesFile;
  // The outcome is shown also when this window has closed in the meantime.
  auto parent = ReportParent;
  SendTestMail(mail, [parent](bool ok, const std::string& error) {
    // Without a parent, the box stands alone and frees itself when answered.
    Gtk::Window* over = parent ? parent() : nullptr;
    if (ok)
      ShowMessageBox(over, Tr("E-mail sent successfully"), Gtk::MESSAGE_INFO);
    else
      ShowMessageBox(over, Tr("E-mail sending failed") + (error.empty() ? "" : "\n\n" + error), Gtk::MESSAGE_ERROR);
  });
}

void TfmSettings::ChooseFile(Gtk::Entry& target, bool sound)
{
  // Only one chooser at a time: a second click brings the open one to the front.
  if (FileChooser) {
    FileChooser->present();
    return;
  }
  FileChooser = std::make_unique<Gtk::FileChooserDialog>(*this, Tr("Open"), Gtk::FILE_CHOOSER_ACTION_OPEN);
  FileChooser->add_button(Tr("Cancel"), Gtk::RESPONSE_CANCEL);
  FileChooser->add_button(Tr("Open"), Gtk::RESPONSE_ACCEPT);
  FileChooser->set_modal(true);
  // The audio filter is offered only when choosing the sound; commands can be any file.
  if (sound) {
    auto filter = Gtk::FileFilter::create();
    filter->set_name(Tr("Audio files"));
    for (const char* pattern : {"*.wav", "*.mp3", "*.ogg"})
      filter->add_pattern(pattern);
    FileChooser->add_filter(filter);
  }
  if (!target.get_text().empty())
    FileChooser->set_filename(target.get_text());
  // target is a widget of this window; Finish resets the chooser, so the chooser does not outlive
  // target.
  FileChooser->signal_response().connect([this, &target](int response) {
    if (response == Gtk::RESPONSE_ACCEPT)
      target.set_text(FileChooser->get_filename());
    FileChooser->hide();
    // The chooser is reset on a later turn, because this handler runs inside its own signal.
    Later([this] { FileChooser.reset(); });
  });
  FileChooser->show();
}
