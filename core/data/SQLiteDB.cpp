/*
 * Wraps one SQLite connection: the constructor opens it and registers the USER and USERNOCASE
 * collations and the uupper and ulower functions, all built on the locale-aware helpers in the
 * anonymous namespace. Queries go either through GetTable, which keeps one flat result table until
 * the next call, or through the single current statement that Prepare opens, binds and steps use,
 * and CloseQuery finalizes. Every engine result passes through Check, which turns a failure into
 * ESQLiteException carrying the engine's message. Each access first calls the virtual CheckAccess,
 * which TSQLiteDBEx uses to require that the calling thread hold its lock.
 */
#include "core/data/SQLiteDB.h"

#include <clocale>
#include <cstring>
#include <glib.h>
#include <sqlite3.h>
#include <strings.h>

namespace {

// A collation only needs the sign, so strcoll's result is folded to -1, 0 or 1.
int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// The engine passes texts as pointer and length with no terminator; the copies add one for
// strcoll, which orders by the current LC_COLLATE locale.
int CollateUser(void*, int len1, const void* s1, int len2, const void* s2)
{
  std::string a(static_cast<const char*>(s1), len1), b(static_cast<const char*>(s2), len2);
  return Sign(std::strcoll(a.c_str(), b.c_str()));
}

// Upper or lower case in the user's locale; invalid UTF-8 falls back to ASCII mapping.
std::string MapCase(const char* text, size_t len, bool upper)
{
  // g_utf8_strup and g_utf8_strdown need valid UTF-8; other text maps only ASCII letters and keeps
  // every other byte as it is.
  if (!g_utf8_validate(text, static_cast<gssize>(len), nullptr)) {
    std::string s(text, len);
    for (char& c : s)
      c = upper ? g_ascii_toupper(c) : g_ascii_tolower(c);
    return s;
  }
  // glib returns a newly allocated string, released with g_free once it has been copied.
  gchar* m = upper ? g_utf8_strup(text, static_cast<gssize>(len)) : g_utf8_strdown(text, static_cast<gssize>(len));
  std::string s(m);
  g_free(m);
  return s;
}

int CollateUserNoCase(void*, int len1, const void* s1, int len2, const void* s2)
{
  // Both sides are upper-cased before comparing, so "abc" and "ABC" compare equal.
  std::string a = MapCase(static_cast<const char*>(s1), len1, true);
  std::string b = MapCase(static_cast<const char*>(s2), len2, true);
  return Sign(std::strcoll(a.c_str(), b.c_str()));
}

void SqlMapCase(sqlite3_context* ctx, sqlite3_value* arg, bool upper)
{
  const unsigned char* text = sqlite3_value_text(arg);
  // A NULL argument gives the empty text rather than NULL.
  if (!text) {
    sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
    return;
  }
  std::string s = MapCase(reinterpret_cast<const char*>(text), sqlite3_value_bytes(arg), upper);
  // SQLITE_TRANSIENT makes the engine copy the result, since s is destroyed on return.
  sqlite3_result_text(ctx, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void SqlUUpper(sqlite3_context* ctx, int, sqlite3_value** argv) { SqlMapCase(ctx, argv[0], true); }

void SqlULower(sqlite3_context* ctx, int, sqlite3_value** argv) { SqlMapCase(ctx, argv[0], false); }

}  // namespace

TSQLiteDB::TSQLiteDB(const std::string& fileName) : FFileName(fileName)
{
  // sqlite3_open can return a handle even when it fails, so a missing handle is taken as out of
  // memory first and the result code is checked after.
  int rc = sqlite3_open(fileName.c_str(), &FHandle);
  try {
    if (!FHandle)
      RaiseError(SQLITE_NOMEM, nullptr);
    Check(rc);
    RegisterCollations();
    RegisterFunctions();
  } catch (...) {
    // Any failure while opening or registering closes whatever handle exists (closing a null
    // handle does nothing) before the exception passes on.
    sqlite3_close(FHandle);
    FHandle = nullptr;
    throw;
  }
}

TSQLiteDB::~TSQLiteDB()
{
  // The result table and the current statement are released first, then any other statement still
  // open.
  ReleaseTable();
  FinalizeQuietly();
  if (FHandle) {
    // Statements left open by a caller are finalized so that the close cannot fail half-way.
    while (sqlite3_stmt* st = sqlite3_next_stmt(FHandle, nullptr))
      sqlite3_finalize(st);
    sqlite3_close(FHandle);
    FHandle = nullptr;
  }
}

void TSQLiteDB::Close()
{
  if (!FHandle)
    return;
  ReleaseTable();
  // Unlike the destructor, Close leaves the current statement alone; an open one makes the close
  // fail, the exception passes on and FHandle stays set.
  int rc = sqlite3_close(FHandle);
  if (rc != SQLITE_OK)
    Check(rc);
  FHandle = nullptr;
}

void TSQLiteDB::ReleaseTable()
{
  if (FResultTable)
    sqlite3_free_table(FResultTable);
  FResultTable = nullptr;
  FTableEntries = 0;
}

void TSQLiteDB::FinalizeQuietly()
{
  if (FStatement)
    sqlite3_finalize(FStatement);
  FStatement = nullptr;
  FFieldNames.clear();
}

void TSQLiteDB::SetBusyTimeout(int milliseconds) { Check(sqlite3_busy_timeout(FHandle, milliseconds)); }

void TSQLiteDB::Execute(const std::string& sql)
{
  CheckAccess();
  char* msg = nullptr;
  // The engine allocates msg, so it is freed with sqlite3_free on both paths; its text is copied
  // first because RaiseError needs it after the free.
  int rc = sqlite3_exec(FHandle, sql.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string text = msg ? msg : "";
    sqlite3_free(msg);
    RaiseError(rc, msg ? text.c_str() : nullptr);
  }
  sqlite3_free(msg);
}

void TSQLiteDB::GetTable(const std::string& sql)
{
  CheckAccess();
  ReleaseTable();
  char* msg = nullptr;
  int rows = 0, cols = 0;
  // A failure releases any partial table, so GetTableCell then returns "" for every index.
  int rc = sqlite3_get_table(FHandle, sql.c_str(), &FResultTable, &rows, &cols, &msg);
  if (rc != SQLITE_OK) {
    std::string text = msg ? msg : "";
    sqlite3_free(msg);
    ReleaseTable();
    RaiseError(rc, msg ? text.c_str() : nullptr);
  }
  // The flat table holds a header row of column names followed by the data rows; e.g. 3 rows of 2
  // columns give 8 entries, and row r, column c is at (r + 1) * 2 + c.
  FTableEntries = (rows + 1) * cols;
}

std::string TSQLiteDB::GetTableCell(int index) const
{
  if (!FResultTable || index < 0 || index >= FTableEntries || !FResultTable[index])
    return {};
  return FResultTable[index];
}

int TSQLiteDB::RowsAffected()
{
  CheckAccess();
  return sqlite3_changes(FHandle);
}

int TSQLiteDB::GetUserVersion()
{
  GetTable("PRAGMA user_version");
  return static_cast<int>(std::strtol(GetTableCell(1).c_str(), nullptr, 10));
}

void TSQLiteDB::SetUserVersion(int version) { Execute("PRAGMA user_version = " + std::to_string(version)); }

void TSQLiteDB::BeginTransaction() { Execute("BEGIN"); }

void TSQLiteDB::Commit() { Execute("COMMIT"); }

void TSQLiteDB::Rollback() { Execute("ROLLBACK"); }

void TSQLiteDB::Vacuum() { Execute("VACUUM"); }

void TSQLiteDB::Prepare(const std::string& sql)
{
  CheckAccess();
  // Only one statement exists at a time; a second Prepare raises and keeps the first.
  if (FStatement)
    RaiseError(SQLITE_MISUSE, "a statement is already open");
  sqlite3_stmt* st = nullptr;
  // The byte count includes the terminator; only the first statement in the text is compiled.
  Check(sqlite3_prepare_v2(FHandle, sql.c_str(), static_cast<int>(sql.size()) + 1, &st, nullptr));
  if (!st)  // empty text or a comment only
    RaiseError(SQLITE_MISUSE, "no statement in the text");
  FStatement = st;
  FFieldNames.clear();
  // Column names are taken here, so FieldIndex works before the first Next.
  int n = sqlite3_column_count(st);
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(st, i);
    FFieldNames.emplace_back(name ? name : "");
  }
}

bool TSQLiteDB::Next()
{
  CheckAccess();
  if (!FStatement)
    return false;
  // Anything but a row, an error included, gives false without raising, so a loop over Next simply
  // ends.
  return sqlite3_step(FStatement) == SQLITE_ROW;
}

void TSQLiteDB::ExecPrepared()
{
  CheckAccess();
  if (!FStatement)
    RaiseError(SQLITE_MISUSE, "no statement is open");
  // The reset right after the step lets the same statement be bound and run again, e.g. one insert
  // per item; a step error raises before the reset.
  Check(sqlite3_step(FStatement));
  Check(sqlite3_reset(FStatement));
}

void TSQLiteDB::Reset()
{
  CheckAccess();
  if (FStatement)
    Check(sqlite3_reset(FStatement));
}

void TSQLiteDB::CloseQuery()
{
  CheckAccess();
  if (!FStatement) {
    FFieldNames.clear();
    return;
  }
  // The pointer and names are cleared before Check, so a failing finalize still leaves no current
  // statement; the engine releases the statement either way.
  int rc = sqlite3_finalize(FStatement);
  FStatement = nullptr;
  FFieldNames.clear();
  Check(rc);
}

bool TSQLiteDB::ValidColumn(int index) const
{
  // sqlite3_data_count is 0 when no row is current (before the first Next or after the last), so
  // every column then reads as NULL.
  return FStatement && index >= 0 && index < sqlite3_data_count(FStatement);
}

std::string TSQLiteDB::ColumnAsString(int index)
{
  CheckAccess();
  if (!ValidColumn(index))
    return {};
  const unsigned char* text = sqlite3_column_text(FStatement, index);
  if (!text)
    return {};
  return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(FStatement, index));
}

int32_t TSQLiteDB::ColumnAsInteger(int index)
{
  CheckAccess();
  return ValidColumn(index) ? sqlite3_column_int(FStatement, index) : 0;
}

int64_t TSQLiteDB::ColumnAsInt64(int index)
{
  CheckAccess();
  return ValidColumn(index) ? sqlite3_column_int64(FStatement, index) : 0;
}

bool TSQLiteDB::ColumnAsBoolean(int index) { return ColumnAsInteger(index) != 0; }

bool TSQLiteDB::ColumnIsNull(int index)
{
  CheckAccess();
  return !ValidColumn(index) || sqlite3_column_type(FStatement, index) == SQLITE_NULL;
}

TDateTime TSQLiteDB::ColumnAsDateTime(int index)
{
  // A NULL column gives 0 instead of parsing an empty text.
  if (ColumnIsNull(index))
    return 0;
  return TextToDate(ColumnAsString(index));
}

TDateTime TSQLiteDB::ColumnAsDate(int index) { return DateOf(ColumnAsDateTime(index)); }

int TSQLiteDB::FieldIndex(const std::string& name) const
{
  // The first case-insensitive match wins when two columns share a name; -1 for none, which
  // ValidColumn treats as out of range.
  for (size_t i = 0; i < FFieldNames.size(); ++i)
    if (strcasecmp(FFieldNames[i].c_str(), name.c_str()) == 0)
      return static_cast<int>(i);
  return -1;
}

std::string TSQLiteDB::FieldAsString(const std::string& name) { return ColumnAsString(FieldIndex(name)); }

int32_t TSQLiteDB::FieldAsInteger(const std::string& name) { return ColumnAsInteger(FieldIndex(name)); }

bool TSQLiteDB::FieldAsBoolean(const std::string& name) { return ColumnAsBoolean(FieldIndex(name)); }

TDateTime TSQLiteDB::FieldAsDateTime(const std::string& name) { return ColumnAsDateTime(FieldIndex(name)); }

int TSQLiteDB::ParamIndex(const std::string& name) const
{
  if (!FStatement)
    return 0;
  // Names are given without the colon; the engine returns 0 for an unknown name, and binding index
  // 0 gives a range error that Check raises.
  return sqlite3_bind_parameter_index(FStatement, (":" + name).c_str());
}

void TSQLiteDB::BindInteger(int index, int32_t value)
{
  CheckAccess();
  Check(sqlite3_bind_int(FStatement, index, value));
}

void TSQLiteDB::BindInt64(int index, int64_t value)
{
  CheckAccess();
  Check(sqlite3_bind_int64(FStatement, index, value));
}

void TSQLiteDB::BindBoolean(int index, bool value) { BindInteger(index, value ? 1 : 0); }

void TSQLiteDB::BindText(int index, const std::string& value)
{
  CheckAccess();
  // A non-null pointer even for "", so the empty text never becomes NULL.
  Check(sqlite3_bind_text(FStatement, index, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
}

void TSQLiteDB::BindDate(int index, TDateTime value) { BindText(index, DateToText(value, false)); }

void TSQLiteDB::BindDateTime(int index, TDateTime value) { BindText(index, DateToText(value, true)); }

void TSQLiteDB::BindNull(int index)
{
  CheckAccess();
  Check(sqlite3_bind_null(FStatement, index));
}

void TSQLiteDB::BindIntegerByName(const std::string& name, int32_t value) { BindInteger(ParamIndex(name), value); }

void TSQLiteDB::BindInt64ByName(const std::string& name, int64_t value) { BindInt64(ParamIndex(name), value); }

void TSQLiteDB::BindBooleanByName(const std::string& name, bool value) { BindBoolean(ParamIndex(name), value); }

void TSQLiteDB::BindTextByName(const std::string& name, const std::string& value) { BindText(ParamIndex(name), value); }

void TSQLiteDB::BindDateByName(const std::string& name, TDateTime value) { BindDate(ParamIndex(name), value); }

void TSQLiteDB::BindDateTimeByName(const std::string& name, TDateTime value) { BindDateTime(ParamIndex(name), value); }

void TSQLiteDB::BindNullByName(const std::string& name) { BindNull(ParamIndex(name)); }

std::string TSQLiteDB::DateToText(TDateTime value, bool withTime)
{
  return withTime ? DateTimeToDBText(value) : DateToDBText(value);
}

TDateTime TSQLiteDB::TextToDate(const std::string& text) { return DBTextToDateTime(text); }

void TSQLiteDB::Check(int code)
{
  // SQLITE_ROW and SQLITE_DONE are sqlite3_step's normal outcomes and count as success.
  if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE)
    return;
  RaiseError(code, FHandle ? sqlite3_errmsg(FHandle) : nullptr);
}

void TSQLiteDB::RaiseError(int code, const char* message)
{
  // The message follows the code's text, e.g. "Library used incorrectly: no statement is open".
  std::string text = ErrorText(code);
  if (message)
    text += std::string(": ") + message;
  throw ESQLiteException(text);
}

std::string TSQLiteDB::ErrorText(int code)
{
  static const char* const texts[] = {
      "Successful result",
      "SQL error or missing database",
      "An internal logic error in SQLite",
      "Access permission denied",
      "Callback routine requested an abort",
      "The database file is locked",
      "A table in the database is locked",
      "A malloc() failed",
      "Attempt to write a readonly database",
      "Operation terminated by sqlite_interrupt()",
      "Disk I/O error occurred",
      "The database disk image is malformed",
      "(Internal Only) Table or record not found",
      "Insertion failed because database is full",
      "Unable to open the database file",
      "Database lock protocol error",
      "(Internal Only) Database table is empty",
      "The database schema changed",
      "Too much data for one row of a table",
      "Abort due to constraint violation",
      "Data type mismatch",
      "Library used incorrectly",
      "Used OS features not supported on host",
      "Authorization denied",
  };
  // The table is indexed by the primary result codes from SQLITE_OK to SQLITE_AUTH; the two step
  // codes come next, and any other code gives "Unknown DB error (n)".
  if (code >= 0 && code < static_cast<int>(sizeof texts / sizeof texts[0]))
    return texts[code];
  if (code == SQLITE_ROW)
    return "sqlite_step() has another row ready";
  if (code == SQLITE_DONE)
    return "sqlite_step() has finished executing";
  return "Unknown DB error (" + std::to_string(code) + ")";
}

void TSQLiteDB::RegisterCollations()
{
  // Registered for UTF-8, so the callbacks receive UTF-8 bytes; SQL can then name COLLATE USER or
  // COLLATE USERNOCASE.
  Check(sqlite3_create_collation(FHandle, "USER", SQLITE_UTF8, nullptr, CollateUser));
  Check(sqlite3_create_collation(FHandle, "USERNOCASE", SQLITE_UTF8, nullptr, CollateUserNoCase));
}

void TSQLiteDB::RegisterFunctions()
{
  // Deterministic functions may be used where the engine allows only those, such as index
  // expressions.
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  Check(sqlite3_create_function(FHandle, "uupper", 1, flags, nullptr, SqlUUpper, nullptr, nullptr));
  Check(sqlite3_create_function(FHandle, "ulower", 1, flags, nullptr, SqlULower, nullptr, nullptr));
}

TQueryScope::~TQueryScope()
{
  // After Close() the destructor does nothing, so the statement is not closed twice.
  if (FClosed)
    return;
  try {
    FDb.CloseQuery();
  } catch (...) {
    // Already leaving through an exception or a failed access check: the statement is released regardless.
  }
}

void TQueryScope::Close()
{
  // Marked closed before the call, so a failing CloseQuery raises here and the destructor does not
  // try again.
  FClosed = true;
  FDb.CloseQuery();
}

// BEGIN runs in the constructor; if it fails the object never exists, so no rollback follows.
TTransaction::TTransaction(TSQLiteDB& db) : FDb(db) { FDb.BeginTransaction(); }

TTransaction::~TTransaction()
{
  if (FDone)
    return;
  try {
    // Rollback errors are swallowed so that a destructor running during another exception cannot
    // end the program.
    FDb.Rollback();
  } catch (...) {
  }
}

void TTransaction::Commit()
{
  FDb.Commit();
  // FDone is set only after a successful COMMIT; a failing commit leaves it false, and the
  // destructor then tries a rollback.
  FDone = true;
}

void TSQLiteDBEx::Lock()
{
  // The recursive mutex keeps other threads out, so count and owner change only under it; a
  // thread's first lock records it as owner.
  FCritSect.lock();
  if (FLockCount.load() == 0)
    FOwner.store(std::this_thread::get_id());
  ++FLockCount;
}

void TSQLiteDBEx::Unlock()
{
  // Checked before unlocking, because releasing a mutex the thread does not hold is undefined
  // behaviour.
  if (FLockCount.load() <= 0 || FOwner.load() != std::this_thread::get_id())
    throw ESQLiteException("Database locking is not balanced");
  // The owner is cleared when the last nested lock is released.
  if (--FLockCount == 0)
    FOwner.store(std::thread::id{});
  FCritSect.unlock();
}

void TSQLiteDBEx::CheckAccess()
{
  int count = FLockCount.load();
  if (count < 0)
    throw ESQLiteException("Database locking is not balanced");
  if (count == 0 || FOwner.load() != std::this_thread::get_id())
    throw ESQLiteException("Database access requires locking");
}
