/*
 * Loads and saves the main settings through one table that maps key names to member pointers, so
 * std::visit picks each read or write by the member's type. A key that fails to read, or reads out
 * of range, takes its default and is remembered in Failed, so Save leaves the stored value alone
 * while the member is unchanged. The mail password is kept out of the database: Load either sends
 * a clear stored value to the TSecretStore or asks the store for it. The asynchronous answers
 * update the keyring state that PasswordNeedsStore and Save consult, and each answer is ignored
 * once a later Load has replaced Alive.
 */
#include "app/rules/MainSettings.h"

#include "core/data/Database.h"

#include <cmath>
#include <functional>
#include <variant>

namespace {

using TMember = std::variant<int64_t TMainSettings::*, bool TMainSettings::*, std::string TMainSettings::*,
                             double TMainSettings::*>;

// One settings key: its stored name and the member it fills. The member pointer's type decides
// which store call reads and writes it.
struct TKeyDef
{
  const char* Name;
  TMember Member;
};

// Table order is the order of reading and writing.
const TKeyDef KeyTable[] = {
    {"GenRescanFreq", &TMainSettings::GenRescanFreq},
    {"GenNextRescan", &TMainSettings::GenNextRescan},
    {"GenIfName", &TMainSettings::GenIfName},
    {"GenMaxThreads", &TMainSettings::GenMaxThreads},
    {"GenMinToTray", &TMainSettings::GenMinToTray},
    {"GenSortColumn", &TMainSettings::GenSortColumn},
    {"GenSortDesc", &TMainSettings::GenSortDesc},
    {"GenSoundAlert", &TMainSettings::GenSoundAlert},
    {"GenExecCommand", &TMainSettings::GenExecCommand},
    {"Language", &TMainSettings::Language},
    {"AutoUpdateEnabled", &TMainSettings::AutoUpdateEnabled},
    {"AutoUpdateChecked", &TMainSettings::AutoUpdateChecked},
    {"AdvCustRange", &TMainSettings::AdvCustRange},
    {"AdvAutoKnownLaa", &TMainSettings::AdvAutoKnownLaa},
    {"AdvDhcpMonitor", &TMainSettings::AdvDhcpMonitor},
    {"AdvOnlineRecog", &TMainSettings::AdvOnlineRecog},
    {"AdvDataRetention", &TMainSettings::AdvDataRetention},
    {"AdvAutoSmtp", &TMainSettings::AdvAutoSmtp},
    {"AdvEmailOnce", &TMainSettings::AdvEmailOnce},
    {"AdvEnableMail", &TMainSettings::AdvEnableMail},
    {"AdvMailServer", &TMainSettings::AdvMailServer},
    {"AdvMailSender", &TMainSettings::AdvMailSender},
    {"AdvRecipients", &TMainSettings::AdvRecipients},
    {"AdvMailUserName", &TMainSettings::AdvMailUserName},
    {"AdvMailPassword", &TMainSettings::AdvMailPassword},
    {"AdvMailConnection", &TMainSettings::AdvMailConnection},
    {"ViewMACSeparator", &TMainSettings::ViewMACSeparator},
    {"DarkMode", &TMainSettings::DarkMode},
};

const std::string PasswordKey = "AdvMailPassword";

// Reads one key into Target, falling back to the same member of Defaults; every double member is
// read as a date-time.
struct TLoader
{
  TSettingsStore& Store;
  TMainSettings& Target;
  const TMainSettings& Defaults;
  const std::string& Name;
  void operator()(int64_t TMainSettings::*m) const { Target.*m = Store.ReadInteger(Name, Defaults.*m); }
  void operator()(bool TMainSettings::*m) const { Target.*m = Store.ReadBoolean(Name, Defaults.*m); }
  void operator()(std::string TMainSettings::*m) const { Target.*m = Store.ReadText(Name, Defaults.*m); }
  void operator()(double TMainSettings::*m) const { Target.*m = Store.ReadDateTime(Name, Defaults.*m); }
};

// Writes one key from Source; Save passes a copy whose password is empty.
struct TSaver
{
  TSettingsStore& Store;
  const TMainSettings& Source;
  const std::string& Name;
  void operator()(int64_t TMainSettings::*m) const { Store.WriteInteger(Name, Source.*m); }
  void operator()(bool TMainSettings::*m) const { Store.WriteBoolean(Name, Source.*m); }
  void operator()(std::string TMainSettings::*m) const { Store.WriteText(Name, Source.*m); }
  void operator()(double TMainSettings::*m) const { Store.WriteDateTime(Name, Source.*m); }
};

bool SameValue(const TMember& member, const TMainSettings& a, const TMainSettings& b)
{
  // The generic lambda is instantiated for each member type, so == uses that type's own
  // comparison.
  return std::visit([&](auto m) { return a.*m == b.*m; }, member);
}

void CopyValue(const TMember& member, TMainSettings& to, const TMainSettings& from)
{
  std::visit([&](auto m) { to.*m = from.*m; }, member);
}

const TKeyDef* FindKey(const std::string& name)
{
  for (const auto& k : KeyTable)
    if (name == k.Name)
      return &k;
  return nullptr;
}

// Both bounds are included: 0..2 admits 0, 1 and 2.
bool InRange(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

}  // namespace

const std::vector<std::string>& TMainSettings::Keys()
{
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const auto& k : KeyTable)
      out.push_back(k.Name);
    return out;
  }();
  return keys;
}

int64_t TMainSettings::ClampThreads(int64_t value)
{
  // A value outside the bounds becomes the nearest bound; a value inside passes unchanged.
  return value < MinThreads ? MinThreads : value > MaxThreads ? MaxThreads : value;
}

bool TMainSettings::Load(TSettingsStore& store, TSecretStore* secrets, const std::string& defaultLanguage,
                         bool defaultDarkMode)
{
  DefaultLanguage = defaultLanguage;
  DefaultDarkMode = defaultDarkMode;
  // The defaults carry the passed language and dark mode, so failed keys fall back to these rather
  // than the members' built-in values.
  TMainSettings defaults;
  defaults.Language = defaultLanguage;
  defaults.DarkMode = defaultDarkMode;
  Failed.clear();

  for (const auto& k : KeyTable) {
    const std::string name = k.Name;
    try {
      std::visit(TLoader{store, *this, defaults, name}, k.Member);
      // Values the program cannot use count as unreadable, so they are neither used nor overwritten.
      if ((name == "AdvDataRetention" && !InRange(AdvDataRetention, 0, 2)) ||
          (name == "AdvMailConnection" && !InRange(AdvMailConnection, 0, 2)) ||
          (name == "GenNextRescan" && !std::isfinite(GenNextRescan)) ||
          (name == "AutoUpdateChecked" && !std::isfinite(AutoUpdateChecked)))
        throw std::runtime_error("value out of range");
    } catch (const std::exception&) {
      CopyValue(k.Member, *this, defaults);
      Failed.insert(name);
    }
  }
  // Clamping does not count as a failure: the key is not added to Failed, so Save writes the
  // clamped value.
  GenMaxThreads = ClampThreads(GenMaxThreads);
  // Drops the fraction: 45000.75 becomes 45000.
  AutoUpdateChecked = std::trunc(AutoUpdateChecked);

  // The password belongs in the keyring; a clear value left in the database is moved there.
  Alive = TAliveToken();  // answers to an earlier Load are dropped
  RowStore = &store;
  KeyringUp = LookupPending = StoredDuringLookup = KeyringKnown = ClearRowKept = false;
  KeyringPassword.clear();
  LastStoreSent.clear();
  StoresInFlight = 0;
  if (!AdvMailPassword.empty()) {
    ClearRowKept = true;  // never drop the only copy the user has before the keyring holds it
    if (secrets)
      StartStore(*secrets, AdvMailPassword);
  } else if (secrets) {
    LookupPending = true;
    std::weak_ptr<int> alive = Alive.Value;
    secrets->Lookup([this, alive](bool ok, const std::string& value) {
      if (!alive.expired())
        LookupAnswered(ok, value);
    });
  }
  // True only when every key read cleanly; the loaded values are usable either way.
  return Failed.empty();
}

void TMainSettings::StartStore(TSecretStore& secrets, const std::string& value)
{
  // A store sent while the lookup is out makes the lookup's answer stale, so LookupAnswered will
  // not take it.
  if (LookupPending)
    StoredDuringLookup = true;
  ++StoresInFlight;
  LastStoreSent = value;
  std::weak_ptr<int> alive = Alive.Value;
  secrets.Store(value, [this, alive, value](bool ok) {
    if (!alive.expired())
      StoreAnswered(ok, value);
  });
}

void TMainSettings::LookupAnswered(bool ok, const std::string& value)
{
  LookupPending = false;
  if (!ok)
    return;
  KeyringUp = true;
  // A store sent since the lookup decides what the keyring holds; its own answer says so.
  if (StoredDuringLookup)
    return;
  KeyringKnown = true;
  KeyringPassword = value;
  // A password the user has already typed wins over the keyring's.
  if (AdvMailPassword.empty() && !value.empty()) {
    AdvMailPassword = value;
    if (OnKeyringPassword)
      OnKeyringPassword(value);
  }
}

void TMainSettings::StoreAnswered(bool ok, const std::string& value)
{
  --StoresInFlight;
  if (!ok)
    return;  // the next save tries again
  KeyringUp = true;
  // When stores overlap, only the answer that brings the count to 0 records its value as what the
  // keyring holds.
  if (StoresInFlight == 0) {
    KeyringKnown = true;
    KeyringPassword = value;
  }
  // Once the keyring has accepted the password, the clear copy in the database row is emptied.
  if (ClearRowKept && RowStore) {
    try {
      RowStore->WriteText(PasswordKey, "");
      ClearRowKept = false;
    } catch (const std::exception&) {
      // The next save empties the row.
    }
  }
}

// Decides whether Save must send the password. For example, with a store of "x" in flight and the
// password still "x" it gives false, while a changed "y" gives true. With nothing pending and the
// keyring contents unknown, any non-empty password or a kept clear row gives true.
bool TMainSettings::PasswordNeedsStore() const
{
  if (LookupPending && !StoredDuringLookup)
    return !AdvMailPassword.empty();  // what the keyring holds is not known yet: never wipe it
  if (StoresInFlight > 0 || LookupPending)
    return AdvMailPassword != LastStoreSent;
  if (KeyringKnown)
    return AdvMailPassword != KeyringPassword;
  return !AdvMailPassword.empty() || ClearRowKept;
}

void TMainSettings::Save(TSettingsStore& store, TSecretStore* secrets)
{
  // The keyring store is started before the database transaction; its answer arrives through
  // StoreAnswered.
  if (secrets && PasswordNeedsStore())
    StartStore(*secrets, AdvMailPassword);

  TMainSettings defaults;
  defaults.Language = DefaultLanguage;
  defaults.DarkMode = DefaultDarkMode;
  TMainSettings toWrite = *this;
  toWrite.AutoUpdateChecked = std::trunc(AutoUpdateChecked);
  // The database row never receives the password from here; it is written as empty.
  toWrite.AdvMailPassword.clear();
  // The clear row from an older version stays until the keyring has the password, unless the user
  // has emptied the password meanwhile.
  const bool keepRow = ClearRowKept && !AdvMailPassword.empty();

  store.BeginTransaction();
  try {
    for (const auto& k : KeyTable) {
      const std::string name = k.Name;
      // A key that failed to load and still holds its default is skipped, leaving the unreadable
      // stored value in place; once the member changes, it is written.
      if (Failed.count(name) && SameValue(k.Member, *this, defaults))
        continue;
      if (name == PasswordKey && keepRow)
        continue;
      std::visit(TSaver{store, toWrite, name}, k.Member);
    }
    store.Commit();
  } catch (...) {
    try {
      store.Rollback();
    } catch (...) {
      // The first failure is the one worth reporting.
    }
    throw;
  }
  // Reached only after a successful commit; the flag stays set while the row is kept for the
  // keyring.
  if (!keepRow)
    ClearRowKept = false;
}

void TMainSettings::Reject(const std::string& key)
{
  const TKeyDef* k = FindKey(key);
  if (!k)
    return;
  TMainSettings defaults;
  defaults.Language = DefaultLanguage;
  defaults.DarkMode = DefaultDarkMode;
  CopyValue(k->Member, *this, defaults);
  // Marked as failed so that Save keeps the stored value while the member stays at the default.
  Failed.insert(key);
}

// Each store method forwards to the database's config call of the same kind, passing the name and
// the default or value unchanged.
int64_t TDatabaseSettingsStore::ReadInteger(const std::string& n, int64_t d) { return Db.ReadConfigInteger(n, d); }
bool TDatabaseSettingsStore::ReadBoolean(const std::string& n, bool d) { return Db.ReadConfigBoolean(n, d); }
std::string TDatabaseSettingsStore::ReadText(const std::string& n, const std::string& d)
{
  return Db.ReadConfigText(n, d);
}
double TDatabaseSettingsStore::ReadDateTime(const std::string& n, double d) { return Db.ReadConfigDateTime(n, d); }
void TDatabaseSettingsStore::WriteInteger(const std::string& n, int64_t v) { Db.WriteConfigInteger(n, v); }
void TDatabaseSettingsStore::WriteBoolean(const std::string& n, bool v) { Db.WriteConfigBoolean(n, v); }
void TDatabaseSettingsStore::WriteText(const std::string& n, const std::string& v) { Db.WriteConfigText(n, v); }
void TDatabaseSettingsStore::WriteDateTime(const std::string& n, double v) { Db.WriteConfigDateTime(n, v); }
// The transaction calls map straight onto the database's own, which Save uses to write all keys in
// one transaction.
void TDatabaseSettingsStore::BeginTransaction() { Db.BeginTransaction(); }
void TDatabaseSettingsStore::Commit() { Db.Commit(); }
void TDatabaseSettingsStore::Rollback() { Db.Rollback(); }
