#pragma once
// Answers captured from real daemons in a test namespace (hex), shared by the decoder tests.
#include <cstdint>
#include <string>
#include <vector>

inline std::vector<uint8_t> Hex(const std::string& h)
{
  std::vector<uint8_t> v;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    v.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
  return v;
}

// nmbd, "netbios name = FILESRV", "workgroup = LABGROUP": FILESRV<00>, <03>, <20>, LABGROUP<00> group,
// LABGROUP<1e> group, then the statistics block.
inline const std::string NbStatusAnswerHex =
    "00008400000000010000000020434b414141414141414141414141414141414141414141414141414141414141"
    "00002100010000000000890546494c45535256202020202020202000040046494c455352562020202020202020"
    "03040046494c4553525620202020202020202004004c414247524f5550202020202020200084004c414247524f"
    "5550202020202020201e8400000000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000";

// avahi-daemon "host-name=labcam", unicast PTR query id 0x1234 for 2.7.201.10.in-addr.arpa to port 5353.
inline const std::string MdnsPtrAnswerHex =
    "123484000001000100000000013201370332303102313007696e2d61646472046172706100000c0001c00c000c"
    "00010000000a000e066c616263616d056c6f63616c00";

// snmpd "sysName lab-printer", answer to GetRequest id 0x539 for 1.3.6.1.2.1.1.5.0.
inline const std::string SnmpSysNameAnswerHex =
    "303202010004067075626c6963a225020205390201000201003019301706082b06010201010500040b6c61622d"
    "7072696e746572";
