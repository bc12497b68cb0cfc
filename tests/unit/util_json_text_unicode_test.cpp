// Which characters a string description writes as escapes goes by their Unicode category.
#include <gtest/gtest.h>

#include "util/json_text.h"

namespace {

TEST(DescribeString, EscapesByUnicodeCategory) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\xd8\x80\xf0\x9d\x85\xb3", R"(string "\u{600}\u{1d173}")"},  // format characters
      {"\xcd\xb8\xf0\xaf\xbf\xbe", R"(string "\u{378}\u{2fffe}")"},  // unassigned, noncharacter
      {"\xe1\x9a\x80\xe3\x80\x80", R"(string "\u{1680}\u{3000}")"},  // space separators
      {"\xf3\xb0\x80\x80", R"(string "\u{f0000}")"},                 // private use
      // Letters, symbols and marks of any script print.
      {"\xef\xbf\xbc\xe0\xb8\x81\xe0\xb8\xb4\xf0\x90\x8c\x80",
       "string \"\xef\xbf\xbc\xe0\xb8\x81\xe0\xb8\xb4\xf0\x90\x8c\x80\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kv::jsontext::describe_string(c.in), c.out) << c.out;
  }
}

}  // namespace
