/*
 * Converts between day-count date-times, calendar parts, the clocks and several text forms. Every
 * reader of a value goes through Split, which maps values outside years 1..9999 to the zero point
 * and rounds to the millisecond; CivilFromDays then turns the day count, shifted by UnixDelta to a
 * 1970 base, into year, month and day. Encoding goes the other way through DaysFromCivil and
 * TryEncodeDateTime, which also validates every part. Now reads a shared atomic override before
 * the system clock, so pinning it also moves Today and the two-digit-year window of
 * TryStrToDateTime. Text output is built on the pattern walker FormatDateTime, and the parsers
 * read fixed or bounded digit runs before handing the parts to TryEncodeDateTime.
 */
#include "core/base/DateTime.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <sys/time.h>

namespace {

// Days between 1970-01-01 and the zero point 1899-12-30.
constexpr int64_t UnixDelta = 25569;
// Milliseconds per day as an integer, used by Split to carry a time of day that rounds up to a
// full day.
constexpr int64_t MSecs = 86400000;

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
  // January and February count as the last months of the previous year, so a leap day falls at the
  // end of the shifted year.
  y -= m <= 2;
  // Floor division by 400 for negative years as well, so the year of era below never goes
  // negative.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day)
{
  // Adds back the offset that DaysFromCivil subtracts, so the two functions are inverses.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Months 1 and 2 were counted in the shifted year before, so they belong to the next civil year.
  year = static_cast<int>(y + (month <= 2));
}

// Splits a value into whole days and milliseconds of the day, rounded to the millisecond.
void Split(TDateTime value, int64_t& days, int64_t& msOfDay)
{
  // Outside years 1..9999 there is no calendar date; such a value reads as the zero point.
  if (!std::isfinite(value) || value < -693594.0 || value >= 2958466.0)
    value = 0;
  // The fraction's absolute value is rounded, since before the zero point it still counts forward
  // from midnight; for example -1.25 splits into days -1 and 21600000 ms, which is 6:00.
  double whole = std::trunc(value);
  int64_t ms = std::llround(std::fabs(value - whole) * MSecsPerDay);
  days = static_cast<int64_t>(whole);
  // A fraction that rounds to a full day moves one day away from zero: 0.9999999999 gives 86400000
  // ms, so days 0 becomes 1 with 0 ms, and -5.9999999999 becomes day -6.
  if (ms >= MSecs) {
    ms -= MSecs;
    days += value < 0 ? -1 : 1;
  }
  msOfDay = ms;
}

TDateTime Combine(int64_t days, int64_t msOfDay)
{
  // The inverse of Split: a negative day count takes the time of day away, so day -1 with 6:00
  // gives -1.25.
  double t = static_cast<double>(msOfDay) / MSecsPerDay;
  return days < 0 ? static_cast<double>(days) - t : static_cast<double>(days) + t;
}

// Atomic, so a value stored from one thread and read by Now in another does not race.
std::atomic<double> ClockOverride{0};

// Reads exactly len digits at pos into out; out is left untouched on any failure, and a zero
// length or a range past the end fails.
bool AllDigits(const std::string& s, size_t pos, size_t len, int& out)
{
  if (pos + len > s.size() || len == 0)
    return false;
  int v = 0;
  for (size_t i = pos; i < pos + len; ++i) {
    if (s[i] < '0' || s[i] > '9')
      return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month)
{
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month outside 1..12 gives 0 days, so IsValidDate rejects every day of it.
  if (month < 1 || month > 12)
    return 0;
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool IsValidDate(int year, int month, int day)
{
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

bool IsValidTime(int hour, int minute, int second, int msec)
{
  return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 && msec >= 0 && msec < 1000;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out)
{
  if (!IsValidDate(year, month, day))
    return false;
  // Whole days counted from the zero point; 1970-01-01 gives 0 from DaysFromCivil plus 25569.
  out = static_cast<double>(DaysFromCivil(year, month, day) + UnixDelta);
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out)
{
  if (!IsValidTime(hour, minute, second, msec))
    return false;
  // An exact millisecond count divided by milliseconds per day; 12:00:00.000 gives 43200000 /
  // 86400000 = 0.5.
  out = static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + msec) / MSecsPerDay;
  return true;
}

bool TryEncodeDateTime(const TDateParts& p, TDateTime& out)
{
  TDateTime d, t;
  if (!TryEncodeDate(p.Year, p.Month, p.Day, d) || !TryEncodeTime(p.Hour, p.Minute, p.Second, p.MilliSecond, t))
    return false;
  // Matches Combine: before the zero point the time is subtracted, so the fraction still reads as
  // the time of day.
  out = d < 0 ? d - t : d + t;
  return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r))
    throw std::invalid_argument("Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec)
{
  TDateTime r;
  if (!TryEncodeTime(hour, minute, second, msec, r))
    throw std::invalid_argument("Invalid argument to time encode");
  return r;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec)
{
  TDateTime r;
  if (!TryEncodeDateTime({year, month, day, hour, minute, second, msec}, r))
    throw std::invalid_argument("Invalid argument to date encode");
  return r;
}

TDateParts DecodeDateTime(TDateTime value)
{
  int64_t days, ms;
  Split(value, days, ms);
  TDateParts p;
  // Split has already clamped and rounded, so the day count lies within years 1..9999 and includes
  // any carry from rounding.
  CivilFromDays(days - UnixDelta, p.Year, p.Month, p.Day);
  // The milliseconds of the day are broken down by successive division; 45296789 gives 789 ms, 56
  // s, 34 min and 12 h.
  p.MilliSecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  p.Second = static_cast<int>(ms % 60);
  ms /= 60;
  p.Minute = static_cast<int>(ms % 60);
  p.Hour = static_cast<int>(ms / 60);
  return p;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day)
{
  TDateParts p = DecodeDateTime(value);
  year = p.Year;
  month = p.Month;
  day = p.Day;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec)
{
  TDateParts p = DecodeDateTime(value);
  hour = p.Hour;
  minute = p.Minute;
  second = p.Second;
  msec = p.MilliSecond;
}

TDateTime DateOf(TDateTime value)
{
  int64_t days, ms;
  Split(value, days, ms);
  // Only the whole days are kept after rounding, so a value less than half a millisecond before
  // midnight gives the next day.
  return static_cast<double>(days);
}

TDateTime TimeOf(TDateTime value)
{
  int64_t days, ms;
  Split(value, days, ms);
  return static_cast<double>(ms) / MSecsPerDay;
}

int HourOf(TDateTime value) { return DecodeDateTime(value).Hour; }

TDateTime IncMonth(TDateTime value, int months)
{
  int64_t days, ms;
  Split(value, days, ms);
  int y, m, d;
  CivilFromDays(days - UnixDelta, y, m, d);
  // Months are counted from year 0, so one division carries across years; month 11 of 2024 plus 3
  // gives 24288 + 10 + 3 = 24301, which is year 2025, month 2.
  int64_t total = static_cast<int64_t>(y) * 12 + (m - 1) + months;
  y = static_cast<int>(total / 12);
  m = static_cast<int>(total % 12) + 1;
  // The day is clamped to the new month's length; January 31 of 2023 plus one month gives February
  // 28.
  if (d > DaysInMonth(y, m))
    d = DaysInMonth(y, m);
  return Combine(DaysFromCivil(y, m, d) + UnixDelta, ms);
}

void SetClockOverride(TDateTime value) { ClockOverride.store(value); }

TDateTime Now()
{
  double fixed = ClockOverride.load();
  // Any override other than 0 wins, so the system clock is not read at all while the clock is
  // pinned.
  if (fixed != 0)
    return fixed;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  const long ms = tv.tv_usec / 1000;  // whole milliseconds, as the clock is read elsewhere
  // The whole seconds go through the local time zone, and the milliseconds are added as a fraction
  // of a day.
  return UnixToLocalDateTime(tv.tv_sec) + static_cast<double>(ms) / MSecsPerDay;
}

TDateTime Today() { return DateOf(Now()); }

TDateTime UnixToLocalDateTime(std::time_t t)
{
  std::tm tm{};
  localtime_r(&t, &tm);
  TDateTime r = 0;
  // A leap second (tm_sec 60) is held at 59 so that the parts stay valid; if encoding fails
  // anyway, the result stays 0.
  TryEncodeDateTime(
      {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec, 0}, r);
  return r;
}

std::time_t LocalDateTimeToUnix(TDateTime value)
{
  TDateParts p = DecodeDateTime(value);
  std::tm tm{};
  tm.tm_year = p.Year - 1900;
  tm.tm_mon = p.Month - 1;
  tm.tm_mday = p.Day;
  tm.tm_hour = p.Hour;
  tm.tm_min = p.Minute;
  tm.tm_sec = p.Second;
  // -1 lets mktime decide whether daylight saving applies to that wall-clock time.
  tm.tm_isdst = -1;
  // Milliseconds are dropped; mktime gives -1 when the time cannot be represented.
  return std::mktime(&tm);
}

std::string DateToDBText(TDateTime value) { return FormatDateTime("yyyy-mm-dd", value); }

std::string DateTimeToDBText(TDateTime value) { return FormatDateTime("yyyy-mm-dd hh:nn:ss", value); }

TDateTime DBTextToDateTime(const std::string& text)
{
  TDateParts p;
  // Digit runs are read at fixed offsets: year at 0-3, month at 5-6, day at 8-9, and for the long
  // form hour, minute and second at 11, 14 and 17.
  if (text.size() != 19 && text.size() != 10)
    return 0;
  if (!AllDigits(text, 0, 4, p.Year) || !AllDigits(text, 5, 2, p.Month) || !AllDigits(text, 8, 2, p.Day))
    return 0;
  if (text.size() == 19 &&
      (!AllDigits(text, 11, 2, p.Hour) || !AllDigits(text, 14, 2, p.Minute) || !AllDigits(text, 17, 2, p.Second)))
    return 0;
  TDateTime r;
  // A date that does not exist, such as February 30, fails validation and gives 0, the same value
  // as no date.
  return TryEncodeDateTime(p, r) ? r : 0;
}

std::string DateToStr(TDateTime value) { return FormatDateTime("d/m/yy", value); }

std::string TimeToStr(TDateTime value) { return FormatDateTime("hh:nn:ss", value); }

std::string ShortTimeToStr(TDateTime value) { return FormatDateTime("hh:nn", value); }

std::string DateTimeToStr(TDateTime value)
{
  int64_t days, ms;
  Split(value, days, ms);
  // Split decides whether the time is midnight after rounding, so a time within half a millisecond
  // of midnight prints as a date alone.
  return ms == 0 ? DateToStr(value) : DateToStr(value) + " " + TimeToStr(value);
}

namespace {

// Reads 1..maxLen digits at pos; advances pos.
bool ReadNumber(const std::string& s, size_t& pos, size_t maxLen, int& out)
{
  size_t start = pos;
  int v = 0;
  // Stops after maxLen digits even when more follow; "123" with maxLen 2 reads 12 and leaves pos
  // on the 3.
  while (pos < s.size() && pos - start < maxLen && s[pos] >= '0' && s[pos] <= '9')
    v = v * 10 + (s[pos++] - '0');
  if (pos == start)
    return false;
  out = v;
  return true;
}

bool Expect(const std::string& s, size_t& pos, char c)
{
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

}  // namespace

bool TryStrToDateTime(const std::string& text, TDateTime& out)
{
  // Leading and trailing blanks and tabs are ignored, and a text of nothing else fails.
  size_t b = text.find_first_not_of(" \t");
  size_t e = text.find_last_not_of(" \t");
  if (b == std::string::npos)
    return false;
  const std::string s = text.substr(b, e - b + 1);
  size_t pos = 0;
  TDateParts p;
  // Day and month take one or two digits each and are separated by '-', as in "5-3-24".
  if (!ReadNumber(s, pos, 2, p.Day) || !Expect(s, pos, '-') || !ReadNumber(s, pos, 2, p.Month) || !Expect(s, pos, '-'))
    return false;
  size_t yearStart = pos;
  if (!ReadNumber(s, pos, 4, p.Year))
    return false;
  // Only one- or two-digit years go into the window, and three or four digits are taken as
  // written; with a current year of 2024 the threshold is 1974, so "24" gives 2024, "80" gives
  // 1980 and "73" gives 2073.
  if (pos - yearStart <= 2) {
    int threshold = DecodeDateTime(Now()).Year - 50;
    p.Year += threshold / 100 * 100;
    if (p.Year < threshold)
      p.Year += 100;
  }
  // After the date only a time may follow; it needs at least one blank before it, the seconds are
  // optional and nothing may trail.
  if (pos < s.size()) {
    if (!Expect(s, pos, ' '))
      return false;
    while (pos < s.size() && s[pos] == ' ')
      ++pos;
    if (!ReadNumber(s, pos, 2, p.Hour) || !Expect(s, pos, ':') || !ReadNumber(s, pos, 2, p.Minute))
      return false;
    if (pos < s.size() && (!Expect(s, pos, ':') || !ReadNumber(s, pos, 2, p.Second)))
      return false;
    if (pos != s.size())
      return false;
  }
  return TryEncodeDateTime(p, out);
}

std::string FormatDateTime(const std::string& pattern, TDateTime value)
{
  // Every field comes from one decode, so a carry from rounding applies to all of them alike.
  const TDateParts p = DecodeDateTime(value);
  std::string out;
  size_t i = 0;
  // Counts how many characters from i repeat the same letter in either case; OR-ing with 0x20
  // lowers ASCII letters.
  auto run = [&](char c) {
    size_t n = 0;
    while (i + n < pattern.size() && (pattern[i + n] | 0x20) == c)
      ++n;
    return n;
  };
  while (i < pattern.size()) {
    char c = pattern[i];
    char lc = static_cast<char>(c | 0x20);
    // Quoted text is copied without its quotes; an unclosed quote copies the rest of the pattern.
    if (c == '\'' || c == '"') {
      size_t end = pattern.find(c, i + 1);
      if (end == std::string::npos)
        end = pattern.size();
      out += pattern.substr(i + 1, end - i - 1);
      i = end + 1;
      continue;
    }
    if (c == '/') {
      out += '-';
      ++i;
      continue;
    }
    if (lc == 'y' || lc == 'm' || lc == 'd' || lc == 'h' || lc == 'n' || lc == 's' || lc == 'z') {
      // The whole run is used up, so "mm" is one two-digit month and "yyy" is a four-digit year;
      // 'm' is always the month, and minutes use 'n'.
      size_t n = run(lc);
      i += n;
      char buf[16];
      switch (lc) {
        case 'y':
          // One or two 'y' print the year modulo 100 with two digits, so 2007 gives "07".
          if (n <= 2)
            std::snprintf(buf, sizeof buf, "%02d", p.Year % 100);
          else
            std::snprintf(buf, sizeof buf, "%04d", p.Year);
          break;
        case 'z':
          // One or two 'z' print the milliseconds without padding; three or more pad them to three
          // digits, so 5 gives "005".
          std::snprintf(buf, sizeof buf, n >= 3 ? "%03d" : "%d", p.MilliSecond);
          break;
        default: {
          int v = lc == 'm' ? p.Month : lc == 'd' ? p.Day : lc == 'h' ? p.Hour : lc == 'n' ? p.Minute : p.Second;
          // A run of two or more letters pads to two digits, and a single letter prints without a
          // leading zero.
          std::snprintf(buf, sizeof buf, n >= 2 ? "%02d" : "%d", v);
        }
      }
      out += buf;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

std::string DateTimeToISO8601(TDateTime value) { return FormatDateTime("yyyy-mm-dd'T'hh:nn:ss.zzz'Z'", value); }

bool TryISO8601ToDateTime(const std::string& s, TDateTime& out)
{
  size_t pos = 0;
  TDateParts p;
  // Reads exactly len digits and moves past them; every fixed-width field below goes through it.
  auto fixed = [&](size_t len, int& v) {
    if (!AllDigits(s, pos, len, v))
      return false;
    pos += len;
    return true;
  };
  if (!fixed(4, p.Year))
    return false;
  // Whether the date uses a dash decides whether the second dash is required, so "yyyy-mm-dd" and
  // "yyyymmdd" both parse.
  bool dashes = Expect(s, pos, '-');
  if (!fixed(2, p.Month) || (dashes && !Expect(s, pos, '-')) || !fixed(2, p.Day))
    return false;
  int offsetMinutes = 0;
  if (pos < s.size()) {
    // The date and the time are separated by 'T', 't' or a blank.
    if (!Expect(s, pos, 'T') && !Expect(s, pos, 't') && !Expect(s, pos, ' '))
      return false;
    if (!fixed(2, p.Hour))
      return false;
    // As with the date, a colon after the hour makes a colon before the seconds expected; without
    // colons, seconds are read only when a digit comes next.
    bool colons = Expect(s, pos, ':');
    if (!fixed(2, p.Minute))
      return false;
    if (pos < s.size() && (colons ? s[pos] == ':' : (s[pos] >= '0' && s[pos] <= '9'))) {
      if (colons)
        ++pos;
      if (!fixed(2, p.Second))
        return false;
      // Fraction digits beyond three are read but ignored, and fewer than three are scaled up;
      // ".5" gives 500 ms and ".12345" gives 123.
      if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        size_t start = pos;
        int ms = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
          if (pos - start < 3)
            ms = ms * 10 + (s[pos] - '0');
          ++pos;
        }
        if (pos == start)
          return false;
        for (size_t n = pos - start; n < 3; ++n)
          ms *= 10;
        p.MilliSecond = ms;
      }
    }
    if (pos < s.size()) {
      char z = s[pos];
      if (z == 'Z' || z == 'z') {
        ++pos;
      } else if (z == '+' || z == '-') {
        ++pos;
        int oh = 0, om = 0;
        if (!fixed(2, oh))
          return false;
        // The colon and the offset minutes are both optional, so "+02", "+0200" and "+02:00" are
        // all accepted.
        Expect(s, pos, ':');
        if (pos < s.size() && !fixed(2, om))
          return false;
        if (oh > 23 || om > 59)
          return false;
        // A minus offset gives negative minutes, which the subtraction below adds back;
        // "10:00+02:00" gives 120 minutes and so 08:00.
        offsetMinutes = (oh * 60 + om) * (z == '+' ? 1 : -1);
      } else {
        return false;
      }
    }
    if (pos != s.size())
      return false;
  }
  TDateTime r;
  // Validation here rejects parts that were well-formed digits but out of range, such as hour 24
  // or second 60.
  if (!TryEncodeDateTime(p, r))
    return false;
  out = r - offsetMinutes * OneMinute;
  return true;
}
