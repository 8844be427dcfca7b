// Entry point of the loadable price-sync module.
#include "core/console.hpp"
#include "sync/module_api.hpp"

#ifdef TV_SYNC_ENDPOINTS_FILE
#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json.hpp"
#include "sync/endpoints.hpp"
#endif

namespace {

#ifdef TV_SYNC_ENDPOINTS_FILE
// Test build only: the service addresses and the trusted authority come from a
// file beside the module, so the installed program can be run against a local
// server. The shipped module has no such file reading.
void load_test_endpoints() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&load_test_endpoints), &info) == 0 || !info.dli_fname) return;
  const std::filesystem::path file = std::filesystem::path(info.dli_fname).parent_path() / TV_SYNC_ENDPOINTS_FILE;
  std::ifstream in(file);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  const tv::json::Result r = tv::json::parse(text.str());
  if (!r.ok || !r.value.is_map()) return;
  tv::sync::Endpoints e;
  const auto take = [&](const char* key, std::string& into) {
    if (const tv::Value* v = r.value.get(key); v && v->is_str()) into = v->as_str();
  };
  take("aws_base", e.aws_base);
  take("azure_base", e.azure_base);
  take("gcp_base", e.gcp_base);
  take("ca_file", e.ca_file);
  tv::sync::testing::set_endpoints(e);
}
#endif

const tv::sync::ModuleApi kApi = {
    tv::sync::kModuleAbi,
    [](const std::optional<std::string>& db_path) { return tv::sync::sync_aws_live_prices(db_path); },
    [](const std::optional<std::string>& db_path) { return tv::sync::sync_azure_live_prices(db_path); },
    [](const std::optional<std::string>& db_path) { return tv::sync::sync_gcp_live_prices(db_path); },
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const tv::sync::ModuleApi* talmox_vigil_sync_module(
    void (*host_writer)(std::string_view)) {
  tv::console::route_to(host_writer);
#ifdef TV_SYNC_ENDPOINTS_FILE
  load_test_endpoints();
#endif
  return &kApi;
}
