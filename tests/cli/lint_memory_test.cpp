// lint on inputs whose values grow large once references are followed: the
// memory it needs must not grow with (size of a value) x (references to it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/cli.hpp"
#include "core/console.hpp"
#include "core/paths.hpp"
#include "planscribe/planscribe.hpp"
#include "support/memory_stress.hpp"

namespace fs = std::filesystem;

namespace {

// 512 << 20 = 536870912 bytes (512 MiB), the memory ceiling for each run.
constexpr size_t kLimit = size_t{512} << 20;

// One input format. text is a generated project file, reference names a property whose resolved
// value is large, and size is what size_of must report for it.
struct Shape {
  const char* name;
  const char* file;
  std::string text;
  const char* reference;  // a property holding the referenced value
  size_t (*size_of)(const tv::Value&);
  size_t size;            // what size_of gives for it
};

// Both helpers return 0 for the wrong kind of value, so a reference that resolved to something
// else fails the size check.
size_t text_size(const tv::Value& v) { return v.is_str() ? v.as_str().size() : 0; }
size_t list_size(const tv::Value& v) { return v.is_list() ? v.as_list().size() : 0; }

TEST(LintMemory, ReferencesShareTheReferencedValue) {
  const Shape shapes[] = {
      {"terraform", "main.tf", memory_stress::terraform_grown_locals(200), "p199", text_size,
       50'000'000},
      {"cloudformation json", "template.json", memory_stress::cloudformation_json(20000), "P19999",
       list_size, memory_stress::kDefaultItems},
      {"cloudformation yaml", "template.yaml", memory_stress::cloudformation_yaml(5000), "P4999",
       list_size, memory_stress::kDefaultItems},
  };
  char tmpl[] = "/tmp/tv_lint_memory_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  const fs::path data = root / "data";
  fs::create_directories(data);
  // Only the price data is copied. The data directory is set per run inside the lambda below.
  fs::copy_file(fs::path(TV_BINARY_DIR) / "share" / "talmox_vigil" / "data" / "pricing_db.json",
                data / "pricing_db.json");

  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const fs::path dir = root / "project";
    // The project directory is emptied for each shape, so only that shape's file is scanned.
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / shape.file, std::ios::binary) << shape.text;

    // run_limited runs the lambda under kLimit and reports ok, status, peak_bytes and the text the
    // lambda returned in result.
    memory_stress::ChildRun run = memory_stress::run_limited(
        [&] {
          std::string found;
          {
            // The input must really hold the large value behind every reference.
            auto records = tv::planscribe::IaCParser::parse_tf_dir(dir.string());
            const tv::Value* props = records.empty() ? nullptr : records[0].get("properties");
            const tv::Value* ref = props ? props->get(shape.reference) : nullptr;
            // A missing record or property gives size 0, which the check below then reports.
            found = "referenced size " + std::to_string(ref ? shape.size_of(*ref) : 0) + "\n";
          }
          tv::paths::set_data_dir_for_testing(data.string());
          tv::console::Capture capture;
          tv::cli::Args args;
          args.command = "lint";
          args.directory = dir.string();
          tv::cli::handle_lint(args);
          // The size line comes first, then all console output from the lint.
          return found + capture.text();
        },
        kLimit);

    EXPECT_TRUE(run.ok) << "status " << run.status << ", peak " << (run.peak_bytes >> 20) << " MB";
    // The content checks below need a completed run, so they are skipped when the limit or status
    // failed.
    if (!run.ok) continue;
    // Confirms the input really expands to the full value, so a low peak means the references
    // shared it rather than the input being small.
    EXPECT_NE(run.result.find("referenced size " + std::to_string(shape.size) + "\n"), std::string::npos)
        << run.result.substr(0, 200);
    EXPECT_NE(run.result.find("aws_instance"), std::string::npos);
    EXPECT_NE(run.result.find("Total Projected Cloud Architecture Cost"), std::string::npos);
  }
  fs::remove_all(root);
}

}  // namespace
