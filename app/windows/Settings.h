#pragma once
// The settings window: a copy of the main window's settings in its controls, handed back only when the
// user accepts it with OK. Approved-prefix rules and the autostart entry take effect at once. The window
// is thin: what OK checks, which control maps to which setting and how a device is re-marked live in
// TSettingsRules (app/rules/SettingsRules.h).
#include "app/windows/FormTexts.h"
#include "app/windows/PartialInput.h"
#include "app/rules/SettingsRules.h"

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TfmSKWMain;
class TLazVirtualStringTree;
class TDatabase;
struct TPartialItem;

// The test mail as the window composes it. With UseRelay the relay of the services file is used and the
// server fields are ignored.
struct TTestMail
{
  std::string Subject;
  std::string Body;  // one line
  std::string Recipients;
  bool UseRelay = false;
  std::string Server;
  std::string Sender;
  std::string UserName;
  std::string Password;
  int Connection = 0;
  std::string ServicesFile;  // the services file beside the database; empty: none
};
using TTestMailDone = std::function<void(bool Success, const std::string& ErrorText)>;
// Sends the test mail in the background; Done runs later on the GUI thread. Tests replace it.
extern std::function<void(const TTestMail& Mail, TTestMailDone Done)> SendTestMail;

class TfmSettings : public Gtk::Window
{
public:
  TfmSettings(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);
  ~TfmSettings() override;

  // The Settings command: opens the window over main, or brings the open one forward. After the window
  // has closed (accepted or not) main applies its settings and refreshes its status bar, then Closed runs.
  static void Execute(TfmSKWMain& Main, const std::function<void()>& Closed = {});
  // Loads the layout from the embedded bundle; the window is modal over owner.
  static std::unique_ptr<TfmSettings> Create(Gtk::Window& owner);

  // Stores the configured adapter's name and fills the adapter list from adapters.
  void SetAdapters(const std::string& configured, const std::vector<TSweepAdapter>& adapters);
  // The rules' database; null keeps added rules in memory only (no program database).
  TDatabase* Db = nullptr;

  // Values in and out of the controls.
  void LoadValues(const TSettingsValues& values);
  TSettingsValues ReadValues();

  // Handlers.
  void FormCreate();  // autostart tick, tray availability, one line per prefix rule
  void FormShow();    // adapter list, e-mail controls, sound filter
  void ShowModal();
  void btOKClick();
  void UpdateEmailControls();
  void UpdateActions();  // enabling of Test and Delete
  void cmbConnTypeChange();
  void acTestEmailExecute();
  void acAddPartialExecute();
  void acDelPartialExecute();
  void TranslateForm();
  // Closes the window as the close button does (a cancel).
  void Cancel() { Finish(false); }

  TSettingsRules Rules;
  std::string ConfiguredAdapter;
  TAdapterChoice AdapterChoice;
  std::string ServicesFile;
  // Runs once on a later turn after the window closed; accepted is true after a passed OK.
  std::function<void(bool accepted)> OnClose;
  // The window the test mail's outcome is shown over (it may come after this window has closed); null
  // when there is none any more.
  std::function<Gtk::Window*()> ReportParent;

  // Components.
  Gtk::Notebook* pcSettings = nullptr;
  Gtk::ComboBoxText* cmbIfList = nullptr;
  Gtk::SpinButton* udMaxThreads = nullptr;
  Gtk::SpinButton* udRescanFreq = nullptr;
  Gtk::CheckButton* cgBehaviour[3] = {};
  Gtk::Entry* edCustomRange = nullptr;
  Gtk::Entry* fePlaySound = nullptr;
  Gtk::Entry* feExecCommand = nullptr;
  Gtk::Button* btPlaySound = nullptr;
  Gtk::Button* btExecCommand = nullptr;
  Gtk::CheckButton* cgScanningOptions[2] = {};
  Gtk::Label* lbDhcpNote = nullptr;  // under instant detection, while it runs without its port
  Gtk::ComboBoxText* cmbDataRetention = nullptr;
  Gtk::CheckButton* cgWhitelisting0 = nullptr;
  TLazVirtualStringTree* lbPartialMatch = nullptr;
  Gtk::Button* btAdd = nullptr;
  Gtk::Button* btDelete = nullptr;
  Gtk::CheckButton* cbEnableEmail = nullptr;
  Gtk::CheckButton* cbAutoSmtp = nullptr;
  Gtk::Entry* leRecipients = nullptr;
  Gtk::Entry* leMailServer = nullptr;
  Gtk::Entry* leMailSender = nullptr;
  Gtk::Entry* leUserName = nullptr;
  Gtk::Entry* lePassword = nullptr;
  Gtk::ComboBoxText* cmbConnType = nullptr;
  Gtk::Button* btTest = nullptr;
  Gtk::CheckButton* cbEmailOnce = nullptr;
  Gtk::Button* btOK = nullptr;

  // For tests: the message box of this window on screen (null when none), the open prefix dialog and
  // the file dialog.
  Gtk::MessageDialog* MessageBox() { return Box.get(); }
  TfmPartialInput* PartialInput() { return PartialDialog.get(); }
  Gtk::FileChooserDialog* FileDialog() { return FileChooser.get(); }

protected:
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_delete_event(GdkEventAny* event) override;

private:
  Glib::RefPtr<Gtk::Builder> Builder;
  TFormTexts Texts;
  std::unique_ptr<Gtk::MessageDialog> Box;
  std::unique_ptr<TfmPartialInput> PartialDialog;
  std::unique_ptr<Gtk::FileChooserDialog> FileChooser;
  bool Filling = false;  // controls are being set by code, not by the user
  bool Closed = false;
  bool Closing = false;  // the close callback runs
  sigc::connection CloseCall;
  std::vector<sigc::connection> LaterCalls;

  void Finish(bool accepted);
  void Later(const std::function<void()>& call);  // on a later turn, unless the window is gone by then
  void FillCombo(Gtk::ComboBoxText& combo, const std::vector<std::string>& english);
  void AddPartialLine(TPartialItem* rule);
  void AddRule(const std::string& prefix, const std::string& comment);
  void ChooseFile(Gtk::Entry& target, bool sound);
  void ShowMessage(const std::string& text, Gtk::MessageType type);
  static int64_t UpDown(Gtk::SpinButton& spin, const TUpDownRange& range);
};
