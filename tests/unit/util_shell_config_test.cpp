// The shell configuration text yields the product name; everything else in it is only checked.
#include "util/shell_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// A file that cannot be opened gives an empty string, which the ASSERT_FALSE below reports before
// any parsing.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ShellConfig, BuiltInTextNamesTheProduct) {
  // The path is rooted at KV_BINARY_DIR rather than at the source directory.
  const std::string text =
      read_file(std::string(KV_BINARY_DIR) + "/src/config/kv_program_config_shell.json");
  ASSERT_FALSE(text.empty());
  // parse_shell_config gives the whole record, version included, or a fault with its message.
  // load_shell_config reduces the text to the product name or one finished message string.
  const auto parsed = kv::parse_shell_config(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(parsed->version, "1.0.0");
  const auto name = kv::load_shell_config(text);
  ASSERT_TRUE(name.ok()) << name.error();
  EXPECT_EQ(*name, "Kirvanel");
}

TEST(ShellConfig, OtherSectionsAreSkippedInAnyOrder) {
  const auto name =
      kv::load_shell_config(R"({"build":{"x":[1,{"y":null}]},"package":{"version":null,"other":[],)"
                            R"("productName":"K\u0069rvanel"},"updater":{"active":false}} )");
  ASSERT_TRUE(name.ok()) << name.error();
  EXPECT_EQ(*name, "Kirvanel");
}

TEST(ShellConfig, Failures) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"{}", "Failed to get product name: the shell configuration names no `productName`"},
      {R"({"package":{"version":"1"}})",
       "Failed to get product name: the shell configuration names no `productName`"},
      {R"({"package":{"productName":null}})",
       "Failed to get product name: the shell configuration names no `productName`"},
      {"", R"(Failed to parse shell config: Error("EOF while parsing a value")"
           R"(, line: 1, column: 0))"},
      {"[]",
       R"(Failed to parse shell config: Error("invalid type: sequence, expected struct ShellConfig")"
       R"(, line: 1, column: 0))"},
      {R"({"package":{"productName":5}})",
       R"(Failed to parse shell config: Error("invalid type: integer `5`, expected a string")"
       R"(, line: 1, column: 27))"},
      {R"({"package":[]})",
       R"(Failed to parse shell config: Error("invalid type: sequence, expected struct PackageConfig")"
       R"(, line: 1, column: 11))"},
      {"{\"package\":{\"productName\":\"K\"},\n\"package\":{}}",
       R"(Failed to parse shell config: Error("duplicate field `package`")"
       R"(, line: 2, column: 9))"},
      {R"({"build":{"a":1,}})", R"(Failed to parse shell config: Error("key must be a string")"
                                R"(, line: 1, column: 17))"},
      {R"({"package":{"productName":"K"}} x)",
       R"(Failed to parse shell config: Error("trailing characters")"
       R"(, line: 1, column: 33))"},
  };
  for (const auto& c : cases) {
    const auto r = kv::load_shell_config(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.message);
  }
}

}  // namespace
