#pragma once
// The alert pop-up: a small window listing the unknown devices of a sweep (address and MAC), with copy
// and save in its list's menu and the program's manual behind its Help button. It is not modal, keeps a
// window group of its own (a modal dialog elsewhere never blocks it), does not take the focus from the
// user (it asks for attention instead) and frees itself once it has closed.
#include <gtkmm.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/windows/CommonTree.h"
#include "app/windows/FormTexts.h"

// The listed devices: one entry per MAC text (compared without regard to letter case), in the order the
// MACs were first added; adding a MAC again replaces its address in place.
class TNotifyEntries
{
public:
  void AddDevice(const std::string& IPText, const std::string& MACText);
  std::size_t Count() const { return Items.size(); }
  // Column 0 the address, column 1 the MAC; any other column (or row) gives "".
  std::string CellText(std::size_t Row, int Column) const;

private:
  std::vector<std::pair<std::string, std::string>> Items;  // MAC, address
  std::unordered_map<std::string, std::size_t> Index;      // lower-case MAC -> row
};

class TfmNotifyPopup : public Gtk::Window
{
public:
  TfmNotifyPopup(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);
  ~TfmNotifyPopup() override;

  // A new pop-up from the embedded layout. It owns itself: closing it frees it on a later turn of the
  // main loop. HelpUrl empty hides the Help button.
  static TfmNotifyPopup* Create(const std::string& HelpUrl);
  // Every pop-up not yet freed.
  static std::vector<TfmNotifyPopup*> All();
  // Frees every pop-up at once, without running close handlers (the owner goes).
  static void FreeAll();

  // Runs once when the pop-up closes (OK, the close button or the window manager); clearing it detaches
  // the pop-up from its owner.
  std::function<void()> OnClose;

  void SetTitle(const std::string& Text);  // shown as it is: plain text, no further formatting
  void AddDevice(const std::string& IPText, const std::string& MACText);
  // Fixes the row count, translates and shows the window without taking the focus. With Owner visible
  // and not minimised the pop-up is centred on it, else on the screen.
  void Popup(Gtk::Window* Owner);
  // Hides the window, runs OnClose and frees the window from an idle callback.
  void Close();
  bool IsClosing() const { return Closing; }

  TNotifyEntries Entries;
  Gtk::Label* lbTitle = nullptr;
  TLazVirtualStringTree* stMainView = nullptr;
  Gtk::Button* OKButton = nullptr;
  Gtk::Button* HelpButton = nullptr;

protected:
  bool on_delete_event(GdkEventAny* event) override;
  bool on_key_press_event(GdkEventKey* event) override;

private:
  Glib::RefPtr<Gtk::Builder> Builder;
  Glib::RefPtr<Gtk::WindowGroup> Group;
  TFormTexts Texts;
  std::string HelpUrl;
  bool Closing = false;
  sigc::connection FreeIdle;

  void FormShow();
  void HelpButtonClick();
};
