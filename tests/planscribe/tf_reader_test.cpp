/*
 * Pins down how IaCParser::parse_tf_file turns one .tf file into records line by line, given var
 * and local maps. read_tf writes the text to a temporary main.tf, parses it under a console
 * capture, and returns the records as canonical JSON. Unless the caller asks for the printed text,
 * read_tf also requires that nothing was printed. Table suites fix attribute handling, block
 * recognition and provider naming; later tests cover unreadable files, missing maps and a very
 * long line.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/console.hpp"
#include "planscribe/planscribe.hpp"
#include "test_util.hpp"

using tv::planscribe::IaCParser;

namespace {

// Passing printed hands the console output back to the caller; with nullptr, any output fails the
// test, because a readable file must parse silently.
std::string read_tf(const std::string& content, const tv::Map& vars = {},
                    const tv::Map& locals = {}, std::string* printed = nullptr) {
  pstest::TempDir dir;
  std::string path = dir.write("main.tf", content);
  tv::console::Capture cap;
  std::string out = pstest::dump(IaCParser::parse_tf_file(path, vars, locals));
  if (printed) {
    *printed = cap.text();
  } else {
    EXPECT_EQ(cap.text(), "");
  }
  return out;
}

// A bare var. reference replaces the whole value, and ${var.env} is filled inside a string.
// volume_size from the nested block lands directly in properties.
TEST(TfFileReader, WorkedExample) {
  const char* tf =
      "resource \"aws_instance\" \"web\" {\n"
      "  ami = \"ami-123\"\n"
      "  instance_type = var.instance_type\n"
      "  root_block_device {\n"
      "    volume_size = 50\n"
      "  }\n"
      "  tags = {\n"
      "    Name = \"web-${var.env}\"\n"
      "    talmox_storage_gb = 500\n"
      "  }\n"
      "}\n";
  EXPECT_EQ(read_tf(tf, pstest::map_of(R"({"instance_type": "t3.micro", "env": "prod"})")),
            pstest::canon(R"([{"provider": "aws", "type": "aws_instance", "name": "web",
              "properties": {"ami": "ami-123", "instance_type": "t3.micro", "volume_size": 50,
              "tags": "{", "Name": "web-prod", "talmox_storage_gb": 500}}])"));
}

struct LineCase {
  const char* body;        // lines between the header and the closing brace
  const char* properties;  // JSON of the expected properties
};

class TfAttributeLines : public ::testing::TestWithParam<LineCase> {};

// Each body is wrapped in one aws_s3_bucket block and read with size = 10 available as a var.
TEST_P(TfAttributeLines, Properties) {
  std::string tf = std::string("resource \"aws_s3_bucket\" \"b\" {\n") + GetParam().body + "}\n";
  EXPECT_EQ(read_tf(tf, pstest::map_of(R"({"size": 10})")),
            pstest::canon(std::string(R"([{"provider": "aws", "type": "aws_s3_bucket", "name": "b",
              "properties": )") + GetParam().properties + "}]"))
      << GetParam().body;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TfAttributeLines,
    ::testing::Values(
        LineCase{"tags = { Name = \"web\" }\n", R"({"tags": "{ Name = \"web\" }"})"},
        LineCase{"cidr_blocks = [\"10.0.0.0/16\"]\n", R"({"cidr_blocks": "[\"10.0.0.0/16\"]"})"},
        LineCase{"x = [\n  \"a\",\n  y = 1\n]\n", R"({"x": "[", "y": 1})"},
        LineCase{"name = \"outer\"\nnested {\n  name = \"inner\"\n}\nafter = 1\n",
                 R"({"name": "inner", "after": 1})"},
        LineCase{"prefix = \"logs//daily\"\n", R"({"prefix": "\"logs"})"},
        LineCase{"name = \"a#b\"\n", R"({"name": "\"a"})"},
        LineCase{"instance_type = \"t3.micro\" # comment\n", R"({"instance_type": "t3.micro"})"},
        LineCase{"size = 20 // note\n", R"({"size": 20})"},
        LineCase{"name = \" web \"\n", R"({"name": " web "})"},
        LineCase{"count = \"3\"\n", R"({"count": 3})"},
        LineCase{"price = 0.5\n", R"({"price": 0.5})"},
        LineCase{"enabled = true\n", R"({"enabled": "true"})"},
        LineCase{"ami = var.missing_ami\n", R"({"ami": "var.missing_ami"})"},
        LineCase{"disk = \"${var.size}\"\n", R"({"disk": 10})"},
        LineCase{"\"quoted\" = 1\nmy.key = 2\nk: 3\n-x = 4\n", R"({"-x": 4})"},
        LineCase{"# } \n// }\na = 1\n", R"({"a": 1})"},
        LineCase{"/*\n}\n*/\nlate = 1\n", R"({})"},
        LineCase{"description = \"}\"\nlate = 1\n", R"({})"},
        LineCase{"a=1\n  b   =   two  \n", R"({"a": 1, "b": "two"})"},
        LineCase{"\xe3\x80\x80" "a = 1\xc2\xa0\x1f\nb = caf\xc3\xa9\nc = x\xe1\xa0\x8e\n",
                 R"({"a": 1, "b": "caf\u00e9", "c": "x\u180e"})"}));

struct FileCase {
  const char* name;
  const char* content;
  const char* records;
};

class TfFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(TfFiles, Records) {
  EXPECT_EQ(read_tf(GetParam().content), pstest::canon(GetParam().records));
}

// A resource header needs its opening brace on the same line, and the word resource may sit inside
// a longer word. Brace counting per line decides where a block ends, so later attributes fall
// outside it. Only resource blocks make records, and duplicates are kept. A header inside an open
// block is an ordinary line, and a block still open at end of file is dropped. The provider is the
// type's text before the first underscore, with azurerm mapped to azure and unknown for types with
// no underscore.
INSTANTIATE_TEST_SUITE_P(
    Cases, TfFiles,
    ::testing::Values(
        FileCase{"header_and_close_on_one_line",
                 "resource \"aws_s3_bucket\" \"logs\" {}\n"
                 "resource \"aws_s3_bucket\" \"x\" { bucket = \"x\" }\n",
                 R"([{"provider": "aws", "type": "aws_s3_bucket", "name": "logs", "properties": {}},
                     {"provider": "aws", "type": "aws_s3_bucket", "name": "x", "properties": {}}])"},
        FileCase{"brace_on_next_line_not_recognised",
                 "resource \"aws_instance\" \"web\"\n{\n  ami = \"a\"\n}\n", "[]"},
        FileCase{"negative_header_count_closes_on_next_line",
                 "resource \"aws_instance\" \"a\" { } }\nx = 1\n",
                 R"([{"provider": "aws", "type": "aws_instance", "name": "a", "properties": {}}])"},
        FileCase{"attributes_after_early_close_ignored",
                 "resource \"aws_instance\" \"a\" {\n  d = \"}\"\n  ami = \"x\"\n}\n"
                 "resource \"aws_instance\" \"b\" {\n  ami = \"y\"\n}\n",
                 R"([{"provider": "aws", "type": "aws_instance", "name": "a", "properties": {}},
                     {"provider": "aws", "type": "aws_instance", "name": "b",
                      "properties": {"ami": "y"}}])"},
        FileCase{"open_block_at_end_dropped",
                 "resource \"aws_instance\" \"a\" {\n}\nresource \"aws_instance\" \"b\" {\n  ami = 1\n",
                 R"([{"provider": "aws", "type": "aws_instance", "name": "a", "properties": {}}])"},
        FileCase{"other_blocks_and_duplicates",
                 "data \"aws_ami\" \"x\" {\n  most_recent = true\n}\n"
                 "module \"m\" {\n  source = \"./m\"\n}\nlocals {\n  a = 1\n}\n"
                 "resource \"random_id\" \"r\" {\n}\nresource \"random_id\" \"r\" {\n}\n",
                 R"([{"provider": "random", "type": "random_id", "name": "r", "properties": {}},
                     {"provider": "random", "type": "random_id", "name": "r", "properties": {}}])"},
        FileCase{"header_inside_block_is_plain_line",
                 "resource \"aws_instance\" \"a\" {\n  resource \"aws_instance\" \"b\" {\n"
                 "    k = 1\n  }\n}\n",
                 R"([{"provider": "aws", "type": "aws_instance", "name": "a", "properties": {"k": 1}}])"},
        FileCase{"providers",
                 "resource \"google_compute_instance\" \"g\" {}\n"
                 "resource \"azurerm_linux_virtual_machine\" \"z\" {}\n"
                 "resource \"widget\" \"w\" {}\nresource \"_x_y\" \"u\" {}\n"
                 "  myresource \"aws_vpc\" \"v\" {}\n",
                 R"([{"provider": "google", "type": "google_compute_instance", "name": "g", "properties": {}},
                     {"provider": "azure", "type": "azurerm_linux_virtual_machine", "name": "z", "properties": {}},
                     {"provider": "unknown", "type": "widget", "name": "w", "properties": {}},
                     {"provider": "", "type": "_x_y", "name": "u", "properties": {}},
                     {"provider": "aws", "type": "aws_vpc", "name": "v", "properties": {}}])"},
        FileCase{"python_white_space_in_header",
                 "resource\x1c\"aws_instance\"\xe3\x80\x80\"u\"\xc2\x85{}\n"
                 "resource\xe1\xa0\x8e\"aws_instance\" \"not_space\" {}\n",
                 R"([{"provider": "aws", "type": "aws_instance", "name": "u", "properties": {}}])"},
        FileCase{"comments_only", "# resource \"aws_instance\" \"a\" {}\n\n// x\n", "[]"},
        FileCase{"bom_stays_in_first_line",
                 "\xef\xbb\xbfresource \"aws_instance\" \"a\" {}\n",
                 R"([{"provider": "aws", "type": "aws_instance", "name": "a", "properties": {}}])"},
        FileCase{"cr_line_ends",
                 "resource \"aws_instance\" \"a\" {\r  ami = \"x\"\r}\r",
                 R"([{"provider": "aws", "type": "aws_instance", "name": "a", "properties": {"ami": "x"}}])"}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// Without var and local maps, references stay exactly as written, both bare ones and ones inside
// ${}.
TEST(TfFileReader, AbsentMapsKeepReferences) {
  pstest::TempDir dir;
  std::string path = dir.write(
      "main.tf", "resource \"aws_instance\" \"a\" {\n  ami = var.ami\n  n = \"x-${local.n}\"\n}\n");
  EXPECT_EQ(pstest::dump(IaCParser::parse_tf_file(path)),
            pstest::canon(R"([{"provider": "aws", "type": "aws_instance", "name": "a",
              "properties": {"ami": "var.ami", "n": "x-${local.n}"}}])"));
}

// Invalid UTF-8, a missing file and a directory each give no records and exactly one printed line
// naming the path.
TEST(TfFileReaderErrors, UnreadableFilesPrintOneLine) {
  pstest::TempDir dir;
  std::string bad = dir.write("bad.tf", "resource \"aws_instance\" \"a\" {}\n\xc3\x28\n");
  std::string missing = dir.path() + "/nope.tf";
  for (const std::string& path : {bad, missing, dir.path()}) {
    tv::console::Capture cap;
    EXPECT_TRUE(IaCParser::parse_tf_file(path).empty());
    std::string text = cap.text();
    EXPECT_EQ(text.rfind("Error reading file " + path + ": ", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  }
}

// The full message is the errno number and its text, then the path in single quotes, ending with
// one newline.
TEST(TfFileReaderErrors, MissingFileMessageNamesErrno) {
  tv::console::Capture cap;
  IaCParser::parse_tf_file("no/such.tf");
  EXPECT_EQ(cap.text(), "Error reading file no/such.tf: [Errno 2] No such file or directory: 'no/such.tf'\n");
}

// 10 << 20 is 10,485,760 bytes. Without the closing quote, newline and brace the block never
// closes, so nothing is returned. Once closed, the whole value comes back intact, so line length
// is not capped.
TEST(TfFileReaderErrors, TenMegabyteLineWithoutNewline) {
  std::string tf = "resource \"aws_instance\" \"a\" {\n  blob = \"" + std::string(10 << 20, 'x');
  EXPECT_EQ(read_tf(tf), "[]");
  pstest::TempDir dir;
  std::vector<tv::Value> records = IaCParser::parse_tf_file(dir.write("big.tf", tf + "\"\n}\n"));
  ASSERT_EQ(records.size(), 1u);
  const tv::Value* blob = records[0].get("properties")->get("blob");
  ASSERT_TRUE(blob && blob->is_str());
  EXPECT_EQ(blob->as_str(), std::string(10 << 20, 'x'));
}

}  // namespace
