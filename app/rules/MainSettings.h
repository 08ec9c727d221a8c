#pragma once
// The main window's 28 settings, held without any toolkit so that their load and save rules can be tested
// with a store double. The window copies values in and out of its own places (sort header, language,
// formatter, ...) around Load and Save.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// Typed access to the settings rows of the program database. Reads raise when a stored value cannot be
// read (a database failure, a value of the wrong kind); a key without a row yields the default.
class TSettingsStore
{
public:
  virtual ~TSettingsStore() = default;
  virtual int64_t ReadInteger(const std::string& name, int64_t def) = 0;
  virtual bool ReadBoolean(const std::string& name, bool def) = 0;
  virtual std::string ReadText(const std::string& name, const std::string& def) = 0;
  virtual double ReadDateTime(const std::string& name, double def) = 0;
  virtual void WriteInteger(const std::string& name, int64_t value) = 0;
  virtual void WriteBoolean(const std::string& name, bool value) = 0;
  virtual void WriteText(const std::string& name, const std::string& value) = 0;
  virtual void WriteDateTime(const std::string& name, double value) = 0;
  virtual void BeginTransaction() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
};

// The desktop keyring that holds the mail password. Both calls answer later, on the GUI thread (a double
// may answer at once), so that a keyring that is slow, prompts to unlock or never answers holds nothing up.
class TSecretStore
{
public:
  using TLookupDone = std::function<void(bool ok, const std::string& value)>;  // ok false: no keyring answered
  using TStoreDone = std::function<void(bool ok)>;
  virtual ~TSecretStore() = default;
  virtual void Lookup(TLookupDone done) = 0;
  virtual void Store(const std::string& value, TStoreDone done) = 0;  // an empty value removes the stored one
};

class TDatabase;

// The settings rows of the program database.
class TDatabaseSettingsStore : public TSettingsStore
{
public:
  explicit TDatabaseSettingsStore(TDatabase& db) : Db(db) {}
  int64_t ReadInteger(const std::string& name, int64_t def) override;
  bool ReadBoolean(const std::string& name, bool def) override;
  std::string ReadText(const std::string& name, const std::string& def) override;
  double ReadDateTime(const std::string& name, double def) override;
  void WriteInteger(const std::string& name, int64_t value) override;
  void WriteBoolean(const std::string& name, bool value) override;
  void WriteText(const std::string& name, const std::string& value) override;
  void WriteDateTime(const std::string& name, double value) override;
  void BeginTransaction() override;
  void Commit() override;
  void Rollback() override;

private:
  TDatabase& Db;
};

class TMainSettings
{
public:
  static constexpr int MinThreads = 64;
  static constexpr int MaxThreads = 256;

  int64_t GenRescanFreq = 30;
  double GenNextRescan = 0;
  std::string GenIfName;
  int64_t GenMaxThreads = 128;
  bool GenMinToTray = false;
  int64_t GenSortColumn = 0;
  int64_t GenSortDesc = 0;
  std::string GenSoundAlert;
  std::string GenExecCommand;
  std::string Language;  // default: the language picked from the environment, given to Load
  bool AutoUpdateEnabled = true;
  double AutoUpdateChecked = 0;  // a whole day number
  std::string AdvCustRange;
  bool AdvAutoKnownLaa = false;
  bool AdvDhcpMonitor = true;
  bool AdvOnlineRecog = true;
  int64_t AdvDataRetention = 1;
  bool AdvAutoSmtp = true;
  bool AdvEmailOnce = true;
  bool AdvEnableMail = false;
  std::string AdvMailServer;
  std::string AdvMailSender;
  std::string AdvRecipients;
  std::string AdvMailUserName;
  std::string AdvMailPassword;  // kept in the keyring, never in the database
  int64_t AdvMailConnection = 0;
  int64_t ViewMACSeparator = 2;
  bool DarkMode = false;  // default: the desktop's dark-theme test, given to Load

  // The keys in the order in which they are read and written.
  static const std::vector<std::string>& Keys();

  // Reads every key. A key that cannot be read keeps its default and is listed in FailedKeys(); the
  // others are read all the same. secrets may be null (no keyring: the password lives in memory).
  // Returns true when every key was read. The mail password is asked of the keyring without waiting:
  // AdvMailPassword is filled when it answers (and OnKeyringPassword runs), unless a password was set
  // meanwhile. A clear password row left by an older version is used at once and moved to the keyring;
  // the row is emptied once the keyring has taken it. store must outlive these answers.
  bool Load(TSettingsStore& store, TSecretStore* secrets, const std::string& defaultLanguage, bool defaultDarkMode);

  // Writes every key in one transaction; on failure rolls back and raises again. A key that failed to
  // load is not written while it still holds the value it fell back to, so stored data a later run may
  // read again is never overwritten with a default. A changed password goes to the keyring (in the
  // background); while the keyring has not answered the lookup, an empty password is never stored, so a
  // save then cannot wipe the stored one.
  void Save(TSettingsStore& store, TSecretStore* secrets);

  // The caller found a loaded value unusable (for example a range text it cannot parse): the key goes
  // back to its default and counts as failed to load.
  void Reject(const std::string& key);

  const std::set<std::string>& FailedKeys() const { return Failed; }
  // The keyring has answered a lookup or taken a password.
  bool KeyringAvailable() const { return KeyringUp; }
  // The keyring has not answered the lookup of Load yet.
  bool KeyringLookupPending() const { return LookupPending; }
  // Runs when the keyring's answer fills AdvMailPassword (an open settings window shows it).
  std::function<void(const std::string& password)> OnKeyringPassword;

  static int64_t ClampThreads(int64_t value);

private:
  std::set<std::string> Failed;
  std::string DefaultLanguage;
  bool DefaultDarkMode = false;
  // Answers of the keyring find this object only while it lives; a copy gets a token of its own.
  struct TAliveToken
  {
    std::shared_ptr<int> Value = std::make_shared<int>(0);
    TAliveToken() = default;
    TAliveToken(const TAliveToken&) {}
    // Keeps its own token, so assigning to itself changes nothing.
    TAliveToken& operator=(const TAliveToken&) { return *this; }  // NOLINT(bugprone-unhandled-self-assignment)
  };
  TAliveToken Alive;
  TSettingsStore* RowStore = nullptr;  // where a moved clear password row is emptied
  bool KeyringUp = false;
  bool LookupPending = false;
  bool StoredDuringLookup = false;  // a store went out after the lookup: its value is what counts
  bool KeyringKnown = false;        // KeyringPassword is what the keyring holds
  std::string KeyringPassword;      // to skip needless writes
  int StoresInFlight = 0;
  std::string LastStoreSent;
  bool ClearRowKept = false;  // the database row still holds a clear password the keyring has not taken

  void StartStore(TSecretStore& secrets, const std::string& value);
  void LookupAnswered(bool ok, const std::string& value);
  void StoreAnswered(bool ok, const std::string& value);
  bool PasswordNeedsStore() const;
};
