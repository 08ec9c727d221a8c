#pragma once
// The device manager: every stored device, not only those of the last sweep. The user filters and
// searches the list, marks devices known or unknown, edits or forgets them, opens a device's activity
// and exports or imports the store. The rules live in app/rules/DeviceInventory.h; this window lays out the
// widgets and forwards the user's commands.
#include "app/windows/CommonTree.h"
#include "app/rules/DeviceInventory.h"
#include "app/windows/FormTexts.h"

#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

class TfmProperties;

class TfmDeviceManager : public Gtk::Window
{
public:
  TfmDeviceManager(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);
  ~TfmDeviceManager() override;

  // Loads the layout and runs FormCreate; the caller shows the window.
  static std::unique_ptr<TfmDeviceManager> Create(Gtk::Window* owner);
  // The one device manager of the program, shown modally over owner without a nested main loop (the
  // sweep and the activity windows go on); a second call brings it to the front. When it closes, the
  // keys are written, onClosed runs and the window is freed on a later turn of the loop.
  static TfmDeviceManager* Open(Gtk::Window* owner, std::function<void()> onClosed);
  // The open device manager, or null.
  static TfmDeviceManager* Instance();
  // Closes it (program exit, before the database goes).
  static void CloseAll();

  // Runs when the window has closed (the main window repaints its list).
  std::function<void()> OnClosed;

  // Components of the layout.
  Gtk::ComboBoxText* cmbDevFilter = nullptr;
  TLazVirtualStringTree* stDevices = nullptr;
  Gtk::Entry* edFind = nullptr;
  Gtk::Button* btActivity = nullptr;
  Gtk::Button* btEdit = nullptr;
  Gtk::Button* btDelete = nullptr;
  Gtk::Button* btExport = nullptr;
  Gtk::Button* btImport = nullptr;
  Gtk::Menu* pmMain = nullptr;
  Gtk::Label* lbEmpty = nullptr;

  void FormCreate();
  // Writes the three keys; a failure is reported, never thrown, and the window closes all the same.
  void FormClose();
  void RefreshDeviceList();
  // The row's device; null for a device that has left the store since the row was made.
  TDeviceItem* GetDeviceItem(PVirtualNode node) const;
  void SetSelectedKnown(bool value);
  void TranslateForm();

  // Commands, as their actions run them.
  void acActivityExecute();
  void acEditExecute();
  void acForgetExecute();
  // Forgets the selected rows without asking (the confirmation's OK).
  void ForgetSelected();
  void acMarkAsKnownExecute() { SetSelectedKnown(true); }
  void acMarkAsUnknownExecute() { SetSelectedKnown(false); }
  void acExportExecute();
  void acImportExecute();
  // The device-store files; raise on any failure.
  void ExportToXml(const std::string& fileName);
  void ExportToCsv(const std::string& fileName);
  // Reads and stores the XML form, rebuilds the list and tells how many devices came in and how many items
  // were skipped; a refused file or a failed store is reported and changes nothing.
  void ImportFromXml(const std::string& fileName);
  // The import's message while it is on screen (tests read it).
  Gtk::MessageDialog* ImportMessage() const { return FImportMessage.get(); }

  // Which commands are enabled now.
  void UpdateActions();
  bool ActionEnabled(const std::string& name) const;
  // The confirmation of Forget while it is on screen (tests answer it).
  Gtk::MessageDialog* ForgetQuestion() const { return FForgetQuestion.get(); }
  // The properties window of Edit while it is on screen.
  TfmProperties* Properties() const { return FProperties.get(); }

protected:
  bool on_delete_event(GdkEventAny* event) override;
  bool on_key_press_event(GdkEventKey* event) override;

private:
  Glib::RefPtr<Gtk::Builder> Builder;
  Glib::RefPtr<Gio::SimpleActionGroup> ActionGroup;
  std::map<std::string, Glib::RefPtr<Gio::SimpleAction>> Actions;
  TFormTexts Texts;
  TDevManSettings Settings;
  std::unique_ptr<Gtk::MessageDialog> FForgetQuestion;
  std::unique_ptr<TfmProperties> FProperties;
  Glib::RefPtr<Gtk::FileChooserNative> FFileDialog;
  std::unique_ptr<Gtk::MessageDialog> FImportMessage;
  bool Closed = false;

  void CreateActions();
  void ReportError(const std::exception& e);
};
