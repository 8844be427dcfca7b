// Terraform scanner: per-line instance-type keywords, then whole-text patterns
// for database deletion protection, public buckets and allocated storage.
#include <string>
#include <string_view>

#include <utf8proc.h>

#include "core/fs.hpp"
#include "core/pytext.hpp"
#include "core/regex.hpp"
#include "core/utf8.hpp"
#include "loopsniff/loopsniff.hpp"

namespace tv::loopsniff {

namespace {

// Matched as case-insensitive substrings, only on lines that contain a size marker. Each matching
// keyword adds its own warning, so one line can produce several.
constexpr std::string_view kExpensiveInstanceKeywords[] = {
    "p3.", "p4.", "g4dn.", "g5.", "x1.", "x2.", "z1d.",
    "Standard_NC", "Standard_ND", "Standard_NV", "a2-ultragpu", "a100",
};
// A case-sensitive substring test on the stripped line. "size" matches any line that contains it
// anywhere.
constexpr std::string_view kSizeMarkers[] = {"instance_type", "machine_type", "vm_size", "size"};

// Only the Unicode decimal-digit category counts.
bool is_decimal_digit(char32_t cp) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_ND;
}

// Value of a decimal digit of any script. Decimal digits are assigned in
// contiguous runs of ten, zero first, so the offset into the run gives it.
int digit_value(char32_t cp) {
  // ASCII input is taken as '0'..'9'. For other digits the loop walks back to the first digit of
  // the contiguous run.
  if (cp < 0x80) return static_cast<int>(cp - U'0');
  char32_t start = cp;
  while (start > 0 && is_decimal_digit(start - 1)) --start;
  return static_cast<int>((cp - start) % 10);
}

// The captured digits as ASCII decimal without leading zeros ("0" for zero):
// a number of any size, compared with the threshold by its digits.
std::string decimal_text(std::string_view digits) {
  std::string out;
  size_t i = 0;
  while (i < digits.size()) {
    const int d = digit_value(utf8::next(digits, i));
    if (out.empty() && d == 0) continue;
    out.push_back(static_cast<char>('0' + d));
  }
  return out.empty() ? "0" : out;
}

bool greater_than_1000(const std::string& decimal) {
  // Compares the digit strings without converting them, so any size works. More than four digits
  // is greater; with exactly four, "1001" > "1000" as text, while "1000" and "999" are not.
  return decimal.size() > 4 || (decimal.size() == 4 && decimal > "1000");
}

}  // namespace

Warnings _trace_tf_file(const std::string& filepath) {
  static const re::Regex db_resource(R"(resource\s+"aws_db_instance")");
  static const re::Regex deletion_protection(R"(deletion_protection\s*=\s*true)");
  static const re::Regex bucket_resource(R"(resource\s+"aws_s3_bucket")");
  static const re::Regex public_acl(R"(acl\s*=\s*"public-read)");
  static const re::Regex allocated_storage(R"(allocated_storage\s*=\s*(\d+))");

  std::string text, error;
  if (!fs::read_text_replace(filepath, text, error)) return {};

  Warnings result;
  int64_t lnum = 0;
  for (const std::string& line : py::splitlines(text)) {
    ++lnum;
    const std::string stripped = py::strip(line);
    bool has_marker = false;
    for (std::string_view marker : kSizeMarkers) {
      if (stripped.find(marker) != std::string::npos) {
        has_marker = true;
        break;
      }
    }
    if (!has_marker) continue;
    const std::string lowered = py::lower(stripped);
    for (std::string_view kw : kExpensiveInstanceKeywords) {
      if (lowered.find(py::lower(kw)) == std::string::npos) continue;
      result.push_back({filepath, lnum, "EXPENSIVE_INSTANCE_TYPE", "HIGH",
                        "GPU/memory-optimised instance type detected ('" + std::string(kw) +
                            "'). Confirm this is intentional — these are 5-100x more expensive than "
                            "standard types.",
                        stripped});
    }
  }

  // Both searches cover the whole file, so a single deletion_protection = true anywhere suppresses
  // this warning for every database resource in it.
  if (db_resource.search(text) && !deletion_protection.search(text)) {
    result.push_back({filepath, 1, "MISSING_DELETION_PROTECTION", "MEDIUM",
                      "aws_db_instance without deletion_protection = true. Accidental deletion can "
                      "cause data loss and unexpected recreation cost.",
                      "aws_db_instance { ... }"});
  }
  if (bucket_resource.search(text) && public_acl.search(text)) {
    result.push_back({filepath, 1, "PUBLIC_S3_BUCKET", "HIGH",
                      "S3 bucket configured with public-read ACL. This can cause unlimited egress "
                      "cost due to uncontrolled download traffic.",
                      "acl = \"public-read\""});
  }
  // Each allocated_storage match is judged on its own, and each one above 1000 adds its own
  // warning. The message shows the number as ASCII digits from decimal_text.
  allocated_storage.for_each(text, [&](const re::Match& m) {
    const std::string number = decimal_text(m.group(1));
    if (greater_than_1000(number)) {
      result.push_back({filepath, 1, "OVER_PROVISIONED_STORAGE", "MEDIUM",
                        "allocated_storage = " + number +
                            "GB detected. Over-provisioning storage wastes cost; prefer auto-scaling "
                            "storage options.",
                        "allocated_storage = " + number});
    }
    return true;
  });
  return result;
}

}  // namespace tv::loopsniff
