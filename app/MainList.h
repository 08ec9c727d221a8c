// The main result list: one row per accepted sweep result, seven columns whose texts and pictures
// are computed when the list needs them, from the row's item, the device store and the vendor list.
#pragma once

#include <string>

#include "app/SweepCycle.h"

enum TMainColumn : int {
  mcIPAddress = 0,
  mcMACAddress,
  mcPingTime,
  mcName,
  mcComment,
  mcFirstSeen,
  mcVendor,
  mcColumnCount
};

struct TMainListColumn {
  const char* Header;  // English; translated with the window
  int Width;
};
extern const TMainListColumn MainListColumns[mcColumnCount];

// Pictures of the device image list.
constexpr int iiUnknownDevice = 1;
constexpr int iiKnownDevice = 2;
constexpr int iiWebPage = 3;

// The cell text; Rec is the device record of the row's MAC. Empty for a column outside the list.
std::string MainListCellText(const TFoundDeviceItem& Item, int Column, const TDeviceItem& Rec);
// The cell picture, or -1 for none.
int MainListImageIndex(const TFoundDeviceItem& Item, int Column, const TDeviceItem& Rec);

// What a double click on a row does.
enum TMainListDblClick { dcNothing, dcWebPage, dcProperties };
TMainListDblClick MainListDoubleClick(const TFoundDeviceItem* Item, int Column);
