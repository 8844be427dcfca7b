// Reading a regional EC2 price list: a synthetic offer file in the real shape
// (products, OnDemand and Reserved terms, products of other families), served by
// the local HTTPS test server, fetched with _make_request and priced with the
// selection and pricing passes. Prints time and peak memory against CPython
// 3.11's json.load of the same file, and the store writes apart.
//
//   ec2_price_list_bench [MB] [python]     (default 500 MB; python3 from PATH)
// TV_EC2_BENCH_FILE=path keeps the generated file there and reuses it next time.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "in_child.hpp"
#include "ratevault/ratevault.hpp"
#include "sync/ec2_price_list.hpp"
#include "sync/endpoints.hpp"
#include "sync/sync.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Elapsed time from a to b, in seconds.
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Fourteen instance types, cycled by SKU index, so every fourteenth SKU repeats a type.
const char* kTypes[] = {"t3.micro", "t3.small", "t3.medium", "t3.large", "m5.large", "m5.xlarge", "m5.2xlarge",
                        "c5.large", "c5.xlarge", "r5.large", "r5.xlarge", "m6i.large", "c6g.large", "g4dn.xlarge"};

// Writes the offer file; returns its size in bytes.
size_t write_offer_file(const fs::path& path, size_t target_bytes) {
  // A fixed seed makes the same requested size produce the same file on every run.
  std::mt19937 rng(42);
  std::ofstream out(path, std::ios::binary);
  std::string buf;
  buf.reserve(1 << 22);
  // Appends go to an in-memory buffer. It is written out once it passes 2 MiB, which keeps below
  // the 4 MiB reserved, and written unconditionally at the end with force.
  const auto flush = [&](bool force) {
    if (force || buf.size() > (1 << 21)) {
      out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
      buf.clear();
    }
  };
  // Per SKU roughly 1.3 KB of product, 0.7 KB on demand, 5 KB reserved.
  const size_t skus = target_bytes / 7000 + 1;
  // Zero-padded to 13 digits; for example, index 7 gives "SKU0000000000007".
  const auto sku = [](size_t i) {
    char s[24];
    std::snprintf(s, sizeof s, "SKU%013zu", i);
    return std::string(s);
  };
  buf += "{\n  \"formatVersion\" : \"v1.0\",\n  \"disclaimer\" : \"This pricing list is for informational purposes only.\",\n"
         "  \"offerCode\" : \"AmazonEC2\",\n  \"version\" : \"20240101000000\",\n  \"publicationDate\" : \"2024-01-01T00:00:00Z\",\n"
         "  \"products\" : {\n";
  // Each SKU draws one random number here. The later term loops draw more from the same generator,
  // so reordering the loops changes every price.
  for (size_t i = 0; i < skus; ++i) {
    const std::string s = sku(i);
    const char* type = kTypes[i % std::size(kTypes)];
    // About 3% are the selected Linux, shared, no-software BoxUsage products, as in a
    // real regional list; the rest differ in one attribute or are other families.
    const int kind = static_cast<int>(rng() % 100);
    // kind 3–39 picks a non-Linux system, kind 40–59 a non-shared tenancy, kind 60–79 preinstalled
    // software, kind 80–89 an EBS-optimized usage type, and kind 90–99 a storage product. Only
    // kind 0–2 has Linux, Shared, NA and BoxUsage together, hence about 3%.
    const char* os = kind < 40 && kind >= 3 ? (kind < 20 ? "Windows" : kind < 30 ? "RHEL" : "SUSE") : "Linux";
    const char* tenancy = kind >= 40 && kind < 60 ? (kind < 50 ? "Dedicated" : "Host") : "Shared";
    const char* sw = kind >= 60 && kind < 80 ? (kind < 70 ? "SQL Web" : "SQL Std") : "NA";
    const bool compute = kind < 90;
    const char* usage = !compute ? "EBS:VolumeUsage." : kind >= 80 ? "USE1-EBSOptimized:" : "BoxUsage:";
    // One product record keyed by its SKU. A comma follows every record but the last, so the
    // object stays valid JSON.
    buf += "    \"" + s + "\" : {\n      \"sku\" : \"" + s + "\",\n      \"productFamily\" : \"" +
           (compute ? "Compute Instance" : "Storage") + "\",\n      \"attributes\" : {\n" +
           "        \"servicecode\" : \"AmazonEC2\",\n        \"location\" : \"US East (N. Virginia)\",\n"
           "        \"locationType\" : \"AWS Region\",\n        \"instanceType\" : \"" + type + "\",\n"
           "        \"currentGeneration\" : \"Yes\",\n        \"instanceFamily\" : \"General purpose\",\n"
           "        \"vcpu\" : \"2\",\n        \"physicalProcessor\" : \"Intel Xeon Platinum 8175\",\n"
           "        \"clockSpeed\" : \"3.1 GHz\",\n        \"memory\" : \"8 GiB\",\n        \"storage\" : \"EBS only\",\n"
           "        \"networkPerformance\" : \"Up to 10 Gigabit\",\n        \"processorArchitecture\" : \"64-bit\",\n"
           "        \"tenancy\" : \"" + tenancy + "\",\n        \"operatingSystem\" : \"" + os + "\",\n"
           "        \"licenseModel\" : \"No License required\",\n        \"usagetype\" : \"" +
           usage + type + "\",\n"
           "        \"operation\" : \"RunInstances\",\n        \"capacitystatus\" : \"Used\",\n"
           "        \"ecu\" : \"10\",\n        \"enhancedNetworkingSupported\" : \"Yes\",\n"
           "        \"intelAvxAvailable\" : \"Yes\",\n        \"marketoption\" : \"OnDemand\",\n"
           "        \"normalizationSizeFactor\" : \"4\",\n        \"preInstalledSw\" : \"" + sw + "\",\n"
           "        \"processorFeatures\" : \"Intel AVX; Intel AVX2; Intel AVX512; Intel Turbo\",\n"
           "        \"regionCode\" : \"us-east-1\",\n        \"servicename\" : \"Amazon Elastic Compute Cloud\",\n"
           "        \"vpcnetworkingsupport\" : \"true\"\n      }\n    }" + (i + 1 < skus ? ",\n" : "\n");
    // Flushes only when the buffer has passed 2 MiB.
    flush(false);
  }
  buf += "  },\n  \"terms\" : {\n    \"OnDemand\" : {\n";
  // Builds one term object keyed "sku.code" with dims price dimensions, indented by indent.
  const auto term = [&](const std::string& s, const std::string& code, int dims, const std::string& indent) {
    std::string t = indent + "\"" + s + "." + code + "\" : {\n" + indent + "  \"offerTermCode\" : \"" + code + "\",\n" +
                    indent + "  \"sku\" : \"" + s + "\",\n" + indent + "  \"effectiveDate\" : \"2024-01-01T00:00:00Z\",\n" +
                    indent + "  \"priceDimensions\" : {\n";
    for (int d = 0; d < dims; ++d) {
      char price[32];
      // With two dimensions the first is priced 0.0. Every other price is 0.001 times 1–5000, for
      // example 95 gives 0.0960000000.
      std::snprintf(price, sizeof price, "%.10f", d == 0 && dims > 1 ? 0.0 : 0.001 * (1 + rng() % 5000));
      t += indent + "    \"" + s + "." + code + ".6YS6EN2CT" + std::to_string(d) + "\" : {\n" + indent +
           "      \"rateCode\" : \"" + s + "." + code + ".6YS6EN2CT7\",\n" + indent +
           "      \"description\" : \"$0.096 per On Demand Linux m5.large Instance Hour\",\n" + indent +
           "      \"beginRange\" : \"0\",\n" + indent + "      \"endRange\" : \"Inf\",\n" + indent +
           "      \"unit\" : \"Hrs\",\n" + indent + "      \"pricePerUnit\" : {\n" + indent + "        \"USD\" : \"" +
           price + "\"\n" + indent + "      },\n" + indent + "      \"appliesTo\" : [ ]\n" + indent + "    }" +
           (d + 1 < dims ? ",\n" : "\n");
    }
    // Closes priceDimensions, adds an empty termAttributes and closes the term, with no trailing
    // separator; the callers add it.
    return t + indent + "  },\n" + indent + "  \"termAttributes\" : { }\n" + indent + "}";
  };
  // One OnDemand term per SKU, with one or two price dimensions chosen at random.
  for (size_t i = 0; i < skus; ++i) {
    const std::string s = sku(i);
    buf += "      \"" + s + "\" : {\n" + term(s, "JRTCKXETXF", 1 + static_cast<int>(rng() % 2), "        ") + "\n      }" +
           (i + 1 < skus ? ",\n" : "\n");
    flush(false);
  }
  buf += "    },\n    \"Reserved\" : {\n";
  // Six Reserved terms per SKU, each with a single dimension. This accounts for most of the
  // roughly 5 KB per SKU.
  const char* codes[] = {"38NPMPTW36", "4NA7Y494T4", "6QCMYABX3D", "7NE97W5U4E", "BPH4J8HBKS", "CUZHX8X6JH"};
  for (size_t i = 0; i < skus; ++i) {
    const std::string s = sku(i);
    buf += "      \"" + s + "\" : {\n";
    for (size_t c = 0; c < std::size(codes); ++c)
      buf += term(s, codes[c], 1, "        ") + (c + 1 < std::size(codes) ? ",\n" : "\n");
    buf += std::string("      }") + (i + 1 < skus ? ",\n" : "\n");
    flush(false);
  }
  // Closes the Reserved and terms objects and ends the document.
  buf += "    }\n  },\n  \"attributesList\" : { }\n}\n";
  flush(true);
  out.close();
  // Reports the size on disk, which can differ from target_bytes since the SKU count only
  // approximates it.
  return fs::file_size(path);
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric size parses as 0. The target is then 0 bytes, which still yields one SKU.
  const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
  const std::string python = argc > 2 ? argv[2] : "python3";
  // mkdtemp replaces the XXXXXX in place, so tmpl becomes the created directory's name.
  char tmpl[] = "/tmp/tv_ec2_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  const char* keep = std::getenv("TV_EC2_BENCH_FILE");
  // A kept file lives outside dir, so the remove_all at the end does not delete it.
  const fs::path file = keep ? fs::path(keep) : dir / "us-east-1.json";
  size_t bytes = 0;
  // The existing file is reused whatever its size; the MB argument then has no effect.
  if (keep && fs::exists(file)) {
    bytes = fs::file_size(file);
  } else {
    std::printf("writing a %zu MB synthetic price list...\n", mb);
    std::fflush(stdout);
    // Shifting by 20 turns MB into bytes; for example, 500 gives 524288000, and 524288000 / 7000 +
    // 1 = 74899 SKUs.
    bytes = write_offer_file(file, mb << 20);
  }
  const double file_mb = static_cast<double>(bytes) / (1 << 20);

  // The local HTTPS server and its certificates.
  const std::string src = TV_SOURCE_DIR;
  // Generates the certificate files into dir/certs, discarding the script's output; any failure
  // ends the benchmark.
  if (std::system(("sh " + src + "/tests/sync/make_certs.sh " + (dir / "certs").string() + " >/dev/null 2>&1").c_str()) != 0)
    return 1;
  // Maps the request path to the offer file, so the server serves it from disk.
  std::ofstream(dir / "routes.json") << "{\"/us-east-1.json\": {\"body_file\": \"" << file.string() << "\"}}";
  // A pipe for the server's standard output, from which its port is read.
  int out[2];
  if (pipe(out) != 0) return 1;
  const pid_t server = fork();
  if (server == 0) {
    // The server's standard output becomes the pipe's write end.
    dup2(out[1], 1);
    close(out[0]);
    const std::string script = src + "/tests/sync/https_server.py";
    execlp(python.c_str(), python.c_str(), script.c_str(), "--cert", (dir / "certs" / "good.pem").c_str(), "--key",
           (dir / "certs" / "good.key").c_str(), "--routes", (dir / "routes.json").c_str(), "--log",
           (dir / "requests.log").c_str(), static_cast<char*>(nullptr));
    // Reached only if execlp fails; the closed pipe then leaves port empty.
    _exit(127);
  }
  // Closing the parent's write end lets the read below see end-of-file if the server exits without
  // printing.
  close(out[1]);
  std::string port;
  // Takes the first line the server prints as the port number.
  for (char c; read(out[0], &c, 1) == 1 && c != '\n';) port.push_back(c);
  const std::string url = "https://127.0.0.1:" + port + "/us-east-1.json";

  tv::sync::Endpoints e;
  e.ca_file = (dir / "certs" / "ca.pem").string();
  // Points the sync code at the generated ca.pem. This is set before the forks below, so both
  // children inherit it.
  tv::sync::testing::set_endpoints(e);

  // Ours: fetch + selection + pricing in a child, for a clean peak-memory figure.
  const auto [ours, ours_rss] = in_child([&] {
    const auto t0 = Clock::now();
    tv::sync::Body body = tv::sync::_make_request(url, 90, tv::sync::kLargestJsonDocument);
    const auto t1 = Clock::now();
    const auto plan = tv::sync::detail::plan_ec2_prices(body);
    const auto t2 = Clock::now();
    // Drops the response body before the store phase.
    body = tv::sync::Body();
    // The store writes, apart: one connection and commit each.
    tv::ratevault::PricingDBSqlite db((fs::path(tmpl) / "bench.db").string());
    const auto t3 = Clock::now();
    for (const auto& w : plan.writes) {
      tv::Map rates;
      rates.set("price_per_hour", tv::Value(w.price));
      rates.set("unit", tv::Value("USD"));
      db.update_pricing_rate("aws", "aws_instance", w.item_key, rates, "us-east-1");
    }
    const auto t4 = Clock::now();
    char line[256];
    // The child can pass back only text, so the four figures are packed into one line and parsed
    // again below.
    std::snprintf(line, sizeof line, "%.3f %.3f %zu %.3f", seconds(t0, t1), seconds(t1, t2), plan.writes.size(),
                  seconds(t3, t4));
    return std::string(line);
  });
  double fetch_s = 0, plan_s = 0, writes_s = 0;
  size_t writes = 0;
  // If the child produced nothing, the figures stay at zero.
  std::sscanf(ours.c_str(), "%lf %lf %zu %lf", &fetch_s, &plan_s, &writes, &writes_s);

  // CPython's json.load of the same file.
  const auto [py_out, py_rss] = in_child([&] {
    // Python times only json.load, between two perf_counter readings, and prints the seconds.
    const std::string cmd = python +
                            " -c \"import json, time; t = time.perf_counter(); "
                            "json.load(open('" + file.string() + "', 'rb')); print(time.perf_counter() - t)\"";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[64] = {0};
    if (p && fgets(buf, sizeof buf, p)) pclose(p);
    // RUSAGE_CHILDREN reports the largest peak among this child's waited-for children, the Python
    // process. The ru_maxrss value is in kilobytes.
    struct rusage ru {};
    getrusage(RUSAGE_CHILDREN, &ru);
    return std::string(buf) + " " + std::to_string(ru.ru_maxrss);
  });
  double py_s = 0;
  long py_child_kb = 0;
  // The benchmark child's own peak, py_rss, is not reported; the Python process's peak is.
  std::sscanf(py_out.c_str(), "%lf %ld", &py_s, &py_child_kb);
  (void)py_rss;

  // Stops the server and reaps it before removing its files.
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  fs::remove_all(dir);

  // Store writes are left out of the total and reported on their own line.
  const double ours_s = fetch_s + plan_s;
  std::printf("price list: %.0f MB, %zu prices selected\n", file_mb, writes);
  // ours_rss is in bytes; dividing by 1048576 gives MB, and dividing further by file_mb gives the
  // ratio to the file size.
  std::printf("ours: fetch over HTTPS %.2f s + selection and pricing %.2f s = %.2f s, peak memory %.0f MB (%.2fx the file)\n",
              fetch_s, plan_s, ours_s, ours_rss / 1048576.0, ours_rss / (1048576.0 * file_mb));
  std::printf("store writes (apart): %zu in %.2f s\n", writes, writes_s);
  std::printf("CPython json.load: %.2f s, peak memory %.0f MB (%.2fx the file)\n", py_s, py_child_kb / 1024.0,
              py_child_kb / (1024.0 * file_mb));
  // The goals are only printed; the exit status is 0 whatever the ratios.
  std::printf("ours against json.load: %.1fx faster (goal >= 5x); memory %.2fx the file (goal <= 2x)\n",
              py_s / ours_s, ours_rss / (1048576.0 * file_mb));
  return 0;
}
