/*
 * Tests PricingDBSqlite, a SQLite-backed pricing table, from the outside. Each test makes a
 * scratch directory, points the data directory at it, constructs the store, and then inspects the
 * file through separate sqlite3 connections. Construction creates the database and its parent
 * directories, adds missing columns to older pricing tables, and seeds rows from pricing_db.json
 * in the data directory. The tests check those rows, the single warning printed for an unreadable
 * seed file, and the rollback on a malformed one. Later groups cover region normalisation, the
 * region cascade of get_pricing_rate, update_pricing_rate, the listing methods, waiting on write
 * locks and the shipped seed file.
 */
#include "ratevault/ratevault.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/console.hpp"
#include "core/paths.hpp"
#include "core/pytext.hpp"

namespace fs = std::filesystem;
using tv::List;
using tv::Map;
using tv::Value;
using tv::ratevault::PricingDBSqlite;
using tv::ratevault::StoreError;

namespace {

// Runs SQL on its own connection and returns each row as Python's repr of the tuple.
std::vector<std::string> query(const std::string& db_path, const std::string& sql) {
  // Opens read-write without SQLITE_OPEN_CREATE, so a path that does not exist fails the check
  // instead of being created as an empty database.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  // If prepare fails, rc stays non-OK, the loop body never runs, and an empty row list comes back
  // alongside the reported failure.
  const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
  EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db);
  std::vector<std::string> rows;
  while (rc == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    List cols;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      // Maps each storage class to a tv::Value: NULL becomes an empty Value whose repr is None,
      // INTEGER stays int64, REAL becomes a double, and TEXT or BLOB is read as text.
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL: cols.emplace_back(); break;
        case SQLITE_INTEGER: cols.emplace_back(static_cast<int64_t>(sqlite3_column_int64(stmt, i))); break;
        case SQLITE_FLOAT: cols.emplace_back(sqlite3_column_double(stmt, i)); break;
        default: cols.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
      }
    }
    std::string r = "(";
    for (size_t i = 0; i < cols.size(); ++i) r += (i ? ", " : "") + tv::py::repr(cols[i]);
    // A one-column row gets the trailing comma of a Python one-tuple, so SELECT count(*) on an
    // empty table yields "(0,)", while a two-column row looks like "('a', 1)".
    rows.push_back(r + (cols.size() == 1 ? ",)" : ")"));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// Runs one or more semicolon-separated statements on a throwaway connection and prints SQLite's
// error text when they fail. Unlike query, sqlite3_open creates the file if it is missing, which
// lets tests lay out an old table before any store exists.
void exec(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

// Names every column in a fixed order and sorts by the four key columns, so row vectors compare
// the same whatever order the store wrote them in.
const char* kAllRows =
    "SELECT provider, resource_type, item_key, region, price_per_hour, price_per_million_requests, "
    "price_per_gb_second, price_per_gb_month, price_per_gb_transfer, price_per_request, unit "
    "FROM pricing ORDER BY provider, resource_type, item_key, region";

// A scratch directory with its own data directory (seed file location) and database path.
class StoreTest : public ::testing::Test {
 protected:
  // mkdtemp fills the XXXXXX in place, which is why it needs the writable tmpl.data() buffer. The
  // data-directory override makes the store's default path and its seed-file lookup resolve inside
  // the scratch root.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "ratevault-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    data_dir_ = root_ / "data";
    fs::create_directories(data_dir_);
    tv::paths::set_data_dir_for_testing(data_dir_.string());
    // Only the db directory's parent root exists here; db itself is left for construction to
    // create, so most tests also check that the store makes its parent directory.
    db_path_ = (root_ / "db" / "pricing.db").string();
  }
  // Clears the override first so later code does not see the scratch directory, and resets owner
  // permissions on the root so remove_all can descend into it. The error_code overloads keep
  // teardown from throwing.
  void TearDown() override {
    tv::paths::set_data_dir_for_testing("");
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }

  // Binary mode writes the bytes exactly as given, with no newline translation; the temporary
  // stream is closed, and so flushed, at the end of the statement.
  void write_seed(const std::string& bytes) {
    std::ofstream(data_dir_ / "pricing_db.json", std::ios::binary) << bytes;
  }
  std::string seed_path() const { return (data_dir_ / "pricing_db.json").string(); }
  std::vector<std::string> rows() const { return query(db_path_, kAllRows); }

  fs::path root_;
  fs::path data_dir_;
  std::string db_path_;
};

// ---------------------------------------------------------------- schema

TEST_F(StoreTest, FreshStoreCreatesMissingDirectoriesAndTheCurrentTable) {
  // Three missing directory levels check that construction creates the whole parent chain and not
  // just the last directory.
  const std::string path = (root_ / "a" / "b" / "c" / "pricing.db").string();
  PricingDBSqlite store(path);
  EXPECT_EQ(store.db_path(), path);
  ASSERT_TRUE(fs::is_regular_file(path));
  // cid, name, type, notnull, default, pk
  const std::vector<std::string> expected = {
      "(0, 'provider', 'TEXT', 1, None, 1)",
      "(1, 'resource_type', 'TEXT', 1, None, 2)",
      "(2, 'item_key', 'TEXT', 1, None, 3)",
      "(3, 'region', 'TEXT', 1, \"'global'\", 4)",
      "(4, 'price_per_hour', 'REAL', 0, '0.0', 0)",
      "(5, 'price_per_million_requests', 'REAL', 0, '0.0', 0)",
      "(6, 'price_per_gb_second', 'REAL', 0, '0.0', 0)",
      "(7, 'price_per_gb_month', 'REAL', 0, '0.0', 0)",
      "(8, 'price_per_gb_transfer', 'REAL', 0, '0.0', 0)",
      "(9, 'price_per_request', 'REAL', 0, '0.0', 0)",
      "(10, 'unit', 'TEXT', 0, \"'USD'\", 0)",
  };
  // The pk column numbers key members 1 to 4, so region belongs to the key. Defaults are reported
  // as SQL literal text, hence '0.0' for the REAL columns and the extra quotes around 'global' and
  // 'USD'.
  EXPECT_EQ(query(path, "PRAGMA table_info(pricing)"), expected);
  // Only two schema objects exist: the table and the index SQLite makes automatically for its
  // composite primary key, so construction adds no other index, view or trigger.
  EXPECT_EQ(query(path, "SELECT name FROM sqlite_master ORDER BY name"),
            (std::vector<std::string>{"('pricing',)", "('sqlite_autoindex_pricing_1',)"}));
}

TEST_F(StoreTest, DefaultPathIsInTheDataDirectoryAndIsSeeded) {
  // The flat form, provider then resource type then item then rates, is stored at region 'global',
  // and every rate the item does not name reads back as 0.0 with unit 'USD'.
  write_seed(R"({"aws": {"aws_eks_cluster": {"base": {"price_per_hour": 0.1}}}})");
  PricingDBSqlite store;
  EXPECT_EQ(store.db_path(), (data_dir_ / "pricing.db").string());
  EXPECT_EQ(query(store.db_path(), kAllRows),
            (std::vector<std::string>{
                "('aws', 'aws_eks_cluster', 'base', 'global', 0.1, 0.0, 0.0, 0.0, 0.0, 0.0, 'USD')"}));
}

// The path string is kept as given rather than made absolute, and the file is created relative to
// the current directory at construction time. The inner scope destroys the store before the old
// directory is restored.
TEST_F(StoreTest, RelativePathIsKeptAsGiven) {
  const fs::path old_cwd = fs::current_path();
  fs::current_path(root_);
  {
    PricingDBSqlite store("rel/dir/p.db");
    EXPECT_EQ(store.db_path(), "rel/dir/p.db");
  }
  fs::current_path(old_cwd);
  EXPECT_TRUE(fs::is_regular_file(root_ / "rel" / "dir" / "p.db"));
}

// old_table is a CREATE TABLE statement for an older layout. columns_after and pk_after are the
// expected column names in query's tuple form, ordered by column id and by key position.
struct MigrationCase {
  const char* name;
  const char* old_table;
  std::vector<std::string> columns_after;
  std::vector<std::string> pk_after;
};

// Gives gtest a readable name to print for a failing parameter instead of a byte dump of the
// struct.
void PrintTo(const MigrationCase& c, std::ostream* os) { *os << c.name; }

class MigrationTest : public StoreTest, public ::testing::WithParamInterface<MigrationCase> {};

TEST_P(MigrationTest, AddsOnlyTheMissingColumnsAndKeepsRowsAndKey) {
  const MigrationCase& c = GetParam();
  // No store exists yet, so the db directory is created by hand before exec creates the old-layout
  // file.
  fs::create_directories(fs::path(db_path_).parent_path());
  exec(db_path_, c.old_table);
  // The inserted row names neither region nor the newer rate columns, so after migration those
  // values come from the defaults of the added columns.
  exec(db_path_,
       "INSERT INTO pricing (provider, resource_type, item_key, price_per_hour) "
       "VALUES ('aws', 'aws_instance', 't3.micro', 0.5)");
  PricingDBSqlite store(db_path_);
  // Missing columns are appended after unit in the order region, price_per_gb_transfer,
  // price_per_request, and existing columns keep their positions.
  EXPECT_EQ(query(db_path_, "SELECT name FROM pragma_table_info('pricing') ORDER BY cid"),
            c.columns_after);
  // The primary key is not rebuilt: a table keyed on three columns stays keyed on those three
  // after region is added.
  EXPECT_EQ(query(db_path_, "SELECT name FROM pragma_table_info('pricing') WHERE pk > 0 ORDER BY pk"),
            c.pk_after);
  // The added columns read back 'global', 0.0 and 0.0 for the pre-existing row.
  EXPECT_EQ(query(db_path_,
                  "SELECT region, price_per_gb_transfer, price_per_request FROM pricing"),
            (std::vector<std::string>{"('global', 0.0, 0.0)"}));
  // The old row is found through the region cascade like any "global" row.
  const Map row = store.get_pricing_rate("aws", "aws_instance", "t3.micro", "eu-west-1");
  ASSERT_FALSE(row.empty());
  EXPECT_EQ(tv::py::repr(*row.find("price_per_hour")), "0.5");
  // Constructing again changes nothing further.
  PricingDBSqlite again(db_path_);
  EXPECT_EQ(query(db_path_, "SELECT name FROM pragma_table_info('pricing') ORDER BY cid"),
            c.columns_after);
}

// In lacks_all_three, all three newer columns are added. In lacks_price_per_request, only the last
// one is added, and the four-column key that is already there stays as it is.
INSTANTIATE_TEST_SUITE_P(
    OldLayouts, MigrationTest,
    ::testing::Values(
        MigrationCase{
            "lacks_all_three",
            "CREATE TABLE pricing (provider TEXT NOT NULL, resource_type TEXT NOT NULL, "
            "item_key TEXT NOT NULL, price_per_hour REAL DEFAULT 0.0, "
            "price_per_million_requests REAL DEFAULT 0.0, price_per_gb_second REAL DEFAULT 0.0, "
            "price_per_gb_month REAL DEFAULT 0.0, unit TEXT DEFAULT 'USD', "
            "PRIMARY KEY (provider, resource_type, item_key))",
            {"('provider',)", "('resource_type',)", "('item_key',)", "('price_per_hour',)",
             "('price_per_million_requests',)", "('price_per_gb_second',)",
             "('price_per_gb_month',)", "('unit',)", "('region',)", "('price_per_gb_transfer',)",
             "('price_per_request',)"},
            {"('provider',)", "('resource_type',)", "('item_key',)"}},
        MigrationCase{
            "lacks_price_per_request",
            "CREATE TABLE pricing (provider TEXT NOT NULL, resource_type TEXT NOT NULL, "
            "item_key TEXT NOT NULL, region TEXT NOT NULL DEFAULT 'global', "
            "price_per_hour REAL DEFAULT 0.0, price_per_million_requests REAL DEFAULT 0.0, "
            "price_per_gb_second REAL DEFAULT 0.0, price_per_gb_month REAL DEFAULT 0.0, "
            "price_per_gb_transfer REAL DEFAULT 0.0, unit TEXT DEFAULT 'USD', "
            "PRIMARY KEY (provider, resource_type, item_key, region))",
            {"('provider',)", "('resource_type',)", "('item_key',)", "('region',)",
             "('price_per_hour',)", "('price_per_million_requests',)", "('price_per_gb_second',)",
             "('price_per_gb_month',)", "('price_per_gb_transfer',)", "('unit',)",
             "('price_per_request',)"},
            {"('provider',)", "('resource_type',)", "('item_key',)", "('region',)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each path fails in its own way: a regular file where a directory is needed, directly or one
// level further up; a directory where the database file should be; 4096 'z' bytes that SQLite
// rejects; and the empty string. The message must contain the offending path, or SQLite's error
// text followed by the path in parentheses.
TEST_F(StoreTest, ConstructionErrorsNameThePathAndCreateNothing) {
  const fs::path file = root_ / "plain_file";
  std::ofstream(file) << "x";
  const fs::path not_db = root_ / "not_a_db.db";
  std::ofstream(not_db) << std::string(4096, 'z');
  const fs::path dir = root_ / "is_a_dir";
  fs::create_directories(dir);

  struct Case {
    std::string path;
    std::string expect_in_message;
  };
  const std::vector<Case> cases = {
      {(file / "pricing.db").string(), file.string()},
      {(file / "sub" / "pricing.db").string(), file.string()},
      {dir.string(), "unable to open database file (" + dir.string() + ")"},
      {not_db.string(), "file is not a database (" + not_db.string() + ")"},
      {"", "empty"},
  };
  // A case passes only when StoreError is caught. Any other exception type escapes the loop and
  // fails the whole test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      PricingDBSqlite store(c.path);
      ADD_FAILURE() << "construction succeeded";
    } catch (const StoreError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expect_in_message), std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(fs::exists(file / "sub"));
}

// ---------------------------------------------------------------- seeding

struct SeedCase {
  // json is the whole content of pricing_db.json, and rows is the expected pricing table in
  // kAllRows order and in query's text form.
  const char* name;
  const char* json;
  std::vector<std::string> rows;
};

void PrintTo(const SeedCase& c, std::ostream* os) { *os << c.name; }

class SeedTest : public StoreTest, public ::testing::WithParamInterface<SeedCase> {};

TEST_P(SeedTest, WritesTheRowsOfTheFile) {
  write_seed(GetParam().json);
  // Capture collects console output during construction, and a readable seed must print nothing.
  tv::console::Capture out;
  PricingDBSqlite store(db_path_);
  EXPECT_EQ(out.text(), "");
  // Rows are compared as SQLite returns them, so column affinity shows. In
  // numbers_take_the_column_types the JSON integer 5 reads back as 5.0, true as 1.0, and the
  // number 7 in unit as '7'. A JSON null is stored as NULL instead of taking the column default.
  EXPECT_EQ(rows(), GetParam().rows);
}

// A resource-type group is either items holding rates, stored at 'global', or regions holding
// items. The group's first entry decides which: in only_first_item_decides_the_form, a names unit,
// so b is stored flat even though it names no rate. In
// first_item_without_rate_names_reads_as_regions, a: {} names none, so a and b are regions, a adds
// no rows, and b's item x lands at region b.
INSTANTIATE_TEST_SUITE_P(
    Forms, SeedTest,
    ::testing::Values(
        SeedCase{"empty_top_level", "{}", {}},
        SeedCase{"flat_lambda_base",
                 R"({"aws": {"aws_lambda_function": {"base": {"price_per_million_requests": 0.2}}}})",
                 {"('aws', 'aws_lambda_function', 'base', 'global', 0.0, 0.2, 0.0, 0.0, 0.0, 0.0, 'USD')"}},
        SeedCase{"region_nested",
                 R"({"aws": {"aws_instance": {"us-east-1": {"t3.micro": {"price_per_hour": 0.5}}}}})",
                 {"('aws', 'aws_instance', 't3.micro', 'us-east-1', 0.5, 0.0, 0.0, 0.0, 0.0, 0.0, 'USD')"}},
        SeedCase{"empty_group_writes_nothing", R"({"aws": {"aws_instance": {}}})", {}},
        SeedCase{"only_first_item_decides_the_form",
                 R"({"g": {"t": {"a": {"unit": "EUR"}, "b": {"other": 1}}}})",
                 {"('g', 't', 'a', 'global', 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 'EUR')",
                  "('g', 't', 'b', 'global', 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 'USD')"}},
        SeedCase{"first_item_without_rate_names_reads_as_regions",
                 R"({"g": {"t": {"a": {}, "b": {"x": {"price_per_hour": 1.5}}}}})",
                 {"('g', 't', 'x', 'b', 1.5, 0.0, 0.0, 0.0, 0.0, 0.0, 'USD')"}},
        SeedCase{"null_members_are_stored_as_null",
                 R"({"g": {"t": {"k": {"price_per_hour": null, "unit": null}}}})",
                 {"('g', 't', 'k', 'global', None, 0.0, 0.0, 0.0, 0.0, 0.0, None)"}},
        SeedCase{"other_members_are_ignored",
                 R"({"aws": {"aws_athena_workgroup": {"base": {"price_per_tb_scanned": 5.0, "unit": "USD"}}}})",
                 {"('aws', 'aws_athena_workgroup', 'base', 'global', 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 'USD')"}},
        SeedCase{"region_kept_as_written",
                 R"({"azure": {"t": {"east us": {"k": {"price_per_hour": 1.0}}}}})",
                 {"('azure', 't', 'k', 'east us', 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 'USD')"}},
        SeedCase{"numbers_take_the_column_types",
                 R"({"g": {"t": {"k": {"price_per_hour": 5, "price_per_request": true, "unit": 7}}}})",
                 {"('g', 't', 'k', 'global', 5.0, 0.0, 0.0, 0.0, 0.0, 1.0, '7')"}},
        SeedCase{"repeated_member_keeps_last_value",
                 R"({"g": {"t": {"k": {"price_per_hour": 1.0}, "k": {"price_per_hour": 2.0}}}})",
                 {"('g', 't', 'k', 'global', 2.0, 0.0, 0.0, 0.0, 0.0, 0.0, 'USD')"}},
        SeedCase{"both_forms_in_one_provider",
                 R"({"p": {"flat": {"k": {"price_per_gb_month": 0.023}},
                           "nested": {"r1": {"k": {"price_per_gb_second": 1.66667e-05}}}}})",
                 {"('p', 'flat', 'k', 'global', 0.0, 0.0, 0.0, 0.023, 0.0, 0.0, 'USD')",
                  "('p', 'nested', 'k', 'r1', 0.0, 0.0, 1.66667e-05, 0.0, 0.0, 0.0, 'USD')"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The second construction reseeds the global row, which the first update changed to 9.0, back to
// the seed's 0.1. The us-east-1 row is absent from the seed and keeps its 8.0.
TEST_F(StoreTest, SeedReplacesStoredRowsOfItsKeysAndLeavesOthers) {
  write_seed(R"({"aws": {"aws_eks_cluster": {"base": {"price_per_hour": 0.1}}}})");
  PricingDBSqlite store(db_path_);
  store.update_pricing_rate("aws", "aws_eks_cluster", "base", Map{{"price_per_hour", 9.0}});
  store.update_pricing_rate("aws", "aws_eks_cluster", "base", Map{{"price_per_hour", 8.0}}, "us-east-1");
  PricingDBSqlite again(db_path_);
  EXPECT_EQ(rows(),
            (std::vector<std::string>{
                "('aws', 'aws_eks_cluster', 'base', 'global', 0.1, 0.0, 0.0, 0.0, 0.0, 0.0, 'USD')",
                "('aws', 'aws_eks_cluster', 'base', 'us-east-1', 8.0, 0.0, 0.0, 0.0, 0.0, 0.0, 'USD')"}));
}

// An unchanged seed must leave the file untouched. Modification time and size are compared, with a
// 20 ms pause so that a rewrite would carry a later time stamp.
TEST_F(StoreTest, ReseedingAnUpToDateDatabaseWritesNothing) {
  write_seed(R"({"aws": {"aws_instance": {"t3.micro": {"price_per_hour": 0.0104},
                                         "base": {"price_per_hour": 5, "unit": "hour"}}}})");
  PricingDBSqlite first(db_path_);
  const auto before = rows();
  const auto stamp = fs::last_write_time(db_path_);
  const auto size = fs::file_size(db_path_);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  PricingDBSqlite second(db_path_);
  EXPECT_EQ(fs::last_write_time(db_path_), stamp);
  EXPECT_EQ(fs::file_size(db_path_), size);
  EXPECT_EQ(rows(), before);
  // A changed row is still written back by the next seeding.
  exec(db_path_, "UPDATE pricing SET unit = 'EUR' WHERE item_key = 't3.micro'");
  // The third construction puts unit back to 'USD', so the table equals the first snapshot again.
  PricingDBSqlite third(db_path_);
  EXPECT_EQ(rows(), before);
}


// Seeding leaves rows that already hold the seed's values unwritten; on any table the
// result must still be what insert-or-replace of every seed row gives. The expected
// content is made by SQLite itself: the same statements run on a copy of the file.
struct ReseedCase {
  const char* name;
  std::string setup;      // the table and its rows before the store is constructed
  const char* seed;       // pricing_db.json
  std::string reference;  // insert-or-replace of every seed row, as literals
  const char* other_table = nullptr;  // a second table whose content must also match
};

void PrintTo(const ReseedCase& c, std::ostream* os) { *os << c.name; }

class ReseedTest : public StoreTest, public ::testing::WithParamInterface<ReseedCase> {};

// setup runs on the real file before it is copied, so both files start identical. The reference
// statements run only on the copy, inside one transaction, while the store seeds the original.
// Rows are sorted because SELECT * has no ORDER BY and only content is compared.
TEST_P(ReseedTest, EndsAsInsertOrReplaceOfEverySeedRow) {
  const ReseedCase& c = GetParam();
  fs::create_directories(fs::path(db_path_).parent_path());
  exec(db_path_, c.setup);
  const std::string copy = db_path_ + ".reference";
  fs::copy_file(db_path_, copy);
  exec(copy, "BEGIN; " + c.reference + "; COMMIT");
  write_seed(c.seed);
  PricingDBSqlite store(db_path_);
  std::vector<std::string> tables = {"pricing"};
  // other_table lets a case also compare a second table, such as the rows a trigger inserts.
  if (c.other_table) tables.emplace_back(c.other_table);
  for (const std::string& table : tables) {
    SCOPED_TRACE(table);
    auto got = query(db_path_, "SELECT * FROM " + table);
    auto want = query(copy, "SELECT * FROM " + table);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

// Every current column except price_per_hour, which each layout declares itself so its type can
// vary. kKey is the current four-column key, and kUpsert opens the reference statements with the
// full column list.
const std::string kCurrentColumns =
    "provider TEXT NOT NULL, resource_type TEXT NOT NULL, item_key TEXT NOT NULL, "
    "region TEXT NOT NULL DEFAULT 'global', price_per_million_requests REAL DEFAULT 0.0, "
    "price_per_gb_second REAL DEFAULT 0.0, price_per_gb_month REAL DEFAULT 0.0, "
    "price_per_gb_transfer REAL DEFAULT 0.0, price_per_request REAL DEFAULT 0.0, "
    "unit TEXT DEFAULT 'USD'";
const std::string kKey = "PRIMARY KEY (provider, resource_type, item_key, region)";
const std::string kUpsert =
    "INSERT OR REPLACE INTO pricing (provider, resource_type, item_key, region, price_per_hour, "
    "price_per_million_requests, price_per_gb_second, price_per_gb_month, price_per_gb_transfer, "
    "price_per_request, unit) VALUES ";

// The expected table is whatever INSERT OR REPLACE produces on the copy, even where the stored row
// already holds the seed's values. In insert_trigger the replace fires the AFTER INSERT trigger,
// so seen gains a row for k. In extra_column, note returns to its default 'seeded'. In
// key_without_region, the global u row is replaced by the us-east-1 one because region is not part
// of the key.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ReseedTest,
    ::testing::Values(
        // An untyped column keeps an integer as an integer.
        ReseedCase{"untyped_price_column",
                   "CREATE TABLE pricing (price_per_hour, " + kCurrentColumns + ", " + kKey + ");"
                   "INSERT INTO pricing (provider, resource_type, item_key, price_per_hour) "
                   "VALUES ('aws', 't', 'k', 5.0)",
                   R"({"aws": {"t": {"k": {"price_per_hour": 5}}}})",
                   kUpsert + "('aws', 't', 'k', 'global', 5, 0.0, 0.0, 0.0, 0.0, 0.0, 'USD')"},
        // Without a key nothing is replaced: every seeding adds the row again.
        ReseedCase{"no_primary_key",
                   "CREATE TABLE pricing (price_per_hour REAL DEFAULT 0.0, " + kCurrentColumns + ");"
                   "INSERT INTO pricing (provider, resource_type, item_key, price_per_hour) "
                   "VALUES ('aws', 't', 'k', 1.5)",
                   R"({"aws": {"t": {"k": {"price_per_hour": 1.5}}}})",
                   kUpsert + "('aws', 't', 'k', 'global', 1.5, 0.0, 0.0, 0.0, 0.0, 0.0, 'USD')"},
        // A case-blind key finds the stored row, but the seed's spelling replaces it.
        ReseedCase{"case_blind_key",
                   "CREATE TABLE pricing (price_per_hour REAL DEFAULT 0.0, "
                   "provider TEXT NOT NULL COLLATE NOCASE, resource_type TEXT NOT NULL, "
                   "item_key TEXT NOT NULL, region TEXT NOT NULL DEFAULT 'global', "
                   "price_per_million_requests REAL DEFAULT 0.0, price_per_gb_second REAL DEFAULT 0.0, "
                   "price_per_gb_month REAL DEFAULT 0.0, price_per_gb_transfer REAL DEFAULT 0.0, "
                   "price_per_request REAL DEFAULT 0.0, unit TEXT DEFAULT 'USD', " + kKey + ");"
                   "INSERT INTO pricing (provider, resource_type, item_key, price_per_hour) "
                   "VALUES ('AWS', 't', 'k', 1.5)",
                   R"({"aws": {"t": {"k": {"price_per_hour": 1.5}}}})",
                   kUpsert + "('aws', 't', 'k', 'global', 1.5, 0.0, 0.0, 0.0, 0.0, 0.0, 'USD')"},
        // A replaced row takes the default of a column the statement does not name.
        ReseedCase{"extra_column",
                   "CREATE TABLE pricing (price_per_hour REAL DEFAULT 0.0, " + kCurrentColumns +
                       ", note TEXT DEFAULT 'seeded', " + kKey + ");"
                   "INSERT INTO pricing (provider, resource_type, item_key, price_per_hour, note) "
                   "VALUES ('aws', 't', 'k', 1.5, 'synced')",
                   R"({"aws": {"t": {"k": {"price_per_hour": 1.5}}}})",
                   kUpsert + "('aws', 't', 'k', 'global', 1.5, 0.0, 0.0, 0.0, 0.0, 0.0, 'USD')"},
        ReseedCase{"insert_trigger",
                   "CREATE TABLE pricing (price_per_hour REAL DEFAULT 0.0, " + kCurrentColumns + ", " +
                       kKey + ");"
                   "INSERT INTO pricing (provider, resource_type, item_key, price_per_hour) "
                   "VALUES ('aws', 't', 'k', 1.5);"
                   "CREATE TABLE seen (item_key TEXT);"
                   "CREATE TRIGGER note_insert AFTER INSERT ON pricing "
                   "BEGIN INSERT INTO seen VALUES (NEW.item_key); END",
                   R"({"aws": {"t": {"k": {"price_per_hour": 1.5}}}})",
                   kUpsert + "('aws', 't', 'k', 'global', 1.5, 0.0, 0.0, 0.0, 0.0, 0.0, 'USD')",
                   "seen"},
        // The old three-column key: a seed row of another region replaces the stored one.
        ReseedCase{"key_without_region",
                   "CREATE TABLE pricing (price_per_hour REAL DEFAULT 0.0, " + kCurrentColumns +
                       ", PRIMARY KEY (provider, resource_type, item_key));"
                   "INSERT INTO pricing (provider, resource_type, item_key, price_per_hour) "
                   "VALUES ('aws', 't', 'k', 1.5), ('aws', 'u', 'k', 2.5)",
                   R"({"aws": {"t": {"k": {"price_per_hour": 1.5}},
                               "u": {"us-east-1": {"k": {"price_per_hour": 2.5}}}}})",
                   kUpsert + "('aws', 't', 'k', 'global', 1.5, 0.0, 0.0, 0.0, 0.0, 0.0, 'USD'), "
                             "('aws', 'u', 'k', 'us-east-1', 2.5, 0.0, 0.0, 0.0, 0.0, 0.0, 'USD')"}),
    [](const auto& info) { return std::string(info.param.name); });

// A seeding that has rows to write waits for a write lock held by another connection,
// like every other write of the store, instead of failing at once.
TEST_F(StoreTest, SeedingWaitsForAWriteLockHeldBrieflyByAnotherConnection) {
  write_seed(R"({"aws": {"t": {"k": {"price_per_hour": 1.0}}}})");
  PricingDBSqlite first(db_path_);
  // Setting 9.0 against the seed's 1.0 gives the second construction a row to write, so it needs
  // the write lock.
  first.update_pricing_rate("aws", "t", "k", Map{{"price_per_hour", 9.0}});
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_path_.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock, and the uncommitted insert keeps it held until the other
  // thread commits 300 ms later.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO pricing (provider, resource_type, "
                                "item_key) VALUES ('x', 'y', 'z')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::thread releaser([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  // Constructed inside EXPECT_NO_THROW, so the store is destroyed at once; passing means seeding
  // waited for the other connection's commit instead of giving up.
  EXPECT_NO_THROW(PricingDBSqlite second(db_path_));
  releaser.join();
  sqlite3_close(other);
  // Both the other connection's committed row and the reseeded 1.0 are present, so neither write
  // was lost.
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "('aws', 't', 'k', 'global', 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 'USD')",
                        "('x', 'y', 'z', 'global', 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 'USD')"}));
}
// With no seed file at all, construction prints nothing and leaves the table empty.
TEST_F(StoreTest, MissingSeedFileIsSilent) {
  tv::console::Capture out;
  PricingDBSqlite store(db_path_);
  EXPECT_EQ(out.text(), "");
  EXPECT_TRUE(rows().empty());
}

// For each case the database is rebuilt, seeded, and its row changed to 3.0, and then the seed
// file is replaced by an unreadable one. The next construction must print exactly one warning line
// and keep the 3.0 row.
TEST_F(StoreTest, UnreadableSeedFilePrintsOneWarningAndKeepsRows) {
  struct Case {
    const char* name;
    std::string bytes;  // empty: a directory stands at the seed path
    std::string error;  // the reader's text; empty: any one-line text
  };
  // not_json checks only the prefix and that the text is one line. The others need exact text, for
  // example position 30, the offset of the byte 0xFF within the invalid_utf8 content, and the seed
  // path quoted in the directory case.
  const std::vector<Case> cases = {
      {"not_json", "{\"aws\": ", ""},
      {"byte_order_mark", "\xEF\xBB\xBF{}",
       "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
      {"invalid_utf8", "{\"aws\": {\"t\": {\"k\": {\"unit\": \"\xFF\"}}}}",
       "'utf-8' codec can't decode byte 0xff in position 30: invalid start byte"},
      {"directory", "", "[Errno 21] Is a directory: '" + seed_path() + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing both the seed path and the db directory each round lets a case that left a
    // directory at the seed path be followed by a clean rebuild.
    fs::remove_all(seed_path());
    fs::remove_all(fs::path(db_path_).parent_path());
    write_seed(R"({"aws": {"t": {"k": {"price_per_hour": 1.0}}}})");
    // The temporary store seeds 1.0, is overwritten to 3.0 and is destroyed at the end of the
    // statement, closing its connection before the seed file is swapped.
    PricingDBSqlite(db_path_).update_pricing_rate("aws", "t", "k", Map{{"price_per_hour", 3.0}});
    fs::remove(seed_path());
    if (c.bytes.empty())
      fs::create_directory(seed_path());
    else
      write_seed(c.bytes);

    tv::console::Capture out;
    PricingDBSqlite store(db_path_);
    const std::string prefix = "Warning: Could not read pricing_db.json to seed SQLite: ";
    const std::string text = out.text();
    if (c.error.empty()) {
      // rfind at position 0 is a prefix test; the newline must be the last character, so the
      // warning takes exactly one line.
      EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
      EXPECT_GT(text.size(), prefix.size() + 1);
      EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    } else {
      EXPECT_EQ(text, prefix + c.error + "\n");
    }
    EXPECT_EQ(rows(), (std::vector<std::string>{
                          "('aws', 't', 'k', 'global', 3.0, 0.0, 0.0, 0.0, 0.0, 0.0, 'USD')"}));
  }
}

struct ShapeCase {
  const char* name;
  const char* json;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class SeedShapeTest : public StoreTest, public ::testing::WithParamInterface<ShapeCase> {};

// Each bad file first rewrites the committed row and adds another before its fault:
// none of that may survive.
TEST_P(SeedShapeTest, WrongShapeFailsConstructionAndCommitsNothing) {
  write_seed(R"({"aws": {"t": {"k": {"price_per_hour": 1.0}}}})");
  { PricingDBSqlite first(db_path_); }
  write_seed(GetParam().json);
  // After the throw, the row check below shows the partial writes made before the fault were
  // rolled back together and not left committed.
  EXPECT_THROW(PricingDBSqlite store(db_path_), StoreError);
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "('aws', 't', 'k', 'global', 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 'USD')"}));
}

// Faults sit at every level: top level, provider, resource type, region, item and member value. In
// the last two cases, the first entry picks a form that a later entry does not fit. In
// rates_read_as_regions_hold_numbers, a: {} names no rate, so b is read as a region whose item
// price_per_hour holds a number instead of an object.
INSTANTIATE_TEST_SUITE_P(
    BadShapes, SeedShapeTest,
    ::testing::Values(
        ShapeCase{"top_level_array", R"([{"aws": {}}])"},
        ShapeCase{"provider_not_object",
                  R"({"aws": {"t": {"k": {"price_per_hour": 2.0}, "n": {"unit": "USD"}}}, "azure": []})"},
        ShapeCase{"resource_type_array", R"({"aws": {"t": {"k": {"price_per_hour": 2.0}}, "u": []}})"},
        ShapeCase{"resource_type_text", R"({"aws": {"t": {"k": {"price_per_hour": 2.0}}, "u": "x"}})"},
        ShapeCase{"resource_type_number", R"({"aws": {"t": {"k": {"price_per_hour": 2.0}}, "u": 3}})"},
        ShapeCase{"resource_type_null", R"({"aws": {"t": {"k": {"price_per_hour": 2.0}}, "u": null}})"},
        ShapeCase{"region_not_object",
                  R"({"aws": {"t": {"k": {"price_per_hour": 2.0}}, "u": {"r1": {"k": {}}, "r2": 5}}})"},
        ShapeCase{"item_not_object",
                  R"({"aws": {"t": {"k": {"price_per_hour": 2.0}, "k2": 3}}})"},
        ShapeCase{"member_holds_array",
                  R"({"aws": {"t": {"k": {"price_per_hour": 2.0}, "k2": {"unit": [1]}}}})"},
        ShapeCase{"member_holds_object",
                  R"({"aws": {"t": {"k": {"price_per_hour": 2.0}, "k2": {"price_per_hour": {"a": 1}}}}})"},
        ShapeCase{"rates_read_as_regions_hold_numbers",
                  R"({"aws": {"t": {"k": {"price_per_hour": 2.0}}, "u": {"a": {}, "b": {"price_per_hour": 1.0}}}})"},
        ShapeCase{"nested_group_read_as_flat",
                  R"({"aws": {"t": {"k": {"price_per_hour": 2.0}}, "u": {"us-east-1": {"unit": {"price_per_hour": 1}}}}})"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- lookup

TEST(NormaliseRegion, StoreRule) {
  struct Case {
    const char* provider;
    const char* region;
    const char* expected;
  };
  // An empty region becomes 'global' for any provider. Only the exact provider 'azure' is
  // lowercased with spaces removed, so 'West US 3' becomes 'westus3' and 'GLOBAL' becomes
  // 'global', while a tab inside is kept. Regions for 'Azure', 'aws' and 'google' pass through
  // unchanged.
  const Case cases[] = {
      {"aws", "", "global"},
      {"azure", "", "global"},
      {"anything", "global", "global"},
      {"azure", "East US", "eastus"},
      {"azure", "West US 3", "westus3"},
      {"azure", " eastus ", "eastus"},
      {"azure", "GLOBAL", "global"},
      {"azure", "South Central US", "southcentralus"},
      {"azure", "east\tus", "east\tus"},
      {"Azure", "East US", "East US"},
      {"aws", "US-EAST-1", "US-EAST-1"},
      {"aws", " us-east-1 ", " us-east-1 "},
      {"google", "Global", "Global"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PricingDBSqlite::_normalise_region(c.provider, c.region), c.expected)
        << c.provider << " / " << c.region;
}

// store_ is optional so it can be constructed in SetUp after StoreTest::SetUp has set db_path_; it
// then holds a fixed set of rows for every lookup test.
class LookupTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_.emplace(db_path_);
    auto put = [&](const char* p, const char* t, const char* k, const char* r, double hour) {
      store_->update_pricing_rate(p, t, k, Map{{"price_per_hour", hour}}, r);
    };
    put("aws", "aws_instance", "t3.micro", "global", 0.1);
    put("aws", "aws_instance", "t3.micro", "us-east-1", 0.2);
    put("aws", "aws_instance", "m5.large", "us-east-1", 0.3);
    put("aws", "aws_instance", "c5.large", "eu-west-1", 0.4);
    put("aws", "aws_instance", "zero", "global", 0.0);
    put("aws", "aws_instance", "zero", "us-east-1", 0.5);
    // Stored as 'US-EAST-1' because update_pricing_rate keeps the region as given; only the
    // exact-case request finds it below.
    put("aws", "aws_instance", "t3.small", "US-EAST-1", 0.6);
    put("azure", "vm", "Standard_B2s", "eastus", 0.7);
    put("azure", "vm", "Standard_B2s", "westus3", 0.8);
    put("azure", "kv", "base", "global", 0.9);
    put("google", "gce", "e2-medium", "us-central1", 1.0);
    put("gcp", "gce", "e2-medium", "us-central1", 1.1);
    put("other", "t", "k", "us-east-1", 1.2);
  }
  std::optional<PricingDBSqlite> store_;
};

// Each case names the repr of price_per_hour expected from get_pricing_rate. A found row always
// has seven entries, and a miss is an empty map.
TEST_F(LookupTest, CascadeExactThenGlobalThenDefaultRegion) {
  struct Case {
    const char* provider;
    const char* type;
    const char* key;
    const char* region;
    const char* hourly;  // repr of price_per_hour, nullptr when no row matches
  };
  // The order is the normalised region, then 'global', then a provider default. These rows show
  // the default is us-east-1 for 'aws', eastus for 'azure' and us-central1 for 'google' and 'gcp'.
  // 'other' has none, so its global request misses although a us-east-1 row exists. Provider, type
  // and key must match exactly in case.
  const Case cases[] = {
      {"aws", "aws_instance", "t3.micro", "us-east-1", "0.2"},
      {"aws", "aws_instance", "t3.micro", "", "0.1"},
      {"aws", "aws_instance", "t3.micro", "eu-west-1", "0.1"},  // global before default region
      {"aws", "aws_instance", "m5.large", "eu-west-1", "0.3"},  // default region
      {"aws", "aws_instance", "m5.large", "", "0.3"},
      {"aws", "aws_instance", "c5.large", "us-east-1", nullptr},
      {"aws", "aws_instance", "c5.large", "global", nullptr},
      {"aws", "aws_instance", "zero", "eu-west-1", "0.0"},  // an all-zero row still matches
      {"aws", "aws_instance", "t3.small", "US-EAST-1", "0.6"},
      {"aws", "aws_instance", "t3.small", "us-east-1", nullptr},
      {"AWS", "aws_instance", "t3.micro", "us-east-1", nullptr},
      {"aws", "AWS_INSTANCE", "t3.micro", "us-east-1", nullptr},
      {"aws", "aws_instance", "T3.MICRO", "us-east-1", nullptr},
      {"azure", "vm", "Standard_B2s", "East US", "0.7"},
      {"azure", "vm", "Standard_B2s", "West US 3", "0.8"},
      {"azure", "vm", "Standard_B2s", " eastus ", "0.7"},
      {"azure", "vm", "Standard_B2s", "northeurope", "0.7"},
      {"azure", "kv", "base", "GLOBAL", "0.9"},
      {"Azure", "vm", "Standard_B2s", "eastus", nullptr},
      {"Azure", "vm", "Standard_B2s", "westus", nullptr},
      {"google", "gce", "e2-medium", "europe-west1", "1.0"},
      {"gcp", "gce", "e2-medium", "europe-west1", "1.1"},
      {"GOOGLE", "gce", "e2-medium", "europe-west1", nullptr},
      {"other", "t", "k", "us-east-1", "1.2"},
      {"other", "t", "k", "global", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + "/" + c.type + "/" + c.key + "/" + c.region);
    const Map row = store_->get_pricing_rate(c.provider, c.type, c.key, c.region);
    if (!c.hourly) {
      EXPECT_TRUE(row.empty());
      continue;
    }
    // Seven entries: the six rate columns and unit; the key columns and region are not part of the
    // returned map.
    ASSERT_EQ(row.size(), 7u);
    EXPECT_EQ(tv::py::repr(*row.find("price_per_hour")), c.hourly);
  }
}

TEST_F(LookupTest, RowHasSevenKeysInOrderAndRegionDefaultsToGlobal) {
  // No region argument is given, so the row is written at 'global', and the lookup without a
  // region finds it there.
  store_->update_pricing_rate("aws", "aws_lb", "base",
                              Map{{"price_per_hour", 0.008}, {"price_per_gb_transfer", 0.008},
                                  {"price_per_million_requests", nullptr}, {"unit", "EUR"}});
  const Map row = store_->get_pricing_rate("aws", "aws_lb", "base");
  std::string text;
  // The iteration order shows the map follows the fixed column order rather than the order of the
  // update's map. A null rate reads back as None, and rates the update did not name read back as
  // 0.0.
  for (const auto& [k, v] : row) text += k + "=" + tv::py::repr(v) + " ";
  EXPECT_EQ(text,
            "price_per_hour=0.008 price_per_million_requests=None price_per_gb_second=0.0 "
            "price_per_gb_month=0.0 price_per_gb_transfer=0.008 price_per_request=0.0 "
            "unit='EUR' ");
}

// ---------------------------------------------------------------- writes and listings

TEST_F(StoreTest, UpdateStoresOneCompleteRowPerKey) {
  PricingDBSqlite store(db_path_);
  store.update_pricing_rate("aws", "t", "empty", Map{});
  store.update_pricing_rate("aws", "t", "k", Map{{"price_per_hour", 0.5}, {"unit", "USD"}});
  // Each update writes a whole row. This third call for k at global drops the 0.5 set by the
  // second call, since price_per_hour falls back to 0.0; the unknown price_per_tb_scanned is
  // ignored, and the integer 5 reads back 5.0.
  store.update_pricing_rate("aws", "t", "k",
                            Map{{"price_per_gb_month", 5}, {"price_per_tb_scanned", 5.0}});
  store.update_pricing_rate("aws", "t", "k", Map{{"price_per_hour", 0.25}}, "eu-west-1");
  store.update_pricing_rate("azure", "t", "k", Map{{"price_per_hour", nullptr}}, "east us");
  EXPECT_EQ(rows(),
            (std::vector<std::string>{
                "('aws', 't', 'empty', 'global', 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 'USD')",
                "('aws', 't', 'k', 'eu-west-1', 0.25, 0.0, 0.0, 0.0, 0.0, 0.0, 'USD')",
                "('aws', 't', 'k', 'global', 0.0, 0.0, 0.0, 5.0, 0.0, 0.0, 'USD')",
                "('azure', 't', 'k', 'east us', None, 0.0, 0.0, 0.0, 0.0, 0.0, 'USD')"}));
  const Map row = store.get_pricing_rate("azure", "t", "k", "east us");
  EXPECT_TRUE(row.empty());  // stored unnormalised, looked up as "eastus"
}

// A list or a map in unit cannot be bound to a column, so the update throws StoreError. The
// price_per_hour 2.0 from the same call is not written either, and the row keeps 1.0.
TEST_F(StoreTest, UnbindableRateFailsTheWriteAndWritesNothing) {
  PricingDBSqlite store(db_path_);
  store.update_pricing_rate("aws", "t", "k", Map{{"price_per_hour", 1.0}});
  for (const Value& bad : {Value(List{Value(1.0)}), Value(Map{{"a", 1}})}) {
    EXPECT_THROW(store.update_pricing_rate("aws", "t", "k", Map{{"price_per_hour", 2.0}, {"unit", bad}}),
                 StoreError);
  }
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "('aws', 't', 'k', 'global', 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 'USD')"}));
}

// Before any write, every listing is empty. Listings come back distinct and in byte order, so
// 'Westus' and 'Zeta' sort before the lower-case names. The provider filter matches exactly, so
// 'AWS' finds nothing, and the empty string behaves like no filter.
TEST_F(StoreTest, ListingsAreDistinctSortedAndFilteredExactly) {
  PricingDBSqlite store(db_path_);
  using V = std::vector<std::string>;
  EXPECT_EQ(store.list_regions(), V{});
  EXPECT_EQ(store.list_regions("aws"), V{});
  EXPECT_EQ(store.list_resource_types(), V{});
  EXPECT_EQ(store.list_resource_types("aws"), V{});

  store.update_pricing_rate("aws", "aws_s3_bucket", "a", Map{}, "us-east-1");
  store.update_pricing_rate("aws", "aws_instance", "b", Map{}, "us-east-1");
  store.update_pricing_rate("aws", "aws_instance", "c", Map{}, "global");
  store.update_pricing_rate("azure", "azurerm_redis_cache", "d", Map{}, "eastus");
  store.update_pricing_rate("azure", "Zeta", "e", Map{}, "Westus");

  EXPECT_EQ(store.list_regions(), (V{"Westus", "eastus", "global", "us-east-1"}));
  EXPECT_EQ(store.list_regions(""), (V{"Westus", "eastus", "global", "us-east-1"}));
  EXPECT_EQ(store.list_regions("aws"), (V{"global", "us-east-1"}));
  EXPECT_EQ(store.list_regions("AWS"), V{});
  EXPECT_EQ(store.list_resource_types(),
            (V{"Zeta", "aws_instance", "aws_s3_bucket", "azurerm_redis_cache"}));
  EXPECT_EQ(store.list_resource_types("aws"), (V{"aws_instance", "aws_s3_bucket"}));
}

TEST_F(StoreTest, RemovedDatabaseFileMakesOperationsFail) {
  // After the file is removed, every public method must throw StoreError, and the lookup's message
  // carries SQLite's "no such table: pricing".
  PricingDBSqlite store(db_path_);
  fs::remove(db_path_);
  try {
    store.get_pricing_rate("aws", "t", "k");
    ADD_FAILURE() << "lookup succeeded";
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("no such table: pricing"), std::string::npos) << e.what();
  }
  EXPECT_THROW(store.list_regions(), StoreError);
  EXPECT_THROW(store.list_resource_types("aws"), StoreError);
  EXPECT_THROW(store.update_pricing_rate("aws", "t", "k", Map{}), StoreError);
}

TEST_F(StoreTest, WriteWaitsForALockHeldBrieflyByAnotherConnection) {
  PricingDBSqlite store(db_path_);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_path_.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE on the other connection takes the write lock, and the thread below releases it
  // after 300 ms.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread releaser([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(store.update_pricing_rate("aws", "t", "k", Map{{"price_per_hour", 1.0}}));
  // An elapsed time of at least 250 ms against the 300 ms hold shows the update waited for the
  // lock; the gap leaves margin for when the thread starts.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  releaser.join();
  sqlite3_close(other);
  EXPECT_EQ(rows().size(), 1u);
}

// ---------------------------------------------------------------- shipped seed file

TEST_F(StoreTest, ShippedSeedFileLoadsWholeAtGlobal) {
  // TV_SOURCE_DIR names the source tree, and the real seed file is copied into the scratch data
  // directory so the store reads it as its seed.
  fs::copy_file(fs::path(TV_SOURCE_DIR) / "data" / "pricing_db.json", seed_path());
  tv::console::Capture out;
  PricingDBSqlite store(db_path_);
  EXPECT_EQ(out.text(), "");
  using V = std::vector<std::string>;
  // Every seeded row sits at region 'global'.
  EXPECT_EQ(store.list_regions(), V{"global"});
  const auto count = query(db_path_, "SELECT count(*) FROM pricing");
  ASSERT_EQ(count.size(), 1u);
  // Each count row is text such as "(250,)"; substr(1) drops the parenthesis, and stoi stops at
  // the comma.
  const int n = std::stoi(count[0].substr(1));
  // The range checks that the file loaded in bulk without fixing its exact row count.
  EXPECT_GE(n, 200);
  EXPECT_LE(n, 600);
  EXPECT_EQ(query(db_path_, "SELECT DISTINCT provider FROM pricing ORDER BY provider"),
            (V{"('aws',)", "('azure',)", "('google',)"}));
  // The live Azure sync stores these at "global"; a seed row would overwrite it.
  EXPECT_EQ(query(db_path_,
                  "SELECT count(*) FROM pricing WHERE provider = 'azure' AND resource_type IN "
                  "('azurerm_redis_cache', 'azurerm_kubernetes_cluster')"),
            V{"(0,)"});
  // Every type that the pricing rules retry with "base" has that row; the virtual
  // machine rule never retries, so its types have none.
  EXPECT_EQ(query(db_path_,
                  "SELECT DISTINCT resource_type FROM pricing p WHERE NOT EXISTS (SELECT 1 FROM "
                  "pricing b WHERE b.provider = p.provider AND b.resource_type = p.resource_type "
                  "AND b.item_key = 'base') ORDER BY resource_type"),
            (V{"('aws_instance',)", "('azurerm_linux_virtual_machine',)",
               "('azurerm_virtual_machine',)", "('azurerm_windows_virtual_machine',)",
               "('google_compute_instance',)"}));
  struct Known {
    const char* provider;
    const char* type;
    const char* key;
    const char* field;
    const char* value;
  };
  // Looked up at us-east-1, these find no exact row and fall back through the cascade to the
  // global rows.
  const Known known[] = {
      {"aws", "aws_instance", "t3.micro", "price_per_hour", "0.0104"},
      {"aws", "aws_db_instance", "db.t3.micro", "price_per_hour", "0.017"},
      {"aws", "aws_lambda_function", "base", "price_per_gb_second", "1.66667e-05"},
      {"azure", "azurerm_linux_virtual_machine", "Standard_B2s", "price_per_hour", "0.0416"},
      {"google", "google_compute_instance", "e2-medium", "price_per_hour", "0.0335"},
      {"google", "google_storage_bucket", "STANDARD", "price_per_gb_month", "0.02"},
      // Keys as Terraform spells them.
      {"azure", "azurerm_databricks_workspace", "premium", "price_per_hour", "0.55"},
      {"azure", "azurerm_storage_share", "TransactionOptimized", "price_per_gb_month", "0.06"},
      {"azure", "azurerm_spring_cloud_service", "S0", "price_per_hour", "0.2"},
      {"azure", "azurerm_sql_managed_instance", "GP_Gen5", "price_per_hour", "0.861"},
      // Billed per day or per GB-hour by the provider, stored per hour and per GB-month.
      {"azure", "azurerm_container_registry", "Standard", "price_per_hour", "0.0278"},
      {"google", "google_redis_instance", "BASIC", "price_per_gb_month", "35.77"},
  };
  for (const auto& k : known) {
    SCOPED_TRACE(std::string(k.type) + "/" + k.key);
    const Map row = store.get_pricing_rate(k.provider, k.type, k.key, "us-east-1");
    ASSERT_FALSE(row.empty());
    // repr gives the Python float text, so a value such as 1.66667e-05 must match character for
    // character.
    EXPECT_EQ(tv::py::repr(*row.find(k.field)), k.value);
    EXPECT_EQ(tv::py::repr(*row.find("unit")), "'USD'");
  }
}

}  // namespace
