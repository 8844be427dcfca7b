// Price store timings: construction with the shipped seed file, and lookups
// against the floor of a bare open + one SELECT + close with the SQLite C API.
// Usage: ratevault_bench [seed_file]   (default: the installed data directory's)
// Works in a scratch directory; never touches the installation's database.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "ratevault/ratevault.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tv::ratevault::PricingDBSqlite;

namespace {

// Returns milliseconds as a double, so sub-millisecond constructions keep their fraction.
double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Takes the vector by value, so sorting leaves the caller's copy alone. For an even size it picks
// the upper middle: 50 builds give index 25.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The floor: what one lookup costs with nothing but the C API.
void bare_lookup(const std::string& path) {
  // Each call opens the file, prepares, binds, steps, finalizes and closes. Every lookup in the
  // loop therefore pays the connection cost as well as the query.
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK)
    std::abort();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT price_per_hour, price_per_million_requests, price_per_gb_second, "
                     "price_per_gb_month, price_per_gb_transfer, price_per_request, unit FROM "
                     "pricing WHERE provider = ? AND resource_type = ? AND item_key = ? AND "
                     "region = ?",
                     -1, &st, nullptr);
  // SQLITE_STATIC fits here because string literals outlive the statement.
  sqlite3_bind_text(st, 1, "aws", -1, SQLITE_STATIC);
  sqlite3_bind_text(st, 2, "aws_instance", -1, SQLITE_STATIC);
  sqlite3_bind_text(st, 3, "t3.micro", -1, SQLITE_STATIC);
  sqlite3_bind_text(st, 4, "global", -1, SQLITE_STATIC);
  // Aborts when no row comes back, so the floor is measured only on a lookup that finds its row.
  if (sqlite3_step(st) != SQLITE_ROW) std::abort();
  // The volatile store keeps the column read from being optimized away.
  volatile double sink = sqlite3_column_double(st, 0);
  (void)sink;
  sqlite3_finalize(st);
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string seed = argc > 1 ? argv[1] : tv::paths::data_dir() + "/pricing_db.json";
  if (!fs::is_regular_file(seed)) {
    std::fprintf(stderr, "seed file not found: %s\n", seed.c_str());
    return 2;
  }
  std::string tmpl = (fs::temp_directory_path() / "ratevault-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 2;
  const fs::path root = tmpl;
  // The store builds from a copy of the seed in the scratch directory, and the data directory is
  // pointed there for the rest of the run.
  fs::copy_file(seed, root / "pricing_db.json");
  tv::paths::set_data_dir_for_testing(root.string());
  const std::string db = (root / "pricing.db").string();

  auto t0 = Clock::now();
  // The first construction runs on a database file that does not exist yet.
  PricingDBSqlite store(db);
  const double first_ms = ms_since(t0);

  std::vector<double> builds;
  // Fifty further constructions run on the now-existing file. Their median and maximum are printed
  // against the 10 ms figure.
  for (int i = 0; i < 50; ++i) {
    t0 = Clock::now();
    PricingDBSqlite again(db);
    builds.push_back(ms_since(t0));
  }
  std::printf("construction, new file:           %.2f ms\n", first_ms);
  std::printf("construction, existing file (50): median %.2f ms, max %.2f ms (limit 10 ms)\n",
              median(builds), *std::max_element(builds.begin(), builds.end()));

  // Alternate rounds so that drift in the machine hits both loops alike.
  constexpr int kPerRound = 2000;
  constexpr int kRounds = 5;
  std::vector<double> ours, bare, cascade;
  for (int r = 0; r < kRounds; ++r) {
    t0 = Clock::now();
    for (int i = 0; i < kPerRound; ++i) bare_lookup(db);
    bare.push_back(ms_since(t0));
    t0 = Clock::now();
    for (int i = 0; i < kPerRound; ++i)
      if (store.get_pricing_rate("aws", "aws_instance", "t3.micro", "global").empty()) std::abort();
    ours.push_back(ms_since(t0));
    t0 = Clock::now();
    // The eu-west-1 loop is the one printed as the global step.
    for (int i = 0; i < kPerRound; ++i)
      if (store.get_pricing_rate("aws", "aws_instance", "t3.micro", "eu-west-1").empty())
        std::abort();
    cascade.push_back(ms_since(t0));
  }
  // Lookups per second come from the median round: 2000 lookups in a 40 ms median give 2000 / 0.04
  // = 50000 per second.
  const double per_s_bare = kPerRound / (median(bare) / 1000.0);
  const double per_s_ours = kPerRound / (median(ours) / 1000.0);
  const double per_s_cascade = kPerRound / (median(cascade) / 1000.0);
  std::printf("bare open+SELECT+close:           %.0f lookups/s\n", per_s_bare);
  std::printf("get_pricing_rate, exact hit:      %.0f lookups/s\n", per_s_ours);
  std::printf("get_pricing_rate, global step:    %.0f lookups/s\n", per_s_cascade);
  // A ratio of medians, with the exact-hit loop over the bare floor.
  std::printf("ratio ours/bare (exact hit):      %.3fx (limit 1.25x)\n", median(ours) / median(bare));

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
