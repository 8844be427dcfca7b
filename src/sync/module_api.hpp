// What the price-sync module hands to the program that loads it. Shared by the
// module and the front end; nothing here pulls in libcurl.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sync/sync.hpp"

namespace tv::sync {

// Raised whenever the layout of ModuleApi or SyncedItem changes.
inline constexpr int kModuleAbi = 1;
inline constexpr const char* kModuleFileName = "sync.so";
inline constexpr const char* kModuleEntryName = "talmox_vigil_sync_module";

using LivePriceFn = SyncedItems (*)(const std::optional<std::string>& db_path);

struct ModuleApi {
  int abi;
  LivePriceFn sync_aws_live_prices;
  LivePriceFn sync_azure_live_prices;
  LivePriceFn sync_gcp_live_prices;
};

// The module's one exported symbol. host_writer is the program's standard-output
// writer; the module prints through it.
using ModuleEntry = const ModuleApi* (*)(void (*host_writer)(std::string_view));

}  // namespace tv::sync
