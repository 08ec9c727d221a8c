/*
 * Keeps the program database: typed settings rows in CONFIG, devices, approved prefixes and hourly
 * activity. Opening a TDatabase sets a long busy time-out and then builds or upgrades the schema
 * in one transaction, stepping user_version up through the upgrade lists. The process-wide
 * instance is created by GetDatabase from DatabaseFileName through OpenDatabase, which falls back
 * to an in-memory database and records why in Fallback. SetDatabase and DatabaseFinalize replace
 * or free that shared instance and clear Fallback.
 */
#include "core/data/Database.h"

#include "core/base/DebugLog.h"
#include "core/data/DeviceList.h"
#include "net/OSUtil.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const AppName = "Skeldwatch";
const char* const CompanyName = "Brannoquist";
const char* const ConfigExt = ".DB";

std::unique_ptr<TDatabase> Instance;
TDatabaseFallback Fallback;

// Each upgrade list ends with nullptr, which is where RunUpgrade stops reading statements.
const char* const Upgrade0[] = {"ALTER TABLE ACTIVITY ADD COLUMN IPADDR TEXT", nullptr};
const char* const Upgrade1[] = {"ALTER TABLE DEVICE ADD COLUMN EMAILED BOOLEAN NOT NULL DEFAULT 0", nullptr};
const char* const Upgrade2[] = {
    "ALTER TABLE DEVICE ADD COLUMN FIRST_SEEN DATETIME NOT NULL DEFAULT 0",
    "UPDATE DEVICE SET FIRST_SEEN = COALESCE( (SELECT MIN(DATETIME(DAY, '+' || HOUR || ' HOURS')) FROM ACTIVITY "
    "WHERE ACTIVITY.HWADDR = DEVICE.HWADDR), LAST_SEEN)",
    nullptr};

std::string WithSlash(std::string dir)
{
  // An empty folder stays empty, so DatabaseFileName can tell that the variable was unset.
  if (!dir.empty() && dir.back() != '/')
    dir += '/';
  return dir;
}

std::string Env(const char* name)
{
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Creates the folder and its missing parents; folders made here are private to the user.
void ForceDirectories(const std::string& dir)
{
  std::string path;
  size_t pos = 0;
  // Creates every prefix up to each '/'. For "/a/b" the prefixes are "", "/a" and "/a/b"; the
  // empty one is skipped. Failures are ignored, so an unusable folder shows up only when the file
  // is opened.
  while (pos <= dir.size()) {
    size_t next = dir.find('/', pos);
    if (next == std::string::npos)
      next = dir.size();
    path = dir.substr(0, next);
    if (!path.empty())
      mkdir(path.c_str(), 0700);  // an existing folder is left as it is
    pos = next + 1;
  }
}

bool IsRegularFile(const std::string& path)
{
  struct stat st
  {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A whole decimal integer with an optional sign and surrounding blanks.
bool ParseWholeInteger(const std::string& text, int64_t& out)
{
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  // strtoll skips leading blanks itself. Text it cannot read (end == s) and values beyond 64 bits
  // (ERANGE) are rejected.
  long long v = std::strtoll(s, &end, 10);
  if (end == s || errno == ERANGE)
    return false;
  while (*end == ' ' || *end == '\t')
    ++end;
  // Anything after the number other than blanks rejects the whole text: "12" and " 12 " pass,
  // "12abc" and "3.0" do not.
  if (*end)
    return false;
  out = v;
  return true;
}

}  // namespace

TDatabase::TDatabase(const std::string& fileName) : TSQLiteDB(fileName)
{
  // Set before InitSchema, so the schema writes also wait for another connection's lock.
  SetBusyTimeout(OpenBusyTimeoutMs);
  InitSchema();
}

void TDatabase::InitSchema()
{
  Execute("PRAGMA temp_store = 2");
  Execute("PRAGMA foreign_keys = ON");
  Execute("PRAGMA journal_mode = DELETE");
  Execute("PRAGMA synchronous = NORMAL");
  // The tables and every upgrade step due commit together: a file that cannot take them all is left as it
  // was (the program then runs in memory), and a step cut off half-way is simply run again.
  TTransaction t(*this);
  Execute("CREATE TABLE IF NOT EXISTS CONFIG (NAME NOT NULL PRIMARY KEY, VALUE)");
  Execute(
      "CREATE TABLE IF NOT EXISTS DEVICE (HWADDR CHAR(17) NOT NULL PRIMARY KEY, KNOWN BOOLEAN NOT NULL, "
      "INFO TEXT NOT NULL, LAST_SEEN DATETIME NOT NULL)");
  Execute("CREATE TABLE IF NOT EXISTS PARTIAL (HWADDR CHAR(8) NOT NULL PRIMARY KEY, INFO TEXT NOT NULL)");
  // IPADDR and the DEVICE columns EMAILED and FIRST_SEEN are added by the upgrades. A new file
  // starts at user_version 0 and gets them in the same transaction.
  Execute(
      "CREATE TABLE IF NOT EXISTS ACTIVITY (HWADDR CHAR(17) NOT NULL, DAY DATE NOT NULL, HOUR INTEGER NOT "
      "NULL CHECK (HOUR BETWEEN 0 AND 23), PRIMARY KEY(HWADDR, DAY, HOUR), FOREIGN KEY(HWADDR) REFERENCES "
      "DEVICE(HWADDR) ON UPDATE CASCADE ON DELETE CASCADE)");
  // The steps chain: a file at version 0 runs all three and ends at 3. A file at version 2 runs
  // only Upgrade2. A file already at 3 runs none.
  RunUpgrade(0, Upgrade0);
  RunUpgrade(1, Upgrade1);
  RunUpgrade(2, Upgrade2);
  t.Commit();
}

void TDatabase::RunUpgrade(int fromVersion, const char* const* statements)
{
  if (GetUserVersion() != fromVersion)
    return;
  for (const char* const* s = statements; *s; ++s)
    Execute(*s);
  SetUserVersion(fromVersion + 1);
}

std::string TDatabase::ReadConfigText(const std::string& name, const std::string& def)
{
  Prepare("SELECT VALUE FROM CONFIG WHERE NAME = :NAME");
  TQueryScope q(*this);
  BindTextByName("NAME", name);
  std::string result = def;
  if (Next())
    result = ColumnAsString(0);
  q.Close();
  return result;
}

int64_t TDatabase::ReadConfigInteger(const std::string& name, int64_t def)
{
  Prepare("SELECT VALUE FROM CONFIG WHERE NAME = :NAME");
  TQueryScope q(*this);
  BindTextByName("NAME", name);
  int64_t result = def;
  if (Next()) {
    if (ColumnIsNull(0)) {
      result = 0;
    } else {
      int64_t v;
      std::string text = ColumnAsString(0);
      if (ParseWholeInteger(text, v)) {
        result = v;
      } else {
        // A real that holds a whole number (written by hand as 3.0) still counts; any other text does not.
        char* end = nullptr;
        double d = std::strtod(text.c_str(), &end);
        // Accepts "3.0" as 3 and rejects "3.5" or "inf". The 9e18 bound keeps the cast within the
        // int64_t range.
        if (end != text.c_str() && *end == 0 && std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e18)
          result = static_cast<int64_t>(d);
      }
    }
  }
  q.Close();
  return result;
}

bool TDatabase::ReadConfigBoolean(const std::string& name, bool def)
{
  // A true default goes in as -1, so a missing row, or a value that cannot be read as a number,
  // still gives true.
  return ReadConfigInteger(name, def ? -1 : 0) != 0;
}

TDateTime TDatabase::ReadConfigDateTime(const std::string& name, TDateTime def)
{
  Prepare("SELECT VALUE FROM CONFIG WHERE NAME = :NAME");
  TQueryScope q(*this);
  BindTextByName("NAME", name);
  TDateTime result = def;
  if (Next()) {
    if (ColumnIsNull(0)) {
      result = 0;
    } else {
      std::string text = ColumnAsString(0);
      TDateTime v = TextToDate(text);
      // 0 from a text that does not spell the zero point means the text is no date-time.
      if (v != 0 || text == "1899-12-30 00:00:00" || text == "1899-12-30")
        result = v;
    }
  }
  q.Close();
  return result;
}

void TDatabase::WriteConfigText(const std::string& name, const std::string& value)
{
  Prepare("INSERT OR REPLACE INTO CONFIG VALUES (:NAME, :VALUE)");
  TQueryScope q(*this);
  BindTextByName("NAME", name);
  BindTextByName("VALUE", value);
  ExecPrepared();
  q.Close();
}

void TDatabase::WriteConfigInteger(const std::string& name, int64_t value)
{
  Prepare("INSERT OR REPLACE INTO CONFIG VALUES (:NAME, :VALUE)");
  TQueryScope q(*this);
  BindTextByName("NAME", name);
  BindInt64ByName("VALUE", value);
  ExecPrepared();
  q.Close();
}

void TDatabase::WriteConfigBoolean(const std::string& name, bool value) { WriteConfigInteger(name, value ? -1 : 0); }

void TDatabase::WriteConfigDateTime(const std::string& name, TDateTime value)
{
  Prepare("INSERT OR REPLACE INTO CONFIG VALUES (:NAME, :VALUE)");
  TQueryScope q(*this);
  BindTextByName("NAME", name);
  BindDateTimeByName("VALUE", value);
  ExecPrepared();
  q.Close();
}

void TDatabase::SaveDevice(const TDeviceItem& item)
{
  // The upsert leaves FIRST_SEEN out of its update list, which is how a stored first sighting is
  // kept.
  Prepare(
      "INSERT INTO DEVICE (HWADDR, KNOWN, EMAILED, INFO, LAST_SEEN, FIRST_SEEN) VALUES (:HWADDR, :KNOWN, "
      ":EMAILED, :INFO, :LAST_SEEN, :FIRST_SEEN) ON CONFLICT(HWADDR) DO UPDATE SET KNOWN = excluded.KNOWN, "
      "EMAILED = excluded.EMAILED, INFO = excluded.INFO, LAST_SEEN = excluded.LAST_SEEN");
  TQueryScope q(*this);
  BindHWAddr("HWADDR", item.MAC);
  BindBooleanByName("KNOWN", item.Known);
  BindTextByName("INFO", item.Info);
  BindBooleanByName("EMAILED", item.Emailed);
  BindDateTimeByName("LAST_SEEN", item.LastSeen);
  BindDateTimeByName("FIRST_SEEN", item.FirstSeen);
  ExecPrepared();
  q.Close();
}

void TDatabase::DeleteDevice(const THWAddr& mac)
{
  Prepare("DELETE FROM DEVICE WHERE HWADDR = :HWADDR");
  TQueryScope q(*this);
  BindHWAddr("HWADDR", mac);
  ExecPrepared();
  q.Close();
}

void TDatabase::AddActivity(const THWAddr& mac, const TIPAddr& address)
{
  // Now is read once, so DAY and HOUR come from the same instant even at midnight.
  const TDateTime now = Now();
  // The key (HWADDR, DAY, HOUR) makes a second sighting in the same hour, such as 14:05 and then
  // 14:50, a no-op.
  Prepare("INSERT OR IGNORE INTO ACTIVITY (HWADDR, DAY, HOUR, IPADDR) VALUES (:HWADDR, :DAY, :HOUR, :IPADDR)");
  TQueryScope q(*this);
  BindDateByName("DAY", now);
  BindHWAddr("HWADDR", mac);
  BindIntegerByName("HOUR", HourOf(now));
  BindTextByName("IPADDR", IPAddrToStr(address));
  ExecPrepared();
  q.Close();
}

TDateTime TDatabase::PurgeCutOff(int retention, TDateTime today)
{
  int y, m, d;
  switch (retention) {
    case drOneMonth:
      // Day 1 of the month before the current one: any day in the 5th month gives the 1st of the
      // 4th month, keeping between one and two months.
      DecodeDate(IncMonth(DateOf(today), -1), y, m, d);
      return EncodeDate(y, m, 1);
    case drOneYear:
      DecodeDate(today, y, m, d);
      // The first of January of the previous year, so between one and two years are kept.
      return EncodeDate(y - 1, 1, 1);
    default:
      return 0;
  }
}

int TDatabase::PurgeOldData(int retention)
{
  const TDateTime cutOff = PurgeCutOff(retention, Today());
  if (cutOff == 0)
    return 0;
  int count = 0;
  // Activity goes first. Each statement has its own TQueryScope, closed before the next Prepare.
  Prepare("DELETE FROM ACTIVITY WHERE DAY < :DAY");
  {
    TQueryScope q(*this);
    BindDateByName("DAY", cutOff);
    ExecPrepared();
    count += RowsAffected();
    q.Close();
  }
  Prepare("DELETE FROM DEVICE WHERE LAST_SEEN < :LAST_SEEN");
  {
    TQueryScope q(*this);
    BindDateByName("LAST_SEEN", cutOff);
    ExecPrepared();
    count += RowsAffected();
    q.Close();
  }
  // VACUUM runs only when rows were deleted.
  if (count > 0)
    Vacuum();
  return count;
}

THWAddr TDatabase::ReadHWAddr(const std::string& name) { return StrToHWAddr(FieldAsString(name)); }

// MACs are stored as colon-separated text, the same form the HWADDR key columns hold.
void TDatabase::BindHWAddr(const std::string& name, const THWAddr& mac) { BindTextByName(name, HWAddrToStr(mac, ':')); }

std::string GetAppName() { return AppName; }

std::string DatabaseFileName()
{
  std::string home = WithSlash(Env("XDG_CONFIG_HOME"));
  if (home.empty())
    home = WithSlash(Env("HOME")) + ".config/";
  std::string candidate = home + GetAppName() + ConfigExt;
  // A database file directly in the configuration home takes precedence over the application-data
  // folder.
  if (IsRegularFile(candidate))
    return candidate;
  const std::string dir = GetOSUtil().GetAppDataDir(CompanyName, GetAppName());
  ForceDirectories(dir);
  return WithSlash(dir) + GetAppName() + ConfigExt;
}

std::unique_ptr<TDatabase> OpenDatabase(const std::string& fileName, std::string* whyNot)
{
  std::unique_ptr<TDatabase> db;
  try {
    if (fileName != ":memory:") {
      // The inventory is private: a new file is made readable by its owner only.
      int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0)
        ::close(fd);
    }
    db = std::make_unique<TDatabase>(fileName);
    DebugLog("database: opened " + fileName);
  } catch (const std::exception& e) {
    DebugLog("database: cannot open " + fileName + " (" + e.what() + "); in memory instead");
    if (whyNot)
      *whyNot = e.what();
    // Any failure while opening or upgrading the file ends here. The in-memory database still gets
    // the full schema.
    db = std::make_unique<TDatabase>(":memory:");
  }
  // Set after construction, so opening and upgrading used OpenBusyTimeoutMs and later queries use
  // the short time-out.
  db->SetBusyTimeout(TDatabase::BusyTimeoutMs);
  return db;
}

TDatabase* GetDatabase()
{
  if (!Instance) {
    const std::string fileName = DatabaseFileName();
    std::string whyNot;
    Instance = OpenDatabase(fileName, &whyNot);
    // A different file name means OpenDatabase fell back to memory. That fallback is the only case
    // that fills Fallback.
    if (Instance->FileName() != fileName)
      Fallback = {fileName, whyNot};
  }
  return Instance.get();
}

const TDatabaseFallback& DatabaseFallback() { return Fallback; }

void SetDatabase(std::unique_ptr<TDatabase> db)
{
  Instance = std::move(db);
  Fallback = {};
}

bool DatabaseFinalize()
{
  bool closed = true;
  if (Instance) {
    try {
      // A refused close is caught so that reset below still frees the instance and Fallback is
      // still cleared.
      Instance->Close();
    } catch (const ESQLiteException&) {
      closed = false;  // the destructor still releases everything
    }
  }
  Instance.reset();
  Fallback = {};
  return closed;
}
