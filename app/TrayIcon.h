#pragma once
// The notification-area icon.
// TODO(tray icon): load the indicator library at start-up, show the picture and the tray menu. Until then
// no indicator is available, so the window never hides to the tray and always starts shown.
#include <gtkmm.h>

class TTrayIcon
{
public:
  static bool IsAvailable() { return false; }

  Gtk::Menu* PopupMenu = nullptr;
  bool Visible = false;
  int Width() const { return 22; }
  int Height() const { return 22; }
  void SetPicture(const Glib::RefPtr<Gdk::Pixbuf>& picture) { Picture = picture; }

private:
  Glib::RefPtr<Gdk::Pixbuf> Picture;
};
