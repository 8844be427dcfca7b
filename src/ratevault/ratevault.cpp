#include "ratevault/ratevault.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <array>
#include <cmath>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "core/console.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/pytext.hpp"

namespace tv::ratevault {

namespace {

// A lookup or write waits this long for a lock held by another connection
// (a lint running during a sync waits instead of failing at once).
constexpr int kBusyTimeoutMs = 5000;

// Waits for another connection's lock in short, even steps. SQLite's own
// timeout backs off to 100 ms sleeps: a lint between the back-to-back commits
// of a running sync could then miss every free moment and fail after 5 s.
struct BusyWait {
  std::chrono::steady_clock::time_point since;
  static int handler(void* self, int count) {
    auto& wait = *static_cast<BusyWait*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) wait.since = now;
    if (now - wait.since >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    return 1;
  }
};

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS pricing ("
    "provider TEXT NOT NULL, "
    "resource_type TEXT NOT NULL, "
    "item_key TEXT NOT NULL, "
    "region TEXT NOT NULL DEFAULT 'global', "
    "price_per_hour REAL DEFAULT 0.0, "
    "price_per_million_requests REAL DEFAULT 0.0, "
    "price_per_gb_second REAL DEFAULT 0.0, "
    "price_per_gb_month REAL DEFAULT 0.0, "
    "price_per_gb_transfer REAL DEFAULT 0.0, "
    "price_per_request REAL DEFAULT 0.0, "
    "unit TEXT DEFAULT 'USD', "
    "PRIMARY KEY (provider, resource_type, item_key, region))";

constexpr const char* kUpsertRow =
    "INSERT OR REPLACE INTO pricing (provider, resource_type, item_key, region, "
    "price_per_hour, price_per_million_requests, price_per_gb_second, price_per_gb_month, "
    "price_per_gb_transfer, price_per_request, unit) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";


#define TV_RATE_COLUMNS                                                                  \
  "price_per_hour, price_per_million_requests, price_per_gb_second, price_per_gb_month, " \
  "price_per_gb_transfer, price_per_request, unit"

constexpr const char* kSelectExact =
    "SELECT " TV_RATE_COLUMNS
    " FROM pricing WHERE provider = ? AND resource_type = ? AND item_key = ? AND region = ?";
constexpr const char* kSelectGlobal =
    "SELECT " TV_RATE_COLUMNS
    " FROM pricing WHERE provider = ? AND resource_type = ? AND item_key = ? AND region = 'global'";
// The stored row of one key, its key texts first: a case-blind key column can
// match a row spelt differently.
constexpr const char* kSelectStored =
    "SELECT provider, resource_type, item_key, region, " TV_RATE_COLUMNS
    " FROM pricing WHERE provider = ? AND resource_type = ? AND item_key = ? AND region = ?";
#undef TV_RATE_COLUMNS

// The row's rate members in column order; the six prices default to 0.0, unit to "USD".
constexpr std::array<const char*, 7> kRateKeys = {
    "price_per_hour",        "price_per_million_requests", "price_per_gb_second",
    "price_per_gb_month",    "price_per_gb_transfer",      "price_per_request",
    "unit"};

struct MigrationColumn {
  const char* name;
  const char* definition;
};
constexpr std::array<MigrationColumn, 3> kNewColumns = {{
    {"region", "TEXT NOT NULL DEFAULT 'global'"},
    {"price_per_gb_transfer", "REAL DEFAULT 0.0"},
    {"price_per_request", "REAL DEFAULT 0.0"},
}};

struct DefaultRegion {
  std::string_view provider;
  std::string_view region;
};
constexpr std::array<DefaultRegion, 4> kDefaultRegions = {{
    {"aws", "us-east-1"},
    {"google", "us-central1"},
    {"gcp", "us-central1"},
    {"azure", "eastus"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kAzureAliases = {{
    {"east us", "eastus"},
    {"east us 2", "eastus2"},
    {"west us", "westus"},
    {"west us 2", "westus2"},
    {"west europe", "westeurope"},
    {"north europe", "northeurope"},
    {"southeast asia", "southeastasia"},
    {"east asia", "eastasia"},
    {"australia east", "australiaeast"},
    {"canada central", "canadacentral"},
    {"brazil south", "brazilsouth"},
    {"japan east", "japaneast"},
    {"uk south", "uksouth"},
    {"central us", "centralus"},
    {"south central us", "southcentralus"},
    {"north central us", "northcentralus"},
}};

[[noreturn]] void fail(sqlite3* db, int rc, const std::string& path) {
  const char* text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw StoreError(std::string(text) + " (" + path + ")", rc & 0xff);
}

// One connection, closed on every path. Closing with an open transaction
// discards what it had not committed.
class Connection {
 public:
  explicit Connection(const std::string& path) : path_(path) {
    if (path.find('\0') != std::string::npos)
      throw StoreError("embedded null character in database path");
    // A connection never leaves the thread that opened it: no per-connection mutex.
    const int rc = sqlite3_open_v2(path.c_str(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
      const std::string text = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close_v2(db_);
      db_ = nullptr;
      throw StoreError(text + " (" + path + ")", rc & 0xff);
    }
    sqlite3_busy_handler(db_, &BusyWait::handler, &busy_);
  }
  // Wraps a handle owned by the caller; does not close it.
  Connection(sqlite3* borrowed, const std::string& path)
      : db_(borrowed), path_(path), owned_(false) {}
  ~Connection() {
    if (owned_) sqlite3_close_v2(db_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* get() const noexcept { return db_; }
  const std::string& path() const noexcept { return path_; }

  void exec(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(db_, rc, path_);
  }

 private:
  sqlite3* db_ = nullptr;
  BusyWait busy_;
  std::string path_;
  bool owned_ = true;
};

class Statement {
 public:
  Statement(Connection& conn, const char* sql) : conn_(conn) {
    const int rc = sqlite3_prepare_v2(conn.get(), sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) fail(conn.get(), rc, conn.path());
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind_text(int index, std::string_view text) {
    check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
  }

  // Binds a dynamic value the way the standard driver does: booleans as
  // integers; lists and maps cannot be bound.
  void bind_value(int index, const Value& v) {
    switch (v.kind()) {
      case Value::Kind::Null: check(sqlite3_bind_null(stmt_, index)); return;
      case Value::Kind::Bool: check(sqlite3_bind_int64(stmt_, index, v.as_bool() ? 1 : 0)); return;
      case Value::Kind::Int: check(sqlite3_bind_int64(stmt_, index, v.as_int())); return;
      case Value::Kind::Float: check(sqlite3_bind_double(stmt_, index, v.as_float())); return;
      case Value::Kind::Str: bind_text(index, v.as_str()); return;
      case Value::Kind::List:
      case Value::Kind::Map:
        throw StoreError("Error binding parameter " + std::to_string(index) + ": type '" +
                         (v.is_list() ? "list" : "dict") + "' is not supported");
    }
  }

  // True when a row is available.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(conn_.get(), rc, conn_.path());
  }

  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  // A column read back by its storage class.
  Value column(int i) const {
    switch (sqlite3_column_type(stmt_, i)) {
      case SQLITE_NULL: return Value();
      case SQLITE_INTEGER: return Value(static_cast<int64_t>(sqlite3_column_int64(stmt_, i)));
      case SQLITE_FLOAT: return Value(sqlite3_column_double(stmt_, i));
      default: return Value(column_text(i));
    }
  }

  std::string column_text(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i))) : std::string();
  }

  const char* column_name(int i) const { return sqlite3_column_name(stmt_, i); }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail(conn_.get(), rc, conn_.path());
  }

  Connection& conn_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Rolls back an open transaction unless committed; the connection closes afterwards.
class Transaction {
 public:
  // `immediate` takes the write lock at once, waiting for it like any write: a
  // transaction that reads before it writes would otherwise fail at once on a
  // lock that another connection holds.
  explicit Transaction(Connection& conn, bool immediate = false) : conn_(conn) {
    conn_.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  }
  ~Transaction() {
    if (!done_) sqlite3_exec(conn_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    conn_.exec("COMMIT");
    done_ = true;
  }

 private:
  Connection& conn_;
  bool done_ = false;
};

// Binds the seven rate values of one PriceRates map at parameters 5..11.
void bind_rates(Statement& stmt, const Map& rates) {
  for (size_t i = 0; i < kRateKeys.size(); ++i) {
    const int index = static_cast<int>(i) + 5;
    if (const Value* v = rates.find(kRateKeys[i])) {
      stmt.bind_value(index, *v);
    } else if (i + 1 == kRateKeys.size()) {
      stmt.bind_text(index, "USD");
    } else {
      stmt.bind_value(index, Value(0.0));
    }
  }
}

void upsert_row(Statement& stmt, std::string_view provider, std::string_view res_type,
                std::string_view item_key, std::string_view region, const Map& rates) {
  stmt.reset();
  stmt.bind_text(1, provider);
  stmt.bind_text(2, res_type);
  stmt.bind_text(3, item_key);
  stmt.bind_text(4, region);
  bind_rates(stmt, rates);
  stmt.step();
}

const char* kind_name(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "NoneType";
    case Value::Kind::Bool: return "bool";
    case Value::Kind::Int: return "int";
    case Value::Kind::Float: return "float";
    case Value::Kind::Str: return "str";
    case Value::Kind::List: return "list";
    case Value::Kind::Map: return "dict";
  }
  return "object";
}

// `describe` names the offending value; it runs only on failure.
template <typename Describe>
const Map& require_object(const Value& v, Describe describe) {
  if (!v.is_map())
    throw StoreError("pricing_db.json: " + describe() + " is not an object (" + kind_name(v) + ")");
  return v.as_map();
}

// Whether SQLite gives a column of this declared type REAL affinity.
bool has_real_affinity(std::string_view declared) {
  std::string t(declared);
  for (char& c : t)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  auto has = [&](const char* w) { return t.find(w) != std::string::npos; };
  if (has("INT") || has("CHAR") || has("CLOB") || has("TEXT") || has("BLOB") || t.empty())
    return false;
  return has("REAL") || has("FLOA") || has("DOUB");
}

// Leaving a row that already holds the seed's values unwritten ends the same as
// insert-or-replace only when a replace would put back exactly that row: every
// column is one the statement writes (no other column falls back to its default),
// the key lies within the four key columns (so the row is replaced, not added),
// the prices have REAL affinity (so a number is stored as the real it compares
// equal to), and no trigger watches the table. Any other layout is written in full.
bool layout_allows_skipping(Connection& conn) {
  static constexpr std::array<const char*, 4> kKeyColumns = {"provider", "resource_type",
                                                             "item_key", "region"};
  size_t columns = 0;
  bool keyed = false;
  {
    Statement info(conn, "PRAGMA table_info(pricing)");
    while (info.step()) {
      ++columns;
      const std::string name = info.column_text(1);
      auto named = [&](const char* k) { return name == k; };
      const bool key_column = std::any_of(kKeyColumns.begin(), kKeyColumns.end(), named);
      const bool in_key = py::truthy(info.column(5));
      if (in_key && !key_column) return false;
      keyed = keyed || in_key;
      if (key_column || name == "unit") continue;
      if (!std::any_of(kRateKeys.begin(), kRateKeys.end(), named)) return false;
      if (!has_real_affinity(info.column_text(2))) return false;
    }
  }
  if (!keyed || columns != kKeyColumns.size() + kRateKeys.size()) return false;
  Statement triggers(conn,
                     "SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'pricing'");
  return !triggers.step();
}

// Whether the stored row of this key already holds exactly what upserting `rates`
// would store (same key texts, prices as reals, the unit as text). Seeding runs on
// every start: skipping such rows leaves an up-to-date database unwritten, so start-up
// costs no disk sync. Anything unusual counts as different and is written as usual.
bool row_is_current(Statement& select, std::string_view provider, std::string_view res_type,
                    std::string_view item_key, std::string_view region, const Map& rates) {
  select.reset();
  const std::array<std::string_view, 4> key = {provider, res_type, item_key, region};
  for (size_t i = 0; i < key.size(); ++i) select.bind_text(static_cast<int>(i) + 1, key[i]);
  bool same = select.step();
  for (size_t i = 0; same && i < key.size(); ++i) {
    const Value have = select.column(static_cast<int>(i));
    same = have.is_str() && have.as_str() == key[i];
  }
  for (size_t i = 0; same && i < kRateKeys.size(); ++i) {
    const bool is_unit = i + 1 == kRateKeys.size();
    const Value* given = rates.find(kRateKeys[i]);
    const Value want = given ? *given : is_unit ? Value("USD") : Value(0.0);
    const Value have = select.column(static_cast<int>(key.size() + i));
    if (want.is_null() || have.is_null()) {
      same = want.is_null() && have.is_null();
    } else if (is_unit) {
      same = want.is_str() && have.is_str() && want.as_str() == have.as_str();
    } else {
      same = (want.is_number() || want.is_bool()) && have.is_float() &&
             want.as_number() == have.as_float() && !std::signbit(want.as_number());
    }
  }
  select.reset();
  return same;
}

// The rates map of one seed item.
const Map& rates_of(std::string_view provider, std::string_view res_type, std::string_view region,
                    std::string_view item_key, const Value& rates) {
  return require_object(rates, [&] {
    return "rates of " + py::repr_str(provider) + "/" + py::repr_str(res_type) + "/" + py::repr_str(region) +
           "/" + py::repr_str(item_key);
  });
}

// One group of items, written with the statements the caller prepared; never commits.
// `current` is null when the table's layout rules out skipping current rows.
void upsert_items(Statement& stmt, Statement* current, std::string_view provider,
                  std::string_view res_type, std::string_view region, const Map& items) {
  for (const auto& [item_key, rates] : items) {
    const Map& r = rates_of(provider, res_type, region, item_key, rates);
    if (current && row_is_current(*current, provider, res_type, item_key, region, r)) continue;
    upsert_row(stmt, provider, res_type, item_key, region, r);
  }
}

// A group is flat when its first member is a rates map, recognised by any of the seven names.
bool is_flat_group(const Map& group) {
  if (group.empty()) return false;
  const Value& first = group.at_index(0).second;
  if (!first.is_map()) return false;
  for (const char* key : kRateKeys)
    if (first.as_map().contains(key)) return true;
  return false;
}

// Whether every item of a group already holds the seed's values (shapes are checked as for writing).
bool items_are_current(Statement& select, std::string_view provider, std::string_view res_type,
                       std::string_view region, const Map& items) {
  for (const auto& [item_key, rates] : items) {
    const Map& r = rates_of(provider, res_type, region, item_key, rates);
    if (!row_is_current(select, provider, res_type, item_key, region, r)) return false;
  }
  return true;
}

// Calls fn(provider, resource type, region, items) for each group of the seed
// document, flat groups at "global"; a value of the wrong shape throws.
template <typename Fn>
void for_each_seed_group(const Map& top, Fn&& fn) {
  // Named references, not structured bindings: clang 14 cannot capture bindings in lambdas.
  for (const auto& provider_entry : top) {
    const std::string& provider = provider_entry.first;
    const Map& groups = require_object(provider_entry.second,
                                       [&] { return "value of provider " + py::repr_str(provider); });
    for (const auto& group_entry : groups) {
      const std::string& res_type = group_entry.first;
      const Map& group = require_object(group_entry.second, [&] {
        return "value of " + py::repr_str(provider) + "/" + py::repr_str(res_type);
      });
      if (is_flat_group(group)) {
        fn(provider, res_type, "global", group);
        continue;
      }
      for (const auto& region_entry : group) {
        const std::string& region = region_entry.first;
        const Map& item_map = require_object(region_entry.second, [&] {
          return "value of " + py::repr_str(provider) + "/" + py::repr_str(res_type) + "/" +
                 py::repr_str(region);
        });
        fn(provider, res_type, region, item_map);
      }
    }
  }
}

}  // namespace

std::string PricingDBSqlite::default_db_path() { return paths::data_dir() + "/pricing.db"; }

std::string PricingDBSqlite::seed_file_path() { return paths::data_dir() + "/pricing_db.json"; }

PricingDBSqlite::PricingDBSqlite(std::optional<std::string> db_path)
    : db_path_(db_path ? std::move(*db_path) : default_db_path()) {
  // An empty path would open a private temporary database that vanishes on close.
  if (db_path_.empty()) throw StoreError("database path is empty");
  const std::filesystem::path dir = std::filesystem::path(db_path_).parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
      throw StoreError("cannot create directory " + py::repr_str(dir.string()) + ": " +
                       ec.message());
  }
  _init_db();
}

void PricingDBSqlite::_init_db() const {
  Connection conn(db_path_);
  conn.exec(kCreateTable);
  _migrate_schema(conn.get());
  _seed_from_json(conn.get());
}

void PricingDBSqlite::_migrate_schema(sqlite3* db) const {
  Connection conn(db, db_path_);
  std::set<std::string> existing;
  {
    Statement info(conn, "PRAGMA table_info(pricing)");
    while (info.step()) existing.insert(info.column_text(1));
  }
  for (const auto& col : kNewColumns) {
    if (existing.count(col.name)) continue;
    const std::string sql =
        std::string("ALTER TABLE pricing ADD COLUMN ") + col.name + " " + col.definition;
    conn.exec(sql.c_str());
  }
}

void PricingDBSqlite::_seed_from_json(sqlite3* db) const {
  const std::string path = seed_file_path();
  if (!fs::exists(path)) return;

  std::string error;
  json::Result doc;
  {
    std::string text;
    if (fs::read_text(path, text, error)) {
      doc = json::parse(text);
      if (!doc.ok) error = doc.error;
    }
  }
  if (!error.empty()) {
    console::out_line("Warning: Could not read pricing_db.json to seed SQLite: " + console::visible(error));
    return;
  }

  Connection conn(db, db_path_);
  const Map& top = require_object(doc.value, [] { return std::string("top level"); });
  // Nearly every start finds the seed rows already stored. Finding that out under
  // a read lock alone leaves the database unwritten, so an installation the user
  // cannot write still serves lookups, and a running sync's writes are not waited on.
  if (layout_allows_skipping(conn)) {
    Transaction read(conn);
    Statement stored(conn, kSelectStored);
    bool current = true;
    for_each_seed_group(top, [&](const std::string& provider, const std::string& res_type,
                                 std::string_view region, const Map& items) {
      current = current && items_are_current(stored, provider, res_type, region, items);
    });
    read.commit();
    if (current) return;
  }
  // The rows of one seeding form one transaction: a failure anywhere leaves
  // the table as it was before this seeding.
  Transaction txn(conn, /*immediate=*/true);
  Statement stmt(conn, kUpsertRow);
  std::optional<Statement> stored;
  if (layout_allows_skipping(conn)) stored.emplace(conn, kSelectStored);
  Statement* current = stored ? &*stored : nullptr;
  for_each_seed_group(top, [&](const std::string& provider, const std::string& res_type, std::string_view region,
                               const Map& items) { upsert_items(stmt, current, provider, res_type, region, items); });
  txn.commit();
}

PriceRow PricingDBSqlite::get_pricing_rate(std::string_view provider, std::string_view resource_type,
                                      std::string_view item_key, std::string_view region) const {
  Connection conn(db_path_);
  const std::string norm = _normalise_region(provider, region);

  auto query = [&](const char* sql, const std::string* region_param) -> Map {
    Statement stmt(conn, sql);
    stmt.bind_text(1, provider);
    stmt.bind_text(2, resource_type);
    stmt.bind_text(3, item_key);
    if (region_param) stmt.bind_text(4, *region_param);
    Map row;
    if (stmt.step())
      for (int i = 0; i < static_cast<int>(kRateKeys.size()); ++i)
        row.set(stmt.column_name(i), stmt.column(i));
    return row;
  };

  Map row = query(kSelectExact, &norm);
  if (row.empty() && norm != "global") row = query(kSelectGlobal, nullptr);
  if (row.empty()) {
    const std::string key = py::lower(provider);
    for (const auto& d : kDefaultRegions) {
      if (d.provider != key) continue;
      if (d.region != norm) {
        const std::string def_region(d.region);
        row = query(kSelectExact, &def_region);
      }
      break;
    }
  }
  return row;
}

void PricingDBSqlite::require_writable() const {
  Connection conn(db_path_);
  if (sqlite3_db_readonly(conn.get(), "main") == 1)
    throw StoreError("attempt to write a readonly database (" + db_path_ + ")", SQLITE_READONLY);
  // A write also needs its journal beside the file: make one change and take it back.
  Transaction txn(conn, /*immediate=*/true);
  conn.exec("PRAGMA user_version = 0");
}

void PricingDBSqlite::update_pricing_rate(std::string_view provider, std::string_view resource_type,
                                          std::string_view item_key, const PriceRates& rates,
                                          std::string_view region) const {
  Connection conn(db_path_);
  Transaction txn(conn);
  Statement stmt(conn, kUpsertRow);
  upsert_row(stmt, provider, resource_type, item_key, region, rates);
  txn.commit();
}

namespace {

std::vector<std::string> list_distinct(const std::string& db_path, const char* all_sql,
                                       const char* filtered_sql,
                                       std::optional<std::string_view> provider) {
  Connection conn(db_path);
  const bool filtered = provider && !provider->empty();
  Statement stmt(conn, filtered ? filtered_sql : all_sql);
  if (filtered) stmt.bind_text(1, *provider);
  std::vector<std::string> out;
  while (stmt.step()) out.push_back(stmt.column_text(0));
  return out;
}

}  // namespace

std::vector<std::string> PricingDBSqlite::list_regions(std::optional<std::string_view> provider) const {
  return list_distinct(db_path_, "SELECT DISTINCT region FROM pricing ORDER BY region",
                       "SELECT DISTINCT region FROM pricing WHERE provider = ? ORDER BY region",
                       provider);
}

std::vector<std::string> PricingDBSqlite::list_resource_types(
    std::optional<std::string_view> provider) const {
  return list_distinct(
      db_path_, "SELECT DISTINCT resource_type FROM pricing ORDER BY resource_type",
      "SELECT DISTINCT resource_type FROM pricing WHERE provider = ? ORDER BY resource_type",
      provider);
}

std::string PricingDBSqlite::_normalise_region(std::string_view provider, std::string_view region) {
  if (region.empty() || region == "global") return "global";
  if (provider != "azure") return std::string(region);
  const std::string lowered = py::lower(region);
  for (const auto& [display, name] : kAzureAliases)
    if (lowered == display) return std::string(name);
  std::string out;
  out.reserve(lowered.size());
  for (const char c : lowered)
    if (c != ' ') out.push_back(c);
  return out;
}

}  // namespace tv::ratevault
