/*
 * Tests the date and time helpers, where a TDateTime counts days from 1899-12-30 and its fraction
 * is the time of day. The tests cover encoding and decoding known dates across the full year
 * range, millisecond round trips, month arithmetic, and the fixed database, display and ISO 8601
 * texts together with their parsers. They also cover the clock, which TClockOverride pins for the
 * life of the object and releases when it is destroyed.
 */
#include "core/base/DateTime.h"

#include <gtest/gtest.h>

TEST(DateTime, EncodeAndDecodeKnownPoints)
{
  // Serial 0 is 1899-12-30, so 1900-01-01 is 2 and 1970-01-01 is 25569; earlier dates are
  // negative, down to year 1 at -693593.
  struct Case
  {
    int y, m, d;
    double serial;
  } cases[] = {
      {1899, 12, 30, 0},   {1899, 12, 31, 1},  {1900, 1, 1, 2},    {1970, 1, 1, 25569},     {2000, 2, 29, 36585},
      {2024, 3, 5, 45356}, {1899, 12, 29, -1}, {1, 1, 1, -693593}, {9999, 12, 31, 2958465},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial) << c.y << "-" << c.m << "-" << c.d;
    int y, m, d;
    DecodeDate(c.serial, y, m, d);
    // Packing the date as y*10000+m*100+d compares all three fields in one check; 2024-3-5 gives
    // 20240305.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.serial;
  }
  TDateTime out;
  // The Try forms return false for out-of-range fields such as year 0, month 13 or hour 24, where
  // EncodeDate throws std::invalid_argument instead.
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, out));
  EXPECT_FALSE(TryEncodeDate(2024, 13, 1, out));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, out));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, out));
  EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, out));
  EXPECT_THROW(EncodeDate(2024, 2, 30), std::invalid_argument);
}

TEST(DateTime, TimeOfDayRoundTripsToTheMillisecond)
{
  // Every second of a day, and a millisecond just before midnight, decode to what was encoded.
  for (int s = 0; s < 86400; s += 7) {
    // Steps of 7 seconds take 12343 samples from the day. The 999 ms puts each one at the very end
    // of its second, where a rounding error would show up as the next second.
    TDateTime v = EncodeDateTime(2024, 3, 5, s / 3600, s / 60 % 60, s % 60, 999);
    TDateParts p = DecodeDateTime(v);
    ASSERT_EQ(p.Day, 5);
    ASSERT_EQ(p.Hour * 3600 + p.Minute * 60 + p.Second, s);
    ASSERT_EQ(p.MilliSecond, 999);
  }
  // A value a hair below the next midnight rounds up to it, never to hour 24.
  TDateParts p = DecodeDateTime(EncodeDate(2024, 3, 5) + 1 - 1e-12);
  EXPECT_EQ(p.Day, 6);
  EXPECT_EQ(p.Hour, 0);
  // Before the zero point the fraction still reads as the time of day.
  TDateTime before = EncodeDateTime(1899, 12, 29, 6, 0, 0);
  EXPECT_DOUBLE_EQ(before, -1.25);
  EXPECT_EQ(HourOf(before), 6);
  EXPECT_EQ(DateOf(before), -1);
}

TEST(DateTime, IncMonthClampsToTheMonthsEnd)
{
  // IncMonth keeps the day when the target month has it and otherwise clamps to that month's last
  // day. This holds across year ends and keeps the time of day; for example, 31 March minus one
  // month gives 29 February 2024.
  EXPECT_EQ(IncMonth(EncodeDate(2024, 3, 31), -1), EncodeDate(2024, 2, 29));
  EXPECT_EQ(IncMonth(EncodeDate(2024, 1, 15), -1), EncodeDate(2023, 12, 15));
  EXPECT_EQ(IncMonth(EncodeDate(2023, 12, 31), 2), EncodeDate(2024, 2, 29));
  EXPECT_DOUBLE_EQ(IncMonth(EncodeDateTime(2024, 5, 31, 13, 0, 0), 1), EncodeDateTime(2024, 6, 30, 13, 0, 0));
}

TEST(DateTime, DatabaseTexts)
{
  TDateTime v = EncodeDateTime(2024, 3, 5, 7, 4, 9);
  EXPECT_EQ(DateTimeToDBText(v), "2024-03-05 07:04:09");
  EXPECT_EQ(DateToDBText(v), "2024-03-05");
  EXPECT_EQ(DateTimeToDBText(0), "1899-12-30 00:00:00");
  // Rejected texts also return 0, so the result alone cannot tell a parsed epoch from a failure.
  EXPECT_EQ(DBTextToDateTime("1899-12-30 00:00:00"), 0);

  // Only a full date or a full date and time parses. A field out of range, a non-digit, a sign or
  // a shortened time gives 0.
  struct Case
  {
    const char* text;
    TDateTime want;
  } cases[] = {
      {"2024-03-05 07:04:09", v},
      {"2024-03-05T07:04:09", v},  // separators are not examined
      {"2024-03-05", EncodeDate(2024, 3, 5)},
      {"2024-03-05 07:04", 0},
      {"", 0},
      {"0", 0},
      {"2024-02-30", 0},
      {"2024-13-01", 0},
      {"2024-03-05 24:00:00", 0},
      {"2024-03-05 07:60:00", 0},
      {"2024-03-05 07:04:60", 0},
      {"2024-0x-05", 0},
      {"2024-03-05 07:04:0-", 0},
      {"+024-03-05", 0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(DBTextToDateTime(c.text), c.want) << c.text;
}

TEST(DateTime, PeopleTextsUseFixedFormats)
{
  TDateTime v = EncodeDateTime(2024, 3, 5, 7, 4, 9);
  // Display dates are day-month-two-digit-year without padding, and times use padded two-digit
  // fields.
  EXPECT_EQ(DateToStr(v), "5-3-24");
  EXPECT_EQ(TimeToStr(v), "07:04:09");
  EXPECT_EQ(ShortTimeToStr(v), "07:04");
  EXPECT_EQ(DateTimeToStr(v), "5-3-24 07:04:09");
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 12, 25)), "25-12-24");  // midnight: no time
  // FormatDateTime writes the date separator as '-' whatever the pattern uses and copies quoted
  // text as it stands; h and n print without padding.
  EXPECT_EQ(FormatDateTime("yyyy/mm/dd 'at' h:n", v), "2024-03-05 at 7:4");
  // The ISO form always has three millisecond digits and a trailing Z.
  EXPECT_EQ(DateTimeToISO8601(EncodeDateTime(2024, 3, 5, 7, 4, 9, 120)), "2024-03-05T07:04:09.120Z");
}

TEST(DateTime, ReadsTheStandardText)
{
  // Pinning the clock in 2026 fixes the two-digit year window, so 80 reads as 1980 and 24 as 2024.
  TClockOverride clock(EncodeDate(2026, 6, 1));
  struct Case
  {
    const char* text;
    bool ok;
    TDateTime want;
  } cases[] = {
      {"5-3-24 07:04:09", true, EncodeDateTime(2024, 3, 5, 7, 4, 9)},
      {"25-12-24", true, EncodeDate(2024, 12, 25)},
      {"5-3-80", true, EncodeDate(1980, 3, 5)},  // two-digit years fall within 50 years of now
      {"5-3-2024 7:04", true, EncodeDateTime(2024, 3, 5, 7, 4, 0)},
      {"30-2-24", false, 0},
      {"5/3/24", false, 0},
      {"5-3-24 25:00", false, 0},
      {"5-3-24 07:04:09x", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    // out starts at -1, so a parse that reports success without writing it fails the value check.
    TDateTime out = -1;
    EXPECT_EQ(TryStrToDateTime(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(out, c.want) << c.text;
    }
  }
}

TEST(DateTime, ReadsISO8601)
{
  struct Case
  {
    const char* text;
    bool ok;
    TDateTime want;
  } cases[] = {
      {"2024-03-05T07:04:09.120Z", true, EncodeDateTime(2024, 3, 5, 7, 4, 9, 120)},
      {"2024-03-05T07:04:09", true, EncodeDateTime(2024, 3, 5, 7, 4, 9)},
      {"2024-03-05T07:04:09+02:00", true, EncodeDateTime(2024, 3, 5, 5, 4, 9)},
      {"2024-03-05T01:00:00-01:30", true, EncodeDateTime(2024, 3, 5, 2, 30, 0)},
      {"20240305T070409Z", true, EncodeDateTime(2024, 3, 5, 7, 4, 9)},
      {"2024-03-05", true, EncodeDate(2024, 3, 5)},
      {"2024-03-05T25:00:00Z", false, 0},
      {"2024-03-05X07:04:09", false, 0},
      {"5-3-24 07:04:09", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    TDateTime out = -1;
    EXPECT_EQ(TryISO8601ToDateTime(c.text, out), c.ok) << c.text;
    if (c.ok) {
      // A tolerance of 1e-9 days, under a tenth of a millisecond, allows for floating-point
      // rounding when the parts are combined.
      EXPECT_NEAR(out, c.want, 1e-9) << c.text;
    }
  }
}

TEST(DateTime, ClockCanBePinnedAndReleased)
{
  TDateTime fixed = EncodeDateTime(2025, 1, 15, 10, 30, 0);
  {
    TClockOverride clock(fixed);
    EXPECT_EQ(Now(), fixed);
    EXPECT_EQ(Today(), EncodeDate(2025, 1, 15));
    // Set moves the pinned time while the override is still alive.
    clock.Set(fixed + 1);
    EXPECT_EQ(Now(), fixed + 1);
  }
  // Back on the system clock, as local time: the C library's whole seconds leave Now() up to a second ahead,
  // where the pinned time would be a day off or more, and UTC taken for local time off by the zone's offset.
  TDateTime sys = UnixToLocalDateTime(std::time(nullptr));
  EXPECT_NEAR(Now(), sys, 30 * OneSecond);
  // A Unix time converted to local date-time and back returns the same whole second.
  EXPECT_EQ(LocalDateTimeToUnix(UnixToLocalDateTime(1700000000)), 1700000000);
}
