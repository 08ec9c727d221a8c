#include "app/windows/ErrorReport.h"

#include "core/base/Lang.h"
#include "app/windows/CommonTree.h"
#include "app/windows/FormTexts.h"

#include <exception>
#include <memory>

namespace {

// A message repeated by every sweep would otherwise grow the box without bound.
constexpr size_t MaxTexts = 10;

std::unique_ptr<Gtk::MessageDialog> Box;
std::vector<std::string> Shown;
Gtk::Window* Parent = nullptr;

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
    if (Parent)
      Box->set_transient_for(*Parent);
    Box->signal_response().connect([](int) {
      // Freed on a later turn: this handler runs inside the dialog's own signal.
      Glib::signal_idle().connect_once([] { Close(); });
    });
  }
  Refresh();
  Box->show();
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
  if (Box) {
    if (parent)
      Box->set_transient_for(*parent);
    else
      Box->unset_transient_for();
  }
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
  Box.reset();
  Shown.clear();
}
