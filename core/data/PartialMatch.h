#pragma once
// The user's approved MAC prefixes: a device whose first three octets match a rule counts as known and takes
// the rule's comment. Rules live in the PARTIAL table and, while the program runs, in PartialList().
#include "net/NetUtil.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TDatabase;

struct TPartialItem
{
  std::array<uint8_t, 3> Prefix{};
  std::string Info;

  // "00:1A:2B": two upper-case hex digits per octet, the database form.
  std::string PrefixToText() const;
  // Octets from characters 1-2, 4-5 and 7-8 (either case); a shorter text or a pair that is not hex gives
  // 00:00:00.
  void TextToPrefix(const std::string& text);
  // The prefix in the user's chosen MAC style: "00:1A:2B", "00-1A-2B" or "001A2B".
  std::string ToString() const;
};

// Owns its rules, in the order of loading and adding.
class TPartialList : public std::vector<std::unique_ptr<TPartialItem>>
{
public:
  // True when a rule's prefix equals the MAC's first three octets; info is then its comment, else "".
  bool FindRule(const THWAddr& mac, std::string& info) const;
  // Stores the rule, then appends it (taking it from item) and returns its index. When the database refuses
  // it (a rule with this prefix exists), ESQLiteException passes on and item stays with the caller.
  int AddRule(TDatabase& db, std::unique_ptr<TPartialItem>& item);
  int AddRule(std::unique_ptr<TPartialItem>& item);
  // Deletes the rule's row, then removes and frees the item (which must be in the list). A database
  // failure passes on and leaves the item in the list.
  void DeleteRule(TDatabase& db, TPartialItem* item);
  void DeleteRule(TPartialItem* item);
  // Appends one rule per PARTIAL row.
  void LoadRules(TDatabase& db);
  void LoadRules();
  int Count() const { return static_cast<int>(size()); }
};

TPartialList* PartialList();
void PartialListFinalize();
