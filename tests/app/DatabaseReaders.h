#pragma once
// What another reader finds in a database file the program wrote: the tests check what was stored, not what
// the program says it stored.
#include "tests/lab/Peers.h"

#include <sqlite3.h>

#include <string>

// The rows of sql through a connection of its own: columns joined by "|", NULL as "NULL", a line a row.
inline std::string DatabaseRows(const std::string& file, const std::string& sql)
{
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::string out;
  sqlite3_exec(
      db, sql.c_str(),
      [](void* p, int n, char** values, char**) {
        auto* s = static_cast<std::string*>(p);
        for (int i = 0; i < n; ++i)
          *s += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
        *s += "\n";
        return 0;
      },
      &out, nullptr);
  sqlite3_close(db);
  return out;
}

// What the sqlite3 command prints for sql on the file, its errors included, without the line breaks at the end.
inline std::string SqliteOutput(const std::string& file, const std::string& sql)
{
  std::string out;
  RunProgram({"sqlite3", file, sql}, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}
