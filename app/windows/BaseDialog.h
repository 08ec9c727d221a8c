#pragma once
// The base of the program's dialogs (settings, prefix input, properties, About, device manager): a dialog
// border, a border width of 10, centred on its owner, and its texts translated from their English source
// before every show and hide. Windows that are not dialogs (the activity window, the alert pop-up) get the
// same translation through TranslateOnShow.
#include "app/windows/FormTexts.h"

#include <gtkmm.h>

#include <memory>
#include <string>

// Records the English texts below window now and translates them before each show and hide of window.
// The returned texts belong to the caller and must live as long as the window.
void TranslateOnShow(Gtk::Window& window, TFormTexts& texts, const std::set<const Gtk::Widget*>& skip = {});

class TfmBaseDialog : public Gtk::Dialog
{
public:
  TfmBaseDialog(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

  // Loads a layout from the embedded bundle ("/skeldwatch/app/" + file) and returns its window id as T.
  // T is derived from TfmBaseDialog and has the (object, builder) constructor.
  template <class T>
  static std::unique_ptr<T> Load(const std::string& file, const std::string& id, Gtk::Window* owner)
  {
    auto builder = Gtk::Builder::create_from_resource("/skeldwatch/app/" + file);
    T* window = nullptr;
    builder->get_widget_derived(id, window);
    std::unique_ptr<T> owned(window);
    owned->SetOwner(owner);
    return owned;
  }

  // The English sources of the dialog's texts; data widgets are left out by the derived class.
  TFormTexts Texts;

  void SetOwner(Gtk::Window* owner);
  // Records the texts of the layout, leaving out the data widgets in skip; translated on every show.
  void CollectTexts(const std::set<const Gtk::Widget*>& skip = {});

protected:
  Glib::RefPtr<Gtk::Builder> Builder;
  void on_show() override;
  void on_hide() override;
};
