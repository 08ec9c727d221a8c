#pragma once
// Date-time values: days since 1899-12-30 00:00 local wall-clock time, the time of day as the fraction.
// 0 means "no date". Before the zero point the whole part is negative and the fraction still counts forward
// from midnight (its absolute value is the time of day).
#include <cstdint>
#include <ctime>
#include <string>

using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;
constexpr double OneHour = 1.0 / 24;
constexpr double OneMinute = 1.0 / (24 * 60);
constexpr double OneSecond = 1.0 / (24 * 60 * 60);

// Broken-down form of a value; Year 1..9999.
struct TDateParts
{
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};

bool IsValidDate(int year, int month, int day);
bool IsValidTime(int hour, int minute, int second, int msec);
int DaysInMonth(int year, int month);
bool IsLeapYear(int year);

// The Try forms give false for a date or time that does not exist; the plain forms throw std::invalid_argument.
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out);
bool TryEncodeDateTime(const TDateParts& parts, TDateTime& out);
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec = 0);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec = 0);

// Rounds to the millisecond; a time of day that rounds up to midnight moves to the next day.
TDateParts DecodeDateTime(TDateTime value);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);

TDateTime DateOf(TDateTime value);  // midnight of the value's day
TDateTime TimeOf(TDateTime value);  // the time of day alone
int HourOf(TDateTime value);
// Moves by whole calendar months, keeping the time of day; a day past the new month's end becomes its last day.
TDateTime IncMonth(TDateTime value, int months);

// The current local date-time, through the clock below.
TDateTime Now();
TDateTime Today();

// Tests pin the clock: while a value other than 0 is set, Now() returns it. 0 goes back to the system clock.
void SetClockOverride(TDateTime value);
class TClockOverride
{
public:
  explicit TClockOverride(TDateTime value) { SetClockOverride(value); }
  ~TClockOverride() { SetClockOverride(0); }
  void Set(TDateTime value) { SetClockOverride(value); }
  TClockOverride(const TClockOverride&) = delete;
  TClockOverride& operator=(const TClockOverride&) = delete;
};

// Conversions between Unix seconds (UTC) and local date-times.
TDateTime UnixToLocalDateTime(std::time_t t);
std::time_t LocalDateTimeToUnix(TDateTime value);

// Database texts: "yyyy-mm-dd" and "yyyy-mm-dd hh:nn:ss". 0 is written as "1899-12-30 00:00:00".
std::string DateToDBText(TDateTime value);
std::string DateTimeToDBText(TDateTime value);
// Reads a 19-character date-time or 10-character date text; separators are not examined.
// Anything else, a part that is not a number or a date or time that does not exist gives 0.
TDateTime DBTextToDateTime(const std::string& text);

// Fixed format settings for texts people read (never the user's locale): short date "d/m/y" with "-" as the
// date separator (day and month without leading zeros, two-digit year), long time "hh:nn:ss", short time
// "hh:nn".
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);
std::string ShortTimeToStr(TDateTime value);
// The short date and, unless the time of day is exactly midnight, a blank and the long time.
std::string DateTimeToStr(TDateTime value);
// Reads the standard text above: "d-m-y" with an optional time "h:n" or "h:n:s". A two-digit year is taken
// within 50 years of the current year's century window.
bool TryStrToDateTime(const std::string& text, TDateTime& out);

// Pattern-driven text: yyyy yy m mm d dd h hh n nn s ss z zzz; "/" writes "-", ":" writes ":";
// text in '...' or "..." is copied; every other character is copied as it stands.
std::string FormatDateTime(const std::string& pattern, TDateTime value);

// ISO 8601 "yyyy-mm-ddThh:nn:ss.zzzZ" of the value as it stands (no zone conversion).
std::string DateTimeToISO8601(TDateTime value);
// Reads ISO 8601 date-times: "Z" or no zone keeps the time as written; an offset such as +02:00 is taken
// away, giving the UTC value of the text.
bool TryISO8601ToDateTime(const std::string& text, TDateTime& out);
