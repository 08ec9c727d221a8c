#pragma once
// SNMP version 1 messages in BER: the GetRequest of the name probe and the answer to it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

constexpr uint8_t SnmpGetRequest = 0xA0;
constexpr uint8_t SnmpGetResponse = 0xA2;
constexpr const char* SnmpSysNameOid = "1.3.6.1.2.1.1.5.0";

struct TSnmpMessage
{
  int32_t Version = 0;
  std::string Community;
  uint8_t PduType = 0;
  int32_t RequestId = 0;
  int32_t ErrorStatus = 0;
  int32_t ErrorIndex = 0;
  // (object identifier in dotted form, value as text): OCTET STRING as its bytes made valid UTF-8,
  // INTEGER-like types in decimal, OBJECT IDENTIFIER dotted, anything else empty.
  std::vector<std::pair<std::string, std::string>> Bindings;
};

// A version 1 GetRequest for one object with a NULL value. Empty when Oid is not a valid identifier.
std::vector<uint8_t> EncodeSnmpGet(const std::string& Community, int32_t RequestId, const std::string& Oid);

// Decodes one message; false for anything malformed (lengths past the end, wrong types, bad OIDs).
bool DecodeSnmpMessage(const uint8_t* Data, std::size_t Size, TSnmpMessage& Msg);
