/*
 * Keeps the list of approved three-octet MAC prefixes, each with its comment, in memory and in the
 * PARTIAL table. Each database write comes before the list change, so a failed statement leaves
 * the list as it was. The list owns its items through unique_ptr.
 */
#include "core/data/PartialMatch.h"

#include "core/data/Database.h"
#include "core/base/Formatter.h"

#include <algorithm>
#include <cstdio>

namespace {

std::unique_ptr<TPartialList> Instance;

}  // namespace

std::string TPartialItem::PrefixToText() const
{
  char buf[16];
  // Two upper-case hex digits per octet, e.g. 0A:1B:2C, which is eight characters.
  std::snprintf(buf, sizeof buf, "%.2X:%.2X:%.2X", Prefix[0], Prefix[1], Prefix[2]);
  return buf;
}

void TPartialItem::TextToPrefix(const std::string& text)
{
  std::array<uint8_t, 3> p{};
  // Reads the digit pairs at offsets 0, 3 and 6; the separators are not checked. Text shorter than
  // 8 characters, or any non-hex digit, leaves the all-zero prefix.
  if (text.size() >= 8) {
    for (int i = 0; i < 3; ++i) {
      int hi = HexDigit(text[i * 3]), lo = HexDigit(text[i * 3 + 1]);
      if (hi < 0 || lo < 0) {
        Prefix = {};
        return;
      }
      p[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
  }
  Prefix = p;
}

std::string TPartialItem::ToString() const
{
  THWAddr mac;
  std::copy(Prefix.begin(), Prefix.end(), mac.Octets.begin());
  std::string s = Formatter()->FormatMAC(mac);
  return s.substr(0, s.size() / 2);
}

bool TPartialList::FindRule(const THWAddr& mac, std::string& info) const
{
  for (const auto& item : *this) {
    // The first matching item in list order wins. A miss clears info.
    if (item->Prefix[0] == mac.Octets[0] && item->Prefix[1] == mac.Octets[1] && item->Prefix[2] == mac.Octets[2]) {
      info = item->Info;
      return true;
    }
  }
  info.clear();
  return false;
}

int TPartialList::AddRule(TDatabase& db, std::unique_ptr<TPartialItem>& item)
{
  db.Prepare("INSERT INTO PARTIAL VALUES (:HWADDR, :INFO)");
  TQueryScope q(db);
  db.BindTextByName("HWADDR", item->PrefixToText());
  db.BindTextByName("INFO", item->Info);
  try {
    // A failed insert, such as a prefix that is already stored (the primary key), throws before
    // push_back. The caller's unique_ptr then still owns the item.
    db.ExecPrepared();
  } catch (const ESQLiteException&) {
    try {
      db.Reset();  // the engine would report the same failure again when the statement is closed
    } catch (const ESQLiteException&) {
    }
    throw;
  }
  q.Close();
  // On success, ownership moves into the list, leaving the caller's pointer null. The return value
  // is the new item's index.
  push_back(std::move(item));
  return Count() - 1;
}

int TPartialList::AddRule(std::unique_ptr<TPartialItem>& item) { return AddRule(*GetDatabase(), item); }

void TPartialList::DeleteRule(TDatabase& db, TPartialItem* item)
{
  db.Prepare("DELETE FROM PARTIAL WHERE HWADDR = :HWADDR");
  TQueryScope q(db);
  db.BindTextByName("HWADDR", item->PrefixToText());
  db.ExecPrepared();
  q.Close();
  // Items are matched by address. A pointer not in the list only loses its row. A found item is
  // freed by erase, so the caller's pointer is no longer usable.
  auto it = std::find_if(begin(), end(), [item](const auto& p) { return p.get() == item; });
  if (it != end())
    erase(it);
}

void TPartialList::DeleteRule(TPartialItem* item) { DeleteRule(*GetDatabase(), item); }

void TPartialList::LoadRules(TDatabase& db)
{
  db.Prepare("SELECT * FROM PARTIAL");
  TQueryScope q(db);
  while (db.Next()) {
    auto item = std::make_unique<TPartialItem>();
    item->TextToPrefix(db.FieldAsString("HWADDR"));
    item->Info = db.FieldAsString("INFO");
    // Rows are appended; LoadRules does not clear the list first.
    push_back(std::move(item));
  }
  q.Close();
}

void TPartialList::LoadRules() { LoadRules(*GetDatabase()); }

TPartialList* PartialList()
{
  if (!Instance)
    Instance = std::make_unique<TPartialList>();
  return Instance.get();
}

void PartialListFinalize() { Instance.reset(); }
