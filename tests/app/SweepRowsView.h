#pragma once
// The window as the sweep sees it, for tests and benchmarks without one: the rows are kept, the panels,
// the progress bar and the message boxes go nowhere, and deferred calls run at once.
#include "app/rules/SweepCycle.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TSweepRowsView : public ISweepView
{
public:
  std::vector<std::unique_ptr<TFoundDeviceItem>> Items;

  void ClearRows() override { Items.clear(); }
  void AddRow(std::unique_ptr<TFoundDeviceItem> Item) override { Items.push_back(std::move(Item)); }
  std::vector<const TFoundDeviceItem*> Rows() const override
  {
    std::vector<const TFoundDeviceItem*> R;
    for (const auto& I : Items)
      R.push_back(I.get());
    return R;
  }
  void SetStatusText(int, const std::string&) override {}
  void SetProgressMax(int) override {}
  void SetProgressPosition(int) override {}
  void StepProgress() override {}
  void SetScanFace(bool) override {}
  void ShowError(const std::string&) override {}
  void AlertUnknownDevices() override {}
  void SaveSettings() override {}
  void Defer(std::function<void()> Call) override { Call(); }
};
