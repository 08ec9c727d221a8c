#pragma once
// NetBIOS node-status (NBSTAT) request and answer, UDP port 137.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::size_t NetBiosNameEntrySize = 18;

// The 50-byte wildcard node-status request (transaction ID 0, broadcast bit set).
std::vector<uint8_t> EncodeNodeStatusRequest();

// The service-type byte of an 18-byte name entry.
uint8_t NameSuffix(const uint8_t* Entry);

// The first unique name with suffix 0x00 of a node-status answer, as sent (blank padding kept), made
// valid UTF-8. False for anything that is not such an answer; never reads past Size.
bool DecodeNodeStatusName(const uint8_t* Data, std::size_t Size, std::string& Name);
