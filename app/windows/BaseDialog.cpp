#include "app/windows/BaseDialog.h"

void TranslateOnShow(Gtk::Window& window, TFormTexts& texts, const std::set<const Gtk::Widget*>& skip)
{
  texts.Collect(window, skip);
  // Before the default handlers, so the window reaches the screen already translated.
  window.signal_show().connect([&texts] { texts.Translate(); }, false);
  window.signal_hide().connect([&texts] { texts.Translate(); }, false);
}

TfmBaseDialog::TfmBaseDialog(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder)
    : Gtk::Dialog(object), Builder(builder)
{
  set_border_width(10);
  set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
}

void TfmBaseDialog::SetOwner(Gtk::Window* owner)
{
  // The owner frees the dialog itself: GTK's destroy-with-parent would pull it from under its C++ object.
  if (owner)
    set_transient_for(*owner);
}

void TfmBaseDialog::CollectTexts(const std::set<const Gtk::Widget*>& skip) { Texts.Collect(*this, skip); }

void TfmBaseDialog::on_show()
{
  Texts.Translate();
  Gtk::Dialog::on_show();
}

void TfmBaseDialog::on_hide()
{
  Texts.Translate();
  Gtk::Dialog::on_hide();
}
