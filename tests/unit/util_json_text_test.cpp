// Number layout, string escaping and the value descriptions of reading-error messages.
#include "util/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace kv::jsontext;

// Shortest round-trip digits, laid out plainly up to 16 digits before the point and down to
// 1e-5, otherwise as an exponent.
TEST(FormatF64, LaysOutShortestDigits) {
  // Each row pairs a value with its exact expected text. 1e15 has 16 digits before the point and
  // stays plain, while 1e16 needs 17 and turns into an exponent; likewise 0.00001 stays plain and
  // 0.000001 does not. 9007199254740993.0 cannot be held exactly and rounds to 2^53, so its text
  // ends in 992.0.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1200, "1200.0"},
      {780, "780.0"},
      {1, "1.0"},
      {100, "100.0"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {-3, "-3.0"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {1.2345678901234567e19, "1.2345678901234567e19"},
      {1.8446744073709552e19, "1.8446744073709552e19"},
      {12.5, "12.5"},
      {123.456, "123.456"},
      {1200.5, "1200.5"},
      {1234567890123456.7, "1234567890123456.8"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.5, "0.5"},
      {0.0015, "0.0015"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-1e-7, "-1e-7"},
      {1.5e300, "1.5e300"},
      {1e300, "1e300"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
  };
  // Streaming the expected text names the failing row.
  for (const auto& c : cases) {
    EXPECT_EQ(format_f64(c.value), c.text) << c.text;
  }
}

TEST(FormatF64, NonFiniteValuesHaveNames) {
  EXPECT_EQ(format_f64(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(format_f64(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(format_f64(-std::numeric_limits<double>::infinity()), "-inf");
}

// JSON string form for written texts: only quote, backslash and control bytes are escaped.
TEST(AppendQuoted, EscapesOnlyWhatJsonRequires) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"/ \x7f \xc3\xa9 \xe2\x80\xa8", "\"/ \x7f \xc3\xa9 \xe2\x80\xa8\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted(c.in), c.out);
  }
  // append_quoted adds to the end of what the string already holds, so the "x=" prefix survives.
  std::string out = "x=";
  append_quoted(out, "\"");
  EXPECT_EQ(out, R"(x="\"")");
}

// The string description escapes what a reader of the message could not see.
TEST(DescribeString, EscapesLikeADebugView) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"1200", R"(string "1200")"},
      {"", R"(string "")"},
      {"a\"b\\c", R"(string "a\"b\\c")"},
      {std::string("\t\r\n\0", 4), R"(string "\t\r\n\0")"},
      {"\x01\x1f\x7f", R"(string "\u{1}\u{1f}\u{7f}")"},
      {"\b\f", R"(string "\u{8}\u{c}")"},
      {"\xc2\x85\xc2\x9f", R"(string "\u{85}\u{9f}")"},  // C1 controls
      {"a\xc2\xa0z", R"(string "a\u{a0}z")"},            // no-break space
      {"\xc2\xad\xe2\x80\x8b\xe2\x80\x8f", R"(string "\u{ad}\u{200b}\u{200f}")"},
      {"\xe2\x80\xa8\xe2\x80\xa9\xe2\x81\xa0", R"(string "\u{2028}\u{2029}\u{2060}")"},
      {"\xef\xbb\xbf\xee\x80\x80\xef\xbf\xbf", R"(string "\u{feff}\u{e000}\u{ffff}")"},
      {"\xf3\xa0\x80\x81", R"(string "\u{e0001}")"},  // tag character
      {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80 /'",
       "string \"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80 /'\""},
      {"e\xcc\x81", "string \"e\xcc\x81\""},  // combining mark stays
      {"\xff"
       "a\xc3",
       R"(string "\u{fffd}a\u{fffd}")"},                         // not UTF-8
      {"\xed\xa0\x80", R"(string "\u{fffd}\u{fffd}\u{fffd}")"},  // encoded surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_string(c.in), c.out);
  }
  // debug_quoted gives the same quoted form without the "string " prefix.
  EXPECT_EQ(debug_quoted("a\"\n"), R"("a\"\n")");
}

// Numbers keep their full width: the largest 64-bit unsigned value and the smallest signed one are
// written whole. Floats go through the format_f64 layout, so 100 reads "100.0".
TEST(Describe, ValuesFound) {
  EXPECT_EQ(describe_null(), "null");
  EXPECT_EQ(describe_bool(true), "boolean `true`");
  EXPECT_EQ(describe_bool(false), "boolean `false`");
  EXPECT_EQ(describe_uint(18446744073709551615u), "integer `18446744073709551615`");
  EXPECT_EQ(describe_sint(std::numeric_limits<std::int64_t>::min()),
            "integer `-9223372036854775808`");
  EXPECT_EQ(describe_f64(1.0), "floating point `1.0`");
  EXPECT_EQ(describe_f64(100), "floating point `100.0`");
  EXPECT_EQ(describe_f64(-0.0), "floating point `-0.0`");
  EXPECT_EQ(describe_f64(1e300), "floating point `1e300`");
  EXPECT_EQ(describe_sequence(), "sequence");
  EXPECT_EQ(describe_map(), "map");
}

// Each message form joins fixed words around the description or field name passed in.
TEST(MessageForms, JoinTheirParts) {
  EXPECT_EQ(invalid_type(describe_null(), "a string"), "invalid type: null, expected a string");
  EXPECT_EQ(invalid_value(describe_uint(256), "u8"), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(invalid_length(9, "struct WindowConfig with 10 elements"),
            "invalid length 9, expected struct WindowConfig with 10 elements");
  EXPECT_EQ(missing_field("url"), "missing field `url`");
  EXPECT_EQ(duplicate_field("windows"), "duplicate field `windows`");
}

// The refused inputs include lone continuation bytes, sequences cut short at the end or before
// more text, overlong forms, encoded surrogates and values past the highest code point.
TEST(Utf8, RefusesMalformedSequences) {
  EXPECT_TRUE(is_utf8(""));
  EXPECT_TRUE(is_utf8("ascii \xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"));
  for (const char* bad :
       {"\x80", "\xc3", "\xc0\xaf", "\xc1\xbf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf0\x8f\xbf\xbf",
        "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xff", "\xe4\xb8", "a\xe4\xb8z"}) {
    // PrintToString writes the raw bytes escaped, so a failure shows which input was wrongly
    // accepted.
    EXPECT_FALSE(is_utf8(bad)) << testing::PrintToString(std::string(bad));
  }
}

}  // namespace
