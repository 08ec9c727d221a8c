// Cell texts, pictures and double-click choices of the main result list.
#include "app/windows/MainList.h"

#include <gtest/gtest.h>

#include "core/base/Formatter.h"

namespace {

// TRow pairs a found item with its stored record. The record is built from the address string, and
// the item copies that MAC in the constructor body, so both sides describe one device.
struct TRow
{
  TFoundDeviceItem Item;
  // The vendor check in CellTexts relies on this 00:00:0C prefix having a vendor entry.
  TDeviceItem Rec{StrToHWAddr("00:00:0C:12:34:56")};
  TRow()
  {
    Item.MAC = Rec.MAC;
    Item.IP = StrToIPAddr("10.200.0.7");
    Item.Name = "printer";
    Rec.Info = "Lab printer";
    // Setting FirstSeen to the current time makes the first-seen cell read "Today".
    Rec.FirstSeen = Now();
  }
};

TEST(MainListTest, CellTexts)
{
  TRow R;
  // Formatter is shared by every test, and Separator 2 gives the colon-separated MAC form expected
  // here.
  Formatter()->Separator = 2;
  EXPECT_EQ("10.200.0.7", MainListCellText(R.Item, mcIPAddress, R.Rec));
  EXPECT_EQ("00:00:0C:12:34:56", MainListCellText(R.Item, mcMACAddress, R.Rec));
  // A fresh item has had no echo reply, so the ping cell shows the dash placeholder.
  EXPECT_EQ("---", MainListCellText(R.Item, mcPingTime, R.Rec)) << "no echo reply";
  EXPECT_EQ("printer", MainListCellText(R.Item, mcName, R.Rec));
  EXPECT_EQ("Lab printer", MainListCellText(R.Item, mcComment, R.Rec));
  EXPECT_EQ("Today", MainListCellText(R.Item, mcFirstSeen, R.Rec));
  EXPECT_NE("", MainListCellText(R.Item, mcVendor, R.Rec)) << "00:00:0C has a vendor";
  // mcColumnCount and -1 both lie outside the column range, and each gives an empty text.
  EXPECT_EQ("", MainListCellText(R.Item, mcColumnCount, R.Rec));
  EXPECT_EQ("", MainListCellText(R.Item, -1, R.Rec));

  // A reply time prints as its number with "ms", so 17 gives "17 ms". A value of -1 falls back to
  // the dash.
  for (auto [Ms, Text] : std::vector<std::pair<int, const char*>>{{0, "0 ms"}, {17, "17 ms"}, {-1, "---"}}) {
    R.Item.PingTime = Ms;
    EXPECT_EQ(Text, MainListCellText(R.Item, mcPingTime, R.Rec));
  }
}

TEST(MainListTest, StoreAndFormatterChangesShowWithoutTouchingTheRow)
{
  TRow R;
  Formatter()->Separator = 1;
  EXPECT_EQ("00-00-0C-12-34-56", MainListCellText(R.Item, mcMACAddress, R.Rec));
  Formatter()->Separator = 0;
  EXPECT_EQ("00000C123456", MainListCellText(R.Item, mcMACAddress, R.Rec));
  // Separator 2 is put back because later tests share the global Formatter.
  Formatter()->Separator = 2;

  EXPECT_EQ(iiUnknownDevice, MainListImageIndex(R.Item, mcIPAddress, R.Rec));
  // Only the stored record changes here, yet both the picture and the comment follow it.
  R.Rec.Known = true;
  R.Rec.Info = "approved";
  EXPECT_EQ(iiKnownDevice, MainListImageIndex(R.Item, mcIPAddress, R.Rec));
  EXPECT_EQ("approved", MainListCellText(R.Item, mcComment, R.Rec));
}

TEST(MainListTest, WebPagePictureAndDoubleClick)
{
  TRow R;
  // Without an HttpPort, the name column has no picture (-1) and a double-click opens the
  // properties.
  EXPECT_EQ(-1, MainListImageIndex(R.Item, mcName, R.Rec));
  EXPECT_EQ(dcProperties, MainListDoubleClick(&R.Item, mcName)) << "no web page: properties";
  R.Item.HttpPort = 8080;
  EXPECT_EQ(iiWebPage, MainListImageIndex(R.Item, mcName, R.Rec));
  // Among all columns, only the IP address and name columns may carry a picture. Only a
  // double-click on the name opens the web page.
  for (int Column = 0; Column < mcColumnCount; ++Column) {
    if (Column != mcIPAddress && Column != mcName) {
      EXPECT_EQ(-1, MainListImageIndex(R.Item, Column, R.Rec));
    }
    EXPECT_EQ(Column == mcName ? dcWebPage : dcProperties, MainListDoubleClick(&R.Item, Column));
  }
  EXPECT_EQ(dcNothing, MainListDoubleClick(nullptr, mcName));
}

}  // namespace
