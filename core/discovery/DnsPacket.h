#pragma once
// DNS query and answer for the unicast PTR probe (UDP 5353 of the device).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t DnsTypePTR = 12;

// The reverse-lookup name of an address of 4 (in-addr.arpa) or 16 (ip6.arpa) bytes in network order;
// empty for any other size.
std::string ReverseLookupName(const uint8_t* Addr, std::size_t Size);

// A standard query (recursion desired) for one question of class IN.
std::vector<uint8_t> EncodeDnsQuery(uint16_t Id, const std::string& Name, uint16_t Type);

// The answers of type Type in a response with transaction Id and result code 0, each a domain name
// (for PTR, CNAME, NS) in dotted form without the final dot, made valid UTF-8. False for a malformed
// or unrelated packet. Compression pointers must point backwards, so a loop cannot hang the reader.
bool DecodeDnsAnswers(const uint8_t* Data, std::size_t Size, uint16_t Id, uint16_t Type,
                      std::vector<std::string>& Names);
