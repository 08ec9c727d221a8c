// The main result list: one row per accepted sweep result, seven columns whose texts and pictures
// are computed when the list needs them, from the row's item, the device store and the vendor list.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/windows/CommonTree.h"
#include "app/rules/SweepCycle.h"

class TfmSKWMain;

enum TMainColumn : int
{
  mcIPAddress = 0,
  mcMACAddress,
  mcPingTime,
  mcName,
  mcComment,
  mcFirstSeen,
  mcVendor,
  mcColumnCount
};

struct TMainListColumn
{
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
enum TMainListDblClick
{
  dcNothing,
  dcWebPage,
  dcProperties
};
TMainListDblClick MainListDoubleClick(const TFoundDeviceItem* Item, int Column);

// Theme icons of the pictures above; empty for none.
std::string MainListIconName(int ImageIndex);

// A row's object: the row owns the item and frees it with itself.
class TFoundDeviceNode : public TNodeObject
{
public:
  explicit TFoundDeviceNode(std::unique_ptr<TFoundDeviceItem> Item) : Item(std::move(Item)) {}
  std::unique_ptr<TFoundDeviceItem> Item;
};

// The main list on the window's tree: binds its text, picture and double-click events.
class TMainList
{
public:
  TMainList(TLazVirtualStringTree& Tree, ISweepStore& Store);

  // Double-click effects: the device's web page, or its properties.
  std::function<void(const TFoundDeviceItem&)> OnWebPage;
  std::function<void(const TFoundDeviceItem&)> OnProperties;

  void Clear();
  void Add(std::unique_ptr<TFoundDeviceItem> Item);
  // Every item, in the order the rows are shown (the list's sort order), not the order they were added.
  std::vector<const TFoundDeviceItem*> Items() const;
  // The row's item; throws EInvalidNodeObject for a row of another kind.
  TFoundDeviceItem* GetFoundItem(PVirtualNode Node) const;
  // Every row's texts are read again, by the screen and by accessibility alike (after a change of the MAC
  // delimiter, the language or a device's record).
  void Invalidate() { FTree.Invalidate(); }

  std::string stMainViewGetText(PVirtualNode Node, int Column);
  std::string stMainViewGetImage(PVirtualNode Node, int Column);
  void stMainViewNodeDblClick(PVirtualNode Node, int Column);

private:
  TLazVirtualStringTree& FTree;
  ISweepStore& FStore;
  const TDeviceItem& RecordOf(const TFoundDeviceItem& Item) const;
};

// The window as the sweep cycle sees it: status bar, progress bar, scan/stop faces, message boxes,
// the main list, the settings save and the end-of-sweep alerts.
class TMainSweepView final : public ISweepView
{
public:
  TMainSweepView(TfmSKWMain& Window, TMainList& List) : FWindow(Window), FList(List) {}

  // The end-of-sweep alerts; empty until the alerts are built.
  std::function<void()> OnAlertUnknownDevices;

  void ClearRows() override;
  void AddRow(std::unique_ptr<TFoundDeviceItem> Item) override;
  std::vector<const TFoundDeviceItem*> Rows() const override { return FList.Items(); }
  void SetStatusText(int Panel, const std::string& Text) override;
  void SetStatusHint(int Panel, const std::string& Text) override;
  void SetProgressMax(int Max) override;
  void SetProgressPosition(int Position) override;
  void StepProgress() override { SetProgressPosition(FPosition + 1); }
  void SetScanFace(bool Stop) override;
  void ShowError(const std::string& Text) override;
  void AlertUnknownDevices() override
  {
    if (OnAlertUnknownDevices)
      OnAlertUnknownDevices();
  }
  void SaveSettings() override;
  void Defer(std::function<void()> Call) override;

private:
  TfmSKWMain& FWindow;
  TMainList& FList;
  int FMax = 0, FPosition = 0;
};
