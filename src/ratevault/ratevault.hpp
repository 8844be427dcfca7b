// The local price store: one SQLite file with the table `pricing`, seeded from
// pricing_db.json on every construction. A store object is only a path: every
// operation opens its own connection and closes it before returning.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.hpp"

struct sqlite3;

namespace tv::ratevault {

// Any failure of the store (directory creation, open, statement, commit, a seed
// file of the wrong shape). what() carries SQLite's own text; open failures name
// the path. Never caught inside the store.
class StoreError : public std::runtime_error {
 public:
  explicit StoreError(const std::string& what, int sqlite_code = 0)
      : std::runtime_error(what), code_(sqlite_code) {}
  // SQLite's primary result code (e.g. SQLITE_BUSY), 0 when not from SQLite.
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// The seven rates of one row (see get_pricing_rate) and the rates handed to a write.
using PriceRow = Map;
using PriceRates = Map;

class PricingDBSqlite {
 public:
  // db_path absent: <data dir>/pricing.db. A given path is used exactly as passed.
  // Creates the directory part, the table, adds missing columns, then seeds from
  // <data dir>/pricing_db.json in one transaction. Throws StoreError.
  explicit PricingDBSqlite(std::optional<std::string> db_path = std::nullopt);

  const std::string& db_path() const noexcept { return db_path_; }

  // PriceRow: the seven keys price_per_hour, price_per_million_requests,
  // price_per_gb_second, price_per_gb_month, price_per_gb_transfer,
  // price_per_request, unit (in that order; a NULL column is a null Value),
  // or the empty map when no row matched.
  // Cascade: normalised region, then "global", then the provider's default region.
  PriceRow get_pricing_rate(std::string_view provider, std::string_view resource_type,
                            std::string_view item_key, std::string_view region = "global") const;

  // PriceRates: reads only the seven keys above; an absent price is 0.0, an absent
  // unit "USD", a present null is stored as NULL. Insert-or-replace, one commit.
  void update_pricing_rate(std::string_view provider, std::string_view resource_type,
                           std::string_view item_key, const PriceRates& rates,
                           std::string_view region = "global") const;

  // Throws StoreError naming the file when the database cannot be written (a
  // file or directory the user may only read), having written nothing.
  void require_writable() const;

  // Distinct values in ascending byte order; an absent or empty provider lists all.
  std::vector<std::string> list_regions(
      std::optional<std::string_view> provider = std::nullopt) const;
  std::vector<std::string> list_resource_types(
      std::optional<std::string_view> provider = std::nullopt) const;

  // The store's own region rule: "" and "global" give "global"; for provider
  // "azure" the region is lower-cased and display names map to region names
  // (spaces removed); any other provider keeps the region unchanged.
  static std::string _normalise_region(std::string_view provider, std::string_view region);

  // <data dir>/pricing_db.json, whatever db_path is.
  static std::string seed_file_path();
  // <data dir>/pricing.db.
  static std::string default_db_path();

 private:
  void _init_db() const;
  void _migrate_schema(sqlite3* conn) const;
  void _seed_from_json(sqlite3* conn) const;

  std::string db_path_;
};

}  // namespace tv::ratevault
