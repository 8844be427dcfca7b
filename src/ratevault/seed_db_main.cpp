// Build step: writes the seeded price database into the data directory beside
// this program (<build>/share/talmox_vigil/data/pricing.db), with the store's own
// seeding, so that an installation ships it and users who cannot write there
// can still price.
#include <exception>
#include <iostream>

#include "ratevault/ratevault.hpp"

int main() {
  try {
    const tv::ratevault::PricingDBSqlite db;
    std::cout << db.db_path() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "talmox-vigil-seed-db: error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
