// Shared fixture: every case prices against its own fresh database in a
// temporary data directory whose seed file is empty, so "no row" means no row.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "core/pytext.hpp"
#include "core/value.hpp"
#include "ratevault/ratevault.hpp"
#include "ratewright/ratewright.hpp"

namespace rwtest {

using tv::List;
using tv::Map;
using tv::Value;

// One stored rate. key is the size or class a rule looks up, or "base"; region defaults to
// "global", which a priced basis shows as [global].
struct Row {
  std::string provider;
  std::string type;
  std::string key;
  Map rates;
  std::string region = "global";
};

// cost is compared exactly, so it must be the value after the rule's rounding.
struct Case {
  std::string label;
  Value record;
  std::vector<Row> rows;
  double cost;
  std::string basis;
};

// name is fixed to "res"; props become the record's properties, so tags go inside props under
// "tags".
inline Value rec(const std::string& provider, const std::string& type, Map props = {}) {
  return Value(Map{{"provider", Value(provider)},
                   {"type", Value(type)},
                   {"name", Value("res")},
                   {"properties", Value(std::move(props))}});
}

inline Map hourly(double h) { return Map{{"price_per_hour", Value(h)}}; }

class Store : public ::testing::Test {
 protected:
  // The directory is made once per process and named by the pid, so parallel runs don't share it.
  // The seed file holds "{}", and the data directory points at it before any estimator exists. The
  // static Cleanup removes the tree at exit, ignoring errors through the error_code.
  static std::filesystem::path root() {
    static const std::filesystem::path dir = [] {
      auto d = std::filesystem::temp_directory_path() /
               ("ratewright_tests_" + std::to_string(::getpid()));
      std::filesystem::create_directories(d / "data");
      std::ofstream(d / "data" / "pricing_db.json") << "{}";
      tv::paths::set_data_dir_for_testing((d / "data").string());
      static struct Cleanup {
        std::filesystem::path p;
        ~Cleanup() {
          std::error_code ec;
          std::filesystem::remove_all(p, ec);
        }
      } cleanup{d};
      return d;
    }();
    return dir;
  }

  // A new, empty database path.
  std::string fresh_db() {
    // An atomic counter gives each call a distinct file name, even across threads.
    static std::atomic<int> n{0};
    return (root() / ("db" + std::to_string(n++) + ".db")).string();
  }

  // An estimator on a fresh database holding exactly `rows`.
  std::unique_ptr<tv::ratewright::CostEstimator> estimator(const std::vector<Row>& rows = {}) {
    const std::string path = fresh_db();
    // With no rows, no database is opened here, so the estimator starts from a path where no file
    // has been written.
    if (!rows.empty()) {
      // The writer goes out of scope at the end of this block, before the estimator opens the same
      // path.
      tv::ratevault::PricingDBSqlite db(path);
      for (const Row& r : rows) db.update_pricing_rate(r.provider, r.type, r.key, r.rates, r.region);
    }
    return std::make_unique<tv::ratewright::CostEstimator>(path);
  }

  // Each case gets its own estimator on its own file, so rows never leak between cases.
  void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      auto est = estimator(c.rows);
      const tv::ratewright::CostEstimate e = est->estimate_resource_cost(c.record);
      EXPECT_EQ(e.monthly_cost, c.cost);
      EXPECT_EQ(e.basis, c.basis);
    }
  }
};

}  // namespace rwtest
