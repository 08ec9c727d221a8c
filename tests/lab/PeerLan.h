#pragma once
// A small LAN of network namespaces for the discovery tests: one bridge namespace and one namespace
// per host, each with eth0 in the bridge, a fixed MAC and an address in 10.200.0.0/24. Names carry
// the process id, so parallel test processes never meet. The destructor removes every namespace.
#include "tests/lab/Peers.h"

#include <memory>
#include <string>
#include <vector>

class TPeerLan
{
public:
  explicit TPeerLan(const std::string& Tag);
  ~TPeerLan();
  TPeerLan(const TPeerLan&) = delete;
  TPeerLan& operator=(const TPeerLan&) = delete;

  // Adds a host, its eth0 running at both ends; false with the reason in Error when a command fails or the
  // link does not come up. Ip without prefix length (a /24 is used).
  bool AddHost(const std::string& Name, const std::string& Ip, const std::string& Mac);
  std::string Error;
  // The namespace name of a host.
  std::string Ns(const std::string& Name) const { return FPrefix + Name; }
  // Runs "ip netns exec" for a host and waits; the exit status.
  int Exec(const std::string& Host, const std::vector<std::string>& Argv, std::string* Output = nullptr) const;

private:
  std::string FPrefix;
  TPeerDir FDir;
  std::vector<std::string> FNamespaces;
  int FNextPort = 0;
};

// Moves the calling thread into a named network namespace (threads it starts afterwards follow it).
bool EnterNetns(const std::string& Ns);

// Gives the process a mount namespace of its own in which /etc/resolv.conf and /etc/hosts are the
// given files, so that name lookups stay inside the lab. Must run before the process starts threads.
bool PrivateResolver(const std::string& ResolvConf, const std::string& Hosts);

// Real daemons in a host of the lab; each stops with its object.
class TLabPeers
{
public:
  TLabPeers(const TPeerLan& Lan, const TPeerDir& Dir) : FLan(Lan), FDir(Dir) {}
  ~TLabPeers();
  // snmpd answering community "public" with this system name.
  bool Snmpd(const std::string& Host, const std::string& Ip, const std::string& SysName);
  // samba's nmbd with this NetBIOS name.
  bool Nmbd(const std::string& Host, const std::string& Ip, const std::string& NetbiosName);
  // avahi-daemon (no D-Bus) with this host name; answers unicast PTR queries on 5353.
  bool Avahi(const std::string& Host, const std::string& Ip, const std::string& HostName);
  // dnsmasq with a hosts file ("IP NAME" lines) for reverse lookups, and DHCP when RangeFirst is set.
  bool Dnsmasq(const std::string& Host, const std::string& Ip, const std::string& HostsText,
               const std::string& RangeFirst = "", const std::string& RangeLast = "",
               const std::vector<std::string>& Extra = {});
  // A web fake answering Status with Body on every path.
  bool Web(const std::string& Host, const std::string& Ip, int Port, int Status, const std::string& Body);
  // Requests the web fakes of a host got, all ports.
  std::size_t WebRequests(const std::string& Host) const;
  // Waits until every peer started so far answers; false on time-out, with the check that never
  // answered in NotReady.
  bool WaitReady(const std::string& MonitorHost, int TimeoutMs);
  std::string NotReady;

private:
  struct TCheck
  {
    std::vector<std::string> Argv;
    std::string Expect;
  };
  const TPeerLan& FLan;
  const TPeerDir& FDir;
  std::vector<std::unique_ptr<TPeerProcess>> FProcs;
  std::vector<std::pair<std::string, std::unique_ptr<THttpFake>>> FWeb;
  std::vector<TCheck> FChecks;
  int FCount = 0;
};
