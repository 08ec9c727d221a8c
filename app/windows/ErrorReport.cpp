#include "app/windows/ErrorReport.h"

#include "core/base/Lang.h"
#include "app/windows/CommonTree.h"
#include "app/windows/FormTexts.h"
#include "app/windows/NotifyPopup.h"

#include <exception>
#include <memory>

namespace {

// A message repeated by every sweep would otherwise grow the box without bound.
constexpr size_t MaxTexts = 10;

std::unique_ptr<Gtk::MessageDialog> Box;
std::vector<std::string> Shown;
Gtk::Window* Parent = nullptr;
// The report's own window group while no modal window is open.
Glib::RefPtr<Gtk::WindowGroup> OwnGroup;
// The modal window the report is modal over: when it goes, the report moves to the next one.
sigc::connection OverHidden;

}  // namespace

void TErrorReport::Show(const std::string& text)
{
  std::string plain = ValidUtf8(text);
  for (const auto& t : Shown)
    if (t == plain)
      return;  // already on screen
  if (Shown.size() >= MaxTexts)
    Shown.erase(Shown.begin());
  Shown.push_back(plain);
  if (!Box) {
    Box = std::make_unique<Gtk::MessageDialog>(Shown.front(), false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_NONE, false);
    AddStockButtons(*Box, Gtk::BUTTONS_OK);
    Box->set_title(Tr("Error"));
    // A long word of data (a path, a name without blanks) breaks between characters instead of widening
    // the box past the screen.
    for (Gtk::Widget* child : Box->get_message_area()->get_children())
      if (auto* label = dynamic_cast<Gtk::Label*>(child))
        label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    // The alert pop-up stays above other windows; the report must not open hidden behind it.
    Box->set_keep_above(true);
    Box->signal_response().connect([](int) {
      // Freed on a later turn: this handler runs inside the dialog's own signal.
      Glib::signal_idle().connect_once([] { Close(); });
    });
  }
  Refresh();
  Place();
  Box->show();
}

void TErrorReport::Place()
{
  if (!Box)
    return;
  OverHidden.disconnect();
  if (!OwnGroup)
    OwnGroup = Gtk::WindowGroup::create();
  // Modality is dropped while the report changes groups: a grab stays behind in the group it leaves.
  Box->set_modal(false);
  if (Gtk::Window* over = InnermostModalWindow(Box.get())) {
    // In the modal window's group, whose grab would otherwise take the report's clicks; a transient window
    // joins its parent's group by itself when that has one of its own.
    if (Box->has_group() && Box->get_group() == OwnGroup)
      OwnGroup->remove_window(*Box);
    Box->set_transient_for(*over);
    Box->set_modal(true);
    OverHidden = over->signal_hide().connect([] { Glib::signal_idle().connect_once([] { Place(); }); });
    return;
  }
  // Over the alert pop-up, a window manager keeps a window transient for it above it; the pop-up's own
  // group has no modal window, so nothing blocks the report there either.
  Gtk::Window* popup = nullptr;
  for (TfmNotifyPopup* p : TfmNotifyPopup::All())
    if (p->get_visible() && !p->IsClosing())
      popup = p;
  if (popup) {
    Box->set_transient_for(*popup);
    OverHidden = popup->signal_hide().connect([] { Glib::signal_idle().connect_once([] { Place(); }); });
    return;
  }
  if (Parent)
    Box->set_transient_for(*Parent);
  else
    Box->unset_transient_for();
  OwnGroup->add_window(*Box);
}

void TErrorReport::Refresh()
{
  if (!Box)
    return;
  Box->set_message(Shown.front(), false);
  std::string rest;
  for (size_t i = 1; i < Shown.size(); ++i)
    rest += (rest.empty() ? "" : "\n") + Shown[i];
  Box->set_secondary_text(rest, false);
}

void TErrorReport::SetParent(Gtk::Window* parent)
{
  Parent = parent;
  Place();
}

void TErrorReport::InstallExceptionHandler()
{
  Glib::add_exception_handler([] {
    try {
      throw;
    } catch (const Glib::Error& e) {
      Show(e.what());
    } catch (const std::exception& e) {
      Show(e.what());
    }
  });
}

Gtk::MessageDialog* TErrorReport::Dialog() { return Box.get(); }

const std::vector<std::string>& TErrorReport::Texts() { return Shown; }

void TErrorReport::Close()
{
  OverHidden.disconnect();
  Box.reset();
  Shown.clear();
}

Gtk::Window* InnermostModalWindow(const Gtk::Window* except)
{
  std::vector<Gtk::Window*> open;
  for (Gtk::Window* w : Gtk::Window::list_toplevels())
    if (w != except && w->get_visible() && w->get_modal() && w->get_window_type() == Gtk::WINDOW_TOPLEVEL)
      open.push_back(w);
  // The innermost is the one that owns none of the others.
  for (Gtk::Window* w : open) {
    bool owner = false;
    for (Gtk::Window* other : open)
      owner = owner || other->get_transient_for() == w;
    if (!owner)
      return w;
  }
  return nullptr;
}
