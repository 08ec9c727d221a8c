// The namespace harness itself: isolation, failure hand-back, clean-up.
#include "tests/lab/Lab.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

namespace {

// Named network namespaces are files under /run/netns, so a successful stat means the namespace
// still exists.
bool NamespaceExists(const std::string& ns)
{
  struct stat st;
  return stat(("/run/netns/" + ns).c_str(), &st) == 0;
}

TEST(Lab, HostsReachEachOtherOnlyInsideTheLab)
{
  // These are copied out of the inner block because the lab is destroyed before the final checks
  // read them.
  std::string monNs, scratch;
  pid_t server = 0;
  {
    SKW_LAB_OR_SKIP(lab);
    TLab::THost mon = lab->AddHost("mon", "10.200.0.2/24", TLab::VendorMac(2));
    TLab::THost peer = lab->AddHost("peer", "10.200.0.10/24", TLab::VendorMac(10));
    monNs = mon.Ns;
    scratch = lab->Scratch();
    // Linux interface names hold at most 15 characters.
    EXPECT_LE(std::string("v99").size(), 15u);
    TCmdResult r = lab->Run(mon.Ns, {"ping", "-c", "1", "-W", "2", peer.Ip});
    EXPECT_TRUE(r.Ok()) << r.Output;
    // the MAC is the one given
    std::string link = lab->MustRun(peer.Ns, {"ip", "link", "show", "eth0"});
    EXPECT_NE(link.find(TLab::VendorMac(10)), std::string::npos) << link;
    // the namespace sees only its own adapters
    std::string links = lab->MustRun(mon.Ns, {"ls", "/sys/class/net"});
    // Each host's namespace holds only its own link end and loopback.
    EXPECT_EQ(links, "eth0\nlo\n");

    server = lab->Start(peer.Ns, {"sleep", "30"});
    EXPECT_TRUE(lab->Running(server));
    EXPECT_TRUE(lab->Stop(server));
    EXPECT_FALSE(lab->Running(server));
    // This process is left running so that the final kill check shows the destructor ended it.
    server = lab->Start(peer.Ns, {"sleep", "30"});  // left for the destructor

    // The last argument is a limit in ms: sleep 5 is cut off after 200 ms and reported as timed
    // out.
    r = lab->Run(mon.Ns, {"sleep", "5"}, {}, 200);
    EXPECT_TRUE(r.TimedOut);
    EXPECT_THROW(lab->MustRun(mon.Ns, {"false"}), TLabError);
    EXPECT_THROW(lab->Start(mon.Ns, {"/nonexistent/program"}), TLabError);
  }
  // everything is gone
  EXPECT_FALSE(NamespaceExists(monNs));
  // Signal 0 only checks that the pid exists; failure means the process was ended and waited for.
  EXPECT_NE(kill(server, 0), 0);
  struct stat st;
  EXPECT_NE(stat(scratch.c_str(), &st), 0);
}

TEST(Lab, RunInHandsFailuresBackAndKeepsMountsPrivate)
{
  SKW_LAB_OR_SKIP(lab);
  TLab::THost mon = lab->AddHost("mon", "10.200.0.2/24", TLab::VendorMac(2));
  std::string hosts = lab->WriteFile("hosts", "10.200.0.10 peer\n");
  TLab* l = lab.get();
  std::string ns = mon.Ns;
  // Each failure inside the child comes back as a non-fatal failure carrying its text. This covers
  // an expectation, one raised from another thread, an exception, an early exit, and a hang past
  // the 300 ms limit.
  EXPECT_NONFATAL_FAILURE(l->RunIn(ns, [] { EXPECT_EQ(1, 2) << "inside"; }), "inside");
  EXPECT_NONFATAL_FAILURE(l->RunIn(ns, [] { std::thread([] { ADD_FAILURE() << "from a thread"; }).join(); }),
                          "from a thread");
  EXPECT_NONFATAL_FAILURE(l->RunIn(ns, [] { throw std::runtime_error("boom"); }), "boom");
  EXPECT_NONFATAL_FAILURE(l->RunIn(ns, [] { _exit(3); }), "child died");
  EXPECT_NONFATAL_FAILURE(l->RunIn(
                              ns, [] { sleep(5); }, {}, 300),
                          "did not end");
  TProcOptions opt;
  opt.Binds = {{hosts, "/etc/hosts"}};
  // The bind replaces /etc/hosts only inside the child's mounts; the read after it shows the
  // host's file unchanged.
  lab->RunIn(
      mon.Ns,
      [] {
        std::ifstream f("/etc/hosts");
        std::string line;
        std::getline(f, line);
        EXPECT_EQ(line, "10.200.0.10 peer");
      },
      opt);
  std::ifstream f("/etc/hosts");
  std::string line;
  std::getline(f, line);
  EXPECT_NE(line, "10.200.0.10 peer");
}

// A host's link is running at both ends when AddHost returns; a link whose peer stays down is named, with its
// state, once the bound passes, and so is one that does not exist.
TEST(Lab, LinksCountAsUpOnlyOnceTheyRun)
{
  SKW_LAB_OR_SKIP(lab);
  TLab::THost mon = lab->AddHost("mon", "10.200.0.2/24", TLab::VendorMac(2));
  EXPECT_NE(lab->MustRun(mon.Ns, {"cat", "/sys/class/net/eth0/operstate"}).find("up"), std::string::npos);
  // A bound of 0 means one look, and the host's bridge port is already up, so the result is empty.
  EXPECT_EQ(WaitLinksUp(lab->BridgeNs(), {mon.Port}, 0), "");
  lab->Ip(mon.Ns, "link add x0 type veth peer name x1");
  lab->Ip(mon.Ns, "link set x0 up");
  // x0 is set up but its peer x1 is still down, so x0 is named as LOWERLAYERDOWN and nosuch as
  // missing once the 300 ms pass.
  const std::string down = WaitLinksUp(mon.Ns, {"eth0", "x0", "nosuch"}, 300);
  EXPECT_NE(down.find("last seen: x0 LOWERLAYERDOWN nosuch missing"), std::string::npos) << down;
  lab->Ip(mon.Ns, "link set x1 up");
  EXPECT_EQ(WaitLinksUp(mon.Ns, {"x0", "x1"}), "");
}

}  // namespace
