/*
 * Checks that TMainSettings loads and saves its keys through a settings store and a separate
 * secret store, using doubles in memory and then a real database file. The memory store keeps
 * typed rows, logs BEGIN, COMMIT, ROLLBACK and each written key, and can fail chosen reads or one
 * write. The memory keyring answers at once or holds its answers until Release, like a keyring
 * that answers on a later turn of the main loop or never. The tests cover defaults, a single
 * ordered transaction, rollback, per-key fallback, clamping, and how the mail password moves
 * between the database row and the keyring.
 */
#include "app/rules/MainSettings.h"

#include <gtest/gtest.h>

#include <functional>

#include <map>
#include <variant>

namespace {

// Settings rows in memory, with transactions and injectable failures.
class TMemoryStore : public TSettingsStore
{
public:
  using TValue = std::variant<int64_t, bool, std::string, double>;
  // The variant alternative records the kind a key was written as, and a read of another kind
  // throws.
  std::map<std::string, TValue> Rows;
  std::set<std::string> FailRead;
  // Only this one key name fails on write, and an empty name matches no key.
  std::string FailWrite;
  // Transaction markers and written key names, in call order, compared whole by the tests.
  std::vector<std::string> Log;

  int64_t ReadInteger(const std::string& n, int64_t d) override { return Read<int64_t>(n, d); }
  bool ReadBoolean(const std::string& n, bool d) override { return Read<bool>(n, d); }
  std::string ReadText(const std::string& n, const std::string& d) override { return Read<std::string>(n, d); }
  double ReadDateTime(const std::string& n, double d) override { return Read<double>(n, d); }
  void WriteInteger(const std::string& n, int64_t v) override { Write(n, v); }
  void WriteBoolean(const std::string& n, bool v) override { Write(n, v); }
  void WriteText(const std::string& n, const std::string& v) override { Write(n, v); }
  void WriteDateTime(const std::string& n, double v) override { Write(n, v); }
  // Rollback restores this snapshot, so a save that fails halfway leaves Rows exactly as they were
  // before BEGIN.
  void BeginTransaction() override
  {
    Log.push_back("BEGIN");
    Snapshot = Rows;
  }
  // Commit only logs, and the snapshot is simply replaced by the next BEGIN.
  void Commit() override { Log.push_back("COMMIT"); }
  void Rollback() override
  {
    Log.push_back("ROLLBACK");
    Rows = Snapshot;
  }

private:
  std::map<std::string, TValue> Snapshot;

  // Order of checks: an injected failure first, then the default for a missing row, then the
  // stored value or a throw. For example, GenIfName stored as int64_t 12 makes ReadText throw
  // "wrong kind".
  template <class T>
  T Read(const std::string& n, const T& d)
  {
    if (FailRead.count(n))
      throw std::runtime_error("disk I/O error");
    auto it = Rows.find(n);
    if (it == Rows.end())
      return d;
    if (auto* v = std::get_if<T>(&it->second))
      return *v;
    throw std::runtime_error("wrong kind");
  }
  // The failure comes before logging, so the refused key never appears in Log.
  void Write(const std::string& n, TValue v)
  {
    if (n == FailWrite)
      throw std::runtime_error("database is locked");
    Log.push_back(n);
    Rows[n] = std::move(v);
  }
};

// A keyring in memory. It answers at once, or, while Hold is set, only when Release is called (as a real
// keyring answers on a later turn of the main loop, or never).
class TMemorySecrets : public TSecretStore
{
public:
  // While Up is false, a lookup reports the keyring as down with an empty value, and a store
  // changes nothing.
  bool Up = true;
  bool Has = false;
  bool Hold = false;
  std::string Value;
  int Lookups = 0;
  int Stores = 0;
  // Answers held back while Hold is set, delivered in order by Release.
  std::vector<std::function<void()>> Held;

  void Lookup(TLookupDone done) override
  {
    ++Lookups;
    // The callback gets whether the keyring is up, plus the value only when it is up and holds
    // one.
    Answer([this, done] { done(Up, Up && Has ? Value : ""); });
  }
  void Store(const std::string& v, TStoreDone done) override
  {
    // Storing an empty value clears Has, and Stores counts only stores made while up.
    Answer([this, v, done] {
      if (Up) {
        ++Stores;
        Value = v;
        Has = !v.empty();
      }
      if (done)
        done(Up);
    });
  }
  void Release()
  {
    // The list is moved out before the calls run, so a call that queues a new answer adds it to a
    // fresh list instead of the one being walked.
    auto calls = std::move(Held);
    Held.clear();
    for (auto& c : calls)
      c();
  }

private:
  void Answer(std::function<void()> call)
  {
    if (Hold)
      Held.push_back(std::move(call));
    else
      call();
  }
};

// Values chosen away from the loaded defaults checked elsewhere (rescan 30, threads 128, separator
// 2, DHCP monitor on), so a round trip shows each key was really written and read.
TMainSettings Changed()
{
  TMainSettings s;
  s.GenRescanFreq = 5;
  s.GenNextRescan = 46000.5;
  s.GenIfName = "eth0 (Ethernet)";
  s.GenMaxThreads = 192;
  s.GenMinToTray = true;
  s.GenSortColumn = 3;
  s.GenSortDesc = 1;
  s.GenSoundAlert = "/usr/share/sounds/a.wav";
  s.GenExecCommand = "notify-send 'x y'";
  s.Language = "German";
  s.AutoUpdateEnabled = false;
  s.AutoUpdateChecked = 45999;
  s.AdvCustRange = "10.0.0.1-10.0.0.9";
  s.AdvAutoKnownLaa = true;
  s.AdvDhcpMonitor = false;
  s.AdvOnlineRecog = false;
  s.AdvDataRetention = 2;
  s.AdvAutoSmtp = false;
  s.AdvEmailOnce = false;
  s.AdvEnableMail = true;
  s.AdvMailServer = "mail.example:587";
  s.AdvMailSender = "a@b";
  s.AdvRecipients = "c@d";
  s.AdvMailUserName = "user";
  s.AdvMailPassword = "s3cret";
  s.AdvMailConnection = 1;
  s.ViewMACSeparator = 0;
  s.DarkMode = true;
  return s;
}

}  // namespace

// From an empty store, Load succeeds and takes the language and dark mode from its arguments. Save
// then writes every key of Keys() in that order between one BEGIN and one COMMIT.
TEST(MainSettings, EmptyStoreGivesDefaultsAndSaveWritesAllKeysInOrderInOneTransaction)
{
  TMemoryStore store;
  TMainSettings s;
  EXPECT_TRUE(s.Load(store, nullptr, "French", true));
  EXPECT_EQ(s.Language, "French");
  EXPECT_TRUE(s.DarkMode);
  EXPECT_EQ(s.GenRescanFreq, 30);
  EXPECT_EQ(s.GenMaxThreads, 128);
  EXPECT_EQ(s.ViewMACSeparator, 2);
  EXPECT_TRUE(s.AdvDhcpMonitor);

  store.Log.clear();
  s.Save(store, nullptr);
  std::vector<std::string> expected{"BEGIN"};
  for (const auto& k : TMainSettings::Keys())
    expected.push_back(k);
  expected.push_back("COMMIT");
  EXPECT_EQ(store.Log, expected);
  // 28 keys in all, including the password row.
  EXPECT_EQ(TMainSettings::Keys().size(), 28u);
  // The password never reaches the database.
  EXPECT_EQ(std::get<std::string>(store.Rows["AdvMailPassword"]), "");
}

TEST(MainSettings, EveryKeySurvivesSaveAndLoad)
{
  TMemoryStore store;
  TMemorySecrets secrets;
  TMainSettings s = Changed();
  // With a keyring given, the password goes there and its database row is written empty.
  s.Save(store, &secrets);

  TMainSettings back;
  ASSERT_TRUE(back.Load(store, &secrets, "English", false));
  TMainSettings want = Changed();
  EXPECT_EQ(back.GenRescanFreq, want.GenRescanFreq);
  EXPECT_DOUBLE_EQ(back.GenNextRescan, want.GenNextRescan);
  EXPECT_EQ(back.GenIfName, want.GenIfName);
  EXPECT_EQ(back.GenMaxThreads, want.GenMaxThreads);
  EXPECT_EQ(back.GenMinToTray, want.GenMinToTray);
  EXPECT_EQ(back.GenSortColumn, want.GenSortColumn);
  EXPECT_EQ(back.GenSortDesc, want.GenSortDesc);
  EXPECT_EQ(back.GenSoundAlert, want.GenSoundAlert);
  EXPECT_EQ(back.GenExecCommand, want.GenExecCommand);
  EXPECT_EQ(back.Language, want.Language);
  EXPECT_EQ(back.AutoUpdateEnabled, want.AutoUpdateEnabled);
  EXPECT_DOUBLE_EQ(back.AutoUpdateChecked, want.AutoUpdateChecked);
  EXPECT_EQ(back.AdvCustRange, want.AdvCustRange);
  EXPECT_EQ(back.AdvAutoKnownLaa, want.AdvAutoKnownLaa);
  EXPECT_EQ(back.AdvDhcpMonitor, want.AdvDhcpMonitor);
  EXPECT_EQ(back.AdvOnlineRecog, want.AdvOnlineRecog);
  EXPECT_EQ(back.AdvDataRetention, want.AdvDataRetention);
  EXPECT_EQ(back.AdvAutoSmtp, want.AdvAutoSmtp);
  EXPECT_EQ(back.AdvEmailOnce, want.AdvEmailOnce);
  EXPECT_EQ(back.AdvEnableMail, want.AdvEnableMail);
  EXPECT_EQ(back.AdvMailServer, want.AdvMailServer);
  EXPECT_EQ(back.AdvMailSender, want.AdvMailSender);
  EXPECT_EQ(back.AdvRecipients, want.AdvRecipients);
  EXPECT_EQ(back.AdvMailUserName, want.AdvMailUserName);
  EXPECT_EQ(back.AdvMailPassword, want.AdvMailPassword);
  EXPECT_EQ(back.AdvMailConnection, want.AdvMailConnection);
  EXPECT_EQ(back.ViewMACSeparator, want.ViewMACSeparator);
  EXPECT_EQ(back.DarkMode, want.DarkMode);
  EXPECT_EQ(std::get<std::string>(store.Rows["AdvMailPassword"]), "");
  EXPECT_EQ(secrets.Value, "s3cret");
}

// The write of AdvRecipients fails partway through the key list, so earlier keys have already been
// written. The rollback must undo them and let the exception reach the caller.
TEST(MainSettings, FailedSaveRollsBackAndLeavesStoredValues)
{
  TMemoryStore store;
  TMainSettings first = Changed();
  first.Save(store, nullptr);
  auto before = store.Rows;

  TMainSettings s;
  s.Load(store, nullptr, "English", false);
  s.GenRescanFreq = 99;
  s.GenIfName = "wlan0";
  store.FailWrite = "AdvRecipients";
  store.Log.clear();
  EXPECT_THROW(s.Save(store, nullptr), std::runtime_error);
  EXPECT_EQ(store.Log.front(), "BEGIN");
  EXPECT_EQ(store.Log.back(), "ROLLBACK");
  EXPECT_EQ(store.Rows, before);
}

// Four ways a key can fail: a value out of range (7), the wrong kind, and two read errors. Load
// reports false, lists exactly these keys, gives each its default, and still reads the later keys.
TEST(MainSettings, UnreadableKeyFallsBackAloneAndIsNotOverwrittenBySave)
{
  TMemoryStore store;
  Changed().Save(store, nullptr);
  store.Rows["AdvDataRetention"] = int64_t{7};     // a value the program cannot use
  store.Rows["GenIfName"] = int64_t{12};           // wrong kind
  store.FailRead = {"GenRescanFreq", "DarkMode"};  // the database fails on these

  TMainSettings s;
  EXPECT_FALSE(s.Load(store, nullptr, "English", false));
  EXPECT_EQ(s.FailedKeys(), (std::set<std::string>{"AdvDataRetention", "DarkMode", "GenIfName", "GenRescanFreq"}));
  EXPECT_EQ(s.GenRescanFreq, 30);
  EXPECT_EQ(s.GenIfName, "");
  EXPECT_EQ(s.AdvDataRetention, 1);
  EXPECT_FALSE(s.DarkMode);
  // Keys after the failing ones were still read.
  EXPECT_EQ(s.GenMaxThreads, 192);
  EXPECT_EQ(s.ViewMACSeparator, 0);
  EXPECT_EQ(s.AdvMailConnection, 1);

  store.FailRead.clear();
  s.GenMaxThreads = 64;
  s.GenIfName = "eth1";  // changed by the user after the failed load: this one is written
  // Failed keys keep their stored rows (5, true, 7) because Save skips them. GenIfName was changed
  // after the load, so it is written again.
  s.Save(store, nullptr);
  EXPECT_EQ(std::get<int64_t>(store.Rows["GenRescanFreq"]), 5);
  EXPECT_EQ(std::get<bool>(store.Rows["DarkMode"]), true);
  EXPECT_EQ(std::get<int64_t>(store.Rows["AdvDataRetention"]), 7);
  EXPECT_EQ(std::get<std::string>(store.Rows["GenIfName"]), "eth1");
  EXPECT_EQ(std::get<int64_t>(store.Rows["GenMaxThreads"]), 64);
}

TEST(MainSettings, RejectedValueFallsBackAndKeepsStoredRow)
{
  TMemoryStore store;
  store.Rows["AdvCustRange"] = std::string("garbage-range");
  TMainSettings s;
  ASSERT_TRUE(s.Load(store, nullptr, "English", false));
  // Reject marks a loaded value as unusable after Load: the setting drops to its default, and Save
  // leaves the stored row alone.
  s.Reject("AdvCustRange");
  EXPECT_EQ(s.AdvCustRange, "");
  s.Save(store, nullptr);
  EXPECT_EQ(std::get<std::string>(store.Rows["AdvCustRange"]), "garbage-range");
}

TEST(MainSettings, MaxThreadsIsClampedOnLoad)
{
  // Stored thread counts are clamped to 64 through 256: -5 and 63 give 64, and 257 and 1000000
  // give 256.
  const std::pair<int64_t, int64_t> cases[] = {{-5, 64},   {0, 64},    {63, 64},   {64, 64},
                                               {128, 128}, {256, 256}, {257, 256}, {1000000, 256}};
  for (auto [stored, want] : cases) {
    TMemoryStore store;
    store.Rows["GenMaxThreads"] = stored;
    TMainSettings s;
    s.Load(store, nullptr, "English", false);
    EXPECT_EQ(s.GenMaxThreads, want) << "stored " << stored;
  }
}

// The fraction is cut off, not rounded, both on load (45000.75 to 45000) and on save (45001.6 to
// 45001).
TEST(MainSettings, LastUpdateCheckIsKeptAsWholeDay)
{
  TMemoryStore store;
  store.Rows["AutoUpdateChecked"] = 45000.75;
  TMainSettings s;
  s.Load(store, nullptr, "English", false);
  EXPECT_DOUBLE_EQ(s.AutoUpdateChecked, 45000);
  s.AutoUpdateChecked = 45001.6;
  s.Save(store, nullptr);
  EXPECT_DOUBLE_EQ(std::get<double>(store.Rows["AutoUpdateChecked"]), 45001);
}

// A password still in clear in the database is used and copied to the keyring during Load, and its
// row is emptied.
TEST(MainSettings, ClearPasswordInDatabaseMovesToKeyring)
{
  TMemoryStore store;
  store.Rows["AdvMailPassword"] = std::string("hunter2");
  TMemorySecrets secrets;
  TMainSettings s;
  s.Load(store, &secrets, "English", false);
  EXPECT_EQ(s.AdvMailPassword, "hunter2");
  EXPECT_TRUE(s.KeyringAvailable());
  EXPECT_EQ(secrets.Value, "hunter2");
  EXPECT_EQ(std::get<std::string>(store.Rows["AdvMailPassword"]), "");

  // An unchanged password is not written to the keyring again.
  int stores = secrets.Stores;
  s.Save(store, &secrets);
  EXPECT_EQ(secrets.Stores, stores);
  // Saving an empty password clears the keyring entry.
  s.AdvMailPassword = "";
  s.Save(store, &secrets);
  EXPECT_FALSE(secrets.Has);
}

// With the keyring down, a typed password stays only in memory and the row is written empty.
TEST(MainSettings, WithoutKeyringPasswordStaysInMemoryAndStoredRowIsNotLost)
{
  TMemorySecrets down;
  down.Up = false;
  {
    TMemoryStore store;
    TMainSettings s;
    s.Load(store, &down, "English", false);
    EXPECT_FALSE(s.KeyringAvailable());
    s.AdvMailPassword = "typed this session";
    s.Save(store, &down);
    EXPECT_EQ(std::get<std::string>(store.Rows["AdvMailPassword"]), "");
    EXPECT_EQ(s.AdvMailPassword, "typed this session");
  }
  {
    // A clear row from an older run is used, and kept until a keyring can take it.
    TMemoryStore store;
    // While the keyring is down, the old clear row is kept through saves. The first save after the
    // keyring comes up moves it there and empties the row.
    store.Rows["AdvMailPassword"] = std::string("old");
    TMainSettings s;
    s.Load(store, &down, "English", false);
    EXPECT_EQ(s.AdvMailPassword, "old");
    s.Save(store, &down);
    EXPECT_EQ(std::get<std::string>(store.Rows["AdvMailPassword"]), "old");
    down.Up = true;
    s.Save(store, &down);
    EXPECT_EQ(down.Value, "old");
    EXPECT_EQ(std::get<std::string>(store.Rows["AdvMailPassword"]), "");
  }
}

// The keyring answers later than the window starts (or never): a save meanwhile must not wipe the stored
// password, and the answer must not overwrite a password the user set meanwhile.
TEST(MainSettings, SavesWhileTheKeyringHasNotAnsweredKeepTheStoredPassword)
{
  struct TCase
  {
    const char* Name;
    std::string Typed;  // set by the user before the answer; empty: nothing typed
    std::string WantSetting;
    std::string WantKeyring;
  } cases[] = {
      {"nothing typed: the answer fills the setting", "", "stored", "stored"},
      {"a new password typed: it wins over the late answer", "typed", "typed", "typed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemoryStore store;
    TMemorySecrets secrets;
    secrets.Has = true;
    secrets.Value = "stored";
    secrets.Hold = true;
    TMainSettings s;
    std::vector<std::string> shown;
    // The callback is called only when the late answer fills the setting, and not when the user
    // typed a password first.
    s.OnKeyringPassword = [&](const std::string& p) { shown.push_back(p); };
    s.Load(store, &secrets, "English", false);
    // With answers held, Load leaves the lookup open and the password empty.
    EXPECT_TRUE(s.KeyringLookupPending());
    EXPECT_EQ(s.AdvMailPassword, "");
    // This save must not clear the keyring value that the lookup has not reported yet.
    s.Save(store, &secrets);  // for example the end of a sweep, with the password still unknown
    s.AdvMailPassword = c.Typed;
    s.Save(store, &secrets);  // the settings window accepted
    // Delivers the lookup answer and any stores queued by the two saves.
    secrets.Release();
    EXPECT_FALSE(s.KeyringLookupPending());
    EXPECT_TRUE(s.KeyringAvailable());
    EXPECT_EQ(s.AdvMailPassword, c.WantSetting);
    EXPECT_EQ(secrets.Value, c.WantKeyring);
    // The late answer reaches the callback only in the case where nothing was typed.
    EXPECT_EQ(shown, c.Typed.empty() ? std::vector<std::string>{"stored"} : std::vector<std::string>{});
    // Once known, an unchanged password is not written again, and the row stays empty.
    const int stores = secrets.Stores;
    s.Save(store, &secrets);
    secrets.Release();
    EXPECT_EQ(secrets.Stores, stores);
    EXPECT_EQ(std::get<std::string>(store.Rows["AdvMailPassword"]), "");
  }
}

// A keyring that never answers: saving goes on, nothing is stored, and an answer that comes after the
// settings are gone touches nothing.
TEST(MainSettings, AKeyringThatNeverAnswersHoldsNothingUp)
{
  // The settings are destroyed before Release, so the held lookup answer must not touch them. The
  // keyring keeps its value, and nothing is stored.
  TMemoryStore store;
  TMemorySecrets secrets;
  secrets.Has = true;
  secrets.Value = "stored";
  secrets.Hold = true;
  {
    TMainSettings s;
    s.Load(store, &secrets, "English", false);
    s.Save(store, &secrets);
    // Without an answer the keyring counts as unavailable, and the row is still written empty.
    EXPECT_FALSE(s.KeyringAvailable());
    EXPECT_EQ(std::get<std::string>(store.Rows["AdvMailPassword"]), "");
  }
  secrets.Release();
  EXPECT_EQ(secrets.Value, "stored");
  EXPECT_EQ(secrets.Stores, 0);
}

// With an empty row and a keyring that answers at once, Load fills the password from the keyring.
TEST(MainSettings, KeyringPasswordIsReadWhenRowIsEmpty)
{
  TMemoryStore store;
  TMemorySecrets secrets;
  secrets.Has = true;
  secrets.Value = "from keyring";
  TMainSettings s;
  s.Load(store, &secrets, "English", false);
  EXPECT_EQ(s.AdvMailPassword, "from keyring");
}

#include "core/data/Database.h"

#include <filesystem>
#include <sqlite3.h>

// The real settings rows: every key comes back, and a save that the database refuses halfway leaves
// the stored values as they were.
TEST(MainSettingsDatabase, RoundTripAndRefusedSaveOnRealFile)
{
  namespace fs = std::filesystem;
  // The process id in the folder name keeps parallel runs from sharing one database file.
  fs::path dir = fs::temp_directory_path() / ("skw-settings-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string file = (dir / "Skeldwatch.DB").string();
  {
    TDatabase db(file);
    TDatabaseSettingsStore store(db);
    TMainSettings s = Changed();
    s.Save(store, nullptr);

    TMainSettings back;
    ASSERT_TRUE(back.Load(store, nullptr, "English", false));
    EXPECT_EQ(back.GenIfName, "eth0 (Ethernet)");
    EXPECT_EQ(back.GenMaxThreads, 192);
    EXPECT_TRUE(back.DarkMode);
    EXPECT_DOUBLE_EQ(back.GenNextRescan, 46000.5);
    EXPECT_EQ(back.GenExecCommand, "notify-send 'x y'");
    // The default "x" separates a missing row from an empty one: the row exists and is empty even
    // though no keyring was given.
    EXPECT_EQ(db.ReadConfigText("AdvMailPassword", "x"), "");

    // Another connection holds the write lock: the save fails and nothing changes.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock on the second connection, so this save must fail. After
    // the failure the stored values are checked to be unchanged.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    back.GenIfName = "changed";
    back.GenRescanFreq = 77;
    EXPECT_ANY_THROW(back.Save(store, nullptr));
    // Releasing the lock lets the next save through.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(db.ReadConfigText("GenIfName", ""), "eth0 (Ethernet)");
    EXPECT_EQ(db.ReadConfigInteger("GenRescanFreq", 0), 5);
    // The next save goes through.
    back.Save(store, nullptr);
    EXPECT_EQ(db.ReadConfigText("GenIfName", ""), "changed");
  }
  // The database is closed at the end of the block above, before its folder is removed.
  fs::remove_all(dir);
}
