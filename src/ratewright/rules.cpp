// The pricing rules. Most rules share one skeleton (item key, row lookup,
// optional base retry, a rate with a built-in default, an optional usage value
// or count, a basis text) and are rows of the table below; the few that price
// differently are small functions.
#include <array>
#include <unordered_map>
#include <utility>

#include "core/pytext.hpp"
#include "ratewright/rules.hpp"

namespace tv::ratewright::detail {

namespace {

// Monthly hour count shared by every hourly price here, so 0.1 per hour becomes 73 per month; only
// a rule that sets its own hours (Glue uses 10) departs from it.
constexpr double kHours = DEFAULT_MONTHLY_HOURS;

// Where a table rule's item key comes from: Base always uses "base", Choice tries key_props
// through key_choice with key_default as fallback, Prop reads only the first of key_props, and Fn
// calls key_fn.
enum class KeyFrom { Base, Choice, Prop, Fn };
// How a rule prices. Hourly multiplies a rate by hours, PerUnit multiplies a rate by a usage
// amount, Dual takes hourly only when the row has a positive hourly price, StoredOnly uses row
// values with no built-in defaults, Zero costs nothing, and Fn hands the whole record to fn.
enum class Mode { Hourly, PerUnit, Dual, StoredOnly, Zero, Fn };
// How the usage amount is read: Tagged passes both properties and tags to usage_value, PropsOnly
// reads properties only, and FirstTruthyProps takes the first truthy name in usage_props.
enum class Usage { None, Tagged, PropsOnly, FirstTruthyProps };
// Count kinds: Int parses and shows an integer, IntAsFloat parses an integer but shows it as a
// float value, and Float parses and shows a float.
enum class Count { None, Int, IntAsFloat, Float };

using TypeList = std::vector<std::string_view>;
using Names = std::vector<std::string_view>;

// One row of the rule table. Fields that the rule's mode does not read keep their defaults. The
// table fills these with designated initializers, which must follow this declaration order.
struct Rule {
  // Exact resource type names this rule prices; if a type were listed twice, rule_index would keep
  // the earlier rule.
  TypeList types;
  // Item key.
  KeyFrom key = KeyFrom::Base;
  // Property names for Choice, tried in order (item_key accepts one to four); Prop reads only the
  // first.
  Names key_props = {};
  // Fallback key when no property yields one; KeyFrom::Base ignores it and always uses "base".
  const char* key_default = "base";
  // Passed to key_choice and prop_or_default as their list-absent flag.
  bool sku_list_absent = false;  // a `sku` list (plan JSON block) counts as absent
  // Called without a null check whenever key is KeyFrom::Fn, so every Fn rule must set it.
  Value (*key_fn)(const Map& props) = nullptr;
  // When set, the row is looked up with row_with_base_retry rather than row.
  bool base_retry = false;
  // Pricing.
  Mode mode = Mode::Hourly;
  // Used only in Hourly mode; Dual and StoredOnly take their hourly price from the row alone.
  double hourly_default = 0.0;
  // Hours billed per month for hourly pricing, multiplied after the rate and before any count
  // factor.
  double hours = kHours;
  // Template for hourly prices, filled with res_type plus the names in key_name, hourly_name and
  // count_name; Zero mode renders it with res_type only.
  const char* hourly_basis = nullptr;
  // Row field read for the per-unit rate, for example "price_per_gb_month".
  const char* unit_field = nullptr;
  // Per-unit rate used when the row lacks unit_field, in PerUnit mode and the Dual fallback;
  // StoredOnly never uses it.
  double unit_default = 0.0;
  Usage usage = Usage::None;
  Names usage_props = {};
  // Amount used when no usage property or tag gives one.
  double usage_default = 0.0;
  // Template for per-unit prices, filled with res_type, the key, the rate and the usage amount
  // under their configured names.
  const char* unit_basis = nullptr;
  Count count = Count::None;
  const char* count_prop = nullptr;
  // Count used when the count value is absent or cannot be read as a number.
  int64_t count_default = 0;
  // When set, it supplies the raw count value and takes precedence over count_prop.
  const Value* (*count_fn)(const Map& props) = nullptr;
  // Added to the count factor but not to the shown count. For EMR, core_instance_count 2 gives
  // factor 3 (master plus 2 core), so 0.048 * 730 * 3 = 105.12.
  int64_t count_offset = 0;
  // Placeholder names of the key, hourly rate, per-unit rate, usage and count.
  const char* key_name = "item_key";
  const char* hourly_name = "hourly";
  const char* unit_rate_name = "rate";
  // Empty unless a usage or count is rendered; each rule sets the name its template expects.
  const char* usage_name = "";
  const char* count_name = "";
  // Full pricing function, called only for Mode::Fn.
  void (*fn)(const Ctx&, Outputs&) = nullptr;
};

// ---------------- rules that price differently ----------------

// Virtual machines: priced by size; without a row the rate is estimated from
// size words in the size name (never from the "base" row).
void virtual_machine(const Ctx& c, Outputs& o) {
  // The size default depends on the provider, and both "google" and "gcp" take the GCP default.
  const char* default_size = c.provider == "azure"                            ? "Standard_B2s"
                             : (c.provider == "google" || c.provider == "gcp") ? "e2-medium"
                                                                               : "t3.micro";
  // The first of the four size properties that key_choice accepts wins; for example, a record with
  // vm_size "Standard_D2s_v3" yields that text as the key.
  const Value key =
      key_choice(c.props, {"instance_type", "machine_type", "vm_size", "size"}, Value(default_size));
  const Map row = c.row(key);
  double rate;
  // When a row exists, price_per_hour is read through field_or_zero, so a row without that field
  // prices the VM at 0.
  if (!row.empty()) {
    rate = field_or_zero(row, "price_per_hour");
    o.basis = render("{instance_key} @ ${rate:.4f}/hr [{region}]",
                     {{"instance_key", key}, {"rate", rate}, {"region", c.region}});
  } else {
    // Groups are checked in order and the first group with a matching word wins. "m5.xlarge"
    // contains "large" and gets 0.192, "Standard_D2s_v3" contains "d2" and gets 0.096, and
    // "t3.micro" gets 0.0104.
    static const std::array<std::pair<std::vector<std::string_view>, double>, 3> kSizeWords = {{
        {{"large", "d4"}, 0.192},
        {{"medium", "d2"}, 0.096},
        {{"micro", "nano", "b1"}, 0.0104},
    }};
    // A non-text key is converted with py::str before lowering, so a numeric size is matched by
    // its text form.
    const std::string lowered = py::lower(key.is_str() ? key.as_str() : py::str(key));
    // Rate used when no size word appears in the name.
    rate = 0.0416;
    // Set on the first match so the outer loop stops at the first matching group and does not fall
    // through to later groups.
    bool hit = false;
    for (const auto& [words, group_rate] : kSizeWords) {
      for (std::string_view w : words) {
        if (lowered.find(w) != std::string::npos) {
          rate = group_rate;
          hit = true;
          break;
        }
      }
      if (hit) break;
    }
    o.basis = render("{instance_key} (estimated) @ ${rate:.4f}/hr", {{"instance_key", key}, {"rate", rate}});
  }
  // Both branches bill the full month; for example, 0.0104 * 730 = 7.592.
  o.monthly_cost = rate * kHours;
}

// Database instances: compute by the hour plus storage at a fixed per-GB rate.
void database_instance(const Ctx& c, Outputs& o) {
  // The first usable property among the four names, or "base".
  const Value db_key = key_choice(c.props, {"instance_class", "tier", "sku_name", "sku"}, Value("base"));
  const Map row = c.row_with_base_retry(db_key);
  // Compute rate from the row, or 0.034 per hour when the row gives none.
  const double instance_rate = rate_or_default(row, "price_per_hour", 0.034);
  // Storage is never looked up in the row; every database uses this per-GB rate.
  constexpr double storage_rate = 0.115;

  // 20 GB is used unless a storage property overrides it.
  Value taken(int64_t{20});
  const Value* alloc = c.props.find("allocated_storage");
  const Value* max_size = c.props.find("max_size_gb");
  // Checked in order: allocated_storage, then max_size_gb, then storage_mb. A property that is not
  // truthy, such as 0 or an empty value, is skipped and the next one is tried.
  if (alloc != nullptr && py::truthy(*alloc)) {
    taken = *alloc;
  } else if (max_size != nullptr && py::truthy(*max_size)) {
    taken = *max_size;
  } else {
    const Value* mb = c.props.find("storage_mb");
    // storage_mb is converted from MB to GB; 51200 becomes 50 GB. A value that cannot be read as a
    // number counts as 0.
    const double gb = (mb != nullptr ? to_float(*mb).value_or(0.0) : 0.0) / 1024;
    // Zero GB leaves the 20 GB default in place.
    if (gb != 0.0) taken = Value(gb);
  }
  // The chosen value is read as a float here; a value that cannot be converted, such as
  // non-numeric text in allocated_storage, falls back to 20.
  const double allocated_storage = to_float(taken).value_or(20.0);

  const double instance_monthly = instance_rate * kHours;
  const double storage_monthly = allocated_storage * storage_rate;
  // With the defaults, 0.034 * 730 = 24.82 plus 20 * 0.115 = 2.3 gives 27.12.
  o.monthly_cost = instance_monthly + storage_monthly;
  // The .0f format shows a fractional size such as 12.5 GB from storage_mb in rounded form.
  o.basis = render("{db_key} @ ${instance_rate:.4f}/hr + {allocated_storage:.0f}GB",
                   {{"db_key", db_key}, {"instance_rate", instance_rate}, {"allocated_storage", allocated_storage}});
  // Only the detail parts are rounded here; monthly_cost keeps full precision.
  o.details.set("compute_monthly", py::round_to(instance_monthly, 2));
  o.details.set("storage_monthly", py::round_to(storage_monthly, 2));
}

// Serverless functions: requests plus GB-seconds of execution.
void serverless_function(const Ctx& c, Outputs& o) {
  const Map& tags = tags_map(c.props);
  // Both usage values are read from properties and tags together, with defaults of 1,000,000
  // requests and 200 ms.
  const double requests = usage_value(c.props, tags, "talmox_requests_per_month", 1000000);
  const double execution_ms = usage_value(c.props, tags, "talmox_execution_ms", 200);
  const Value* mem = nullptr;
  // Memory is checked in order: memory_size, memory_mb, then the talmox_memory_size tag. The first
  // truthy value wins, so a memory_size of 0 falls through to memory_mb.
  for (const Value* v : {c.props.find("memory_size"), c.props.find("memory_mb"), tags.find("talmox_memory_size")}) {
    if (v != nullptr && py::truthy(*v)) {
      mem = v;
      break;
    }
  }
  // A memory value that cannot be converted to a number becomes 512 MB.
  const double memory_size = mem != nullptr ? to_float(*mem).value_or(512.0) : 512.0;

  // Serverless prices always come from the "base" row, whatever the record's properties.
  const Map row = c.row(Value("base"));
  const double price_req = rate_or_default(row, "price_per_million_requests", 0.2);
  const double price_dur = rate_or_default(row, "price_per_gb_second", 0.0000166667);

  // With the defaults (1,000,000 requests, 200 ms, 512 MB): requests cost 1 * 0.2 = 0.2;
  // GB-seconds are 1e6 * 0.2 * 0.5 = 100000, costing 100000 * 0.0000166667 ≈ 1.667; the total is ≈
  // 1.867.
  const double req_cost = (requests / 1000000) * price_req;
  const double gb_sec = (requests * (execution_ms / 1000)) * (memory_size / 1024);
  const double dur_cost = gb_sec * price_dur;
  o.monthly_cost = req_cost + dur_cost;
  // The duration price is shown per million GB-seconds because the raw per-second price would
  // print as 0.00 at two decimals; 0.0000166667 shows as 16.67.
  o.basis = render(
      "{requests:,.0f} reqs, {execution_ms:.0f}ms, {memory_size:.0f}MB (@ ${price_req:.2f}/M, "
      "${price_dur_per_million:.2f}/M GB-s)",
      {{"requests", requests},
       {"execution_ms", execution_ms},
       {"memory_size", memory_size},
       {"price_req", price_req},
       {"price_dur_per_million", price_dur * 1000000}});
  // Usage details keep their unrounded values; only the two cost details are rounded to cents.
  o.details.set("requests_monthly", requests);
  o.details.set("execution_ms", execution_ms);
  o.details.set("memory_mb", memory_size);
  o.details.set("request_cost", py::round_to(req_cost, 2));
  o.details.set("duration_cost", py::round_to(dur_cost, 2));
}

// Cloud Run: requests only.
void container_service(const Ctx& c, Outputs& o) {
  const Map& tags = tags_map(c.props);
  // The request volume uses the same property or tag and default as serverless functions.
  const double requests = usage_value(c.props, tags, "talmox_requests_per_month", 1000000);
  const Map row = c.row(Value("base"));
  const double price_req = rate_or_default(row, "price_per_million_requests", 0.4);
  // At the default 1,000,000 requests and 0.4 per million, this costs 0.4 a month.
  o.monthly_cost = (requests / 1000000) * price_req;
  o.basis = render("{requests:,.0f} reqs/mo (Cloud Run)", {{"requests", requests}});
}

// DynamoDB: requests and stored data, both from the same row.
void dynamodb_table(const Ctx& c, Outputs& o) {
  // billing_mode defaults to "on_demand" when absent.
  const Value mode = prop_or_default(c.props, "billing_mode", Value("on_demand"));
  // A non-text mode (null from plan JSON, a number) is judged by its text form.
  const std::string lowered = py::lower(mode.is_str() ? mode.as_str() : py::str(mode));
  // Any mode whose lowered text lacks "demand" becomes "provisioned", so "PAY_PER_REQUEST" is
  // priced as provisioned and "ON_DEMAND" as on_demand.
  const char* item_key = lowered.find("demand") != std::string::npos ? "on_demand" : "provisioned";
  // A single row supplies both the request price and the storage price.
  const Map row = c.row_with_base_retry(Value(item_key));
  const double per_million = rate_or_default(row, "price_per_million_requests", 1.25);
  const double per_gb = rate_or_default(row, "price_per_gb_month", 0.25);
  // Both amounts come from properties only; tags are not consulted for DynamoDB.
  const double requests = props_only_usage(c.props, "talmox_million_requests", 5.0);
  const double storage = props_only_usage(c.props, "talmox_storage_gb", 20.0);
  // With the defaults, 5 * 1.25 = 6.25 plus 20 * 0.25 = 5 gives 11.25.
  o.monthly_cost = requests * per_million + storage * per_gb;
  o.basis = render("DynamoDB {item_key} ({requests:.0f}M reqs + {storage:.0f}GB)",
                   {{"item_key", item_key}, {"requests", requests}, {"storage", storage}});
}

// ---------------- custom item keys and counts ----------------

const Value* entry(const Value* block, std::string_view key) {
  // Returns null unless the block is present and a map, so callers can chain lookups into nested
  // blocks without shape checks.
  return block != nullptr && block->is_map() ? block->as_map().find(key) : nullptr;
}

// The broker instance type is nested in broker_node_group_info. A present entry is returned even
// if it is null or empty, because it is not checked for truthiness.
Value kafka_instance_type(const Map& props) {
  const Value* block = props.find("broker_node_group_info");
  if (const Value* t = entry(block, "instance_type")) return *t;
  return Value("kafka.m5.large");
}

// The SKU is resolved in order: a truthy sku_name; otherwise sku, where absent becomes an empty
// map, a list becomes null and anything else is used as is. A map is then replaced by its size
// entry, or "S1" if it has none. Any falsy result also becomes "S1".
Value app_service_sku(const Map& props) {
  Value sku;
  const Value* sku_name = props.find("sku_name");
  if (sku_name != nullptr && py::truthy(*sku_name)) {
    sku = *sku_name;
  } else {
    const Value* s = props.find("sku");
    if (s == nullptr) sku = Value(Map{});
    else if (s->is_list()) sku = Value();  // a list counts as absent
    else sku = *s;
  }
  if (sku.is_map()) {
    // std::as_const makes this a read-only lookup on the block.
    const Value* size = std::as_const(sku).as_map().find("size");
    sku = size != nullptr ? *size : Value("S1");
  }
  return py::truthy(sku) ? sku : Value("S1");
}

// Only a truthy entry that is not a map counts as the instance type; anything else prices the
// "base" row.
Value search_instance_type(const Map& props) {
  const Value* t = entry(props.find("cluster_config"), "instance_type");
  if (t != nullptr && py::truthy(*t) && !t->is_map()) return *t;
  return Value("base");
}

// May return null when cluster_config or its instance_count is missing; count() then falls back to
// count_default 1.
const Value* search_instance_count(const Map& props) {
  return entry(props.find("cluster_config"), "instance_count");
}

// Only the first production variant is inspected; an empty or non-list value prices the "base"
// row.
Value sagemaker_instance_type(const Map& props) {
  const Value* variants = props.find("production_variants");
  if (variants != nullptr && variants->is_list() && !variants->as_list().empty()) {
    if (const Value* t = entry(&variants->as_list().front(), "instance_type")) return *t;
  }
  return Value("base");
}

Value dns_zone_type(const Map& props) {
  const Value t = prop_or_default(props, "type", Value("base"));
  // Lowering makes "Private" and "private" look up the same row; a key that lowers to empty text
  // becomes "base".
  std::string lowered = py::lower(t.is_str() ? t.as_str() : py::str(t));
  return lowered.empty() ? Value("base") : Value(std::move(lowered));
}

Value iothub_sku(const Map& props) {
  const Value* s = props.find("sku");
  // When sku is a block, only its name entry is used, with "S1" if it has none; otherwise the flat
  // sku property is read, and a list there counts as absent.
  if (s != nullptr && s->is_map()) {
    const Value* name = s->as_map().find("name");
    return name != nullptr ? *name : Value("S1");
  }
  return prop_or_default(props, "sku", Value("S1"), /*list_absent=*/true);
}

// Key choice, then a chosen block is replaced by its `name` entry.
Value named_block(const Value& chosen, const char* fallback) {
  // Non-map choices pass through unchanged; a map yields its name entry or the fallback.
  if (!chosen.is_map()) return chosen;
  const Value* name = chosen.as_map().find("name");
  return name != nullptr ? *name : Value(fallback);
}

Value vpn_gateway_sku(const Map& props) {
  // sku is tried before sku_name, with lists treated as absent, and then a block is reduced to its
  // name.
  return named_block(key_choice(props, {"sku", "sku_name"}, Value("VpnGw1"), true), "VpnGw1");
}

Value managed_sql_sku(const Map& props) {
  // Same shape as the VPN rule, but sku_name is tried first and the default is "base".
  return named_block(key_choice(props, {"sku_name", "sku"}, Value("base"), true), "base");
}

Value spring_cloud_sku(const Map& props) {
  const Value* sku_name = props.find("sku_name");
  // A truthy sku_name wins; otherwise sku is read with lists counted as absent, defaulting to
  // "Standard".
  if (sku_name != nullptr && py::truthy(*sku_name)) return *sku_name;
  return prop_or_default(props, "sku", Value("Standard"), /*list_absent=*/true);
}

Value kusto_sku(const Map& props) {
  const Value* s = props.find("sku");
  // When sku is a block, only its name entry is considered and sku_name is ignored; otherwise
  // sku_name is read. A falsy or missing result gives "Standard_D11_v2".
  const Value* v = s != nullptr && s->is_map() ? s->as_map().find("name") : props.find("sku_name");
  if (v != nullptr && py::truthy(*v)) return *v;
  return Value("Standard_D11_v2");
}

// Capacity lives inside the sku block; without it the rule's count_default of 2 applies.
const Value* kusto_capacity(const Map& props) { return entry(props.find("sku"), "capacity"); }

// ---------------- the rule table, in chain order ----------------

const std::vector<Rule>& rules() {
  // Built once on first use and never modified, so the Rule pointers held by rule_index stay
  // valid. Table order is the chain order, and it decides which rule a type maps to if that type
  // appears in more than one rule.
  static const std::vector<Rule> kRules = {
      // -- Virtual machine rule --
      {.types = {"aws_instance", "google_compute_instance", "azurerm_virtual_machine",
                 "azurerm_linux_virtual_machine", "azurerm_windows_virtual_machine"},
       .mode = Mode::Fn, .fn = virtual_machine},

      // -- Database instance rule --
      {.types = {"aws_db_instance", "google_sql_database_instance", "azurerm_mssql_database",
                 "azurerm_postgresql_server", "azurerm_postgresql_flexible_server", "azurerm_mysql_server"},
       .mode = Mode::Fn, .fn = database_instance},

      // -- Database cluster and serverless rules --
      {.types = {"aws_rds_cluster", "azurerm_mssql_server", "azurerm_cosmosdb_account"},
       .hourly_default = 0.2, .hourly_basis = "Database Cluster/Server @ ${rate:.4f}/hr", .hourly_name = "rate"},
      {.types = {"aws_lambda_function", "google_cloudfunctions_function", "google_cloudfunctions2_function",
                 "azurerm_function_app", "azurerm_linux_function_app", "azurerm_windows_function_app"},
       .mode = Mode::Fn, .fn = serverless_function},
      {.types = {"google_cloud_run_service", "google_cloud_run_v2_service"},
       .mode = Mode::Fn, .fn = container_service},

      // -- Object storage and disk rules --
      {.types = {"aws_s3_bucket", "google_storage_bucket", "azurerm_storage_account"},
       .key = KeyFrom::Choice, .key_props = {"storage_class", "account_replication_type"}, .base_retry = true,
       .mode = Mode::PerUnit, .unit_field = "price_per_gb_month", .unit_default = 0.023,
       .usage = Usage::Tagged, .usage_props = {"talmox_storage_gb"}, .usage_default = 100,
       .unit_basis = "{storage_gb:.0f}GB {storage_class} @ ${rate:.4f}/GB",
       .key_name = "storage_class", .usage_name = "storage_gb"},
      {.types = {"aws_ebs_volume", "google_compute_disk", "azurerm_managed_disk"},
       .key = KeyFrom::Choice, .key_props = {"type", "disk_type", "storage_account_type"}, .base_retry = true,
       .mode = Mode::PerUnit, .unit_field = "price_per_gb_month", .unit_default = 0.08,
       .usage = Usage::FirstTruthyProps, .usage_props = {"size", "disk_size_gb"}, .usage_default = 50,
       .unit_basis = "{size_gb:.0f}GB {disk_type} disk @ ${rate:.4f}/GB-mo",
       .key_name = "disk_type", .usage_name = "size_gb"},

      // -- Kubernetes, DynamoDB and cache rules --
      {.types = {"aws_eks_cluster", "google_container_cluster", "azurerm_kubernetes_cluster"},
       .hourly_default = 0.1, .hourly_basis = "Kubernetes Control Plane @ ${hourly:.4f}/hr"},
      {.types = {"aws_dynamodb_table"}, .mode = Mode::Fn, .fn = dynamodb_table},
      // The cache rule prices a GCP Redis instance by memory, the other caches by the hour.
      {.types = {"google_redis_instance"},
       .key = KeyFrom::Prop, .key_props = {"tier"}, .key_default = "BASIC", .base_retry = true,
       .mode = Mode::PerUnit, .unit_field = "price_per_gb_month", .unit_default = 0.049,
       .usage = Usage::PropsOnly, .usage_props = {"memory_size_gb"}, .usage_default = 1,
       .unit_basis = "{size}GB Redis ({tier}) @ ${rate:.4f}/GB-mo", .key_name = "tier", .usage_name = "size"},
      {.types = {"aws_elasticache_cluster", "aws_elasticache_replication_group", "google_memcache_instance",
                 "azurerm_redis_cache"},
       .key = KeyFrom::Choice, .key_props = {"node_type", "cache_node_type", "memory_size_gb", "sku_name"},
       .base_retry = true, .hourly_default = 0.034, .hourly_basis = "{item_key} @ ${hourly:.4f}/hr"},

      // -- Load balancer and CDN rules --
      {.types = {"aws_lb", "aws_alb", "aws_elb", "aws_lb_target_group", "azurerm_application_gateway",
                 "azurerm_load_balancer", "google_compute_forwarding_rule"},
       .key = KeyFrom::Choice, .key_props = {"sku", "sku_name"}, .base_retry = true,
       .hourly_default = 0.008, .hourly_basis = "Load Balancer ({res_type}) @ ${hourly:.4f}/hr"},
      {.types = {"aws_cloudfront_distribution", "azurerm_cdn_profile"},
       .mode = Mode::PerUnit, .unit_field = "price_per_gb_transfer", .unit_default = 0.0085,
       .usage = Usage::Tagged, .usage_props = {"talmox_transfer_gb"}, .usage_default = 100,
       .unit_basis = "{transfer:.0f}GB CDN transfer @ ${rate:.4f}/GB", .usage_name = "transfer"},

      // -- API gateway and messaging rules --
      {.types = {"aws_api_gateway_rest_api", "aws_api_gateway_v2_api", "azurerm_api_management"},
       .key = KeyFrom::Choice, .key_props = {"sku_name", "tier"}, .base_retry = true,
       .mode = Mode::Dual, .hourly_basis = "API Management ({item_key}) @ ${hourly:.4f}/hr",
       .unit_field = "price_per_million_requests", .unit_default = 3.5,
       .usage = Usage::PropsOnly, .usage_props = {"talmox_million_requests"}, .usage_default = 1.0,
       .unit_basis = "{millions:.0f}M API calls @ ${per_million:.2f}/M",
       .unit_rate_name = "per_million", .usage_name = "millions"},
      {.types = {"aws_sqs_queue", "aws_sns_topic", "aws_kinesis_stream", "aws_kinesis_firehose_delivery_stream",
                 "google_pubsub_topic", "google_pubsub_subscription", "azurerm_service_bus_namespace",
                 "azurerm_eventhub_namespace"},
       .key = KeyFrom::Choice, .key_props = {"sku", "sku_name", "queue_type"}, .base_retry = true,
       .mode = Mode::Dual, .hourly_basis = "Messaging ({item_key}) @ ${hourly:.4f}/hr",
       .unit_field = "price_per_million_requests", .unit_default = 0.4,
       .usage = Usage::PropsOnly, .usage_props = {"talmox_million_requests"}, .usage_default = 5.0,
       .unit_basis = "{millions:.0f}M messages @ ${per_million:.2f}/M",
       .unit_rate_name = "per_million", .usage_name = "millions"},

      // -- Streaming and warehouse rules --
      {.types = {"aws_msk_cluster"},
       .key = KeyFrom::Fn, .key_fn = kafka_instance_type, .base_retry = true,
       .hourly_default = 0.212, .hourly_basis = "{brokers}x {instance_type} @ ${hourly:.4f}/hr each",
       .count = Count::Int, .count_prop = "number_of_broker_nodes", .count_default = 3,
       .key_name = "instance_type", .count_name = "brokers"},
      {.types = {"aws_redshift_cluster"},
       .key = KeyFrom::Prop, .key_props = {"node_type"}, .key_default = "dc2.large", .base_retry = true,
       .hourly_default = 0.25, .hourly_basis = "{nodes}x {node_type} @ ${hourly:.4f}/hr",
       .count = Count::IntAsFloat, .count_prop = "number_of_nodes", .count_default = 1,
       .key_name = "node_type", .count_name = "nodes"},
      {.types = {"google_bigquery_dataset", "google_bigquery_table"},
       .mode = Mode::PerUnit, .unit_field = "price_per_gb_month", .unit_default = 0.02,
       .usage = Usage::PropsOnly, .usage_props = {"talmox_storage_gb"}, .usage_default = 10,
       .unit_basis = "BigQuery {storage:.0f}GB active storage", .usage_name = "storage"},
      {.types = {"google_spanner_instance"},
       .key = KeyFrom::Prop, .key_props = {"config"}, .key_default = "regional", .base_retry = true,
       .hourly_default = 0.9, .hourly_basis = "{nodes}x Spanner {config} node @ ${hourly:.4f}/hr",
       .count = Count::Float, .count_prop = "num_nodes", .count_default = 1,
       .key_name = "config", .count_name = "nodes"},

      // -- App hosting and analytics cluster rules --
      {.types = {"azurerm_app_service_plan", "azurerm_app_service"},
       .key = KeyFrom::Fn, .key_fn = app_service_sku, .base_retry = true,
       .hourly_default = 0.1, .hourly_basis = "App Service {sku} @ ${hourly:.4f}/hr", .key_name = "sku"},
      {.types = {"aws_nat_gateway"}, .hourly_default = 0.045, .hourly_basis = "NAT Gateway @ ${hourly:.4f}/hr"},
      {.types = {"aws_emr_cluster"},
       .key = KeyFrom::Prop, .key_props = {"master_instance_type"}, .key_default = "m5.xlarge", .base_retry = true,
       .hourly_default = 0.048, .hourly_basis = "EMR {master_type} master + {core_count} core @ ${hourly:.4f}/hr",
       .count = Count::Int, .count_prop = "core_instance_count", .count_default = 2, .count_offset = 1,
       .key_name = "master_type", .count_name = "core_count"},
      {.types = {"aws_elasticsearch_domain", "aws_opensearch_domain"},
       .key = KeyFrom::Fn, .key_fn = search_instance_type, .base_retry = true,
       .hourly_default = 0.073, .hourly_basis = "{instance_count}x {instance_type} @ ${hourly:.4f}/hr",
       .count = Count::Int, .count_default = 1, .count_fn = search_instance_count,
       .key_name = "instance_type", .count_name = "instance_count"},
      {.types = {"aws_glue_job", "aws_glue_crawler"},
       .hourly_default = 0.44, .hours = 10, .hourly_basis = "Glue DPU @ ${hourly:.4f}/hr (est. 10hr/mo)"},
      {.types = {"aws_sagemaker_endpoint"},
       .key = KeyFrom::Fn, .key_fn = sagemaker_instance_type, .base_retry = true,
       .hourly_default = 0.128, .hourly_basis = "SageMaker {instance_type} @ ${hourly:.4f}/hr",
       .key_name = "instance_type"},

      // -- DNS, secret store and registry rules --
      {.types = {"aws_route53_zone", "google_dns_managed_zone", "azurerm_dns_zone"},
       .key = KeyFrom::Fn, .key_fn = dns_zone_type, .base_retry = true,
       .hourly_default = 0.000685, .hourly_basis = "DNS zone ({zone_type}) @ ${hourly:.6f}/hr",
       .key_name = "zone_type"},
      {.types = {"aws_secretsmanager_secret", "aws_ssm_parameter", "azurerm_key_vault"},
       .key = KeyFrom::Choice, .key_props = {"tier"}, .base_retry = true,
       .hourly_default = 0.000548, .hourly_basis = "{res_type} ({tier}) @ ${hourly:.6f}/hr", .key_name = "tier"},
      {.types = {"aws_ecr_repository", "google_artifact_registry_repository", "azurerm_container_registry"},
       .key = KeyFrom::Choice, .key_props = {"sku"}, .base_retry = true,
       .mode = Mode::Dual, .hourly_basis = "Container Registry ({sku}) @ ${hourly:.4f}/hr",
       .unit_field = "price_per_gb_month", .unit_default = 0.1,
       .usage = Usage::PropsOnly, .usage_props = {"talmox_storage_gb"}, .usage_default = 5,
       .unit_basis = "Container Registry {storage_gb:.0f}GB @ ${rate:.4f}/GB-mo",
       .key_name = "sku", .usage_name = "storage_gb"},

      // -- Data platform and document store rules --
      {.types = {"azurerm_data_factory", "azurerm_databricks_workspace", "azurerm_hdinsight_hadoop_cluster",
                 "google_composer_environment", "google_dataflow_job", "google_dataproc_cluster"},
       .key = KeyFrom::Choice, .key_props = {"sku_name", "sku"}, .base_retry = true,
       .hourly_default = 0.25, .hourly_basis = "{res_type} ({tier}) @ ${rate:.4f}/hr",
       .key_name = "tier", .hourly_name = "rate"},
      {.types = {"google_firestore_database", "google_filestore_instance", "google_compute_snapshot"},
       .mode = Mode::StoredOnly, .hourly_basis = "{res_type} @ ${rate:.4f}/hr",
       .unit_field = "price_per_gb_month",
       .usage = Usage::PropsOnly, .usage_props = {"talmox_storage_gb"}, .usage_default = 10,
       .unit_basis = "{res_type} {gb:.0f}GB @ ${rate:.4f}/GB-mo", .hourly_name = "rate", .usage_name = "gb"},

      // -- Azure security, integration and monitoring rules --
      {.types = {"azurerm_firewall", "aws_wafv2_web_acl"},
       .hourly_default = 1.25, .hourly_basis = "{res_type} @ ${rate:.4f}/hr", .hourly_name = "rate"},
      {.types = {"azurerm_logic_app_workflow", "azurerm_cognitive_account"},
       .mode = Mode::PerUnit, .unit_field = "price_per_million_requests", .unit_default = 0.5,
       .usage = Usage::PropsOnly, .usage_props = {"talmox_million_requests"}, .usage_default = 1.0,
       .unit_basis = "{reqs:.0f}M executions @ ${price_req:.2f}/M",
       .unit_rate_name = "price_req", .usage_name = "reqs"},
      {.types = {"azurerm_search_service"},
       .key = KeyFrom::Choice, .key_props = {"sku"}, .key_default = "standard", .base_retry = true,
       .hourly_default = 0.101, .hourly_basis = "Azure Search ({sku}) @ ${rate:.4f}/hr",
       .key_name = "sku", .hourly_name = "rate"},
      {.types = {"aws_ecs_cluster", "aws_ecs_service", "aws_ecs_task_definition"},
       .mode = Mode::Zero, .hourly_basis = "{res_type} (compute cost reflected in EC2/Fargate nodes)"},
      {.types = {"azurerm_iothub"},
       .key = KeyFrom::Fn, .key_fn = iothub_sku, .base_retry = true,
       .hourly_default = 0.25, .hourly_basis = "IoT Hub {sku} @ ${rate:.4f}/hr", .key_name = "sku", .hourly_name = "rate"},
      {.types = {"azurerm_stream_analytics_job"},
       .hourly_default = 0.11, .hourly_basis = "Stream Analytics {streaming_units} SUs @ ${rate:.4f}/hr each",
       .count = Count::Int, .count_prop = "streaming_units", .count_default = 3,
       .hourly_name = "rate", .count_name = "streaming_units"},
      {.types = {"azurerm_synapse_workspace"},
       .key = KeyFrom::Choice, .key_props = {"sku_name", "sql_pool_sku_name"}, .key_default = "DW100c",
       .base_retry = true, .hourly_default = 1.51, .hourly_basis = "Synapse {sku} @ ${rate:.4f}/hr",
       .key_name = "sku", .hourly_name = "rate"},
      {.types = {"azurerm_log_analytics_workspace", "azurerm_application_insights"},
       .key = KeyFrom::Choice, .key_props = {"sku"}, .key_default = "PerGB2018", .base_retry = true,
       .mode = Mode::PerUnit, .unit_field = "price_per_gb_month", .unit_default = 2.3,
       .usage = Usage::Tagged, .usage_props = {"talmox_gb_ingested"}, .usage_default = 5,
       .unit_basis = "{gb_ingested:.0f}GB log data @ ${rate:.4f}/GB-mo", .usage_name = "gb_ingested"},
      {.types = {"azurerm_virtual_network_gateway", "azurerm_vpn_gateway", "azurerm_express_route_circuit"},
       .key = KeyFrom::Fn, .key_fn = vpn_gateway_sku, .base_retry = true,
       .hourly_default = 0.19, .hourly_basis = "{res_type} {sku} @ ${rate:.4f}/hr",
       .key_name = "sku", .hourly_name = "rate"},

      // -- Azure hosted platform rules --
      {.types = {"azurerm_bastion_host"},
       .key = KeyFrom::Prop, .key_props = {"sku"}, .key_default = "Basic", .sku_list_absent = true,
       .base_retry = true, .hourly_default = 0.19, .hourly_basis = "Azure Bastion {sku} @ ${hourly:.4f}/hr",
       .key_name = "sku"},
      {.types = {"azurerm_nat_gateway"},
       .hourly_default = 0.045, .hourly_basis = "Azure NAT Gateway @ ${hourly:.4f}/hr"},
      {.types = {"azurerm_spring_cloud_service"},
       .key = KeyFrom::Fn, .key_fn = spring_cloud_sku, .base_retry = true,
       .hourly_default = 0.2, .hourly_basis = "Spring Apps {sku} @ ${hourly:.4f}/hr", .key_name = "sku"},
      {.types = {"azurerm_mariadb_server", "azurerm_sql_managed_instance", "azurerm_mssql_elasticpool"},
       .key = KeyFrom::Fn, .key_fn = managed_sql_sku, .base_retry = true,
       .hourly_default = 0.189, .hourly_basis = "{res_type} {sku} @ ${hourly:.4f}/hr", .key_name = "sku"},
      {.types = {"azurerm_kusto_cluster"},
       .key = KeyFrom::Fn, .key_fn = kusto_sku, .base_retry = true,
       .hourly_default = 0.36, .hourly_basis = "{capacity}x Kusto {sku} @ ${hourly:.4f}/hr",
       .count = Count::Int, .count_default = 2, .count_fn = kusto_capacity,
       .key_name = "sku", .count_name = "capacity"},
      {.types = {"azurerm_machine_learning_workspace"},
       .key = KeyFrom::Prop, .key_props = {"sku_name"}, .key_default = "Basic", .base_retry = true,
       .hourly_default = 0.0, .hourly_basis = "Azure ML Workspace {sku} (compute billed separately)",
       .key_name = "sku"},

      // -- Azure real-time and API platform rules --
      {.types = {"azurerm_signalr_service", "azurerm_relay_namespace", "azurerm_digital_twins_instance"},
       .key = KeyFrom::Choice, .key_props = {"sku", "sku_name"}, .sku_list_absent = true, .base_retry = true,
       .mode = Mode::Dual, .hourly_basis = "{res_type} {sku} @ ${hourly:.4f}/hr",
       .unit_field = "price_per_million_requests", .unit_default = 0.225,
       .usage = Usage::Tagged, .usage_props = {"talmox_million_requests"}, .usage_default = 1.0,
       .unit_basis = "{res_type} {million_requests:.1f}M msgs @ ${per_million:.4f}/M",
       .key_name = "sku", .unit_rate_name = "per_million", .usage_name = "million_requests"},
      {.types = {"azurerm_maps_account", "azurerm_healthcare_service"},
       .key = KeyFrom::Choice, .key_props = {"sku_name"}, .base_retry = true,
       .mode = Mode::Dual, .hourly_basis = "{res_type} @ ${hourly:.4f}/hr",
       .unit_field = "price_per_million_requests", .unit_default = 4.5,
       .usage = Usage::Tagged, .usage_props = {"talmox_million_requests"}, .usage_default = 1.0,
       .unit_basis = "{res_type} {million_requests:.1f}M reqs @ ${per_million:.4f}/M",
       .unit_rate_name = "per_million", .usage_name = "million_requests"},

      // -- Azure file share and private endpoint rules --
      {.types = {"azurerm_storage_share"},
       .key = KeyFrom::Prop, .key_props = {"access_tier"}, .key_default = "Transaction Optimized",
       .base_retry = true, .mode = Mode::PerUnit, .unit_field = "price_per_gb_month", .unit_default = 0.06,
       .usage = Usage::PropsOnly, .usage_props = {"quota"}, .usage_default = 100,
       .unit_basis = "Azure Files {quota:.0f}GB ({access_tier}) @ ${rate:.4f}/GB-mo",
       .key_name = "access_tier", .usage_name = "quota"},
      {.types = {"azurerm_private_endpoint"},
       .hourly_default = 0.01, .hourly_basis = "Private Endpoint @ ${rate:.4f}/hr", .hourly_name = "rate"},
  };
  return kRules;
}

// Maps each exact type name to its rule, built once on first call. The keys are string views of
// the literals in the table.
const std::unordered_map<std::string_view, const Rule*>& rule_index() {
  static const std::unordered_map<std::string_view, const Rule*> kIndex = [] {
    std::unordered_map<std::string_view, const Rule*> index;
    for (const Rule& r : rules())
      for (std::string_view t : r.types) index.emplace(t, &r);  // first listing wins
    return index;
  }();
  return kIndex;
}

// ---------------- the shared frame of a table rule ----------------

Value item_key(const Rule& r, const Map& props) {
  // Every case returns; the trailing return covers only a value outside the enum.
  switch (r.key) {
    case KeyFrom::Base: return Value("base");
    case KeyFrom::Choice: {
      // key_props holds at most four names; pass them on in order.
      const Value fallback(r.key_default);
      const auto& p = r.key_props;
      // The names are spelled out for each arity so key_choice gets a brace list of exactly the
      // listed names; the table's Choice rules list between one and four.
      switch (p.size()) {
        case 1: return key_choice(props, {p[0]}, fallback, r.sku_list_absent);
        case 2: return key_choice(props, {p[0], p[1]}, fallback, r.sku_list_absent);
        case 3: return key_choice(props, {p[0], p[1], p[2]}, fallback, r.sku_list_absent);
        default: return key_choice(props, {p[0], p[1], p[2], p[3]}, fallback, r.sku_list_absent);
      }
    }
    // Prop reads a single property with the rule's own default, honouring sku_list_absent.
    case KeyFrom::Prop: return prop_or_default(props, r.key_props[0], Value(r.key_default), r.sku_list_absent);
    case KeyFrom::Fn: return r.key_fn(props);
  }
  return Value("base");
}

// The amount is 0 for rules without usage. FirstTruthyProps tries names in order: a disk with size
// 0 and disk_size_gb 200 uses 200. A truthy but unconvertible value returns usage_default without
// trying later names.
double usage(const Rule& r, const Map& props) {
  switch (r.usage) {
    case Usage::None: return 0.0;
    case Usage::Tagged: return usage_value(props, tags_map(props), r.usage_props[0], r.usage_default);
    case Usage::PropsOnly: return props_only_usage(props, r.usage_props[0], r.usage_default);
    case Usage::FirstTruthyProps:
      for (std::string_view name : r.usage_props) {
        const Value* v = props.find(name);
        if (v != nullptr && py::truthy(*v)) return to_float(*v).value_or(r.usage_default);
      }
      return r.usage_default;
  }
  return r.usage_default;
}

// The count as shown (an integer, or a float for rules that show one) and as a factor.
std::pair<Value, double> count(const Rule& r, const Map& props) {
  // count_fn is preferred, then count_prop; with neither, raw is null and the default count is
  // used.
  const Value* raw = r.count_fn != nullptr ? r.count_fn(props)
                     : r.count_prop != nullptr ? props.find(r.count_prop)
                                               : nullptr;
  // Float counts keep fractions; Spanner num_nodes 2 costs 2 * 0.9 * 730 = 1314.
  if (r.count == Count::Float) {
    const double n = raw != nullptr ? to_float(*raw).value_or(double(r.count_default)) : double(r.count_default);
    return {Value(n), n};
  }
  // A missing or unconvertible integer count falls back to count_default.
  const int64_t n = raw != nullptr ? to_int(*raw).value_or(r.count_default) : r.count_default;
  // Offset added exactly before the single conversion to floating point.
  const double factor = static_cast<double>(static_cast<__int128>(n) + r.count_offset);
  // Redshift parses an integer node count but renders it as a float value in the basis.
  if (r.count == Count::IntAsFloat) return {Value(static_cast<double>(n)), factor};
  return {Value(n), factor};
}

void price_hourly(const Ctx& c, const Rule& r, const Value& key, double hourly, Outputs& o) {
  if (r.count != Count::None) {
    auto [shown, factor] = count(r, c.props);
    // For example, MSK with the defaults costs 0.212 * 730 * 3 = 464.28.
    o.monthly_cost = (hourly * r.hours) * factor;
    o.basis = render(r.hourly_basis, {{"res_type", Value(c.res_type)},
                                      {r.key_name, key},
                                      {r.hourly_name, Value(hourly)},
                                      {r.count_name, shown}});
    return;
  }
  o.monthly_cost = hourly * r.hours;
  o.basis = render(r.hourly_basis, {{"res_type", Value(c.res_type)}, {r.key_name, key}, {r.hourly_name, Value(hourly)}});
}

void price_per_unit(const Ctx& c, const Rule& r, const Value& key, double unit_rate, Outputs& o) {
  // For example, object storage with the defaults costs 100 GB * 0.023 = 2.3 a month.
  const double amount = usage(r, c.props);
  o.monthly_cost = amount * unit_rate;
  o.basis = render(r.unit_basis, {{"res_type", Value(c.res_type)},
                                  {r.key_name, key},
                                  {r.unit_rate_name, Value(unit_rate)},
                                  {r.usage_name, Value(amount)}});
}

void run_table_rule(const Ctx& c, const Rule& r, Outputs& o) {
  // Fn rules skip the shared key and row lookup entirely; the function does its own.
  if (r.mode == Mode::Fn) {
    r.fn(c, o);
    return;
  }
  // Zero rules do no row lookup and render the basis with res_type only.
  if (r.mode == Mode::Zero) {
    o.monthly_cost = 0.0;
    o.basis = render(r.hourly_basis, {{"res_type", Value(c.res_type)}});
    return;
  }
  const Value key = item_key(r, c.props);
  // The key is computed before the lookup, so the row is fetched once and shared by every mode
  // below.
  const Map row = r.base_retry ? c.row_with_base_retry(key) : c.row(key);
  switch (r.mode) {
    case Mode::Hourly:
      // The hourly price comes from the row or from the rule's default; EKS with no row costs 0.1
      // * 730 = 73.
      price_hourly(c, r, key, rate_or_default(row, "price_per_hour", r.hourly_default), o);
      return;
    case Mode::PerUnit:
      price_per_unit(c, r, key, rate_or_default(row, r.unit_field, r.unit_default), o);
      return;
    // Dual uses the hourly price only when the row's price_per_hour is positive. Otherwise it
    // prices per unit with the built-in default; for example, a container registry with no row
    // costs 5 GB * 0.1 = 0.5.
    case Mode::Dual: {
      const double hourly = field_or_zero(row, "price_per_hour");
      if (hourly > 0) price_hourly(c, r, key, hourly, o);
      else price_per_unit(c, r, key, rate_or_default(row, r.unit_field, r.unit_default), o);
      return;
    }
    case Mode::StoredOnly: {
      // Per-GB first, then hourly; a row with neither stays unpriced.
      const double per_unit = field_or_zero(row, r.unit_field);
      const double hourly = field_or_zero(row, "price_per_hour");
      // With both rates at zero or absent, neither branch runs and o keeps whatever the caller put
      // in it.
      if (per_unit > 0) price_per_unit(c, r, key, per_unit, o);
      else if (hourly > 0) price_hourly(c, r, key, hourly, o);
      return;
    }
    // Fn and Zero have already returned above, so no other mode reaches here.
    default: return;
  }
}

// ---------------- keyword fallback ----------------

struct Category {
  // Substrings matched against the lowered type name; the first category with any hit supplies the
  // flat monthly price and basis.
  std::vector<std::string_view> keywords;
  double monthly;
  const char* basis;
};

void keyword_fallback(const Ctx& c, Outputs& o) {
  // Matched as substrings, so "aws_db_subnet_group" is free through "subnet" even though it also
  // contains "db". The free check runs before the categories.
  static const std::vector<std::string_view> kFree = {
      "security_group", "route_table",      "route",           "vpc",
      "subnet",         "iam",              "policy",          "role",
      "key_pair",       "internet_gateway", "network_interface", "resource_group",
      "virtual_network", "local_network_gateway", "eip",       "association",
      "attachment",     "network_security_group", "acl",       "nsg",
      "peering",        "endpoint_route",   "default",
  };
  // Categories are tried in order, so "aws_rds_cluster_instance" hits "rds" and is priced as a
  // database at 30 before the cluster category is reached.
  static const std::vector<Category> kCategories = {
      {{"db", "sql", "rds", "database", "cosmos", "mongo"}, 30.0, "Unmapped database '{res_type}' (default)"},
      {{"instance", "vm", "server", "compute", "virtual_machine"}, 20.0, "Unmapped compute '{res_type}' (default)"},
      {{"cluster", "eks", "gke", "aks", "kubernetes", "emr"}, 73.0, "Unmapped cluster '{res_type}' (default)"},
      {{"bucket", "storage", "blob", "disk", "volume"}, 5.0, "Unmapped storage '{res_type}' (default)"},
      {{"function", "lambda", "run"}, 5.0, "Unmapped serverless '{res_type}' (default)"},
      {{"load_balancer", "lb", "alb", "elb", "gateway"}, 15.0, "Unmapped load balancer '{res_type}' (default)"},
      {{"redis", "elasticache", "cache", "memcache"}, 20.0, "Unmapped cache '{res_type}' (default)"},
      {{"queue", "topic", "stream", "kinesis", "pubsub", "bus"}, 5.0, "Unmapped messaging '{res_type}' (default)"},
      {{"cdn", "cloudfront", "distribution"}, 10.0, "Unmapped CDN '{res_type}' (default)"},
      {{"nat", "firewall", "waf", "vpn"}, 35.0, "Unmapped network security '{res_type}' (default)"},
  };
  const std::string lowered = py::lower(c.res_type);
  auto any_in = [&](const std::vector<std::string_view>& words) {
    for (std::string_view w : words)
      if (lowered.find(w) != std::string::npos) return true;
    return false;
  };
  const Vars vars = {{"res_type", Value(c.res_type)}};
  if (any_in(kFree)) {
    o.monthly_cost = 0.0;
    o.basis = render("Metadata/Configuration resource '{res_type}' (free)", vars);
    return;
  }
  for (const Category& cat : kCategories) {
    if (any_in(cat.keywords)) {
      o.monthly_cost = cat.monthly;
      o.basis = render(cat.basis, vars);
      return;
    }
  }
  // A type with no free word and no category word gets a flat 10.
  o.monthly_cost = 10.0;
  o.basis = render("Unmapped paid resource '{res_type}' (default)", vars);
}

}  // namespace

// Only an exact type match uses a table rule; every other type goes to the keyword fallback.
void price_record(const Ctx& ctx, Outputs& out) {
  const auto& index = rule_index();
  if (auto it = index.find(ctx.res_type); it != index.end())
    run_table_rule(ctx, *it->second, out);
  else
    keyword_fallback(ctx, out);
}

// Lists every type in table order, keeping any that appear in more than one rule.
std::vector<std::string_view> rule_types() {
  std::vector<std::string_view> types;
  for (const Rule& r : rules()) types.insert(types.end(), r.types.begin(), r.types.end());
  return types;
}

}  // namespace tv::ratewright::detail
