/*
 * Reads a device's hourly activity rows by hardware address and day, and lays out a Monday-first
 * six-week month grid flagged from them. Each query is prepared, bound and stepped with Next
 * inside a query scope, which is closed before the result returns. ActiveDaysOfMonth gives the day
 * numbers MonthGrid takes as activeDays, so both must be given the same year and month.
 */
#include "app/rules/ActivityCalendar.h"

#include "core/data/Database.h"

#include <cmath>
#include <cstdio>

bool ActivityLastDay(TDatabase& db, const THWAddr& mac, TDateTime& day)
{
  db.Prepare("SELECT MAX(DAY) FROM ACTIVITY WHERE HWADDR = :HWADDR");
  TQueryScope q(db);
  db.BindHWAddr("HWADDR", mac);
  bool found = false;
  if (db.Next() && !db.ColumnIsNull(0)) {
    TDateTime d = db.ColumnAsDate(0);
    // A stored text that is no date reads as 0, which is no day to show.
    if (d != 0) {
      // DateOf keeps only the day part of the stored value.
      day = DateOf(d);
      found = true;
    }
  }
  q.Close();
  return found;
}

std::vector<TActivityEntry> ActivityOfDay(TDatabase& db, const THWAddr& mac, TDateTime day)
{
  std::vector<TActivityEntry> out;
  db.Prepare("SELECT HOUR, IPADDR FROM ACTIVITY WHERE HWADDR = :HWADDR AND DAY = :DAY ORDER BY HOUR");
  TQueryScope q(db);
  db.BindHWAddr("HWADDR", mac);
  db.BindDateByName("DAY", day);
  while (db.Next())
    out.push_back({db.ColumnAsInteger(0), db.ColumnAsString(1)});
  q.Close();
  return out;
}

std::set<int> ActiveDaysOfMonth(TDatabase& db, const THWAddr& mac, int year, int month)
{
  std::set<int> days;
  db.Prepare("SELECT DISTINCT DAY FROM ACTIVITY WHERE HWADDR = :HWADDR AND DAY BETWEEN :FIRST AND :LAST");
  TQueryScope q(db);
  db.BindHWAddr("HWADDR", mac);
  db.BindDateByName("FIRST", EncodeDate(year, month, 1));
  db.BindDateByName("LAST", EncodeDate(year, month, DaysInMonth(year, month)));
  while (db.Next()) {
    TDateTime d = db.ColumnAsDate(0);
    int y, m, dd;
    DecodeDate(d, y, m, dd);
    // Rows that read as 0 or decode outside the asked month are skipped, and the set merges
    // duplicates.
    if (d != 0 && y == year && m == month)
      days.insert(dd);
  }
  q.Close();
  return days;
}

std::string ActivityHourText(int hour)
{
  char text[8];
  // Hours outside 0..23 print as "00:00"; 7 gives "07:00".
  std::snprintf(text, sizeof text, "%02d:00", hour >= 0 && hour <= 23 ? hour : 0);
  return text;
}

std::vector<TCalendarCell> MonthGrid(int year, int month, TDateTime selected, TDateTime today,
                                     const std::set<int>& activeDays)
{
  TDateTime first = EncodeDate(year, month, 1);
  // Day 0 (1899-12-30) was a Saturday: 0 Monday .. 6 Sunday.
  auto weekday = [](TDateTime d) {
    long long n = static_cast<long long>(std::floor(d));
    // The inner % is negative for days before day 0: n = -6 gives -1 % 7 = -1, and adding 7 before
    // the second % yields 6, Sunday.
    return static_cast<int>(((n + 5) % 7 + 7) % 7);
  };
  // Steps back to the Monday of the first week: a month starting on a Wednesday (2) starts two
  // days earlier, and the largest offset, 6, plus 31 days still fits in 42 cells.
  TDateTime start = first - weekday(first);
  TDateTime sel = DateOf(selected), now = DateOf(today);
  std::vector<TCalendarCell> cells;
  cells.reserve(42);
  for (int i = 0; i < 42; ++i) {
    TCalendarCell c;
    TDateTime d = start + i;
    DecodeDate(d, c.Year, c.Month, c.Day);
    c.OtherMonth = c.Year != year || c.Month != month;
    c.Today = d == now;
    c.Selected = d == sel;
    c.Weekend = i % 7 >= 5;
    // activeDays holds bare day numbers, so without the OtherMonth check day 3 of the next month
    // would take the tint of this month's 3rd.
    c.Tinted = !c.OtherMonth && !c.Today && !c.Selected && activeDays.count(c.Day) > 0;
    cells.push_back(c);
  }
  return cells;
}
