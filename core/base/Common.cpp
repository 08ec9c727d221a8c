/*
 * Turns device-identification records and dates into short texts: a name for each data source, a
 * one-line dump of a record, an arrow-joined description, and a relative-date phrase built from
 * Now() and translated through Tr and FormatTr.
 */
#include "core/base/Common.h"

#include "core/base/Lang.h"

#include <cmath>

const char* DataSourceName(TDataSource source)
{
  switch (source) {
    case dsDemo:
      return "dsDemo";
    case dsLive:
      return "dsLive";
    case dsDisk:
      return "dsDisk";
    case dsMemory:
      return "dsMemory";
  }
  // Reached only for a value outside the four enumerators.
  return "";
}

bool TDeviceId::IsEmpty() const
{
  return Kind.empty() && Brand.empty() && Model.empty() && OsName.empty() && TypeName.empty();
}

std::string TDeviceId::ToString() const
{
  return "Kind: " + Kind + ", Brand: " + Brand + ", Model: " + Model + ", OsName: " + OsName +
         ", TypeName: " + TypeName + ", DataSource: " + DataSourceName(DataSource) +
         ", IsEmpty: " + (IsEmpty() ? "True" : "False");
}

std::string DescribeDeviceId(const TDeviceId& answer)
{
  std::string out;
  for (const std::string* part : {&answer.TypeName, &answer.Brand, &answer.Model}) {
    if (part->empty())
      continue;
    if (!out.empty())
      out += " \u2192 ";
    out += *part;
  }
  return out;
}

std::string RelativeDateText(TDateTime date)
{
  if (date == 0)
    return {};
  const TDateTime now = Now();
  const TDateTime today = DateOf(now);
  // Any moment within today's span from midnight to midnight counts as today, whatever its time of
  // day; the next test does the same for the day before.
  if (date - today >= 0 && date - today < 1)
    return Tr("Today");
  if (date - (today - 1) >= 0 && date - (today - 1) < 1)
    return Tr("Yesterday");
  // The added half millisecond lets a distance just short of a whole day count as that day; for
  // example 45.2 days divides to 1.49 and truncates to 1 month, while 20 days stays below one
  // month and reads as days.
  const double days = std::fabs(now - date) + 0.5 / MSecsPerDay;
  const int64_t months = static_cast<int64_t>(days / 30.4375);
  if (months == 0)
    return FormatTr("%d days ago", static_cast<int64_t>(days));
  return FormatTr("%d months ago", months);
}
