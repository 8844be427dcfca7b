// Virtual machines, database instances and clusters, serverless, containers,
// object storage and disks, Kubernetes, DynamoDB and caches.
#include "support.hpp"

namespace rwtest {
namespace {

using VirtualMachineRule = Store;
// Without a stored row for the size, the rate is estimated from words in the size text, checked
// lower-cased, and the basis says "(estimated)". Micro or B1 give 0.0104/hr, medium or D2 give
// 0.0960, xlarge or D4 give 0.1920, and anything else gives 0.0416. Monthly cost is hourly × 730,
// e.g. 0.0104 × 730 = 7.592 → 7.59. Defaults are t3.micro for aws and for an unknown provider,
// Standard_B2s for azure, and e2-medium for gcp or google.
TEST_F(VirtualMachineRule, PricesBySizeOrEstimatesFromSizeWords) {
  // Holds the same 0.0104/hr as the t3.micro estimate, so stored and estimated prices both give
  // 7.59 and only the basis differs.
  const Map gp3 = Map{{"price_per_hour", Value(0.0104)}};
  // "x.nano-medium" gets the medium rate, so medium is tested before the other word it contains;
  // "n1-standard-4" shows a bare digit is no size word. A stored row, even at 0.0, replaces the
  // estimate. For a global row, the basis shows the record's region, so us-east-1a gives
  // [us-east-1]. A base row is never read for VMs. An integer size is looked up by its digits: 2
  // at 0.5/hr → 365.0.
  run({
      {"aws default size", rec("aws", "aws_instance"), {}, 7.59, "t3.micro (estimated) @ $0.0104/hr"},
      {"azure default size", rec("azure", "azurerm_virtual_machine"), {}, 30.37,
       "Standard_B2s (estimated) @ $0.0416/hr"},
      {"gcp default size", rec("gcp", "google_compute_instance"), {}, 70.08, "e2-medium (estimated) @ $0.0960/hr"},
      {"google default size", rec("google", "google_compute_instance"), {}, 70.08,
       "e2-medium (estimated) @ $0.0960/hr"},
      {"unknown provider", rec("unknown", "aws_instance"), {}, 7.59, "t3.micro (estimated) @ $0.0104/hr"},
      {"xlarge", rec("aws", "aws_instance", {{"instance_type", Value("m5.xlarge")}}), {}, 140.16,
       "m5.xlarge (estimated) @ $0.1920/hr"},
      {"2xlarge", rec("aws", "aws_instance", {{"instance_type", Value("m5.2xlarge")}}), {}, 140.16,
       "m5.2xlarge (estimated) @ $0.1920/hr"},
      {"d4", rec("azure", "azurerm_linux_virtual_machine", {{"size", Value("Standard_D4s_v3")}}), {}, 140.16,
       "Standard_D4s_v3 (estimated) @ $0.1920/hr"},
      {"d2", rec("azure", "azurerm_windows_virtual_machine", {{"vm_size", Value("Standard_D2s_v3")}}), {}, 70.08,
       "Standard_D2s_v3 (estimated) @ $0.0960/hr"},
      {"b1", rec("azure", "azurerm_virtual_machine", {{"vm_size", Value("Standard_B1s")}}), {}, 7.59,
       "Standard_B1s (estimated) @ $0.0104/hr"},
      {"earlier size group wins", rec("aws", "aws_instance", {{"instance_type", Value("x.nano-medium")}}), {}, 70.08,
       "x.nano-medium (estimated) @ $0.0960/hr"},
      {"no size word", rec("aws", "aws_instance", {{"instance_type", Value("t3.small")}}), {}, 30.37,
       "t3.small (estimated) @ $0.0416/hr"},
      {"digit is no size word", rec("gcp", "google_compute_instance", {{"machine_type", Value("n1-standard-4")}}),
       {}, 30.37, "n1-standard-4 (estimated) @ $0.0416/hr"},
      {"words tested lower-cased, shown as given", rec("aws", "aws_instance", {{"instance_type", Value("T3.MICRO")}}),
       {}, 7.59, "T3.MICRO (estimated) @ $0.0104/hr"},
      {"empty size passed over",
       rec("gcp", "google_compute_instance",
           {{"instance_type", Value("")}, {"machine_type", Value("n1-standard-1")}}),
       {}, 30.37, "n1-standard-1 (estimated) @ $0.0416/hr"},
      {"stored zero rate is a price",
       rec("aws", "aws_instance", {{"region", Value("us-east-1")}}),
       {{"aws", "aws_instance", "t3.micro", hourly(0.0), "us-east-1"}}, 0.0, "t3.micro @ $0.0000/hr [us-east-1]"},
      {"global row shown with the record's region",
       rec("aws", "aws_instance", {{"availability_zone", Value("us-east-1a")}}),
       {{"aws", "aws_instance", "t3.micro", gp3}}, 7.59, "t3.micro @ $0.0104/hr [us-east-1]"},
      {"priced with global region", rec("aws", "aws_instance"), {{"aws", "aws_instance", "t3.micro", gp3}}, 7.59,
       "t3.micro @ $0.0104/hr [global]"},
      {"base row never used", rec("aws", "aws_instance"), {{"aws", "aws_instance", "base", hourly(9.0)}}, 7.59,
       "t3.micro (estimated) @ $0.0104/hr"},
      {"integer size looked up as its digits", rec("aws", "aws_instance", {{"instance_type", Value(2)}}),
       {{"aws", "aws_instance", "2", hourly(0.5)}}, 365.0, "2 @ $0.5000/hr [global]"},
  });
}

using DatabaseInstanceRule = Store;
TEST_F(DatabaseInstanceRule, ComputePlusStorage) {
  // With only a base row, its rate is used (0.017 × 730 = 12.41, plus 2.30 = 14.71), but the basis
  // keeps the class the record named. Unreadable storage text falls back to 20GB. With no class,
  // the basis says "base". An empty instance_class is skipped in favour of tier.
  run({
      {"defaults", rec("aws", "aws_db_instance"), {}, 27.12, "base @ $0.0340/hr + 20GB"},
      {"base retry keeps the chosen key",
       rec("aws", "aws_db_instance", {{"instance_class", Value("db.t3.micro")}}),
       {{"aws", "aws_db_instance", "base", hourly(0.017)}}, 14.71, "db.t3.micro @ $0.0170/hr + 20GB"},
      {"stored zero compute", rec("aws", "aws_db_instance", {{"instance_class", Value("db.free")}}),
       {{"aws", "aws_db_instance", "db.free", hourly(0.0)}}, 2.3, "db.free @ $0.0000/hr + 20GB"},
      {"allocated storage", rec("aws", "aws_db_instance", {{"allocated_storage", Value(100)}}), {}, 36.32,
       "base @ $0.0340/hr + 100GB"},
      {"zero allocated falls to max_size_gb",
       rec("azure", "azurerm_mssql_database", {{"allocated_storage", Value(0)}, {"max_size_gb", Value(250)}}), {},
       53.57, "base @ $0.0340/hr + 250GB"},
      {"storage_mb 5120", rec("azure", "azurerm_postgresql_server", {{"storage_mb", Value(5120)}}), {}, 25.39,
       "base @ $0.0340/hr + 5GB"},
      {"storage_mb 512 shows 0GB", rec("azure", "azurerm_mysql_server", {{"storage_mb", Value(512)}}), {}, 24.88,
       "base @ $0.0340/hr + 0GB"},
      {"text size", rec("aws", "aws_db_instance", {{"allocated_storage", Value("100")}}), {}, 36.32,
       "base @ $0.0340/hr + 100GB"},
      {"text zero is truthy", rec("aws", "aws_db_instance", {{"allocated_storage", Value("0")}}), {}, 24.82,
       "base @ $0.0340/hr + 0GB"},
      {"unreadable size", rec("aws", "aws_db_instance", {{"allocated_storage", Value("large")}}), {}, 27.12,
       "base @ $0.0340/hr + 20GB"},
      {"empty class passed over",
       rec("gcp", "google_sql_database_instance", {{"instance_class", Value("")}, {"tier", Value("db-f1-micro")}}),
       {}, 27.12, "db-f1-micro @ $0.0340/hr + 20GB"},
  });
}

// Each detail part is rounded on its own, while the total is rounded from the unrounded sum. With
// 5GB, compute is 24.82 and storage is 0.575 → 0.58, yet the total is 25.395 → 25.39, not 24.82 +
// 0.58 = 25.40.
TEST_F(DatabaseInstanceRule, DetailsRoundEachPartOnItsOwn) {
  auto est = estimator();
  const auto e = est->estimate_resource_cost(rec("aws", "aws_db_instance", {{"allocated_storage", Value(5)}}));
  EXPECT_EQ(e.monthly_cost, 25.39);
  const Map& d = e.details.as_map();
  // ASSERT stops the test on a wrong size, so the index reads below stay in range.
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d.at_index(0).first, "compute_monthly");
  EXPECT_EQ(d.at_index(0).second.as_float(), 24.82);
  EXPECT_EQ(d.at_index(1).first, "storage_monthly");
  EXPECT_EQ(d.at_index(1).second.as_float(), 0.58);
  const auto half = est->estimate_resource_cost(rec("aws", "aws_db_instance", {{"storage_mb", Value(512)}}));
  // 512MB is 0.5GB, so 0.0575 rounds to 0.06.
  EXPECT_EQ(half.details.as_map().find("storage_monthly")->as_float(), 0.06);
}

using ClusterAndServerlessRules = Store;
// Clusters are a flat 0.2/hr (146.0 a month). Functions cost requests × 0.20/M plus GB-seconds ×
// 16.67 per million. The defaults of 1M requests, 200ms and 512MB give 100,000 GB-s ≈ 1.667, plus
// 0.20, for 1.87.
TEST_F(ClusterAndServerlessRules, ClustersFunctionsAndCloudRun) {
  const Map function_tags{{"talmox_requests_per_month", Value(5000000)}};
  // A number 0 of requests counts as absent (default 1M), but text "0" means zero, and then
  // duration costs nothing either. memory_size wins over memory_mb: 1024MB gives 200,000 GB-s ≈
  // 3.33, total 3.53. The memory tag counts only inside tags, while requests and execution time
  // are also read from properties; tags given as text are ignored. Cloud Run is requests × 0.40/M
  // (2.5M → 1.0) whatever its memory. A gcp record uses rows stored under google.
  run({
      {"cluster default", rec("aws", "aws_rds_cluster"), {}, 146.0, "Database Cluster/Server @ $0.2000/hr"},
      {"cosmos default", rec("azure", "azurerm_cosmosdb_account"), {}, 146.0, "Database Cluster/Server @ $0.2000/hr"},
      {"cluster stored zero", rec("azure", "azurerm_mssql_server"),
       {{"azure", "azurerm_mssql_server", "base", hourly(0.0)}}, 0.0, "Database Cluster/Server @ $0.0000/hr"},
      {"function defaults", rec("aws", "aws_lambda_function"), {}, 1.87,
       "1,000,000 reqs, 200ms, 512MB (@ $0.20/M, $16.67/M GB-s)"},
      {"function with tags and properties",
       rec("aws", "aws_lambda_function",
           {{"memory_size", Value(128)}, {"talmox_execution_ms", Value(100)}, {"tags", Value(function_tags)}}),
       {}, 2.04, "5,000,000 reqs, 100ms, 128MB (@ $0.20/M, $16.67/M GB-s)"},
      {"stored zero GB-second rate",
       rec("gcp", "google_cloudfunctions_function"),
       {{"google", "google_cloudfunctions_function", "base",
         Map{{"price_per_million_requests", Value(0.2)}, {"price_per_gb_second", Value(0.0)}}}},
       0.2, "1,000,000 reqs, 200ms, 512MB (@ $0.20/M, $0.00/M GB-s)"},
      {"number zero requests counts as absent",
       rec("azure", "azurerm_function_app", {{"talmox_requests_per_month", Value(0)}}), {}, 1.87,
       "1,000,000 reqs, 200ms, 512MB (@ $0.20/M, $16.67/M GB-s)"},
      {"text zero requests", rec("azure", "azurerm_linux_function_app", {{"talmox_requests_per_month", Value("0")}}),
       {}, 0.0, "0 reqs, 200ms, 512MB (@ $0.20/M, $16.67/M GB-s)"},
      {"memory_size before memory_mb",
       rec("aws", "aws_lambda_function", {{"memory_size", Value(1024)}, {"memory_mb", Value(256)}}), {}, 3.53,
       "1,000,000 reqs, 200ms, 1024MB (@ $0.20/M, $16.67/M GB-s)"},
      {"memory tag among properties ignored",
       rec("aws", "aws_lambda_function", {{"talmox_memory_size", Value(2048)}}), {}, 1.87,
       "1,000,000 reqs, 200ms, 512MB (@ $0.20/M, $16.67/M GB-s)"},
      {"memory tag inside tags read",
       rec("aws", "aws_lambda_function", {{"tags", Value(Map{{"talmox_memory_size", Value(2048)}})}}), {}, 6.87,
       "1,000,000 reqs, 200ms, 2048MB (@ $0.20/M, $16.67/M GB-s)"},
      {"tags as text", rec("aws", "aws_lambda_function", {{"tags", Value("{talmox_execution_ms = 900}")}}), {},
       1.87, "1,000,000 reqs, 200ms, 512MB (@ $0.20/M, $16.67/M GB-s)"},
      {"cloud run default", rec("gcp", "google_cloud_run_service", {{"memory", Value("4Gi")}}), {}, 0.4,
       "1,000,000 reqs/mo (Cloud Run)"},
      {"cloud run requests", rec("gcp", "google_cloud_run_v2_service", {{"talmox_requests_per_month", Value(2500000)}}),
       {}, 1.0, "2,500,000 reqs/mo (Cloud Run)"},
      {"function basis groups large counts",
       rec("aws", "aws_lambda_function", {{"talmox_requests_per_month", Value(2500000)}}), {}, 4.67,
       "2,500,000 reqs, 200ms, 512MB (@ $0.20/M, $16.67/M GB-s)"},
  });
}

// Details hold five floats in this order even when inputs were integers. For example, 5M × 0.20/M
// = 1.0, and 5M × 0.1s × 0.125GB = 62,500 GB-s ≈ 1.04.
TEST_F(ClusterAndServerlessRules, FunctionDetails) {
  auto est = estimator();
  const Map tags{{"talmox_requests_per_month", Value(5000000)}};
  const auto e = est->estimate_resource_cost(rec(
      "aws", "aws_lambda_function",
      {{"memory_size", Value(128)}, {"talmox_execution_ms", Value(100)}, {"tags", Value(tags)}}));
  const Map expected{{"requests_monthly", Value(5000000.0)},
                     {"execution_ms", Value(100.0)},
                     {"memory_mb", Value(128.0)},
                     {"request_cost", Value(1.0)},
                     {"duration_cost", Value(1.04)}};
  ASSERT_EQ(e.details.as_map().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(e.details.as_map().at_index(i).first, expected.at_index(i).first);
    EXPECT_TRUE(e.details.as_map().at_index(i).second.is_float());
    EXPECT_EQ(e.details.as_map().at_index(i).second.as_float(), expected.at_index(i).second.as_float());
  }
}

using StorageAndDiskRules = Store;
// Buckets cost GB × 0.023, with 100GB by default → 2.3. The basis names storage_class before
// account_replication_type, else "base". A row for that key, or else a base row, supplies the rate
// while the basis keeps the key (500GB × 0.04 = 20.0). A number 0 size falls to the
// talmox_storage_gb tag, text "0" means zero, and tags given as text are ignored.
TEST_F(StorageAndDiskRules, PerGigabyteMonth) {
  const Map grs_tags{{"talmox_storage_gb", Value(500)}};
  // 500GB from the tag gives 11.5 at the default rate.
  const Map grs{{"account_replication_type", Value("GRS")}, {"tags", Value(grs_tags)}};
  // Disks cost GB × 0.08, with 50GB by default → 4.0. The size comes from size or disk_size_gb,
  // with a number 0 passed over; the type comes from type or storage_account_type. 12.5GB costs
  // 1.0 but is shown as 12GB, the half rounded to even. Storage tags are not read for disks.
  run({
      {"bucket default", rec("aws", "aws_s3_bucket"), {}, 2.3, "100GB base @ $0.0230/GB"},
      {"gcs default", rec("gcp", "google_storage_bucket"), {}, 2.3, "100GB base @ $0.0230/GB"},
      {"tagged GRS account", rec("azure", "azurerm_storage_account", grs), {}, 11.5, "500GB GRS @ $0.0230/GB"},
      {"GRS row", rec("azure", "azurerm_storage_account", grs),
       {{"azure", "azurerm_storage_account", "GRS", Map{{"price_per_gb_month", Value(0.05)}}}}, 25.0,
       "500GB GRS @ $0.0500/GB"},
      {"base row keeps the GRS key", rec("azure", "azurerm_storage_account", grs),
       {{"azure", "azurerm_storage_account", "base", Map{{"price_per_gb_month", Value(0.04)}}}}, 20.0,
       "500GB GRS @ $0.0400/GB"},
      {"storage_class wins",
       rec("aws", "aws_s3_bucket", {{"account_replication_type", Value("LRS")}, {"storage_class", Value("GLACIER")}}),
       {}, 2.3, "100GB GLACIER @ $0.0230/GB"},
      {"zero property falls to the tag",
       rec("aws", "aws_s3_bucket",
           {{"talmox_storage_gb", Value(0)}, {"tags", Value(Map{{"talmox_storage_gb", Value(50)}})}}),
       {}, 1.15, "50GB base @ $0.0230/GB"},
      {"text zero", rec("aws", "aws_s3_bucket", {{"talmox_storage_gb", Value("0")}}), {}, 0.0, "0GB base @ $0.0230/GB"},
      {"tags as text", rec("aws", "aws_s3_bucket", {{"tags", Value("talmox_storage_gb=9")}}), {}, 2.3,
       "100GB base @ $0.0230/GB"},
      {"disk default", rec("aws", "aws_ebs_volume"), {}, 4.0, "50GB base disk @ $0.0800/GB-mo"},
      {"gp3 200", rec("aws", "aws_ebs_volume", {{"type", Value("gp3")}, {"size", Value(200)}}), {}, 16.0,
       "200GB gp3 disk @ $0.0800/GB-mo"},
      {"pd-ssd 10", rec("gcp", "google_compute_disk", {{"type", Value("pd-ssd")}, {"size", Value(10)}}), {}, 0.8,
       "10GB pd-ssd disk @ $0.0800/GB-mo"},
      {"disk_size_gb", rec("azure", "azurerm_managed_disk", {{"disk_size_gb", Value(30)}}), {}, 2.4,
       "30GB base disk @ $0.0800/GB-mo"},
      {"zero size falls through",
       rec("azure", "azurerm_managed_disk",
           {{"size", Value(0)}, {"disk_size_gb", Value(30)}, {"storage_account_type", Value("Premium_LRS")}}),
       {}, 2.4, "30GB Premium_LRS disk @ $0.0800/GB-mo"},
      {"half GB shown to even", rec("aws", "aws_ebs_volume", {{"size", Value(12.5)}}), {}, 1.0,
       "12GB base disk @ $0.0800/GB-mo"},
      {"storage tag ignored on disks",
       rec("aws", "aws_ebs_volume",
           {{"talmox_storage_gb", Value(999)}, {"tags", Value(Map{{"talmox_storage_gb", Value(999)}})}}),
       {}, 4.0, "50GB base disk @ $0.0800/GB-mo"},
  });
}

using KubernetesDynamoCacheRules = Store;
// The control plane is 0.1/hr → 73.0. DynamoDB defaults to 5M requests at 1.25/M plus 20GB at
// 0.25/GB: 6.25 + 5.0 = 11.25. 2.5M requests cost 8.125 → 8.12 but are shown as 2M. billing_mode
// is lower-cased, and only on_demand is shown as on demand: PAY_PER_REQUEST or a null mode show
// provisioned at the same default price. A base row of 1.0/M and 0.1/GB gives 5.0 + 2.0 = 7.0.
TEST_F(KubernetesDynamoCacheRules, ControlPlaneTablesAndCaches) {
  // Redis costs GB × 0.049 (1.0GB → 0.05), and the size is shown as a float even when given as an
  // integer. An empty tier shows as "()" and takes the base row's rate. ElastiCache and Azure
  // cache use an hourly rate: 0.034 × 730 = 24.82, and memory_size_gb 2 becomes the key "2", at
  // 0.1/hr → 73.0.
  run({
      {"eks", rec("aws", "aws_eks_cluster"), {}, 73.0, "Kubernetes Control Plane @ $0.1000/hr"},
      {"aks stored zero", rec("azure", "azurerm_kubernetes_cluster"),
       {{"azure", "azurerm_kubernetes_cluster", "base", hourly(0.0)}}, 0.0, "Kubernetes Control Plane @ $0.0000/hr"},
      {"dynamo default", rec("aws", "aws_dynamodb_table"), {}, 11.25, "DynamoDB on_demand (5M reqs + 20GB)"},
      {"capital mode lower-cased", rec("aws", "aws_dynamodb_table", {{"billing_mode", Value("ON_DEMAND")}}), {},
       11.25, "DynamoDB on_demand (5M reqs + 20GB)"},
      {"PAY_PER_REQUEST is provisioned", rec("aws", "aws_dynamodb_table", {{"billing_mode", Value("PAY_PER_REQUEST")}}),
       {}, 11.25, "DynamoDB provisioned (5M reqs + 20GB)"},
      {"provisioned row via base keeps its key",
       rec("aws", "aws_dynamodb_table", {{"billing_mode", Value("PROVISIONED")}}),
       {{"aws", "aws_dynamodb_table", "base",
         Map{{"price_per_million_requests", Value(1.0)}, {"price_per_gb_month", Value(0.1)}}}},
       7.0, "DynamoDB provisioned (5M reqs + 20GB)"},
      {"fractional requests", rec("aws", "aws_dynamodb_table", {{"talmox_million_requests", Value(2.5)}}), {}, 8.12,
       "DynamoDB on_demand (2M reqs + 20GB)"},
      {"zero requests", rec("aws", "aws_dynamodb_table", {{"talmox_million_requests", Value(0)}}), {}, 5.0,
       "DynamoDB on_demand (0M reqs + 20GB)"},
      {"storage tag in tags ignored",
       rec("aws", "aws_dynamodb_table", {{"tags", Value(Map{{"talmox_storage_gb", Value(100)}})}}), {}, 11.25,
       "DynamoDB on_demand (5M reqs + 20GB)"},
      {"null mode is not on demand", rec("aws", "aws_dynamodb_table", {{"billing_mode", Value()}}), {}, 11.25,
       "DynamoDB provisioned (5M reqs + 20GB)"},
      {"redis default", rec("gcp", "google_redis_instance"), {}, 0.05, "1.0GB Redis (BASIC) @ $0.0490/GB-mo"},
      {"redis integer size shown as float", rec("gcp", "google_redis_instance", {{"memory_size_gb", Value(5)}}), {},
       0.24, "5.0GB Redis (BASIC) @ $0.0490/GB-mo"},
      {"redis empty tier retries base",
       rec("gcp", "google_redis_instance", {{"tier", Value("")}}),
       {{"google", "google_redis_instance", "base", Map{{"price_per_gb_month", Value(0.1)}}}}, 0.1,
       "1.0GB Redis () @ $0.1000/GB-mo"},
      {"elasticache default", rec("aws", "aws_elasticache_cluster"), {}, 24.82, "base @ $0.0340/hr"},
      {"node type shown", rec("aws", "aws_elasticache_replication_group", {{"node_type", Value("cache.t3.micro")}}),
       {}, 24.82, "cache.t3.micro @ $0.0340/hr"},
      {"numeric memory key", rec("azure", "azurerm_redis_cache", {{"memory_size_gb", Value(2)}}),
       {{"azure", "azurerm_redis_cache", "2", hourly(0.1)}}, 73.0, "2 @ $0.1000/hr"},
  });
}

}  // namespace
}  // namespace rwtest
