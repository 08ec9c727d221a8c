// How long the end-of-sweep alert holds the GUI thread: the main window in this process on a headless
// desktop, 1,000 unknown devices in its list, mail on (to a closed port on loopback, so the mail is
// composed and started but goes nowhere). A 500 ms timer like the window's own runs throughout; the
// figure is the longest gap between two of its ticks around the alert (the pop-up with its 1,000 rows on
// screen and the mail composed), and the time the alert call itself took. Median of five alerts.
#include "app/windows/MainView.h"
#include "app/windows/NotifyPopup.h"
#include "core/data/DeviceList.h"
#include "core/base/Lang.h"
#include "tests/app/SettingsStores.h"
#include "tests/lab/Display.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A quiet main window with mail on, to a port that refuses it: the alert composes and starts the mail.
class TMailOnSettings : public TQuietSettings
{
public:
  bool ReadBoolean(const std::string& n, bool d) override
  {
    if (n == "AdvAutoSmtp")
      return false;
    if (n == "AdvEnableMail")
      return true;
    return TQuietSettings::ReadBoolean(n, d);
  }
  std::string ReadText(const std::string& n, const std::string& d) override
  {
    if (n == "AdvMailServer")
      return "127.0.0.1:9";  // discard port: refused at once on loopback
    if (n == "AdvRecipients")
      return "admin@lab.test";
    return d;
  }
};

void Pump(int Ms)
{
  long long End = MonotonicMs() + Ms;
  while (MonotonicMs() < End) {
    while (gtk_events_pending())
      gtk_main_iteration_do(false);
    g_usleep(1000);
  }
}

}  // namespace

int main()
{
  TDisplay Desktop;
  if (!Desktop.Ok()) {
    std::fprintf(stderr, "no headless desktop: %s\n", Desktop.Error().c_str());
    return 1;
  }
  Desktop.UseInThisProcess();
  setenv("LANG", "C.UTF-8", 1);
  auto App = Gtk::Application::create("org.skeldwatch.AlertBench", Gio::APPLICATION_NON_UNIQUE);
  App->register_application();
  LangInitialize();
  TMailOnSettings Store;
  TMainStartup S;
  S.Store = &Store;
  S.SingleInstancePath = Desktop.Scratch + "/channel";
  auto W = TfmSKWMain::Create(S);
  App->add_window(*W);
  for (int I = 0; I < 1000; ++I) {
    auto Item = std::make_unique<TFoundDeviceItem>();
    Item->IP = StrToIPAddr("10.200." + std::to_string(I / 250) + "." + std::to_string(I % 250 + 1));
    THWAddr Mac{};
    Mac.Octets = {0x00, 0x15, 0x5d, 0x00, static_cast<uint8_t>(I >> 8), static_cast<uint8_t>(I)};
    Item->MAC = Mac;
    Item->Name = "device-" + std::to_string(I);
    W->SweepView->AddRow(std::move(Item));
  }
  Pump(500);

  std::vector<long long> Ticks;
  sigc::connection Timer = Glib::signal_timeout().connect(
      [&] {
        Ticks.push_back(MonotonicMs());
        return true;
      },
      500);
  std::vector<long long> Gaps, Calls;
  for (int Round = 0; Round < 5; ++Round) {
    Pump(1200);
    size_t First = Ticks.size();
    long long T0 = MonotonicMs();
    W->SweepView->AlertUnknownDevices();
    Calls.push_back(MonotonicMs() - T0);
    Pump(1600);
    long long Gap = 0;
    for (size_t I = std::max<size_t>(First, 1); I < Ticks.size(); ++I)
      Gap = std::max(Gap, Ticks[I] - Ticks[I - 1]);
    Gaps.push_back(Gap);
    if (TfmNotifyPopup::All().size() != 1 || TfmNotifyPopup::All()[0]->stMainView->RootNodeCount() != 1000) {
      std::fprintf(stderr, "the pop-up does not list the 1,000 devices\n");
      return 1;
    }
  }
  Timer.disconnect();
  std::sort(Gaps.begin(), Gaps.end());
  std::sort(Calls.begin(), Calls.end());
  std::printf(
      "alert with 1000 unknown devices: longest gap between 500 ms ticks %lld ms (median of 5; worst %lld "
      "ms), alert call %lld ms (median)\n",
      Gaps[2], Gaps[4], Calls[2]);
  W.reset();
  DeviceListFinalize();
  LangFinalize();
  return Gaps[2] < 600 ? 0 : 2;
}
