#include "app/windows/NotifyPopup.h"

#include <gio/gio.h>

#include <algorithm>
#include <set>

#include "app/windows/MainList.h"

extern "C" GResource* skw_app_res_get_resource(void);

namespace {

const char* const LayoutResource = "/skeldwatch/app/NotifyPopup.ui";

std::set<TfmNotifyPopup*>& Registry()
{
  static std::set<TfmNotifyPopup*> Popups;
  return Popups;
}

std::string Lower(std::string Text)
{
  std::transform(Text.begin(), Text.end(), Text.begin(),
                 [](unsigned char C) { return C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : char(C); });
  return Text;
}

// A row of the list; the texts stay in the window's entries.
class TPopupRow : public TNodeObject
{
public:
  explicit TPopupRow(std::size_t Row) : Row(Row) {}
  std::size_t Row;
};

}  // namespace

void TNotifyEntries::AddDevice(const std::string& IPText, const std::string& MACText)
{
  std::string Key = Lower(MACText);
  if (auto It = Index.find(Key); It != Index.end()) {
    Items[It->second].second = IPText;
    return;
  }
  Index.emplace(Key, Items.size());
  Items.emplace_back(MACText, IPText);
}

std::string TNotifyEntries::CellText(std::size_t Row, int Column) const
{
  if (Row >= Items.size())
    return "";
  if (Column == 0)
    return Items[Row].second;
  if (Column == 1)
    return Items[Row].first;
  return "";
}

// ---------------------------------------------------------------------------------------------
// TfmNotifyPopup

TfmNotifyPopup::TfmNotifyPopup(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder)
    : Gtk::Window(object), Builder(builder)
{
  builder->get_widget("lbTitle", lbTitle);
  builder->get_widget_derived("stMainView", stMainView);
  builder->get_widget("OKButton", OKButton);
  builder->get_widget("HelpButton", HelpButton);
  // A group of its own: a modal dialog of the main window never blocks the pop-up.
  Group = Gtk::WindowGroup::create();
  Group->add_window(*this);
  set_keep_above(true);
  set_title("Skeldwatch");
  stMainView->Setup(0x36);
  stMainView->OnGetText = [this](PVirtualNode Node, int Column) {
    return Entries.CellText(stMainView->GetNodeObjectAs<TPopupRow>(Node)->Row, Column);
  };
  // Every row is an unknown device.
  stMainView->OnGetImage = [](PVirtualNode, int) { return MainListIconName(iiUnknownDevice); };
  OKButton->signal_clicked().connect([this] { Close(); });
  HelpButton->signal_clicked().connect([this] { HelpButtonClick(); });
  // The title is the caller's data, already translated; the list translates its own headers.
  Texts.Collect(*this, {lbTitle, stMainView});
  Registry().insert(this);
}

TfmNotifyPopup::~TfmNotifyPopup()
{
  FreeIdle.disconnect();
  Registry().erase(this);
}

TfmNotifyPopup* TfmNotifyPopup::Create(const std::string& HelpUrl)
{
  skw_app_res_get_resource();
  auto Builder = Gtk::Builder::create_from_resource(LayoutResource);
  TfmNotifyPopup* Popup = nullptr;
  Builder->get_widget_derived("fmNotifyPopup", Popup);
  Popup->HelpUrl = HelpUrl;
  Popup->HelpButton->set_visible(!HelpUrl.empty());
  Popup->HelpButton->set_no_show_all(true);
  return Popup;
}

std::vector<TfmNotifyPopup*> TfmNotifyPopup::All() { return {Registry().begin(), Registry().end()}; }

void TfmNotifyPopup::FreeAll()
{
  for (TfmNotifyPopup* Popup : All()) {
    Popup->OnClose = nullptr;
    delete Popup;
  }
}

void TfmNotifyPopup::SetTitle(const std::string& Text)
{
  lbTitle->set_text(ValidUtf8(Text));
  Texts.NameControls();  // the title names the list
}

void TfmNotifyPopup::AddDevice(const std::string& IPText, const std::string& MACText)
{
  Entries.AddDevice(IPText, MACText);
}

void TfmNotifyPopup::FormShow()
{
  // The row count is taken when the window is shown.
  stMainView->Clear();
  for (std::size_t Row = 0; Row < Entries.Count(); ++Row)
    stMainView->AddChild(std::make_unique<TPopupRow>(Row));
  Texts.Translate();
  stMainView->TranslateTexts();
}

void TfmNotifyPopup::Popup(Gtk::Window* Owner)
{
  FormShow();
  set_focus_on_map(false);
  set_urgency_hint(true);
  bool OwnerShown = Owner && Owner->get_visible() && Owner->get_window() &&
                    !(Owner->get_window()->get_state() & Gdk::WINDOW_STATE_ICONIFIED);
  if (OwnerShown) {
    int X = 0, Y = 0, W = 0, H = 0, PW = 0, PH = 0;
    Owner->get_position(X, Y);
    Owner->get_size(W, H);
    get_default_size(PW, PH);
    set_position(Gtk::WIN_POS_NONE);
    move(X + (W - PW) / 2, Y + (H - PH) / 2);
  }
  show();
}

void TfmNotifyPopup::Close()
{
  if (Closing)
    return;
  Closing = true;
  Texts.Translate();
  hide();
  if (auto Handler = std::move(OnClose)) {
    OnClose = nullptr;
    Handler();
  }
  // Freed once the close has finished, never inside one of its own handlers.
  FreeIdle = Glib::signal_idle().connect([this] {
    delete this;
    return false;
  });
}

bool TfmNotifyPopup::on_delete_event(GdkEventAny*)
{
  Close();
  return true;
}

bool TfmNotifyPopup::on_key_press_event(GdkEventKey* event)
{
  // Escape closes it, as it closes every other window of the program.
  if (event->keyval == GDK_KEY_Escape) {
    Close();
    return true;
  }
  return Gtk::Window::on_key_press_event(event);
}

void TfmNotifyPopup::HelpButtonClick()
{
  if (HelpUrl.empty())
    return;
  // Handed to the desktop without waiting for it.
  g_app_info_launch_default_for_uri_async(HelpUrl.c_str(), nullptr, nullptr, nullptr, nullptr);
}
