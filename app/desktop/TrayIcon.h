#pragma once
// The notification-area icon, shown through the application-indicator library loaded at run time. The
// indicator reads its picture from a PNG file, so each picture is written to a private folder of ours.
// The tray counts as available only when the library and all its functions were found, a StatusNotifier
// host is on the session bus and our own item is listed by the watcher: the library can lose its
// registration (it races its own bus connection at start, and a watcher may refuse or drop an item), so
// the watcher's list is checked and an item missing from it is made again. Host and item are watched
// without ever blocking the GUI thread, and every change of availability is announced, so that the window
// never hides into nothing.
#include <gtkmm.h>

#include <functional>
#include <string>

class TTrayIcon
{
public:
  enum class THost
  {
    Unknown,  // asked, no answer yet
    Present,  // a watcher owns its name and a host is registered
    Absent
  };
  // Whether an icon is shown in the tray.
  enum class TShown
  {
    Unknown,  // the host or the watcher has not answered yet (bounded)
    Yes,      // a host is registered and the watcher lists our item
    No
  };

  // Module start-up: loads "libappindicator3.so.1", else "libayatana-appindicator3.so.1", and resolves
  // the indicator functions; then starts watching the session bus for a host. Safe to call again.
  static void LoadIndicatorLibrary();
  // Module closing: stops the watch and unloads the library.
  static void UnloadIndicatorLibrary();
  // The library and every function were found.
  static bool LibraryAvailable();
  static THost HostState();
  // The library is usable, a host shows indicators and, once an icon has been made, the watcher lists it.
  static bool IsAvailable();
  // Runs on the GUI thread whenever IsAvailable(), HostState() or an icon's Shown() changes.
  static sigc::signal<void()>& SignalAvailabilityChanged();

  TTrayIcon();
  ~TTrayIcon();
  TTrayIcon(const TTrayIcon&) = delete;
  TTrayIcon& operator=(const TTrayIcon&) = delete;

  // The menu the indicator shows; assigned before the icon is first shown.
  Gtk::Menu* PopupMenu = nullptr;
  // Called with the reason when a picture cannot be written; the icon keeps its previous picture.
  std::function<void(const std::string&)> OnError;

  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  // This icon is visible and its item is registered with a watcher that has a host.
  TShown Shown() const;
  // The picture's side: 22 pixels at 96 per inch, scaled, halves rounded to even.
  int Width() const;
  int Height() const { return Width(); }
  void SetPicture(const Glib::RefPtr<Gdk::Pixbuf>& Picture);

  // The picture folder (empty until the icon is first shown) and the current picture file.
  const std::string& IconDir() const { return FIconDir; }
  std::string IconFileName() const;
  const std::string& IconName() const { return FIconName; }
  // The library's indicator object, null while none is made (tests hold it as the library's calls do).
  void* IndicatorObject() const { return FIndicator; }

private:
  bool FVisible = false;
  void* FIndicator = nullptr;
  Glib::RefPtr<Gdk::Pixbuf> FPicture;
  std::string FIconDir;
  bool FOwnTempDir = false;  // a folder made for this run only, removed with the icon
  std::string FIconName;     // without folder and extension; empty while no file is written

  bool FMenuHeld = false;  // one reference of ours on the menu, which the window deletes before the indicator goes

  void IconChanged();
  bool EnsureFolder();
  // Makes the indicator, in place of one the watcher does not list.
  void MakeIndicator();
};

// The tray picture's side for a screen density.
int TrayIconSide(double Dpi);

// The private picture folder: RuntimeDir/skeldwatch-tray, made with mode 0700 and accepted only when it
// is a real folder (not a link) owned by us with no access for others; else a new folder from mkdtemp
// under TempDir (Temporary set). Empty with Error when neither can be had.
std::string TrayPictureFolder(const std::string& RuntimeDir, const std::string& TempDir, bool& Temporary,
                              std::string& Error);
