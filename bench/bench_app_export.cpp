// Times moving a store of 50,000 devices in and out: the whole store exported as XML and as CSV (budget 1 s
// each), that XML imported into a fresh database (3 s), and "Save to File" of a 50,000-row list of seven
// columns in every format (0.5 s each). The exit code is 1 when a figure is over its budget.
#include "app/windows/CommonTree.h"
#include "app/rules/ListExport.h"
#include "app/rules/StoreTransfer.h"
#include "core/data/Database.h"
#include "core/data/DeviceList.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

constexpr int Devices = 50000;
bool OverBudget = false;

double Time(const char* what, double budget, const std::function<void()>& body)
{
  auto start = std::chrono::steady_clock::now();
  body();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-38s %7.3f s (budget %.1f s)%s\n", what, s, budget, s > budget ? "  OVER" : "");
  if (s > budget)
    OverBudget = true;
  return s;
}

}  // namespace

int main()
{
  char folder[] = "/tmp/skw-bench-export-XXXXXX";
  if (!mkdtemp(folder))
    return 2;
  std::string dir = folder;

  TDeviceDict store;
  const TDateTime base = EncodeDate(2025, 1, 1);
  for (int i = 0; i < Devices; ++i) {
    THWAddr mac;
    mac.SetByte(0, 0x02);
    mac.SetByte(3, static_cast<uint8_t>(i >> 16));
    mac.SetByte(4, static_cast<uint8_t>(i >> 8));
    mac.SetByte(5, static_cast<uint8_t>(i));
    TDeviceItem* d = store.FindOrAdd(mac);
    d->Known = i % 3 == 0;
    d->Info = "Device " + std::to_string(i) + (i % 7 == 0 ? ", \"living room\"\n2nd line" : " → printer");
    d->FirstSeen = base + i * 0.001;
    d->LastSeen = base + 300 + i * 0.0013;
  }

  std::string xml = dir + "/store.xml", csv = dir + "/store.csv";
  Time("store export, XML", 1.0, [&] { ExportStoreToXml(store, xml); });
  Time("store export, CSV", 1.0, [&] { ExportStoreToCsv(store, csv); });

  auto db = OpenDatabase(dir + "/fresh.DB");
  TDeviceDict fresh;
  int imported = 0;
  Time("store import of that XML", 3.0, [&] { imported = ApplyImport(ReadStoreXml(xml), *db, fresh); });
  if (imported != Devices) {
    std::printf("imported %d of %d devices\n", imported, Devices);
    OverBudget = true;
  }

  // A main list of 50,000 rows: address, MAC, ping time, name, comment, first seen, vendor.
  std::vector<const TDeviceItem*> rows;
  for (const auto& [mac, item] : store)
    rows.push_back(item.get());
  TExportTable table;
  table.Caption = "Skeldwatch";
  table.Header = {"IP address", "MAC address", "Ping time", "Name", "Comment", "First Seen", "Vendor"};
  table.RowCount = rows.size();
  table.Cell = [&](size_t r, size_t c) -> std::string {
    const TDeviceItem& d = *rows[r];
    switch (c) {
      case 0:
        return "10." + std::to_string(r >> 16) + "." + std::to_string((r >> 8) & 255) + "." + std::to_string(r & 255);
      case 1:
        return HWAddrToStr(d.MAC, ':');
      case 2:
        return std::to_string(r % 40) + " ms";
      case 3:
        return "host" + std::to_string(r);
      case 4:
        return d.Info;
      case 5:
        return std::to_string(r % 300) + " days ago";
      default:
        return "Raspberry Pi Trading Ltd";
    }
  };
  for (const char* ext : {"txt", "csv", "htm", "xml", "json"}) {
    std::string what = std::string("Save to File, 50,000 rows, .") + ext;
    Time(what.c_str(), 0.5, [&] { SaveExportTable(dir + "/list." + ext, table); });
  }

  // The same through a real list on a display (when there is one): rows in display order, cells from the
  // window's text event.
  if (gtk_init_check(nullptr, nullptr)) {
    Gtk::Main::init_gtkmm_internals();
    struct TRowObject : TNodeObject
    {
      size_t Row;
      explicit TRowObject(size_t row) : Row(row) {}
    };
    Gtk::Window window;
    auto* tree = Gtk::manage(new TLazVirtualStringTree());
    for (const auto& h : table.Header)
      tree->AddColumn(h, 100);
    tree->Setup(0x27);
    tree->OnGetText = [&](PVirtualNode n, int c) {
      return table.Cell(static_cast<TRowObject*>(tree->GetNodeObject(n))->Row, static_cast<size_t>(c));
    };
    window.add(*tree);
    for (size_t r = 0; r < rows.size(); ++r)
      tree->AddChild(std::make_unique<TRowObject>(r));
    for (const char* ext : {"txt", "json"}) {
      std::string what = std::string("list Save to File, 50,000 rows, .") + ext;
      Time(what.c_str(), 0.5, [&] { tree->SaveToFile(dir + "/tree." + ext); });
    }
  } else {
    std::printf("(no display: the list's own Save to File is not timed)\n");
  }

  std::string cleanup = "rm -rf '" + dir + "'";
  if (std::system(cleanup.c_str()) != 0)
    return 2;
  return OverBudget ? 1 : 0;
}
