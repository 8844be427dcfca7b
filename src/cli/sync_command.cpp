/*
 * Runs the sync subcommand: after the banner and headings it loads the price-sync shared module,
 * calls its AWS, Azure and GCP sync functions in that order, and shows the collected items in a
 * table capped at kTableLimit rows, followed by the total and the per-provider counts. The module
 * is reached only through the ModuleApi table that its entry point returns, once the abi check
 * passes. Load failures throw std::runtime_error, so nothing is printed after the headings.
 */
#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/console_out.hpp"
#include "cli/table.hpp"
#include "core/console.hpp"
#include "core/paths.hpp"
#include "core/pytext.hpp"
#include "sync/module_api.hpp"

namespace tv::cli {

namespace {

// Most item rows the table shows; anything beyond is summed up in one extra row.
constexpr size_t kTableLimit = 20;

// The price-sync module (with libcurl and OpenSSL) is loaded here and nowhere
// else, so that no other command pays for loading it. It stays loaded.
const sync::ModuleApi& load_sync_module() {
  const std::string path = paths::module_dir() + "/" + sync::kModuleFileName;
  // RTLD_NOW resolves every symbol while loading, so a missing library symbol fails here with
  // dlerror text instead of at a later call; RTLD_LOCAL keeps the module's symbols from serving
  // libraries loaded later.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    // dlerror can return null, in which case the module path is reported instead.
    throw std::runtime_error("cannot load the price sync module: " + std::string(why ? why : path));
  }
  auto entry = reinterpret_cast<sync::ModuleEntry>(::dlsym(handle, sync::kModuleEntryName));
  if (!entry) throw std::runtime_error("cannot load the price sync module: " + path + " has no entry point");
  // The entry point receives the console output function the module is to use, and returns either
  // null or a table of functions.
  const sync::ModuleApi* api = entry(&tv::console::out);
  // A null table or a different abi number means the table's layout cannot be relied on, so it is
  // rejected before any of its functions is called.
  if (!api || api->abi != sync::kModuleAbi)
    throw std::runtime_error("cannot load the price sync module: " + path + " belongs to another build");
  return *api;
}

}  // namespace

void handle_sync(const Args& /*args*/) {
  const std::string B(BOLD), R(RESET);
  print_banner();
  print(B + "Syncing Cloud Pricing Matrices from Live APIs..." + R);
  print(std::string(BLUE) + "Sources: AWS Bulk Pricing API | Azure Retail Prices API | GCP Pricing JSON" + R + "\n");

  const sync::ModuleApi& module = load_sync_module();
  // An exception from any provider propagates before the table is drawn, so partial results are
  // not shown.
  const sync::SyncedItems aws = module.sync_aws_live_prices(std::nullopt);
  const sync::SyncedItems azure = module.sync_azure_live_prices(std::nullopt);
  const sync::SyncedItems gcp = module.sync_gcp_live_prices(std::nullopt);

  const size_t total = aws.size() + azure.size() + gcp.size();
  std::vector<Row> rows;
  for (const sync::SyncedItems* list : {&aws, &azure, &gcp})
    for (const sync::SyncedItem& item : *list) {
      // The break leaves only the inner loop; each later list then breaks at its first item.
      // Example: 15 AWS, 10 Azure and 5 GCP items give 20 rows (15 AWS, 5 Azure) plus a tail row
      // reading "... and 10 more items synced".
      if (rows.size() == kTableLimit) break;
      rows.push_back({tv::Value(item.provider), tv::Value(item.label), tv::Value(item.price)});
    }
  if (total > kTableLimit)
    rows.push_back({tv::Value("..."),
                    tv::Value("... and " + std::to_string(total - kTableLimit) + " more items synced"),
                    tv::Value("...")});
  draw_table({"Provider", "Resource / SKU Key", "Live Price Rate"}, rows, std::vector<std::string>{"L", "L", "R"});

  print();
  print("✨ " + std::string(GREEN) + B + "Successfully synced " + std::to_string(total) + " live pricing items!" + R);
  const auto count = [](const sync::SyncedItems& list) { return py::int_grouped(static_cast<int64_t>(list.size())); };
  print("  • AWS:   " + count(aws) + " instances/services");
  print("  • Azure: " + count(azure) + " SKUs");
  print("  • GCP:   " + count(gcp) + " machine types");
  print("\n💡 Local database updated at " + B + "talmox_vigil/data/pricing.db" + R + "\n");
}

}  // namespace tv::cli
