/*
 * Builds the approved-prefix dialog from an embedded layout, checks its two entries when OK is
 * pressed and reports the outcome once through OnClose; it also holds the shared helpers for key
 * routing and non-blocking message boxes. Create loads the layout and makes the window modal over
 * its owner. ShowModal translates the captions, shows the window and focuses the prefix entry. OK,
 * Cancel, Escape-free window closing and the delete event all end in Finish, which the Closed flag
 * lets run only once.
 */
#include "app/windows/PartialInput.h"

#include "app/windows/CommonTree.h"
#include "app/rules/SettingsRules.h"
#include "core/base/Lang.h"

extern "C" GResource* skw_app_res_get_resource(void);

namespace {

const char* const LayoutResource = "/skeldwatch/app/PartialInput.ui";

}  // namespace

bool EntryKeyFirst(Gtk::Window& window, GdkEventKey* event)
{
  // Only applies when a Gtk::Entry has the focus and Ctrl is held. The entry gets the key first
  // through gtk_window_propagate_key_event; when it does not handle it, false lets the caller fall
  // back to the window's default handling, shortcuts included.
  auto* focus = window.get_focus();
  return focus && dynamic_cast<Gtk::Entry*>(focus) && (event->state & GDK_CONTROL_MASK) &&
         gtk_window_propagate_key_event(window.gobj(), event);
}

void ShowMessageBox(Gtk::Window* parent, const std::string& text, Gtk::MessageType type,
                    std::unique_ptr<Gtk::MessageDialog>* keep)
{
  // use_markup is false, so the text is shown literally; the box starts with no buttons and gets
  // its single OK button from AddStockButtons.
  auto* box = new Gtk::MessageDialog(ValidUtf8(text), false, type, Gtk::BUTTONS_NONE, true);
  AddStockButtons(*box, Gtk::BUTTONS_OK);
  // The standard title of its kind.
  box->set_title(type == Gtk::MESSAGE_ERROR ? Tr("Error") : Tr("Information"));
  if (parent) {
    box->set_transient_for(*parent);
    box->set_modal(true);
  }
  // The caller's pointer takes ownership; reset deletes any earlier box held there, so at most one
  // kept box exists per owner.
  if (keep) {
    keep->reset(box);
    box->signal_response().connect([keep, box](int) {
      if (keep->get() != box)
        return;  // answered before: already on its way
      box->hide();
      // The owner lets go of it now, as the owner itself may go before the next turn; freed on a later
      // turn, as this handler runs inside the box's own signal.
      keep->release();
      Glib::signal_idle().connect_once([box] { delete box; });
    });
  } else {
    // Without an owner the box owns itself: it hides on the answer and is deleted on an idle turn,
    // outside its own signal.
    box->signal_response().connect([box](int) {
      box->hide();
      Glib::signal_idle().connect_once([box] { delete box; });
    });
  }
  box->show();
}

TfmPartialInput::TfmPartialInput(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder)
    : Gtk::Window(object)
{
  builder->get_widget("lePartial", lePartial);
  builder->get_widget("leComment", leComment);
  // OK is made the window's default button further down.
  builder->get_widget("btOK", btOK);
  builder->get_widget("btCancel", btCancel);
  // The entries hold data; only captions are recorded.
  Texts.Collect(*this, {lePartial, leComment});
  btOK->signal_clicked().connect(sigc::mem_fun(*this, &TfmPartialInput::btOKClick));
  btCancel->signal_clicked().connect([this] { Finish(false); });
  btOK->set_can_default(true);
  set_default(*btOK);
}

std::unique_ptr<TfmPartialInput> TfmPartialInput::Create(Gtk::Window& owner)
{
  // Called before the layout is read from the resource bundle.
  skw_app_res_get_resource();
  auto builder = Gtk::Builder::create_from_resource(LayoutResource);
  TfmPartialInput* dialog = nullptr;
  // get_widget_derived builds the window through the constructor above; the unique_ptr then owns
  // it.
  builder->get_widget_derived("fmPartialInput", dialog);
  std::unique_ptr<TfmPartialInput> owned(dialog);
  owned->set_transient_for(owner);
  owned->set_modal(true);
  return owned;
}

void TfmPartialInput::TranslateForm() { Texts.Translate(); }

void TfmPartialInput::ShowModal()
{
  // Captions are translated before showing, so the window appears in the current language.
  TranslateForm();
  show();
  lePartial->grab_focus();
}

void TfmPartialInput::btOKClick()
{
  std::array<uint8_t, 3> prefix{};
  // Only whether the check passes matters here; OnClose later gets the texts exactly as typed.
  if (!CheckPartialInput(lePartial->get_text(), leComment->get_text(), prefix)) {
    // The refusal is kept in Box, so MessageBox() can see it and Finish can drop it; a second
    // refusal replaces the first.
    ShowMessageBox(this, Tr("Three octets of a MAC address and a comment are required"), Gtk::MESSAGE_INFO, &Box);
    return;
  }
  Finish(true);
}

void TfmPartialInput::Finish(bool ok)
{
  // Makes repeated closes, for example OK followed by a delete event, do nothing.
  if (Closed)
    return;
  Closed = true;
  // A refusal still on screen closes with the dialog.
  Box.reset();
  TranslateForm();
  hide();
  // OnClose is moved out before the call, so it is empty afterwards and cannot run a second time.
  if (auto done = std::move(OnClose))
    done(ok, lePartial->get_text(), leComment->get_text());
}

bool TfmPartialInput::on_key_press_event(GdkEventKey* event)
{
  return EntryKeyFirst(*this, event) || Gtk::Window::on_key_press_event(event);
}

bool TfmPartialInput::on_delete_event(GdkEventAny*)
{
  Finish(false);
  // Returning true stops the default destroy; the window is only hidden, and its owner frees it.
  return true;
}
