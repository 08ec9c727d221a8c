#pragma once
// The approved-prefix dialog: the first three octets of a MAC address and a comment, checked on OK. The
// settings window turns them into a rule and stores it.
#include "app/windows/FormTexts.h"

#include <gtkmm.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TfmPartialInput : public Gtk::Window
{
public:
  TfmPartialInput(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

  // Loads the layout from the embedded bundle; the dialog is modal over owner.
  static std::unique_ptr<TfmPartialInput> Create(Gtk::Window& owner);

  Gtk::Entry* lePartial = nullptr;
  Gtk::Entry* leComment = nullptr;
  Gtk::Button* btOK = nullptr;
  Gtk::Button* btCancel = nullptr;

  // Runs once when the dialog closes: true with the texts as typed after OK passed its check, false on
  // Cancel or any other way of closing (no check runs then).
  std::function<void(bool Ok, const std::string& Prefix, const std::string& Comment)> OnClose;

  void TranslateForm();
  void ShowModal();
  void btOKClick();
  // The refusal on screen (tests read it); null when none.
  Gtk::MessageDialog* MessageBox() { return Box.get(); }

protected:
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_delete_event(GdkEventAny* event) override;

private:
  TFormTexts Texts;
  std::unique_ptr<Gtk::MessageDialog> Box;
  bool Closed = false;
  void Finish(bool ok);
};

// Lets the focused text entry see a key before the window's shortcuts, so that Ctrl+A selects its text.
bool EntryKeyFirst(Gtk::Window& window, GdkEventKey* event);
// A message box over parent with an OK button; it never blocks and frees itself when answered, unless
// keep is given, which then owns it (and drops it on the answer).
void ShowMessageBox(Gtk::Window* parent, const std::string& text, Gtk::MessageType type,
                    std::unique_ptr<Gtk::MessageDialog>* keep = nullptr);
