// Peak memory of reading a price-service answer other than the EC2 price list:
// the Azure VM section given a body of tiny elements ({"Items": [0,0,...]}),
// one of empty maps ([{},{},...]) and a realistic retail-price page, each read
// by the sync's lazy reader (as the section runs now) and by the tree reader
// tv::json::parse (what the section used before). Each run is a child process
// of its own, so its peak resident size is its own.
//
//   answer_memory_bench [MB]     (default 60)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "core/console.hpp"
#include "core/json.hpp"
#include "in_child.hpp"
#include "ratevault/ratevault.hpp"
#include "sync/azure_detail.hpp"
#include "sync/sync.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Body of about `bytes`: prefix, then element(i) joined by commas, then suffix.
tv::sync::Body make_body(size_t bytes, const std::string& prefix, const std::function<std::string(size_t)>& element,
                         const std::string& suffix) {
  tv::sync::Body body;
  (void)body.reserve_more(bytes + 4096);
  (void)body.append(prefix.data(), prefix.size());
  for (size_t i = 0; body.size() + suffix.size() < bytes; ++i) {
    if (i) (void)body.append(",", 1);
    const std::string e = element(i);
    (void)body.append(e.data(), e.size());
  }
  (void)body.append(suffix.data(), suffix.size());
  return body;
}

// One retail price item as the service writes it; one in 2000 is a Linux VM
// that the section stores, the rest are Spot, Windows and Dev/Test meters.
std::string retail_item(size_t i) {
  static const char* kNames[] = {"Virtual Machines Dsv3 Series Spot", "Virtual Machines Dsv3 Series Windows Spot",
                                 "Virtual Machines Dv3 Series Low Priority", "Dev/Test Virtual Machines Dsv3"};
  const std::string sku = "Standard_D" + std::to_string(i % 64) + "s_v3";
  const std::string product = i % 2000 == 0 ? "Virtual Machines Dsv3 Series" : kNames[i % 4];
  return R"({"currencyCode": "USD", "tierMinimumUnits": 0.0, "retailPrice": 0.096, "unitPrice": 0.096, )"
         R"("armRegionName": "eastus", "location": "US East", "effectiveStartDate": "2021-01-01T00:00:00Z", )"
         R"("meterId": "0a2d7b3c-0000-4d5e-9f00-)" + std::to_string(100000000000 + i) + R"(", "meterName": "D2s v3", )"
         R"("productId": "DZH318Z0BQ4L", "skuId": "DZH318Z0BQ4L/00CW", "productName": ")" + product +
         R"(", "skuName": "D2s v3", "serviceName": "Virtual Machines", "serviceId": "DZH313Z7MMC8", )"
         R"("serviceFamily": "Compute", "unitOfMeasure": "1 Hour", "type": "Consumption", )"
         R"("isPrimaryMeterRegion": true, "armSkuName": ")" + sku + R"("})";
}

struct Outcome {
  double body_mb = 0;
  double peak_mb = 0;
  double seconds = 0;  // of the reading, the body's making apart
  std::string line;    // the section's last output line
};

// Runs fn in a child; its output line, time and peak resident size come back.
// fn sets the body's size and the time its reading started.
Outcome run(const std::function<std::string(double&, Clock::time_point&)>& fn) {
  const auto [text, peak] = in_child([&] {
    double body_mb = 0;
    Clock::time_point t0 = Clock::now();
    const std::string line = fn(body_mb, t0);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return std::to_string(body_mb) + "\n" + std::to_string(s) + "\n" + line;
  });
  Outcome o;
  const size_t nl1 = text.find('\n');
  const size_t nl2 = text.find('\n', nl1 + 1);
  if (nl1 == std::string::npos || nl2 == std::string::npos) return o;
  o.body_mb = std::atof(text.substr(0, nl1).c_str());
  o.seconds = std::atof(text.substr(nl1 + 1, nl2 - nl1 - 1).c_str());
  o.line = text.substr(nl2 + 1);
  o.peak_mb = static_cast<double>(peak) / double(1 << 20);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 60;
  const size_t bytes = mb << 20;
  char tmpl[] = "/tmp/tv_answer_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string db_path = (fs::path(tmpl) / "bench.db").string();

  struct Shape {
    const char* name;
    std::function<tv::sync::Body()> make;
  };
  const Shape shapes[] = {
      {"{\"Items\": [0,0,...]}", [&] { return make_body(bytes, "{\"Items\": [", [](size_t) { return "0"; }, "]}"); }},
      {"[{},{},...]", [&] { return make_body(bytes, "[", [](size_t) { return "{}"; }, "]"); }},
      {"retail price page", [&] { return make_body(bytes, "{\"NextPageLink\": null, \"Items\": [", retail_item, "]}"); }},
  };

  std::printf("%-24s %-6s %9s %10s %7s %8s  %s\n", "answer", "reader", "body MB", "peak MB", "x body", "seconds",
              "the section's last line");
  for (const Shape& shape : shapes) {
    for (const bool lazy : {false, true}) {
      const Outcome o = run([&](double& body_mb, Clock::time_point& start) -> std::string {
        tv::sync::Body body = shape.make();
        body_mb = static_cast<double>(body.size()) / double(1 << 20);
        start = Clock::now();
        if (!lazy) {
          // The reading before: the whole document as a tree.
          const tv::json::Result r = tv::json::parse(body.view());
          return r.ok ? "(tree built)" : r.error;
        }
        const tv::ratevault::PricingDBSqlite db(db_path);
        tv::sync::SyncedItems items;
        tv::console::Capture capture;
        tv::sync::detail::azure_vm_prices(db, items, [&](const std::string&, int) { return std::move(body); },
                                          "eastus");
        std::string out = capture.text();
        if (!out.empty()) out.pop_back();
        return out.substr(out.rfind('\n') + 1);
      });
      std::printf("%-24s %-6s %9.1f %10.1f %7.2f %8.2f  %s\n", shape.name, lazy ? "lazy" : "tree", o.body_mb,
                  o.peak_mb, o.body_mb > 0 ? o.peak_mb / o.body_mb : 0.0, o.seconds, o.line.c_str());
    }
  }
  std::error_code ec;
  fs::remove_all(tmpl, ec);
  return 0;
}
