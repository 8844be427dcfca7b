// The price store's seed-file reader: the bytes are pricing_db.json in the data
// directory of a fresh store file, seeded twice (the second seeding compares
// the stored rows with the file instead of writing them).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/console.hpp"
#include "core/paths.hpp"
#include "fuzz_support.hpp"
#include "ratevault/ratevault.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    tv::paths::set_data_dir_for_testing(tv::fuzz::scratch_dir());
    return true;
  }();
  (void)once;
  tv::fuzz::write_scratch("pricing_db.json", data, size);
  const std::string db = tv::fuzz::scratch_dir() + "/pricing.db";
  std::error_code ec;
  std::filesystem::remove(db, ec);

  tv::console::Capture quiet;
  for (int round = 0; round < 2; ++round) {
    try {
      tv::ratevault::PricingDBSqlite store(db);
      (void)store.list_regions();
    } catch (const tv::ratevault::StoreError&) {
      // A seed file of the wrong shape: the store reports it.
    }
  }
  return 0;
}
