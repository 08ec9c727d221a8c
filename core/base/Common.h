#pragma once
// Shared record types of device identification and the small descriptive texts built from them.
#include "core/base/DateTime.h"

#include <cstdint>
#include <string>

// Where an identification answer came from.
enum TDataSource : uint8_t
{
  dsDemo = 0,
  dsLive = 1,
  dsDisk = 2,
  dsMemory = 3
};

const char* DataSourceName(TDataSource source);

// The answer of device identification.
struct TDeviceId
{
  std::string Kind;
  std::string Brand;
  std::string Model;
  std::string OsName;
  std::string TypeName;
  TDataSource DataSource = dsDemo;

  bool IsEmpty() const;
  // "Kind: %s, Brand: %s, Model: %s, OsName: %s, TypeName: %s, DataSource: %s, IsEmpty: %s".
  std::string ToString() const;
};

// Type name, brand and model, those that are not empty, joined by " → ".
std::string DescribeDeviceId(const TDeviceId& answer);

// A date as words for people: "Today", "Yesterday", else the whole days from now ("%d days ago") or, from
// 30.4375 days on, the months ("%d months ago"); translated. A future date counts its distance the same way.
// The empty text for 0 (no date).
std::string RelativeDateText(TDateTime date);
