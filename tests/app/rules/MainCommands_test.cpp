// The main window's command rules without a display: enabling, addresses, the properties save.
#include "app/rules/MainCommands.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <stdexcept>

namespace {

// Only AdapterUp is set. The cases treat the other defaults as not scanning, no stop requested,
// nothing selected and no site known.
TCommandState Idle()
{
  TCommandState s;
  s.AdapterUp = true;
  return s;
}

}  // namespace

// Each state differs from idle in one or two fields, and every case checks CommandEnabled for one
// action against one of them.
TEST(MainCommands, EnablingRulesFollowSweepSelectionAndAdapter)
{
  TCommandState idle = Idle();
  TCommandState scanning = idle;
  scanning.Scanning = true;
  TCommandState stopping = scanning;
  stopping.StopRequested = true;
  TCommandState adapterDown = idle;
  adapterDown.AdapterUp = false;
  TCommandState selected = idle;
  selected.Selected = 1;
  selected.Rows = 3;
  // acWebPage needs a selected row that also has an HTTP port.
  TCommandState selectedWeb = selected;
  selectedWeb.SelectedHttpPort = 8080;

  struct Case
  {
    const char* Action;
    const TCommandState* State;
    bool Enabled;
  } cases[] = {
      {"acScanNow", &idle, true},
      {"acScanNow", &scanning, true},   // the stop command
      {"acScanNow", &stopping, false},  // until the last worker has ended
      {"acScanNow", &adapterDown, false},
      {"acSettings", &idle, true},
      {"acSettings", &scanning, false},
      {"acDeviceManager", &scanning, false},
      {"acDeviceManager", &selected, true},
      {"acProperties", &idle, false},
      {"acProperties", &selected, true},
      {"acActivity", &idle, false},
      {"acActivity", &selected, true},
      {"acWebPage", &selected, false},
      {"acWebPage", &selectedWeb, true},
      {"acSaveToFile", &idle, false},
      {"acSaveToFile", &selected, true},
      {"acDarkMode", &selected, false},
      {"acQuitApp", &stopping, true},
      {"acShowApp", &adapterDown, true},
      {"acAbout", &scanning, true},
      {"acMACDelim", &scanning, true},
      {"acHelp", &idle, false},  // no site configured
  };
  for (const auto& c : cases) {
    // The ASSERT stops the test on an unknown action name before the pointer is dereferenced.
    const TCommandInfo* command = FindCommand(c.Action);
    ASSERT_NE(command, nullptr) << c.Action;
    EXPECT_EQ(CommandEnabled(command->Rule, *c.State), c.Enabled) << c.Action;
  }
  // acHelp turns on once SiteKnown is set, which the idle case lacked.
  TCommandState site = Idle();
  site.SiteKnown = true;
  EXPECT_TRUE(CommandEnabled(FindCommand("acHelp")->Rule, site));
}

// StopFace and ScanFace share one Name, with "Stop Now" as the stop caption. FindCommand gives
// nullptr for a name it does not have.
TEST(MainCommands, ShortcutsAndFacesOfTheTable)
{
  EXPECT_STREQ(FindCommand("acProperties")->Shortcut, "<Control>p");
  EXPECT_STREQ(FindCommand("acActivity")->Shortcut, "<Control>a");
  EXPECT_STREQ(StopFace.Caption, "Stop Now");
  EXPECT_STREQ(StopFace.Name, ScanFace.Name);
  EXPECT_EQ(FindCommand("acNothing"), nullptr);
}

// An IPv6 address is put in square brackets before the port, as URLs require; IPv4 is not.
TEST(MainCommands, DeviceWebAddressUsesTheUrlFormOfTheAddress)
{
  EXPECT_EQ(DeviceWebAddress(StrToIPAddr("10.200.0.7"), 8080), "http://10.200.0.7:8080");
  EXPECT_EQ(DeviceWebAddress(StrToIPAddr("fe80::1"), 80), "http://[fe80::1]:80");
}

// CheckedSiteUrl returns either a normalized https URL or an empty string. The scheme is
// lower-cased, trailing slashes (even doubled) are dropped, and the port and path are kept. Any
// other scheme, an empty host, user info, a blank or a query gives "".
TEST(MainCommands, SiteUrlIsHttpsWithAHostOrNothing)
{
  struct Case
  {
    const char* Value;
    const char* Want;
  } cases[] = {
      {"https://example.test", "https://example.test"},
      {"https://example.test/", "https://example.test"},
      {"HTTPS://example.test:8443/base//", "https://example.test:8443/base"},
      {"", ""},
      {"http://example.test", ""},  // never plain http
      {"https://", ""},
      {"https:///path", ""},
      {"https://user@example.test", ""},
      {"https://example.test/a b", ""},
      {"https://example.test/?q=1", ""},
      {"javascript:alert(1)", ""},
      {"file:///etc/passwd", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CheckedSiteUrl(c.Value), c.Want) << c.Value;
  // The manual path is appended to the checked site, and an empty site gives no address.
  EXPECT_EQ(ManualAddress("https://example.test"), "https://example.test/products/skeldwatch/manual/");
  EXPECT_EQ(ManualAddress(""), "");
}

// Both forms have three rows. A scan result starts with the IP address and ends with the vendor. A
// stored device starts with the MAC address and ends with "Last Seen".
TEST(MainCommands, PropertyRowsOfBothForms)
{
  auto scan = ScanResultRows("10.0.0.2", "AA-BB-CC-00-11-22", "Cisco");
  ASSERT_EQ(scan.size(), 3u);
  EXPECT_EQ(scan[0].Caption, "IP address");
  EXPECT_EQ(scan[2].Value, "Cisco");
  auto stored = StoredDeviceRows("AA:BB:CC:00:11:22", "Cisco", "Today");
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].Caption, "MAC address");
  EXPECT_EQ(stored[2].Caption, "Last Seen");
  EXPECT_EQ(stored[2].Value, "Today");
}

TEST(MainCommands, VersionIsTheProjectVersion)
{
  EXPECT_TRUE(std::regex_match(ProgramVersion(), std::regex(R"(\d+\.\d+\.\d+)"))) << ProgramVersion();
  // The line is the name, the version, and the architecture in square brackets.
  EXPECT_EQ(AboutVersionLine("Skeldwatch", "1.2.3", "aarch64"), "Skeldwatch 1.2.3 [aarch64]");
  EXPECT_FALSE(BuildArchitecture().empty());
  EXPECT_GE(AboutYear(), 2024);
}

namespace {

// A sweep store in memory keyed by MAC address, holding one owned item per address. FailSave makes
// SaveDevice throw as a read-only database would, and Saves counts only the saves that went
// through.
class TOneDeviceStore : public ISweepStore
{
public:
  std::map<THWAddr, std::unique_ptr<TDeviceItem>> Items;
  bool FailSave = false;
  int Saves = 0;
  TDeviceItem* Find(const THWAddr& m) override
  {
    auto it = Items.find(m);
    return it == Items.end() ? nullptr : it->second.get();
  }
  TDeviceItem* FindOrAdd(const THWAddr& m) override
  {
    // operator[] inserts an empty slot for a new address, so the item is made only the first time.
    auto& slot = Items[m];
    if (!slot)
      slot = std::make_unique<TDeviceItem>(m);
    return slot.get();
  }
  bool FindRule(const THWAddr&, std::string&) override { return false; }
  void SaveDevice(TDeviceItem&) override
  {
    if (FailSave)
      throw std::runtime_error("SQLITE_READONLY: attempt to write a readonly database");
    ++Saves;
  }
  void AddActivity(const THWAddr&, const TIPAddr&) override {}
};

}  // namespace

// The first save changes Known and Info and counts one save. After a refused save the exception
// reaches the caller, and the stored item still has the values from before, not the ones passed
// in.
TEST(MainCommands, PropertiesSaveKeepsTheRecordWhenTheDatabaseRefuses)
{
  TOneDeviceStore store;
  THWAddr mac = StrToHWAddr("00:15:5D:01:02:03");
  store.FindOrAdd(mac)->Info = "printer";

  SaveDeviceProperties(store, mac, true, "office printer");
  EXPECT_EQ(store.Saves, 1);
  EXPECT_TRUE(store.Find(mac)->Known);
  EXPECT_EQ(store.Find(mac)->Info, "office printer");

  store.FailSave = true;
  EXPECT_THROW(SaveDeviceProperties(store, mac, false, "changed"), std::runtime_error);
  EXPECT_TRUE(store.Find(mac)->Known);
  EXPECT_EQ(store.Find(mac)->Info, "office printer");
}
