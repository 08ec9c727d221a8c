#pragma once
// The activity window's rules, free of the toolkit: the device's hourly activity rows as the window reads
// them, and the month grid of its calendar with the days that are tinted.
#include "core/base/DateTime.h"
#include "net/NetUtil.h"

#include <set>
#include <string>
#include <vector>

class TDatabase;

// The tint of a day with activity: red A6, green CA, blue F0.
constexpr unsigned ActiveDayColor = 0xA6CAF0;

struct TActivityEntry
{
  int Hour = 0;
  std::string IPAddr;
};

// The newest day with activity; false when the device has none.
bool ActivityLastDay(TDatabase& db, const THWAddr& mac, TDateTime& day);
// The activity rows of one day, by hour.
std::vector<TActivityEntry> ActivityOfDay(TDatabase& db, const THWAddr& mac, TDateTime day);
// The days (1..31) of a month with any activity, in one query.
std::set<int> ActiveDaysOfMonth(TDatabase& db, const THWAddr& mac, int year, int month);
// An hour as the list shows it: 14 gives "14:00".
std::string ActivityHourText(int hour);

struct TCalendarCell
{
  int Year = 0, Month = 0, Day = 0;
  bool OtherMonth = false;  // a day of the month before or after
  bool Today = false;
  bool Selected = false;
  bool Weekend = false;  // Saturday or Sunday
  bool Tinted = false;   // a plain day of the month with activity
};

// The six weeks shown for a month, Monday first: 42 cells. The selected day and today keep the
// calendar's own colours, and days of the neighbouring months are never tinted.
std::vector<TCalendarCell> MonthGrid(int year, int month, TDateTime selected, TDateTime today,
                                     const std::set<int>& activeDays);
