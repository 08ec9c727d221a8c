#pragma once
// The one place that talks to the SQLite engine: a connection with one current prepared statement,
// named parameters, typed column reads, transactions, the user version, and every engine failure turned
// into ESQLiteException.
#include "core/base/DateTime.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class ESQLiteException : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// Abstract: each database supplies its schema in InitSchema(). The base constructor opens the connection;
// the most derived class's constructor calls InitSchema() as its last step, so a failing schema destroys the
// half-built object (closing the connection) and passes the exception on.
class TSQLiteDB
{
public:
  explicit TSQLiteDB(const std::string& fileName);
  // Never throws: an open statement is finalized and a failing close is swallowed. Call Close() first to
  // hear about a failure.
  virtual ~TSQLiteDB();
  TSQLiteDB(const TSQLiteDB&) = delete;
  TSQLiteDB& operator=(const TSQLiteDB&) = delete;

  // Closes the connection; raises when the engine refuses (a statement still open: "The database file is
  // locked"), leaving the connection open.
  void Close();

  const std::string& FileName() const { return FFileName; }
  sqlite3* Handle() const { return FHandle; }
  const std::vector<std::string>& FieldNames() const { return FFieldNames; }

  void SetBusyTimeout(int milliseconds);

  // Direct SQL.
  void Execute(const std::string& sql);
  void GetTable(const std::string& sql);
  // Entry Index of the flat result table (index 0 is the first column name); NULL or outside gives "".
  std::string GetTableCell(int index) const;
  int RowsAffected();
  int GetUserVersion();
  void SetUserVersion(int version);
  void BeginTransaction();
  void Commit();
  void Rollback();
  void Vacuum();

  // The current statement: Prepare, binds, Next until false or one ExecPrepared, CloseQuery.
  void Prepare(const std::string& sql);
  bool Next();
  void ExecPrepared();
  void Reset();
  void CloseQuery();
  bool HasStatement() const { return FStatement != nullptr; }

  // Columns of the current row by number (0-based); a number outside the row reads as NULL.
  std::string ColumnAsString(int index);
  int32_t ColumnAsInteger(int index);
  int64_t ColumnAsInt64(int index);
  bool ColumnAsBoolean(int index);
  bool ColumnIsNull(int index);
  TDateTime ColumnAsDateTime(int index);
  TDateTime ColumnAsDate(int index);

  // By name, compared without regard to case; a name the query does not return reads as NULL.
  int FieldIndex(const std::string& name) const;
  std::string FieldAsString(const std::string& name);
  int32_t FieldAsInteger(const std::string& name);
  bool FieldAsBoolean(const std::string& name);
  TDateTime FieldAsDateTime(const std::string& name);

  // Parameters: number (1-based) of ":Name", 0 when the statement has none.
  int ParamIndex(const std::string& name) const;
  void BindInteger(int index, int32_t value);
  void BindInt64(int index, int64_t value);
  void BindBoolean(int index, bool value);
  void BindText(int index, const std::string& value);
  void BindDate(int index, TDateTime value);
  void BindDateTime(int index, TDateTime value);
  void BindNull(int index);
  void BindIntegerByName(const std::string& name, int32_t value);
  void BindInt64ByName(const std::string& name, int64_t value);
  void BindBooleanByName(const std::string& name, bool value);
  void BindTextByName(const std::string& name, const std::string& value);
  void BindDateByName(const std::string& name, TDateTime value);
  void BindDateTimeByName(const std::string& name, TDateTime value);
  void BindNullByName(const std::string& name);

  static std::string DateToText(TDateTime value, bool withTime);
  static TDateTime TextToDate(const std::string& text);

  void Check(int code);
  [[noreturn]] static void RaiseError(int code, const char* message);
  static std::string ErrorText(int code);

protected:
  virtual void CheckAccess() {}
  virtual void InitSchema() = 0;
  void RegisterCollations();
  void RegisterFunctions();

private:
  void ReleaseTable();
  void FinalizeQuietly();
  bool ValidColumn(int index) const;

  char** FResultTable = nullptr;
  int FTableEntries = 0;
  sqlite3_stmt* FStatement = nullptr;
  std::vector<std::string> FFieldNames;
  sqlite3* FHandle = nullptr;
  std::string FFileName;
};

// Closes the current statement when the scope ends; Close() closes it so that its error is heard.
// On the way out of an exception the statement is released without a second exception.
class TQueryScope
{
public:
  explicit TQueryScope(TSQLiteDB& db) : FDb(db) {}
  ~TQueryScope();
  void Close();
  TQueryScope(const TQueryScope&) = delete;
  TQueryScope& operator=(const TQueryScope&) = delete;

private:
  TSQLiteDB& FDb;
  bool FClosed = false;
};

// Begins a transaction; Commit() ends it, leaving the scope without Commit() rolls it back (quietly).
class TTransaction
{
public:
  explicit TTransaction(TSQLiteDB& db);
  ~TTransaction();
  void Commit();
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;

private:
  TSQLiteDB& FDb;
  bool FDone = false;
};

// A connection that several threads share: every operation requires the lock, held by the calling thread.
class TSQLiteDBEx : public TSQLiteDB
{
public:
  explicit TSQLiteDBEx(const std::string& fileName) : TSQLiteDB(fileName) {}
  // Re-entrant for the thread that holds it.
  void Lock();
  // Raises "Database locking is not balanced" when the calling thread holds no lock.
  void Unlock();
  int LockCount() const { return FLockCount.load(); }

protected:
  void CheckAccess() override;

private:
  std::recursive_mutex FCritSect;
  std::atomic<int> FLockCount{0};
  std::atomic<std::thread::id> FOwner{};
};

// Holds a TSQLiteDBEx lock for a scope.
class TSQLiteLock
{
public:
  explicit TSQLiteLock(TSQLiteDBEx& db) : FDb(db) { FDb.Lock(); }
  ~TSQLiteLock()
  {
    try {
      FDb.Unlock();
    } catch (...) {
    }
  }
  TSQLiteLock(const TSQLiteLock&) = delete;
  TSQLiteLock& operator=(const TSQLiteLock&) = delete;

private:
  TSQLiteDBEx& FDb;
};
