/*
 * Builds an SNMPv1 GetRequest and decodes SNMP messages in BER. Encoding nests TLVs from the
 * inside out (binding, list, PDU, message) through Tlv, Integer and EncodeOid. Decoding walks the
 * same nesting with TBer, making a new reader bounded to each container's contents so that reads
 * stay inside their enclosing element.
 */
#include "core/discovery/Snmp.h"

#include <glib.h>

#include <cstdlib>

namespace {

void PutLength(std::vector<uint8_t>& out, std::size_t len)
{
  // Short form under 128. Otherwise the length is 0x81 and one byte, or 0x82 and two: 300 gives 82
  // 01 2C.
  if (len < 0x80)
    out.push_back(uint8_t(len));
  else if (len < 0x100)
    out.insert(out.end(), {0x81, uint8_t(len)});
  else
    out.insert(out.end(), {0x82, uint8_t(len >> 8), uint8_t(len)});
}

std::vector<uint8_t> Tlv(uint8_t tag, const std::vector<uint8_t>& body)
{
  std::vector<uint8_t> out{tag};
  PutLength(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> Integer(int32_t v)
{
  std::vector<uint8_t> b;
  // Starts from all four bytes big-endian, then drops leading bytes that only repeat the sign: 128
  // becomes 00 80, -1 becomes FF, 0 stays 00.
  for (int shift = 24; shift >= 0; shift -= 8)
    b.push_back(uint8_t(uint32_t(v) >> shift));
  // Minimal two's complement form.
  while (b.size() > 1 && ((b[0] == 0x00 && !(b[1] & 0x80)) || (b[0] == 0xFF && (b[1] & 0x80))))
    b.erase(b.begin());
  return Tlv(0x02, b);
}

bool EncodeOid(const std::string& text, std::vector<uint8_t>& out)
{
  std::vector<uint32_t> arcs;
  const char* p = text.c_str();
  while (*p) {
    // Each arc must start with a digit, which keeps signs and blanks away from strtoul and rejects
    // empty arcs such as in "1..3".
    if (*p < '0' || *p > '9')
      return false;
    char* end;
    unsigned long v = std::strtoul(p, &end, 10);
    if (v > 0xFFFFFFFFul)
      return false;
    arcs.push_back(uint32_t(v));
    p = end;
    if (*p == '.') {
      p++;
      if (!*p)
        return false;
    } else if (*p)
      return false;
  }
  // BER packs the first two arcs into one number, so the first arc must be 0 to 2 and, when it is
  // below 2, the second at most 39.
  if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39))
    return false;
  std::vector<uint8_t> b;
  // Writes v in base 128, most significant group first, with the top bit set on all but the last
  // byte: 300 gives 82 2C.
  auto put = [&](uint64_t v) {
    uint8_t tmp[10];
    int n = 0;
    do {
      tmp[n++] = uint8_t(v & 0x7F);
      v >>= 7;
    } while (v);
    while (n > 1)
      b.push_back(uint8_t(tmp[--n] | 0x80));
    b.push_back(tmp[0]);
  };
  put(uint64_t(arcs[0]) * 40 + arcs[1]);
  for (std::size_t i = 2; i < arcs.size(); i++)
    put(arcs[i]);
  out = Tlv(0x06, b);
  return true;
}

struct TBer
{
  const uint8_t* D;
  std::size_t N;

  // Reads tag and length at Pos; Body/BodyLen give the contents, which lie inside the buffer.
  bool Next(std::size_t& Pos, uint8_t& Tag, std::size_t& Body, std::size_t& Len) const
  {
    // Needs at least the tag and one length byte.
    if (Pos + 2 > N)
      return false;
    Tag = D[Pos];
    if ((Tag & 0x1F) == 0x1F)
      return false;  // multi-byte tags are not used here
    std::size_t at = Pos + 1;
    uint8_t l = D[at++];
    if (l < 0x80)
      Len = l;
    else {
      unsigned k = l & 0x7F;
      // The long form allows 1 to 3 length bytes.
      if (k == 0 || k > 3 || at + k > N)
        return false;
      Len = 0;
      for (unsigned i = 0; i < k; i++)
        Len = (Len << 8) | D[at++];
    }
    // Compared as N - at so a large length cannot overflow the sum.
    if (Len > N - at)
      return false;
    Body = at;
    // Pos moves past the whole element, while Body and Len let the caller read inside it.
    Pos = at + Len;
    return true;
  }

  bool Int(std::size_t Body, std::size_t Len, int64_t& V) const
  {
    if (Len == 0 || Len > 5)
      return false;
    // Sign-extends from the first byte: FF gives -1, 00 80 gives 128. Five bytes admit an unsigned
    // 32-bit value with a leading 00.
    uint64_t u = (D[Body] & 0x80) ? ~uint64_t(0) : 0;
    for (std::size_t i = 0; i < Len; i++)
      u = (u << 8) | D[Body + i];
    V = int64_t(u);
    return true;
  }

  bool Oid(std::size_t Body, std::size_t Len, std::string& Out) const
  {
    if (Len == 0)
      return false;
    Out.clear();
    uint64_t v = 0;
    bool first = true;
    unsigned digits = 0;
    for (std::size_t i = 0; i < Len; i++) {
      uint8_t b = D[Body + i];
      if (++digits > 5)
        return false;  // an arc above 32 bits
      v = (v << 7) | (b & 0x7F);
      if (b & 0x80)
        continue;
      if (first) {
        // The first subidentifier holds two arcs: 43 gives 1.3, and any value from 80 up gives arc
        // 2 plus the rest, so 100 gives 2.20.
        uint64_t a = v < 40 ? 0 : v < 80 ? 1 : 2;
        Out = std::to_string(a) + "." + std::to_string(v - a * 40);
        first = false;
      } else
        Out += "." + std::to_string(v);
      v = 0;
      digits = 0;
    }
    // False when the last byte still had its continuation bit set.
    return digits == 0;
  }
};

}  // namespace

std::vector<uint8_t> EncodeSnmpGet(const std::string& Community, int32_t RequestId, const std::string& Oid)
{
  std::vector<uint8_t> oid;
  if (!EncodeOid(Oid, oid))
    return {};
  // A binding is the OID followed by NULL (05 00), the empty value slot of a get.
  std::vector<uint8_t> binding = oid;
  binding.insert(binding.end(), {0x05, 0x00});
  std::vector<uint8_t> list = Tlv(0x30, Tlv(0x30, binding));
  std::vector<uint8_t> pdu = Integer(RequestId);
  // PDU: request ID, error status 0 and error index 0, then the list of one binding.
  for (auto& part : {Integer(0), Integer(0), list})
    pdu.insert(pdu.end(), part.begin(), part.end());
  // Version 0 is SNMPv1.
  std::vector<uint8_t> msg = Integer(0);
  auto community = Tlv(0x04, std::vector<uint8_t>(Community.begin(), Community.end()));
  msg.insert(msg.end(), community.begin(), community.end());
  auto p = Tlv(SnmpGetRequest, pdu);
  msg.insert(msg.end(), p.begin(), p.end());
  return Tlv(0x30, msg);
}

bool DecodeSnmpMessage(const uint8_t* Data, std::size_t Size, TSnmpMessage& Msg)
{
  Msg = TSnmpMessage();
  TBer r{Data, Size};
  std::size_t pos = 0, body, len;
  uint8_t tag;
  if (!r.Next(pos, tag, body, len) || tag != 0x30)
    return false;
  // Reader m is bounded to the outer sequence, so bytes after it are ignored.
  TBer m{Data, body + len};
  std::size_t p = body;
  int64_t v;
  if (!m.Next(p, tag, body, len) || tag != 0x02 || !m.Int(body, len, v))
    return false;
  Msg.Version = int32_t(v);
  if (!m.Next(p, tag, body, len) || tag != 0x04)
    return false;
  Msg.Community.assign(reinterpret_cast<const char*>(Data + body), len);
  // Any context-specific constructed tag is accepted as the PDU, so every PDU kind passes and the
  // caller checks PduType.
  if (!m.Next(p, tag, body, len) || (tag & 0xE0) != 0xA0)
    return false;
  Msg.PduType = tag;
  TBer pdu{Data, body + len};
  std::size_t q = body;
  int64_t id, status, index;
  if (!pdu.Next(q, tag, body, len) || tag != 0x02 || !pdu.Int(body, len, id))
    return false;
  if (!pdu.Next(q, tag, body, len) || tag != 0x02 || !pdu.Int(body, len, status))
    return false;
  if (!pdu.Next(q, tag, body, len) || tag != 0x02 || !pdu.Int(body, len, index))
    return false;
  // The ID and the error fields are cut to 32 bits.
  Msg.RequestId = int32_t(id);
  Msg.ErrorStatus = int32_t(status);
  Msg.ErrorIndex = int32_t(index);
  if (!pdu.Next(q, tag, body, len) || tag != 0x30)
    return false;
  TBer list{Data, body + len};
  std::size_t b = body;
  while (b < body + len) {
    std::size_t vbBody, vbLen;
    if (!list.Next(b, tag, vbBody, vbLen) || tag != 0x30)
      return false;
    TBer vb{Data, vbBody + vbLen};
    std::size_t c = vbBody, ob, ol, vbody, vlen;
    std::string oid, value;
    if (!vb.Next(c, tag, ob, ol) || tag != 0x06 || !vb.Oid(ob, ol, oid))
      return false;
    uint8_t vtag;
    if (!vb.Next(c, vtag, vbody, vlen))
      return false;
    // Value types not handled here, such as NULL, leave an empty value, but the binding is still
    // kept.
    switch (vtag) {
      case 0x04:  // OCTET STRING
      {
        gchar* valid = g_utf8_make_valid(reinterpret_cast<const gchar*>(Data + vbody), gssize(vlen));
        value = valid;
        g_free(valid);
        break;
      }
      case 0x02:  // INTEGER
        if (vb.Int(vbody, vlen, v))
          value = std::to_string(v);
        break;
      case 0x41:  // Counter32
      case 0x42:  // Gauge32
      case 0x43:  // TimeTicks
        // These application types are unsigned, so there is no sign extension: 00 FF FF FF FF
        // gives 4294967295.
        if (vlen > 0 && vlen <= 5) {
          uint64_t u = 0;
          for (std::size_t i = 0; i < vlen; i++)
            u = (u << 8) | Data[vbody + i];
          value = std::to_string(u);
        }
        break;
      case 0x06:
        vb.Oid(vbody, vlen, value);
        break;
      default:
        break;
    }
    Msg.Bindings.emplace_back(oid, value);
  }
  return true;
}
