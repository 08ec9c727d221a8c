#pragma once
// The activity window: when one device was seen. A month calendar tints the days with sightings, and the
// list beside it gives the hours of the chosen day with the address the device had. It reads the hourly
// activity rows and writes nothing; several may be open at once, and none blocks another window.
#include "app/rules/ActivityCalendar.h"
#include "app/windows/CommonTree.h"
#include "app/windows/FormTexts.h"

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The month calendar: a grid of six weeks, Monday first, drawn by the program so that single days can be
// tinted. The active days of the shown month are handed in by the owner, once per month shown.
class TActivityCalendarView : public Gtk::DrawingArea
{
public:
  TActivityCalendarView();
  TActivityCalendarView(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

  // The chosen day; the shown month follows it.
  TDateTime Date() const { return FDate; }
  void SetDate(TDateTime date);
  int Year() const { return FYear; }
  int Month() const { return FMonth; }
  void SetActiveDays(const std::set<int>& days);
  const std::set<int>& ActiveDays() const { return FActiveDays; }
  // Moves the chosen day by whole months, keeping the day where the month has it.
  void MoveMonths(int months);

  // A new chosen day; and a new month shown (before it is painted), so the owner can read its active days.
  std::function<void()> OnDateChange;
  std::function<void()> OnMonthChange;

  // The cell of a point of the widget (-1 outside); day names take the first row.
  int CellAt(double x, double y, int width, int height) const;
  // Paints the calendar into cr at width by height, with the theme's colours when style is given.
  void Paint(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height,
             const Glib::RefPtr<Gtk::StyleContext>& style) const;

protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_scroll_event(GdkEventScroll* event) override;

private:
  TDateTime FDate = 0;
  int FYear = 0, FMonth = 0;
  std::set<int> FActiveDays;
  void Init();
  void Choose(TDateTime date);
};

class TfmActivity : public Gtk::Window
{
public:
  TfmActivity(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);
  ~TfmActivity() override;

  // Creates the window for a device, owned by the program and placed over owner; the caller shows it
  // (not modally). A closed window frees itself.
  static TfmActivity* CreateForDevice(Gtk::Window* owner, const THWAddr& mac, const std::string& macText,
                                      const std::string& vendorText);
  // The windows open now, oldest first.
  static std::vector<TfmActivity*> OpenWindows();
  // Closes and frees every activity window (program exit, before the database goes).
  static void CloseAll();
  // Closes the activity windows opened over owner, which go with it.
  static void CloseOwnedBy(const Gtk::Window& owner);

  THWAddr DeviceMAC;
  std::vector<TActivityEntry> Entries;

  // Components of the layout.
  Gtk::Frame* gbProperties = nullptr;
  Gtk::Label* lbMacAddressValue = nullptr;
  Gtk::Label* lbVendorValue = nullptr;
  Gtk::Label* lbMonth = nullptr;
  TActivityCalendarView* clCal = nullptr;
  TLazVirtualStringTree* stReport = nullptr;

  void FormCreate();
  void FormShow();
  void SelectLastDay();
  void LoadReport();
  void UpdateNodeCount();
  // Reads the shown month's active days.
  void LoadMonth();
  void TranslateForm();
  std::string stReportGetText(PVirtualNode node, int column) const;

protected:
  void on_show() override;
  bool on_delete_event(GdkEventAny* event) override;
  bool on_key_press_event(GdkEventKey* event) override;

private:
  Glib::RefPtr<Gtk::Builder> Builder;
  Glib::RefPtr<Gtk::WindowGroup> Group;
  TFormTexts Texts;
  bool Shown = false;
  int LoadedYear = 0, LoadedMonth = 0;
  void ShowMonthTitle();
};
