// Times IaCParser::parse_tf_dir on a generated tree and compares it with
// reading the same files with cat.
//
// Usage: planscribe_bench [N ...]   (default: 10000 100000)
// For every N it writes N Terraform resources over N/10 .tf files (with
// variables, locals and interpolations), plus CloudFormation YAML and plan
// JSON files holding N/10 resources each, then prints the figures.
// First it parses small files whose values are large once references are
// followed, each in a child process, and prints time and peak memory.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "planscribe/planscribe.hpp"
#include "support/memory_stress.hpp"

namespace {

namespace fsys = std::filesystem;

// Creates any missing parent directories first, so callers can write straight into a fresh nested
// tree. It returns the text's byte count, which generate adds into Tree::bytes instead of asking
// the filesystem for file sizes.
size_t write_file(const fsys::path& p, const std::string& text) {
  fsys::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  return text.size();
}

// Totals for one generated tree. main prints files and bytes (as MB) in its table and checks
// resources against the record count that parse_tf_dir returns.
struct Tree {
  size_t files = 0;
  size_t bytes = 0;
  size_t resources = 0;
};

// Writes max(1, n/10) .tf files and max(1, n/100) each of YAML and JSON files, ten resources per
// file. For n = 10000 that is 1000 .tf files with 10000 resources plus 100 YAML and 100 JSON files
// with 2000 more, so files = 1200 and resources = 12000.
Tree generate(const fsys::path& root, size_t n) {
  Tree t;
  // Clamped to one so that a small N such as 5 still gives one file; its ten resources then exceed
  // N.
  const size_t tf_files = std::max<size_t>(1, n / 10);
  for (size_t f = 0; f < tf_files; ++f) {
    std::string s;
    const std::string id = std::to_string(f);
    // Every variable and local name carries the file index, so no two files declare the same name.
    // The resources below refer to them in the bare var./local. form and inside ${} strings.
    s += "variable \"size_" + id + "\" {\n  description = \"instance size\"\n  default = \"t3.micro\"\n}\n\n";
    // The disk default cycles through 20 to 69 as f grows, so f = 73 gives 20 + 23 = 43.
    s += "variable \"disk_" + id + "\" {\n  default = " + std::to_string(20 + f % 50) + "\n}\n\n";
    s += "locals {\n  env_" + id + " = \"prod\"\n  name_" + id + " = \"app-${local.env_" + id +
         "}\"\n  count_" + id + " = var.disk_" + id + "\n}\n\n";
    for (size_t r = 0; r < 10; ++r) {
      // The resource id joins the file index and the position, so file 3, resource 7 becomes
      // web_3_7.
      const std::string rid = id + "_" + std::to_string(r);
      s += "resource \"aws_instance\" \"web_" + rid + "\" {\n";
      s += "  ami           = \"ami-0abcdef" + rid + "\"  # pinned\n";
      s += "  instance_type = var.size_" + id + "\n";
      s += "  subnet_id     = aws_subnet.main.id\n";
      s += "  root_block_device {\n    volume_size = \"${var.disk_" + id + "}\"\n    volume_type = \"gp3\"\n  }\n";
      s += "  tags = {\n    Name = \"${local.name_" + id + "}-" + std::to_string(r) +
           "\"\n    talmox_storage_gb = 100\n  }\n}\n\n";
    }
    // Files are grouped a hundred to a directory: f = 250 goes to mod2/main_250.tf. This means the
    // parser has to descend into subdirectories to find them all.
    t.bytes += write_file(root / ("mod" + std::to_string(f / 100)) / ("main_" + id + ".tf"), s);
    ++t.files;
    t.resources += 10;
  }

  const size_t extra_files = std::max<size_t>(1, n / 100);  // 10 resources each
  for (size_t f = 0; f < extra_files; ++f) {
    const std::string id = std::to_string(f);
    // Each stack declares one Size parameter, and every instance in it reaches that parameter
    // through !Ref Size.
    std::string y = "AWSTemplateFormatVersion: '2010-09-09'\nParameters:\n  Size:\n    Type: String\n"
                    "    Default: t3.small\nResources:\n";
    for (size_t r = 0; r < 10; ++r) {
      y += "  Web" + std::to_string(r) + ":\n    Type: AWS::EC2::Instance\n    Properties:\n"
           "      InstanceType: !Ref Size\n      Tags:\n        - Key: talmox_storage_gb\n"
           "          Value: 30\n        - Key: Name\n          Value: web\n";
    }
    t.bytes += write_file(root / "cfn" / ("stack_" + id + ".yaml"), y);

    // Plan JSON puts its resources under planned_values.root_module.resources.
    std::string j = "{\"format_version\": \"1.2\", \"planned_values\": {\"root_module\": {\"resources\": [";
    for (size_t r = 0; r < 10; ++r) {
      // A separator only before the second and later elements keeps the array valid JSON.
      if (r) j += ", ";
      j += "{\"address\": \"aws_db_instance.db" + std::to_string(r) +
           "\", \"type\": \"aws_db_instance\", \"name\": \"db" + std::to_string(r) +
           "\", \"provider_name\": \"registry.terraform.io/hashicorp/aws\", \"values\": "
           "{\"instance_class\": \"db.t3.micro\", \"allocated_storage\": 20, \"multi_az\": false}}";
    }
    j += "]}}}";
    t.bytes += write_file(root / "plans" / ("plan_" + id + ".json"), j);
    // Counts the YAML stack and the plan file written in this pass, with ten resources each.
    t.files += 2;
    t.resources += 20;
  }
  return t;
}

// steady_clock is monotonic, so wall-clock adjustments during a run cannot distort the measured
// intervals.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Keeps the fastest of five runs. The 1e9 starting value exceeds any real run. records is
// overwritten on every run, so it ends holding the last run's count.
double best_parse(const std::string& dir, size_t& records) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    records = tv::planscribe::IaCParser::parse_tf_dir(dir).size();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

double best_cat(const std::string& dir) {
  // With -exec ... + find hands many paths to each cat call. Output goes to /dev/null, so only the
  // reading is timed.
  const std::string cmd = "find '" + dir + "' -type f -exec cat {} + > /dev/null";
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    // A non-zero exit only prints a message, and that run's time still takes part in the minimum.
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cat failed\n");
    best = std::min(best, seconds_since(start));
  }
  return best;
}

// Peak memory of parsing inputs whose references lead to large values.
void reference_shapes(const fsys::path& base) {
  // refs is passed to the generator and is also part of the directory name, so the two rows of the
  // same kind get separate directories.
  struct Shape {
    const char* name;
    size_t refs;
    const char* file;
    std::string text;
  };
  const Shape shapes[] = {
      {"terraform locals", 200, "main.tf", memory_stress::terraform_grown_locals(200)},
      {"cloudformation json", 5000, "t.json", memory_stress::cloudformation_json(5000)},
      {"cloudformation json", 20000, "t.json", memory_stress::cloudformation_json(20000)},
      {"cloudformation yaml", 5000, "t.yaml", memory_stress::cloudformation_yaml(5000)},
      {"cloudformation yaml", 20000, "t.yaml", memory_stress::cloudformation_yaml(20000)},
  };
  // 4 << 30 bytes is 4 GiB.
  const size_t limit = size_t{4} << 30;  // a regression fails here, not on the machine
  // An idle child gives the baseline peak RSS against which the per-shape peaks can be read.
  memory_stress::ChildRun idle = memory_stress::run_limited([] { return std::string(); }, limit);
  std::printf("references to large values (each parsed in a child; peak RSS of an idle child: "
              "%.1f MB)\n", idle.peak_bytes / 1e6);
  std::printf("%20s %6s %9s %8s %9s %10s\n", "shape", "refs", "file_KB", "records", "seconds",
              "peak_MB");
  for (const Shape& shape : shapes) {
    // For example t.json20000, a directory holding just the one file.
    const fsys::path dir = base / "shapes" / (std::string(shape.file) + std::to_string(shape.refs));
    write_file(dir / shape.file, shape.text);
    // The parse runs inside run_limited's child, so its memory never raises this process's peak.
    // The child hands back the record count as a string, which is printed as it stands.
    memory_stress::ChildRun run = memory_stress::run_limited(
        [&] { return std::to_string(tv::planscribe::IaCParser::parse_tf_dir(dir.string()).size()); },
        limit);
    // When the child does not finish ok, its wait status is printed in place of the figures, and
    // the loop moves on to the next shape.
    if (!run.ok) {
      std::printf("%20s %6zu %9.1f   failed (wait status %d)\n", shape.name, shape.refs,
                  shape.text.size() / 1e3, run.status);
      continue;
    }
    std::printf("%20s %6zu %9.1f %8s %9.3f %10.1f\n", shape.name, shape.refs, shape.text.size() / 1e3,
                run.result.c_str(), run.seconds, run.peak_bytes / 1e6);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  // strtoull returns 0 for an argument that is not a number. generate then still writes one file
  // of each kind.
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {10000, 100000};

  // mkdtemp replaces the trailing XXXXXX in place, so after the call tmpl is the path of the new
  // directory.
  std::string tmpl = (fsys::temp_directory_path() / "planscribe-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fsys::path base = tmpl;

  reference_shapes(base);

  double first_time = 0;
  size_t first_n = 0;
  std::printf("%10s %8s %10s %9s %10s %10s %8s\n", "tf_res", "files", "MB", "records",
              "parse_s", "cat_s", "ratio");
  for (size_t n : sizes) {
    std::string name = "n";
    name += std::to_string(n);
    // Each size gets its own subdirectory, such as n10000, so trees of different sizes never mix.
    const fsys::path root = base / name;
    Tree t = generate(root, n);
    ::sync();  // keep write-back of the fresh tree out of the timings
    size_t records = 0;
    double parse = best_parse(root.string(), records);
    double cat = best_cat(root.string());
    std::printf("%10zu %8zu %10.1f %9zu %10.4f %10.4f %8.2f\n", n, t.files, t.bytes / 1e6, records,
                parse, cat, parse / cat);
    // A mismatch is reported, but the row's timings stay in the table and the run goes on.
    if (records != t.resources) {
      std::printf("  records %zu differ from generated %zu\n", records, t.resources);
    }
    // The first size whose n is non-zero becomes the baseline. With the defaults, the 100000 row
    // reports its time ratio next to 10.0x input.
    if (first_n == 0) {
      first_n = n;
      first_time = parse;
    } else {
      std::printf("  growth %zu -> %zu resources: %.2fx time for %.1fx input\n", first_n, n,
                  parse / first_time, static_cast<double>(n) / first_n);
    }
  }
  // The error_code overload keeps a failed cleanup from throwing at exit.
  std::error_code ec;
  fsys::remove_all(base, ec);
  return 0;
}
