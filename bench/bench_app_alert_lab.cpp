// From a newcomer's DHCP request to the alert: the whole program started in the tray (autostart on, a
// StatusNotifier host on the test desktop) in the monitor namespace of a lab LAN, its DHCP watcher on and
// no timed sweep. Five new hosts ask for their address with udhcpc, one after another; for each, the time
// from the start of its DHCP exchange to the alert pop-up on screen and to the mail accepted by the SMTP
// server on the monitor's loopback. Needs root (namespaces). Prints the medians and every round.
#include "tests/lab/AlertLab.h"

#include <algorithm>
#include <cstdio>
#include <vector>

int main()
{
  std::string WhyNot;
  auto L = TAlertLab::Create(WhyNot);
  if (!L) {
    std::fprintf(stderr, "cannot run: %s\n", WhyNot.c_str());
    return 1;
  }
  std::string Error;
  if (!L->Start(Error)) {
    std::fprintf(stderr, "%s\n", Error.c_str());
    return 1;
  }
  std::vector<long long> Popup, Mail;
  for (unsigned Round = 1; Round <= 5; ++Round) {
    auto R = L->NewHost(Round, 20000);
    std::printf("round %u: pop-up %lld ms, mail %lld ms\n", Round, R.PopupMs, R.MailMs);
    if (!R.PopupShown || !R.Mailed) {
      std::fprintf(stderr, "no alert in round %u\n%s", Round, L->ProgramLog().c_str());
      return 1;
    }
    Popup.push_back(R.PopupMs);
    Mail.push_back(R.MailMs);
  }
  std::sort(Popup.begin(), Popup.end());
  std::sort(Mail.begin(), Mail.end());
  std::printf(
      "DHCP request to pop-up on screen: median %lld ms (limit 5000); to mail accepted: median %lld ms "
      "(limit 7000)\n",
      Popup[2], Mail[2]);
  L->Stop();
  return Popup[2] < 5000 && Mail[2] < 7000 ? 0 : 2;
}
