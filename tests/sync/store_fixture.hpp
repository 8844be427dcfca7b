// A private price database for the sync tests, and ways to read it and make it fail.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "core/pytext.hpp"
#include "core/value.hpp"
#include "sync/sync.hpp"

namespace sync_test {

class StoreDir {
 public:
  // Points the data directory at a fresh temporary directory for the life of this object; with no
  // seed file there, every row read back was written by the code under test.
  StoreDir() {
    char tmpl[] = "/tmp/tv_sync_store_XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    // A data directory without a seed file: the rows are the sync's alone.
    std::filesystem::create_directories(dir_ / "data");
    tv::paths::set_data_dir_for_testing((dir_ / "data").string());
  }
  // Clears the test data directory before removing the files, so later code does not use a path
  // that no longer exists.
  ~StoreDir() {
    tv::paths::set_data_dir_for_testing("");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string db_path() const { return (dir_ / "pricing.db").string(); }
  std::filesystem::path dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// ASSERT_EQ inside a void function only returns from this function, so a failed open skips the
// statement without stopping the caller.
inline void exec_sql(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

// Rows as "provider|type|key|region|hour|..." with the numbers as Python prints them.
inline std::vector<std::string> rows(const std::string& db_path, const std::string& where = "1") {
  sqlite3* db = nullptr;
  std::vector<std::string> out;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return out;
  }
  const std::string sql =
      "SELECT provider, resource_type, item_key, region, price_per_hour, price_per_million_requests, "
      "price_per_gb_second, price_per_gb_month, price_per_gb_transfer, price_per_request, unit "
      "FROM pricing WHERE " + where + (where.find("ORDER BY") == std::string::npos ? " ORDER BY rowid" : "");
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i) row += "|";
        if (sqlite3_column_type(stmt, i) == SQLITE_FLOAT) row += tv::py::float_repr(sqlite3_column_double(stmt, i));
        else if (const unsigned char* t = sqlite3_column_text(stmt, i)) row += reinterpret_cast<const char*>(t);
      }
      out.push_back(row);
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

// Makes every write of a row matching `when` (an SQL condition on NEW) fail.
inline void fail_writes_where(const std::string& db_path, const std::string& when) {
  // The trigger aborts each matching insert with "refused by test"; IF NOT EXISTS means a second
  // call keeps the first trigger's condition rather than replacing it.
  exec_sql(db_path, "CREATE TRIGGER IF NOT EXISTS refuse BEFORE INSERT ON pricing WHEN " + when +
                        " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
}

// Formats an item as "provider | label | price", so tests can compare whole item lists as strings.
inline std::string item_text(const tv::sync::SyncedItem& i) { return i.provider + " | " + i.label + " | " + i.price; }

inline std::vector<std::string> item_texts(const tv::sync::SyncedItems& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(item_text(i));
  return out;
}

}  // namespace sync_test
