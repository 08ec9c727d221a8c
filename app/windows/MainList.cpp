/*
 * Turns the sweep's found devices into rows of the main list and passes the sweep's view calls on
 * to the main window. Each tree node owns one found item. For text and icons, the list looks up
 * that item's stored device by MAC each time it draws, so edits made in the device manager show on
 * the next repaint. TMainSweepView updates the window's status, progress and scan/stop button, and
 * defers error display and other calls to later turns of the main loop.
 */
#include "app/windows/MainList.h"

#include <algorithm>

#include <glibmm/main.h>

#include "app/windows/MainView.h"
#include "core/base/Formatter.h"
#include "core/base/Lang.h"
#include "core/discovery/Vendor.h"

// Each entry holds a column's title and width. Entries are indexed by the mc column constants used
// in the switches below.
const TMainListColumn MainListColumns[mcColumnCount] = {
    {"IP address", 110}, {"MAC address", 130}, {"Ping time", 80}, {"Name", 120},
    {"Comment", 160},    {"First Seen", 80},   {"Vendor", 150},
};

std::string MainListCellText(const TFoundDeviceItem& Item, int Column, const TDeviceItem& Rec)
{
  switch (Column) {
    case mcIPAddress:
      return IPAddrToStr(Item.IP);
    case mcMACAddress:
      return Formatter()->FormatMAC(Item.MAC);
    case mcPingTime:
      // A negative ping time means there was no reply and shows as "---". For example, 12 shows as
      // "12 ms", with the unit translated.
      return Item.PingTime >= 0 ? std::to_string(Item.PingTime) + " " + Tr("ms") : "---";
    case mcName:
      return Item.Name;
    case mcComment:
      return Rec.Info;
    case mcFirstSeen:
      return RelativeDateText(Rec.FirstSeen);
    case mcVendor:
      return VendorDict()->FindVendor(Item.MAC);
    default:
      return "";
  }
}

int MainListImageIndex(const TFoundDeviceItem& Item, int Column, const TDeviceItem& Rec)
{
  // The IP column always shows known or unknown. The Name column shows a web page icon only when
  // an HTTP port was found. Every other cell gets -1, which maps to no icon name.
  if (Column == mcIPAddress)
    return Rec.Known ? iiKnownDevice : iiUnknownDevice;
  if (Column == mcName && Item.HttpPort != 0)
    return iiWebPage;
  return -1;
}

TMainListDblClick MainListDoubleClick(const TFoundDeviceItem* Item, int Column)
{
  if (!Item)
    return dcNothing;
  // A double click on the name of a device with a web port opens the page; anywhere else on a row
  // opens its properties.
  if (Column == mcName && Item->HttpPort != 0)
    return dcWebPage;
  return dcProperties;
}

std::string MainListIconName(int ImageIndex)
{
  switch (ImageIndex) {
    case iiUnknownDevice:
      return "dialog-warning";
    case iiKnownDevice:
      return "emblem-default";
    case iiWebPage:
      return "web-browser";
    default:
      return "";
  }
}

// ---------------------------------------------------------------------------------------------
// TMainList

TMainList::TMainList(TLazVirtualStringTree& Tree, ISweepStore& Store) : FTree(Tree), FStore(Store)
{
  FTree.OnGetText = [this](PVirtualNode Node, int Column) { return stMainViewGetText(Node, Column); };
  FTree.OnGetImage = [this](PVirtualNode Node, int Column) { return stMainViewGetImage(Node, Column); };
  FTree.OnNodeDblClick = [this](PVirtualNode Node, int Column) { stMainViewNodeDblClick(Node, Column); };
}

void TMainList::Clear() { FTree.Clear(); }

void TMainList::Add(std::unique_ptr<TFoundDeviceItem> Item)
{
  FTree.AddChild(std::make_unique<TFoundDeviceNode>(std::move(Item)));
}

std::vector<const TFoundDeviceItem*> TMainList::Items() const
{
  std::vector<const TFoundDeviceItem*> Result;
  // Items are returned in the tree's current sort order, not the order in which they were added.
  for (PVirtualNode Node : FTree.SortedNodes())
    Result.push_back(GetFoundItem(Node));
  return Result;
}

TFoundDeviceItem* TMainList::GetFoundItem(PVirtualNode Node) const
{
  return FTree.GetNodeObjectAs<TFoundDeviceNode>(Node)->Item.get();
}

const TDeviceItem& TMainList::RecordOf(const TFoundDeviceItem& Item) const
{
  // Drawing only looks devices up: a device forgotten in the device manager stays forgotten, and its row
  // shows no comment, no first sighting and the unknown picture.
  if (const TDeviceItem* Rec = FStore.Find(Item.MAC))
    return *Rec;
  // A single record, built at first use, is shared by every row that has no stored device.
  static const TDeviceItem NoRecord = [] {
    TDeviceItem Rec(THWAddr{});
    Rec.FirstSeen = Rec.LastSeen = 0;
    return Rec;
  }();
  return NoRecord;
}

std::string TMainList::stMainViewGetText(PVirtualNode Node, int Column)
{
  // A negative column asks for no cell, so it gets an empty text.
  if (Column < 0)
    return "";
  const TFoundDeviceItem& Item = *GetFoundItem(Node);
  // Texts from the network become valid UTF-8 and stay plain text (the cells use no markup).
  return ValidUtf8(MainListCellText(Item, Column, RecordOf(Item)));
}

std::string TMainList::stMainViewGetImage(PVirtualNode Node, int Column)
{
  const TFoundDeviceItem& Item = *GetFoundItem(Node);
  return MainListIconName(MainListImageIndex(Item, Column, RecordOf(Item)));
}

void TMainList::stMainViewNodeDblClick(PVirtualNode Node, int Column)
{
  // A double click may arrive with no node, for example on empty space; MainListDoubleClick then
  // returns dcNothing. Both callbacks are optional.
  const TFoundDeviceItem* Item = Node ? GetFoundItem(Node) : nullptr;
  switch (MainListDoubleClick(Item, Column)) {
    case dcWebPage:
      if (OnWebPage)
        OnWebPage(*Item);
      break;
    case dcProperties:
      if (OnProperties)
        OnProperties(*Item);
      break;
    case dcNothing:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// TMainSweepView

void TMainSweepView::SetStatusText(int Panel, const std::string& Text) { FWindow.SetStatusPanel(Panel, Text); }

void TMainSweepView::SetStatusHint(int Panel, const std::string& Text) { FWindow.SetStatusHint(Panel, Text); }

void TMainSweepView::SetProgressMax(int Max)
{
  FMax = Max;
  // The current position is applied again so that the bar rescales to the new maximum.
  SetProgressPosition(FPosition);
}

void TMainSweepView::SetProgressPosition(int Position)
{
  FPosition = Position;
  if (FWindow.pbMain)
    FWindow.pbMain->set_fraction(FMax > 0 ? std::min(1.0, static_cast<double>(FPosition) / FMax) : 0.0);
}

void TMainSweepView::SetScanFace(bool Stop)
{
  // One action alternates between the scan face and the stop face. UpdateActions runs afterwards
  // so that enabled states match the new face.
  const TCommandInfo& Face = Stop ? StopFace : ScanFace;
  FWindow.SetActionTexts(Face.Name, Face.Caption, Face.Hint, Face.Icon);
  FWindow.UpdateActions();
}

void TMainSweepView::ClearRows()
{
  FList.Clear();
  // Enabled commands are recomputed after each change to the rows.
  FWindow.UpdateActions();
}

void TMainSweepView::AddRow(std::unique_ptr<TFoundDeviceItem> Item)
{
  FList.Add(std::move(Item));
  FWindow.UpdateActions();
}

void TMainSweepView::ShowError(const std::string& Text)
{
  // Shown from the main loop, so that no modal loop runs inside a sweep decision.
  Glib::signal_idle().connect_once([&Window = FWindow, Text] { Window.ShowError(Text); });
}

void TMainSweepView::SaveSettings() { FWindow.SaveSettings(); }

void TMainSweepView::Defer(std::function<void()> Call)
{
  // It runs once, at default priority. This is ahead of ordinary idle handlers such as the error
  // display above, which use the lower default idle priority.
  Glib::signal_idle().connect_once(Call, Glib::PRIORITY_DEFAULT);
}
