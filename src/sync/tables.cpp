/*
 * Fixed lookup tables for the price sync: the regions queried for each provider, static hourly
 * rates for AWS instances and database instances, and two GCP maps, one from machine type to
 * price-list key and one from region to the price-list region keys tried in order. Each array's
 * length is fixed by its declaration in sync.hpp, so adding or removing an entry means changing
 * that size too. A list shorter than the declared size still compiles, and its trailing entries
 * are value-initialized as empty views and a zero price.
 */
#include "sync/sync.hpp"

namespace tv::sync {

const std::array<std::string_view, 13> AWS_REGIONS = {
    "us-east-1",      "us-east-2",      "us-west-1",      "us-west-2",  "eu-west-1",
    "eu-west-2",      "eu-central-1",   "ap-southeast-1", "ap-southeast-2",
    "ap-northeast-1", "ap-south-1",     "sa-east-1",      "ca-central-1",
};

// Hourly USD rates keyed by resource type and size: 28 aws_instance rows followed by 8
// aws_db_instance rows. Through hourly_price_text, which prints four decimals, 0.096 becomes
// $0.0960/hr.
const std::array<FallbackRate, 36> AWS_EC2_FALLBACK = {{
    {"aws_instance", "t3.nano", 0.0052},
    {"aws_instance", "t3.micro", 0.0104},
    {"aws_instance", "t3.small", 0.0208},
    {"aws_instance", "t3.medium", 0.0416},
    {"aws_instance", "t3.large", 0.0832},
    {"aws_instance", "t3.xlarge", 0.1664},
    {"aws_instance", "t3.2xlarge", 0.3328},
    {"aws_instance", "t3a.medium", 0.0376},
    {"aws_instance", "t4g.micro", 0.0084},
    {"aws_instance", "t4g.medium", 0.0336},
    {"aws_instance", "m5.large", 0.096},
    {"aws_instance", "m5.xlarge", 0.192},
    {"aws_instance", "m5.2xlarge", 0.384},
    {"aws_instance", "m5.4xlarge", 0.768},
    {"aws_instance", "m6i.large", 0.096},
    {"aws_instance", "m6i.xlarge", 0.192},
    {"aws_instance", "m6g.large", 0.077},
    {"aws_instance", "c5.large", 0.085},
    {"aws_instance", "c5.xlarge", 0.17},
    {"aws_instance", "c5.2xlarge", 0.34},
    {"aws_instance", "c6i.large", 0.085},
    {"aws_instance", "c6g.large", 0.068},
    {"aws_instance", "r5.large", 0.126},
    {"aws_instance", "r5.xlarge", 0.252},
    {"aws_instance", "r5.2xlarge", 0.504},
    {"aws_instance", "r6i.large", 0.126},
    {"aws_instance", "g4dn.xlarge", 0.526},
    {"aws_instance", "g4dn.2xlarge", 0.752},
    {"aws_db_instance", "db.t3.micro", 0.017},
    {"aws_db_instance", "db.t3.small", 0.034},
    {"aws_db_instance", "db.t3.medium", 0.068},
    {"aws_db_instance", "db.t4g.micro", 0.016},
    {"aws_db_instance", "db.m5.large", 0.175},
    {"aws_db_instance", "db.m5.xlarge", 0.35},
    {"aws_db_instance", "db.r5.large", 0.24},
    {"aws_db_instance", "db.r5.xlarge", 0.48},
}};

const std::array<std::string_view, 14> AZURE_REGIONS = {
    "eastus",     "eastus2",     "westus",        "westus2",  "westus3",
    "westeurope", "northeurope", "uksouth",       "southeastasia",
    "eastasia",   "australiaeast", "canadacentral", "brazilsouth", "japaneast",
};

const std::array<std::string_view, 8> GCP_REGIONS = {
    "us-central1",  "us-east1",   "us-west1",        "europe-west1",
    "europe-west4", "asia-east1", "asia-southeast1", "asia-northeast1",
};

// Several machine types share one key, for example e2-standard-2, -4 and -8 all map to the E2
// standard key. A lookup by key therefore cannot tell those sizes apart, and the entries keep
// their declared order.
const std::array<std::pair<std::string_view, std::string_view>, 11> GCP_INSTANCE_SKU_MAP = {{
    {"e2-micro", "CP-COMPUTEENGINE-VMIMAGE-E2-MICRO"},
    {"e2-small", "CP-COMPUTEENGINE-VMIMAGE-E2-SMALL"},
    {"e2-medium", "CP-COMPUTEENGINE-VMIMAGE-E2-MEDIUM"},
    {"e2-standard-2", "CP-COMPUTEENGINE-VMIMAGE-E2-STANDARD"},
    {"e2-standard-4", "CP-COMPUTEENGINE-VMIMAGE-E2-STANDARD"},
    {"e2-standard-8", "CP-COMPUTEENGINE-VMIMAGE-E2-STANDARD"},
    {"n1-standard-1", "CP-COMPUTEENGINE-VMIMAGE-N1-STANDARD"},
    {"n1-standard-2", "CP-COMPUTEENGINE-VMIMAGE-N1-STANDARD"},
    {"n1-standard-4", "CP-COMPUTEENGINE-VMIMAGE-N1-STANDARD"},
    {"n2-standard-2", "CP-COMPUTEENGINE-VMIMAGE-N2-STANDARD"},
    {"n2-standard-4", "CP-COMPUTEENGINE-VMIMAGE-N2-STANDARD"},
}};

// Lists the same eight regions in the same order as GCP_REGIONS. For each region the exact key is
// tried before the wider area key, so us-east1 falls back to us when the price list has no
// us-east1 entry.
const std::array<GcpRegionKeys, 8> GCP_REGION_KEYS = {{
    {"us-central1", {"us-central1", "us"}},
    {"us-east1", {"us-east1", "us"}},
    {"us-west1", {"us-west1", "us"}},
    {"europe-west1", {"europe-west1", "europe"}},
    {"europe-west4", {"europe-west4", "europe"}},
    {"asia-east1", {"asia-east1", "asia"}},
    {"asia-southeast1", {"asia-southeast1", "asia"}},
    {"asia-northeast1", {"asia-northeast1", "asia"}},
}};

}  // namespace tv::sync
