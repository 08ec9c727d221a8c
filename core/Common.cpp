#include "core/Common.h"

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
