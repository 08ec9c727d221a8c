/*
 * Shows one device's recorded activity: a month calendar painted with Cairo, whose active days are
 * tinted, and a list of the hours and addresses seen on the chosen day. CreateForDevice builds
 * each window from the layout resource and keeps it in a file-wide owning list until it is closed.
 * Moving the calendar calls OnMonthChange, which retitles the window and loads that month's active
 * days once, and OnDateChange, which reloads the day's entries. The list rows hold only indexes
 * into those entries. Data is read from the database on first show and on these changes; query
 * failures are reported, not thrown.
 */
#include "app/windows/Activity.h"

#include "app/windows/ErrorReport.h"
#include "core/data/Database.h"
#include "core/base/Lang.h"

#include <algorithm>
#include <cmath>

extern "C" GResource* skw_app_res_get_resource(void);

namespace {

const char* const LayoutResource = "/skeldwatch/app/Activity.ui";

// A row of the hour list: its entry's place in TfmActivity::Entries.
class TActivityRow : public TNodeObject
{
public:
  // The index is valid only while Entries is unchanged, so the rows are rebuilt whenever Entries
  // is replaced.
  explicit TActivityRow(size_t index) : Index(index) {}
  size_t Index;
};

// Owns every activity window; an entry is erased on idle after its window is closed, or all at
// once by CloseAll.
std::vector<std::unique_ptr<TfmActivity>> OpenList;

struct TRgb
{
  // Alpha defaults to opaque, so a three-value initialiser gives a solid colour.
  double R, G, B, A = 1;
};

// Returns the theme's named colour, or fallback when there is no style context or the theme does
// not define the name.
TRgb ThemeColor(const Glib::RefPtr<Gtk::StyleContext>& style, const char* name, TRgb fallback)
{
  Gdk::RGBA c;
  if (style && style->lookup_color(name, c))
    return {c.get_red(), c.get_green(), c.get_blue(), c.get_alpha()};
  return fallback;
}

void SetColor(const Cairo::RefPtr<Cairo::Context>& cr, const TRgb& c) { cr->set_source_rgba(c.R, c.G, c.B, c.A); }

// Only the date parts are formatted; the time is fixed at midday.
std::string FormatLocal(int year, int month, int day, const char* format)
{
  auto dt = Glib::DateTime::create_local(year, month, day, 12, 0, 0);
  return dt.format(format);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TActivityCalendarView

TActivityCalendarView::TActivityCalendarView() { Init(); }

TActivityCalendarView::TActivityCalendarView(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>&)
    : Gtk::DrawingArea(object)
{
  Init();
}

void TActivityCalendarView::Init()
{
  set_can_focus(true);
  // Without these masks the drawing area receives no clicks, keys or scrolls.
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::KEY_PRESS_MASK | Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK);
  FDate = Today();
  int d;
  DecodeDate(FDate, FYear, FMonth, d);
}

// Drops the time part and redraws. OnMonthChange fires only when the year or month differs, and
// OnDateChange never fires here, so a programmatic move does not reload the day's list.
void TActivityCalendarView::SetDate(TDateTime date)
{
  date = DateOf(date);
  int y, m, d;
  DecodeDate(date, y, m, d);
  bool newMonth = y != FYear || m != FMonth;
  FDate = date;
  FYear = y;
  FMonth = m;
  if (newMonth && OnMonthChange)
    OnMonthChange();
  queue_draw();
}

// Choosing the current day does nothing. Otherwise SetDate runs first, so on a month change the
// month's data loads before OnDateChange reloads the day.
void TActivityCalendarView::Choose(TDateTime date)
{
  date = DateOf(date);
  if (date == FDate)
    return;
  SetDate(date);
  if (OnDateChange)
    OnDateChange();
}

void TActivityCalendarView::MoveMonths(int months) { Choose(IncMonth(FDate, months)); }

void TActivityCalendarView::SetActiveDays(const std::set<int>& days)
{
  FActiveDays = days;
  queue_draw();
}

// The area is a 7×7 grid whose row 0 holds the day names and returns -1. For example, at 700×700,
// x=150 and y=250 give column 2 and row 2, so cell 9. The min(6) clamps keep an edge pixel inside
// the grid.
int TActivityCalendarView::CellAt(double x, double y, int width, int height) const
{
  if (width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= height)
    return -1;
  int column = std::min(6, static_cast<int>(x * 7 / width));
  int row = std::min(6, static_cast<int>(y * 7 / height));
  return row == 0 ? -1 : (row - 1) * 7 + column;
}

void TActivityCalendarView::Paint(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height,
                                  const Glib::RefPtr<Gtk::StyleContext>& style) const
{
  const TRgb back = ThemeColor(style, "theme_base_color", {1, 1, 1});
  const TRgb text = ThemeColor(style, "theme_text_color", {0, 0, 0});
  const TRgb selBack = ThemeColor(style, "theme_selected_bg_color", {0.29, 0.56, 0.85});
  const TRgb selText = ThemeColor(style, "theme_selected_fg_color", {1, 1, 1});
  // ActiveDayColor is read as 0xRRGGBB: 0xFFCC00 gives red 1, green 0.8 and blue 0.
  const TRgb tint{((ActiveDayColor >> 16) & 0xFF) / 255.0, ((ActiveDayColor >> 8) & 0xFF) / 255.0,
                  (ActiveDayColor & 0xFF) / 255.0};
  const TRgb weekend{0.75, 0.1, 0.1};
  const TRgb grey{0.5, 0.5, 0.5};

  SetColor(cr, back);
  cr->rectangle(0, 0, width, height);
  cr->fill();

  // Seven columns, and seven rows: the header plus six weeks.
  double cw = width / 7.0, ch = height / 7.0;
  auto layout = Pango::Layout::create(cr);
  // Centres s in the cell whose top-left corner is (x, y), floored to whole pixels.
  auto centre = [&](const std::string& s, double x, double y) {
    layout->set_text(s);
    int tw = 0, th = 0;
    layout->get_pixel_size(tw, th);
    cr->move_to(std::floor(x + (cw - tw) / 2), std::floor(y + (ch - th) / 2));
    layout->show_in_cairo_context(cr);
  };

  // Day names, Monday first (1 January 2024 was a Monday).
  for (int i = 0; i < 7; ++i) {
    SetColor(cr, i >= 5 ? weekend : text);
    centre(FormatLocal(2024, 1, 1 + i, "%a"), i * cw, 0);
  }
  SetColor(cr, grey);
  cr->set_line_width(1);
  // The half-pixel offset puts the 1-pixel line on one pixel row instead of blurring it over two.
  cr->move_to(0, std::floor(ch) - 0.5);
  cr->line_to(width, std::floor(ch) - 0.5);
  cr->stroke();

  // Cells come week by week, Monday first; i / 7 + 1 skips the header row.
  auto cells = MonthGrid(FYear, FMonth, FDate, Today(), FActiveDays);
  for (size_t i = 0; i < cells.size(); ++i) {
    const TCalendarCell& c = cells[i];
    double x = (i % 7) * cw, y = (i / 7 + 1) * ch;
    TRgb fg = c.Weekend ? weekend : text;
    if (c.Selected) {
      SetColor(cr, selBack);
      cr->rectangle(std::floor(x) + 1, std::floor(y) + 1, std::ceil(cw) - 2, std::ceil(ch) - 2);
      cr->fill();
      fg = selText;
    } else if (c.Tinted) {
      SetColor(cr, tint);
      cr->rectangle(std::floor(x) + 1, std::floor(y) + 1, std::ceil(cw) - 2, std::ceil(ch) - 2);
      cr->fill();
      // The tint is a fixed colour rather than a theme one, so text on it is black, or red on
      // weekends, whatever the theme's text colour.
      fg = c.Weekend ? weekend : TRgb{0, 0, 0};
    }
    // Today gets an outline unless it is selected; the 1.5 inset centres the 1-pixel stroke on a
    // pixel.
    if (c.Today && !c.Selected) {
      SetColor(cr, grey);
      cr->rectangle(std::floor(x) + 1.5, std::floor(y) + 1.5, std::ceil(cw) - 3, std::ceil(ch) - 3);
      cr->stroke();
    }
    // Days of the neighbouring months are drawn at 40 % opacity.
    if (c.OtherMonth)
      fg.A = 0.4;
    SetColor(cr, fg);
    centre(std::to_string(c.Day), x, y);
  }
}

bool TActivityCalendarView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
  Paint(cr, get_allocated_width(), get_allocated_height(), get_style_context());
  return true;
}

bool TActivityCalendarView::on_button_press_event(GdkEventButton* event)
{
  grab_focus();
  // Only a single press of the left button chooses a day; other presses are still consumed.
  if (event->type != GDK_BUTTON_PRESS || event->button != 1)
    return true;
  int cell = CellAt(event->x, event->y, get_allocated_width(), get_allocated_height());
  if (cell >= 0) {
    // The grid is rebuilt with the same inputs as Paint, so the cell index maps to the day drawn
    // there. A neighbouring month's day moves the calendar to that month.
    auto cells = MonthGrid(FYear, FMonth, FDate, Today(), FActiveDays);
    const TCalendarCell& c = cells[cell];
    Choose(EncodeDate(c.Year, c.Month, c.Day));
  }
  return true;
}

bool TActivityCalendarView::on_key_press_event(GdkEventKey* event)
{
  // The arrows move by a day or a week and Page Up/Down by a month; other keys go to the base
  // handler.
  switch (event->keyval) {
    case GDK_KEY_Left:
      Choose(FDate - 1);
      return true;
    case GDK_KEY_Right:
      Choose(FDate + 1);
      return true;
    case GDK_KEY_Up:
      Choose(FDate - 7);
      return true;
    case GDK_KEY_Down:
      Choose(FDate + 7);
      return true;
    case GDK_KEY_Page_Up:
      MoveMonths(-1);
      return true;
    case GDK_KEY_Page_Down:
      MoveMonths(1);
      return true;
    default:
      return Gtk::DrawingArea::on_key_press_event(event);
  }
}

bool TActivityCalendarView::on_scroll_event(GdkEventScroll* event)
{
  // Only discrete up and down scrolls change the month; other directions, smooth scrolls included,
  // are consumed without effect.
  if (event->direction == GDK_SCROLL_UP)
    MoveMonths(-1);
  else if (event->direction == GDK_SCROLL_DOWN)
    MoveMonths(1);
  return true;
}

// ---------------------------------------------------------------------------------------------
// TfmActivity

TfmActivity::TfmActivity(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder)
    : Gtk::Window(object), Builder(builder)
{
  builder->get_widget("gbProperties", gbProperties);
  builder->get_widget("lbMacAddressValue", lbMacAddressValue);
  builder->get_widget("lbVendorValue", lbVendorValue);
  builder->get_widget("lbMonth", lbMonth);
  builder->get_widget_derived("clCal", clCal);
  builder->get_widget_derived("stReport", stReport);
  Texts.Collect(*this);
  // Its own group: a modal window elsewhere in the program never blocks this one.
  Group = Gtk::WindowGroup::create();
  Group->add_window(*this);
}

TfmActivity::~TfmActivity() = default;

TfmActivity* TfmActivity::CreateForDevice(Gtk::Window* owner, const THWAddr& mac, const std::string& macText,
                                          const std::string& vendorText)
{
  // Called only for its effect before the layout is loaded from the resource path; the result is
  // unused.
  skw_app_res_get_resource();
  auto builder = Gtk::Builder::create_from_resource(LayoutResource);
  TfmActivity* window = nullptr;
  builder->get_widget_derived("fmActivity", window);
  // The builder-made window is owned from here by OpenList.
  OpenList.emplace_back(window);
  if (owner) {
    window->set_transient_for(*owner);
    window->set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  }
  // DeviceMAC is set before FormCreate and before showing, since every database load reads it.
  window->DeviceMAC = mac;
  // Labels take only valid UTF-8.
  window->lbMacAddressValue->set_text(ValidUtf8(macText));
  window->lbVendorValue->set_text(ValidUtf8(vendorText));
  window->FormCreate();
  return window;
}

// Lists windows not yet shown, and shown ones still visible; a closed window waiting to be freed
// on idle is left out.
std::vector<TfmActivity*> TfmActivity::OpenWindows()
{
  std::vector<TfmActivity*> out;
  for (auto& w : OpenList)
    if (w->get_visible() || !w->Shown)
      out.push_back(w.get());
  return out;
}

void TfmActivity::CloseAll()
{
  // Every window is hidden and then freed at once, not deferred.
  for (auto& w : OpenList)
    w->hide();
  OpenList.clear();
}

void TfmActivity::CloseOwnedBy(const Gtk::Window& owner)
{
  // Iterates a snapshot, since close leads to a deferred erase from OpenList.
  for (TfmActivity* w : OpenWindows())
    if (w->get_transient_for() == &owner)
      w->close();
}

void TfmActivity::FormCreate()
{
  stReport->Setup(0x26);
  stReport->OnGetText = [this](PVirtualNode node, int column) { return stReportGetText(node, column); };
  clCal->OnMonthChange = [this] {
    ShowMonthTitle();
    LoadMonth();
  };
  clCal->OnDateChange = [this] { LoadReport(); };
  // A button missing from the layout is skipped; the year buttons move twelve months.
  auto connect = [this](const char* id, int months) {
    Gtk::Button* button = nullptr;
    Builder->get_widget(id, button);
    if (button)
      button->signal_clicked().connect([this, months] { clCal->MoveMonths(months); });
  };
  connect("btPrevYear", -12);
  connect("btPrevMonth", -1);
  connect("btNextMonth", 1);
  connect("btNextYear", 12);
  ShowMonthTitle();
  // The window opens on the calendar: the first control in order, the MAC value, would select its whole
  // text when it took the focus.
  set_focus(*clCal);
}

// Texts are translated on every show; the data loads only on the first one, after the base class
// has shown the window.
void TfmActivity::on_show()
{
  TranslateForm();
  Gtk::Window::on_show();
  if (!Shown) {
    Shown = true;
    FormShow();
  }
}

void TfmActivity::FormShow()
{
  // If SelectLastDay changes the month, OnMonthChange already loads it, and the LoadMonth below
  // returns early through its cache.
  SelectLastDay();
  LoadMonth();
  LoadReport();
}

void TfmActivity::TranslateForm()
{
  Texts.Translate();
  stReport->TranslateTexts();
}

void TfmActivity::ShowMonthTitle()
{
  lbMonth->set_text(FormatLocal(clCal->Year(), clCal->Month(), 1, "%B %Y"));
  Texts.NameControls();  // the title names the calendar
}

// Uses SetDate, so OnDateChange does not fire; FormShow loads the report afterwards.
void TfmActivity::SelectLastDay()
{
  TDateTime day = 0;
  try {
    if (!ActivityLastDay(*GetDatabase(), DeviceMAC, day))
      return;  // no activity at all: the calendar stays on today
  } catch (const std::exception& e) {
    TErrorReport::Show(e.what());
    return;
  }
  clCal->SetDate(day);
}

void TfmActivity::LoadMonth()
{
  // Once per month shown: the painting reads the set, never the database.
  if (LoadedYear == clCal->Year() && LoadedMonth == clCal->Month())
    return;
  // The month is recorded before the query, so a month whose query fails is not queried again
  // until another month has been shown.
  LoadedYear = clCal->Year();
  LoadedMonth = clCal->Month();
  std::set<int> days;
  try {
    days = ActiveDaysOfMonth(*GetDatabase(), DeviceMAC, clCal->Year(), clCal->Month());
  } catch (const std::exception& e) {
    // Reported, never thrown through the toolkit: the month is shown without tints.
    TErrorReport::Show(e.what());
  }
  clCal->SetActiveDays(days);
}

void TfmActivity::LoadReport()
{
  // Cleared first, so a failed query leaves an empty list instead of the previous day's entries.
  Entries.clear();
  try {
    Entries = ActivityOfDay(*GetDatabase(), DeviceMAC, clCal->Date());
  } catch (const std::exception& e) {
    TErrorReport::Show(e.what());
  }
  UpdateNodeCount();
}

void TfmActivity::UpdateNodeCount()
{
  stReport->Clear();
  for (size_t i = 0; i < Entries.size(); ++i)
    stReport->AddChild(std::make_unique<TActivityRow>(i));
}

std::string TfmActivity::stReportGetText(PVirtualNode node, int column) const
{
  // A node that is not an activity row, or whose index is past Entries, shows empty text.
  auto* row = dynamic_cast<TActivityRow*>(stReport->GetNodeObject(node));
  if (!row || row->Index >= Entries.size())
    return "";
  switch (column) {
    case 0:
      return ActivityHourText(Entries[row->Index].Hour);
    case 1:
      return Entries[row->Index].IPAddr;
    default:
      return "";
  }
}

// Returning true stops the default destroy; the window is freed when its owning entry is erased on
// idle. If CloseAll already emptied the list, the lookup finds nothing and the erase is skipped.
bool TfmActivity::on_delete_event(GdkEventAny*)
{
  hide();
  // Freed on a later turn: this handler runs inside the window's own signal.
  TfmActivity* self = this;
  Glib::signal_idle().connect_once([self] {
    auto it = std::find_if(OpenList.begin(), OpenList.end(), [self](auto& w) { return w.get() == self; });
    if (it != OpenList.end())
      OpenList.erase(it);
  });
  return true;
}

bool TfmActivity::on_key_press_event(GdkEventKey* event)
{
  // Escape closes it, as it closes every other window of the program.
  if (event->keyval == GDK_KEY_Escape) {
    close();
    return true;
  }
  return Gtk::Window::on_key_press_event(event);
}
