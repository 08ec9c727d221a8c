/*
 * Runs the device manager window: a list of the stored devices, narrowed by a known/unknown choice
 * and a find text, with actions to open a device's activity, edit, forget or mark devices, and to
 * export or import the store. Each row holds only a device's MAC, and every cell text, icon and
 * comparison looks the device up again in DeviceDict(). At most one window is live at a time: Open
 * reuses it, and a closed one is kept until an idle turn or CloseAll frees it. Each action's
 * handler does nothing once Closed is set. FormCreate loads the settings and fills the list, and
 * FormClose saves them.
 */
#include "app/windows/DeviceManager.h"

#include "app/windows/Activity.h"
#include "app/windows/ErrorReport.h"
#include "app/windows/MainList.h"
#include "app/windows/Properties.h"
#include "app/windows/SaveFile.h"
#include "app/rules/StoreTransfer.h"
#include "core/data/Database.h"
#include "core/base/Lang.h"

#include <set>
#include <stdexcept>

extern "C" GResource* skw_app_res_get_resource(void);

namespace {

const char* const LayoutResource = "/skeldwatch/app/DeviceManager.ui";
// The places of these English items match the combo's row numbers and the filter value passed to
// DevicesOfView: 0 all, 1 known, 2 unknown. They are translated where they are used, so
// TranslateForm can put new texts into the same rows.
const char* const FilterItems[] = {"All Devices", "Known devices", "Unknown devices"};

// A row's object: the device's key. The device itself is looked up in the store each time, so a row never
// reaches a device that has left it.
class TDeviceNode : public TNodeObject
{
public:
  explicit TDeviceNode(const THWAddr& mac) : MAC(mac) {}
  THWAddr MAC;
};

// Kept after the window closes; Closed, not a null pointer, tells a live window from a finished
// one.
std::unique_ptr<TfmDeviceManager> TheInstance;

}  // namespace

// CreateActions needs pmMain, so it runs after the widgets are fetched; Texts then gathers the
// translatable texts of both the window and its menu.
TfmDeviceManager::TfmDeviceManager(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder)
    : Gtk::Window(object), Builder(builder)
{
  builder->get_widget("cmbDevFilter", cmbDevFilter);
  builder->get_widget_derived("stDevices", stDevices);
  builder->get_widget("edFind", edFind);
  builder->get_widget("btActivity", btActivity);
  builder->get_widget("btEdit", btEdit);
  builder->get_widget("btDelete", btDelete);
  builder->get_widget("btExport", btExport);
  builder->get_widget("btImport", btImport);
  builder->get_widget("pmMain", pmMain);
  builder->get_widget("lbEmpty", lbEmpty);
  CreateActions();
  Texts.Collect(*this);
  Texts.Collect(*pmMain);
}

TfmDeviceManager::~TfmDeviceManager()
{
  // The menu is not inside the window: it belongs to the layout and goes with us.
  delete pmMain;
}

std::unique_ptr<TfmDeviceManager> TfmDeviceManager::Create(Gtk::Window* owner)
{
  skw_app_res_get_resource();
  auto builder = Gtk::Builder::create_from_resource(LayoutResource);
  TfmDeviceManager* window = nullptr;
  // The derived window comes from the layout; owned takes it, and FormCreate runs only after the
  // owner is set.
  builder->get_widget_derived("fmDeviceManager", window);
  std::unique_ptr<TfmDeviceManager> owned(window);
  if (owner)
    owned->set_transient_for(*owner);
  owned->FormCreate();
  return owned;
}

// A live window is raised and returned unchanged, and onClosed is dropped in that case. Otherwise
// any closed window still held is destroyed when a new one replaces it.
TfmDeviceManager* TfmDeviceManager::Open(Gtk::Window* owner, std::function<void()> onClosed)
{
  if (TheInstance && !TheInstance->Closed) {
    TheInstance->present();
    return TheInstance.get();
  }
  TheInstance = Create(owner);
  TheInstance->OnClosed = std::move(onClosed);
  TheInstance->show();
  return TheInstance.get();
}

TfmDeviceManager* TfmDeviceManager::Instance()
{
  return TheInstance && !TheInstance->Closed ? TheInstance.get() : nullptr;
}

// FormClose saves the settings and runs OnClosed before the window is destroyed.
void TfmDeviceManager::CloseAll()
{
  if (TheInstance && !TheInstance->Closed)
    TheInstance->FormClose();
  TheInstance.reset();
}

void TfmDeviceManager::CreateActions()
{
  ActionGroup = Gio::SimpleActionGroup::create();
  // Each action is stored by name in Actions for UpdateActions and ActionEnabled. The same group
  // goes into the menu under the "dm" prefix as well, because the menu is not inside the window.
  auto add = [this](const char* name, void (TfmDeviceManager::*effect)()) {
    auto action = Gio::SimpleAction::create(name);
    action->signal_activate().connect([this, effect](const Glib::VariantBase&) {
      if (Closed)
        return;
      (this->*effect)();
    });
    ActionGroup->add_action(action);
    Actions[name] = action;
  };
  add("acActivity", &TfmDeviceManager::acActivityExecute);
  add("acEdit", &TfmDeviceManager::acEditExecute);
  add("acForget", &TfmDeviceManager::acForgetExecute);
  add("acMarkAsKnown", &TfmDeviceManager::acMarkAsKnownExecute);
  add("acMarkAsUnknown", &TfmDeviceManager::acMarkAsUnknownExecute);
  add("acExport", &TfmDeviceManager::acExportExecute);
  add("acImport", &TfmDeviceManager::acImportExecute);
  insert_action_group("dm", ActionGroup);
  pmMain->insert_action_group("dm", ActionGroup);
}

void TfmDeviceManager::FormCreate()
{
  // Set before Setup so that the tree's copy and save entries join the layout's menu. 0x37 is
  // binary 00110111, which sets bits 0, 1, 2, 4 and 5: header sorting, copy and save entries,
  // several selected rows, and a visible header, with no check boxes and no root expanders.
  stDevices->PopupMenu = pmMain;
  stDevices->Setup(0x37);
  stDevices->OnGetText = [this](PVirtualNode node, int column) {
    const TDeviceItem* item = GetDeviceItem(node);
    // A row whose device has left the store shows empty cells.
    return item ? DeviceCellText(*item, column) : std::string();
  };
  stDevices->OnGetImage = [this](PVirtualNode node, int column) {
    const TDeviceItem* item = GetDeviceItem(node);
    if (column != dmcMACAddress || !item)
      return std::string();
    return MainListIconName(item->Known ? iiKnownDevice : iiUnknownDevice);
  };
  stDevices->OnCompareNodes = [this](PVirtualNode a, PVirtualNode b, int column) {
    const TDeviceItem* da = GetDeviceItem(a);
    const TDeviceItem* db = GetDeviceItem(b);
    // Rows without a device sort first: a missing and b present gives -1, and both missing gives
    // 0.
    if (!da || !db)
      return da ? 1 : db ? -1 : 0;
    return CompareDevices(*da, *db, column);
  };
  stDevices->OnNodeDblClick = [this](PVirtualNode, int) {
    // Editing needs exactly one selected row, as acEdit's enabling rule requires.
    if (ActionEnabled("acEdit"))
      acEditExecute();
  };
  // The sightings in words cost the most to make; the filter asks them last.
  stDevices->FilterColumnOrder = {dmcMACAddress, dmcComment, dmcVendor, dmcLastSeen, dmcFirstSeen};
  stDevices->get_selection()->signal_changed().connect(sigc::mem_fun(*this, &TfmDeviceManager::UpdateActions));

  try {
    // On a failed load the error is shown and Settings keeps whatever values it already holds.
    Settings.Load(*GetDatabase());
  } catch (const std::exception& e) {
    ReportError(e);
  }
  for (const char* text : FilterItems)
    cmbDevFilter->append(Tr(text));
  // The stored filter and sort are set before the combo's change handler is connected, so
  // restoring them fills the list only once, at the end, sorted by the restored column.
  cmbDevFilter->set_active(Settings.Filter);
  stDevices->SetSort(Settings.SortColumn, Settings.SortDesc);
  cmbDevFilter->signal_changed().connect(sigc::mem_fun(*this, &TfmDeviceManager::RefreshDeviceList));
  // The find text hides and shows existing rows without rebuilding the list.
  edFind->signal_changed().connect([this] { stDevices->FilterRows(edFind->get_text()); });
  TranslateForm();
  RefreshDeviceList();
}

void TfmDeviceManager::TranslateForm()
{
  Texts.Translate();
  stDevices->TranslateTexts();
  edFind->set_placeholder_text(Tr("Find"));
  lbEmpty->set_text(Tr("No devices have been detected yet.") + "\n" + Tr("Please scan your network first."));
  // The filter's items are replaced in place; the view stays as it is.
  int active = cmbDevFilter->get_active_row_number();
  auto model = Glib::RefPtr<Gtk::ListStore>::cast_dynamic(cmbDevFilter->get_model());
  if (model) {
    int i = 0;
    for (auto& row : model->children()) {
      // Only the three known items are renamed, and the active row is set again if replacing the
      // texts moved it.
      if (i < 3)
        row.set_value(0, Glib::ustring(Tr(FilterItems[i])));
      ++i;
    }
  }
  if (active >= 0 && cmbDevFilter->get_active_row_number() != active)
    cmbDevFilter->set_active(active);
}

void TfmDeviceManager::RefreshDeviceList()
{
  int filter = cmbDevFilter->get_active_row_number();
  // Clearing and refilling inside BeginUpdate and EndUpdate costs one sort. The selection is lost,
  // and the action states are refreshed afterwards.
  stDevices->BeginUpdate();
  stDevices->Clear();
  for (TDeviceItem* item : DevicesOfView(*DeviceDict(), filter))
    stDevices->AddChild(std::make_unique<TDeviceNode>(item->MAC));
  stDevices->EndUpdate();
  lbEmpty->set_visible(stDevices->RootNodeCount() == 0);
  UpdateActions();
}

// Returns null for a null row or a device no longer in the store; GetNodeObjectAs raises
// EInvalidNodeObject if the row's object is not a TDeviceNode.
TDeviceItem* TfmDeviceManager::GetDeviceItem(PVirtualNode node) const
{
  if (!node)
    return nullptr;
  return DeviceDict()->Find(stDevices->GetNodeObjectAs<TDeviceNode>(node)->MAC);
}

void TfmDeviceManager::UpdateActions()
{
  // The selection can signal before the list widget is known.
  if (!stDevices)
    return;
  size_t selected = stDevices->SelectedCount();
  // Activity and edit need exactly one selected row; forget and marking need at least one; export
  // needs at least one row; import is always possible.
  Actions["acActivity"]->set_enabled(selected == 1);
  Actions["acEdit"]->set_enabled(selected == 1);
  Actions["acForget"]->set_enabled(selected >= 1);
  Actions["acMarkAsKnown"]->set_enabled(selected >= 1);
  Actions["acMarkAsUnknown"]->set_enabled(selected >= 1);
  Actions["acExport"]->set_enabled(stDevices->RootNodeCount() > 0);
  Actions["acImport"]->set_enabled(true);
}

bool TfmDeviceManager::ActionEnabled(const std::string& name) const
{
  auto it = Actions.find(name);
  return it != Actions.end() && it->second->get_enabled();
}

void TfmDeviceManager::SetSelectedKnown(bool value)
{
  std::vector<PVirtualNode> nodes = stDevices->SelectedNodes();
  std::vector<TDeviceItem*> items;
  // Devices that have left the store are skipped. Rows are repainted even after a failure, so they
  // show what the store holds.
  for (PVirtualNode node : nodes)
    if (TDeviceItem* item = GetDeviceItem(node))
      items.push_back(item);
  try {
    MarkDevices(*GetDatabase(), items, value);
  } catch (const std::exception& e) {
    ReportError(e);
  }
  for (PVirtualNode node : nodes)
    stDevices->InvalidateNode(node);
}

void TfmDeviceManager::acActivityExecute()
{
  PVirtualNode node = stDevices->FirstSelected();
  TDeviceItem* item = GetDeviceItem(node);
  if (!item)
    return;
  // The MAC and vendor are handed over as the list shows them.
  TfmActivity* activity = TfmActivity::CreateForDevice(this, item->MAC, stDevices->OnGetText(node, dmcMACAddress),
                                                       stDevices->OnGetText(node, dmcVendor));
  activity->show();
}

void TfmDeviceManager::acEditExecute()
{
  PVirtualNode node = stDevices->FirstSelected();
  TDeviceItem* item = GetDeviceItem(node);
  // Only one properties dialog at a time: a second request while one is open does nothing.
  if (!item || FProperties)
    return;
  THWAddr mac = item->MAC;
  FProperties = TfmProperties::CreateForStoredDevice(this, mac, stDevices->OnGetText(node, dmcMACAddress),
                                                     stDevices->OnGetText(node, dmcVendor),
                                                     stDevices->OnGetText(node, dmcLastSeen));
  FProperties->cbKnownDevice->set_active(item->Known);
  FProperties->SetComment(item->Info);
  FProperties->OnActivity = [](Gtk::Window& owner, const THWAddr& m, const std::string& macText,
                               const std::string& vendorText) {
    TfmActivity::CreateForDevice(&owner, m, macText, vendorText)->show();
  };
  FProperties->set_modal(true);
  FProperties->signal_response().connect([this, mac](int response) {
    if (!FProperties)
      return;
    FProperties->hide();
    // Read before the dialog is released, while it still exists.
    bool known = FProperties->cbKnownDevice->get_active();
    std::string comment = FProperties->Comment();
    // Freed on a later turn: this handler runs inside the dialog's own signal.
    std::shared_ptr<TfmProperties> finished(FProperties.release());
    // The idle closure holds the only reference, so the dialog is destroyed when that closure is
    // dropped after it runs.
    Glib::signal_idle().connect_once([finished] {});
    if (response != Gtk::RESPONSE_OK || Closed)
      return;
    // Found again by its MAC: the device may have been forgotten meanwhile, and then stays forgotten.
    TDeviceItem* device = DeviceDict()->Find(mac);
    if (!device)
      return;
    try {
      SaveDeviceEdit(*GetDatabase(), *device, known, comment);
    } catch (const std::exception& e) {
      ReportError(e);
    }
    // Every row with this MAC is repainted to show the new known state and comment.
    for (PVirtualNode n : stDevices->AllNodes())
      if (stDevices->GetNodeObjectAs<TDeviceNode>(n)->MAC == mac)
        stDevices->InvalidateNode(n);
  });
  FProperties->show();
}

void TfmDeviceManager::acForgetExecute()
{
  size_t n = stDevices->SelectedCount();
  if (n == 0)
    return;
  FForgetQuestion =
      std::make_unique<Gtk::MessageDialog>(*this, FormatTr("Forget %d selected device(s)?", static_cast<int>(n)), false,
                                           Gtk::MESSAGE_QUESTION, Gtk::BUTTONS_NONE, true);
  AddStockButtons(*FForgetQuestion, Gtk::BUTTONS_OK_CANCEL);
  FForgetQuestion->set_title(get_title());
  FForgetQuestion->signal_response().connect([this](int response) {
    FForgetQuestion->hide();
    // Freed on a later turn: this handler runs inside the dialog's own signal.
    Glib::signal_idle().connect_once([this] { FForgetQuestion.reset(); });
    if (response == Gtk::RESPONSE_OK && !Closed)
      ForgetSelected();
  });
  FForgetQuestion->show();
}

void TfmDeviceManager::ForgetSelected()
{
  // The MACs are taken before the store changes. After a failure the rows stay and the list is
  // left as it was.
  std::vector<PVirtualNode> nodes = stDevices->SelectedNodes();
  std::vector<THWAddr> macs;
  for (PVirtualNode node : nodes)
    macs.push_back(stDevices->GetNodeObjectAs<TDeviceNode>(node)->MAC);
  try {
    ForgetDevices(*GetDatabase(), *DeviceDict(), macs);
  } catch (const std::exception& e) {
    ReportError(e);
    return;
  }
  // Rows and store stay paired: the forgotten devices leave the list. Very many leave faster by a rebuild.
  if (nodes.size() > 1000) {
    RefreshDeviceList();
    stDevices->FilterRows(edFind->get_text());
    return;
  }
  for (PVirtualNode node : nodes)
    stDevices->DeleteNode(node);
  lbEmpty->set_visible(stDevices->RootNodeCount() == 0);
  UpdateActions();
}

void TfmDeviceManager::FormClose()
{
  // Later calls do nothing, so closing by the window button and by CloseAll saves only once.
  if (Closed)
    return;
  Closed = true;
  // A combo with no active row, -1, is stored as 0. The sort is stored only when the list is
  // sorted, so an unsorted list keeps the sort saved earlier.
  Settings.Filter = std::max(0, cmbDevFilter->get_active_row_number());
  int column = stDevices->SortColumn();
  if (column >= 0) {
    Settings.SortColumn = column;
    Settings.SortDesc = stDevices->SortDescending();
  }
  try {
    Settings.Save(*GetDatabase());
  } catch (const std::exception& e) {
    TErrorReport::Show(e.what());
  }
  // Open dialogs are hidden, not freed, as their handlers may still be running.
  if (FForgetQuestion)
    FForgetQuestion->hide();
  if (FProperties)
    FProperties->hide();
  TfmActivity::CloseOwnedBy(*this);
  hide();
  if (OnClosed)
    OnClosed();
}

bool TfmDeviceManager::on_delete_event(GdkEventAny*)
{
  FormClose();
  // Returning true keeps GTK from destroying the window. It is freed on a later turn, and only if
  // TheInstance is still a closed window, so a window opened in between survives.
  if (TheInstance.get() == this)
    Glib::signal_idle().connect_once([] {
      if (TheInstance && TheInstance->Closed)
        TheInstance.reset();
    });
  return true;
}

bool TfmDeviceManager::on_key_press_event(GdkEventKey* event)
{
  // Ctrl+A opens the activity of the selected device, as the command's shortcut says.
  if ((event->state & GDK_CONTROL_MASK) && (event->keyval == GDK_KEY_a || event->keyval == GDK_KEY_A) &&
      !edFind->has_focus()) {
    if (ActionEnabled("acActivity"))
      acActivityExecute();
    return true;
  }
  if (event->keyval == GDK_KEY_Escape) {
    // close() raises the delete event, so Escape takes the same path through FormClose as the
    // window's close button.
    close();
    return true;
  }
  return Gtk::Window::on_key_press_event(event);
}

void TfmDeviceManager::ReportError(const std::exception& e) { TErrorReport::Show(e.what()); }

// The device-store export and import.
void TfmDeviceManager::acExportExecute()
{
  // Each export makes a new dialog, and FFileDialog holds it until the next one replaces it.
  FFileDialog = Gtk::FileChooserNative::create("", *this, Gtk::FILE_CHOOSER_ACTION_SAVE, Tr("Save"), Tr("Cancel"));
  FFileDialog->set_modal(true);
  auto xml = Gtk::FileFilter::create();
  xml->set_name("XML");
  xml->add_pattern("*.xml");
  auto csv = Gtk::FileFilter::create();
  csv->set_name("CSV");
  csv->add_pattern("*.csv");
  FFileDialog->add_filter(xml);
  FFileDialog->add_filter(csv);
  FFileDialog->set_filter(xml);
  // csv is captured so the response can compare it with the filter chosen in the dialog.
  FFileDialog->signal_response().connect([this, csv](int response) {
    if (response != Gtk::RESPONSE_ACCEPT || Closed)
      return;
    std::string fileName = ChosenSaveName(FFileDialog, {"xml", "csv"});
    // The chosen filter decides the form, not the name's extension.
    bool asCsv = FFileDialog->get_filter() == csv;
    SaveUnlessRefused(this, fileName, [this, fileName, asCsv] {
      try {
        if (asCsv)
          ExportToCsv(fileName);
        else
          ExportToXml(fileName);
      } catch (const std::exception&) {
        // Shown in English with the file's name only, as this message always is.
        ReportError(std::runtime_error("Cannot create file: " + fileName));
      }
    });
  });
  FFileDialog->show();
}

void TfmDeviceManager::acImportExecute()
{
  FFileDialog = Gtk::FileChooserNative::create("", *this, Gtk::FILE_CHOOSER_ACTION_OPEN, Tr("Open"), Tr("Cancel"));
  FFileDialog->set_modal(true);
  auto xml = Gtk::FileFilter::create();
  xml->set_name("XML");
  xml->add_pattern("*.xml");
  // File names are matched in both letter cases.
  xml->add_pattern("*.XML");
  FFileDialog->add_filter(xml);
  FFileDialog->signal_response().connect([this](int response) {
    if (response == Gtk::RESPONSE_ACCEPT && !Closed)
      ImportFromXml(FFileDialog->get_filename());
  });
  FFileDialog->show();
}

void TfmDeviceManager::ExportToXml(const std::string& fileName) { ExportStoreToXml(*DeviceDict(), fileName); }

void TfmDeviceManager::ExportToCsv(const std::string& fileName) { ExportStoreToCsv(*DeviceDict(), fileName); }

void TfmDeviceManager::ImportFromXml(const std::string& fileName)
{
  int imported = 0, skipped = 0;
  try {
    // An EStoreFile error is shown with its translated message; any other error is shown as it is.
    TImportPlan plan = ReadStoreXml(fileName);
    skipped = plan.Skipped;
    imported = ApplyImport(plan, *GetDatabase(), *DeviceDict());
  } catch (const EStoreFile& e) {
    ReportError(std::runtime_error(e.Translated()));
    return;
  } catch (const std::exception& e) {
    ReportError(e);
    return;
  }
  // The list is rebuilt after a successful import, and the counts are reported in a dialog that is
  // freed on a later turn.
  RefreshDeviceList();
  FImportMessage = std::make_unique<Gtk::MessageDialog>(
      *this, FormatTr("Devices imported: %d. Items skipped: %d.", imported, skipped), false, Gtk::MESSAGE_INFO,
      Gtk::BUTTONS_NONE, true);
  AddStockButtons(*FImportMessage, Gtk::BUTTONS_OK);
  FImportMessage->set_title(get_title());
  FImportMessage->signal_response().connect([this](int) {
    FImportMessage->hide();
    Glib::signal_idle().connect_once([this] { FImportMessage.reset(); });
  });
  FImportMessage->show();
}
