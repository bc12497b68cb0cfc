// The program configuration reader: the built-in text, the object and array forms, skipped
// values at any depth, and each fault with its message and point.
#include "util/quen_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using kv::parse_quen_config;
using kv::QuenConfig;
using kv::WindowConfig;

// Reads a file below KV_SOURCE_DIR as raw bytes. A file that cannot be opened yields an empty
// string, which ReadsEveryField catches before parsing. Binary mode keeps carriage returns, so the
// lines and columns checked later match the file as stored.
std::string read_source_file(const char* relative) {
  std::ifstream in(std::string(KV_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Read once during static initialisation and shared by every test that starts from the built-in
// text.
const std::string kBuiltIn = read_source_file("config/quen.json");

// One window in object form with all ten fields. Other tests find their edit points by searching
// for "1200", "\"url\"" and "\"web\"", each of which occurs once here.
const std::string kWindow =
    R"({"url":"https://a.example/","hide_title_bar":false,"fullscreen":true,"width":1200,)"
    R"("height":780,"resizable":true,"url_type":"web","always_on_top":false,)"
    R"("disabled_web_shortcuts":false,"activation_shortcut":""})";
// The same window as a ten-element array with no keys, its values in the object's field order; it
// must read equal to kWindow.
const std::string kWindowArray =
    R"(["https://a.example/",false,true,1200,780,true,"web",false,false,""])";
const std::string kAgents = R"({"macos":"m","linux":"l","windows":"w"})";
const std::string kTray = R"({"macos":false,"linux":true,"windows":false})";

// Builds a full object from the given window list and fixed agent and tray records. Callers drop
// its leading brace with substr(1) to put other members in front.
std::string config_with_windows(const std::string& windows) {
  return R"({"windows":)" + windows + R"(,"user_agent":)" + kAgents + R"(,"system_tray":)" + kTray +
         "}";
}

// Fields left unset here must equal kWindow's false values and empty shortcut, so comparisons
// against this window also rely on WindowConfig's defaults for them.
WindowConfig expected_window() {
  WindowConfig w;
  w.url = "https://a.example/";
  w.fullscreen = true;
  w.width = 1200;
  w.height = 780;
  w.resizable = true;
  w.url_type = "web";
  return w;
}

// On failure it adds a non-fatal failure with the message, the point and the first 200 bytes of
// input, then returns a default QuenConfig so the caller's own checks still run and show what
// differs.
QuenConfig read_ok(const std::string& text) {
  auto r = parse_quen_config(text);
  if (!r.ok()) {
    ADD_FAILURE() << "unexpected error: " << r.error().message << " at " << r.error().line << ":"
                  << r.error().column << "\n  in: " << text.substr(0, 200);
    return {};
  }
  return std::move(r).value();
}

TEST(QuenConfigBuiltIn, ReadsEveryField) {
  ASSERT_FALSE(kBuiltIn.empty());
  const QuenConfig c = read_ok(kBuiltIn);
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.url.rfind("https://", 0), 0u) << w.url;
  EXPECT_EQ(w.url_type, "web");
  EXPECT_FALSE(w.hide_title_bar);
  EXPECT_TRUE(w.fullscreen);
  EXPECT_EQ(w.width, 1200.0);
  EXPECT_EQ(w.height, 780.0);
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.always_on_top);
  EXPECT_FALSE(w.disabled_web_shortcuts);
  EXPECT_EQ(w.activation_shortcut, "");
  EXPECT_EQ(c.user_agent.macos,
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like "
            "Gecko) Version/16.1 Safari/605.1.15");
  EXPECT_EQ(c.user_agent.linux,
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/108.0.0.0 Safari/537.36");
  EXPECT_EQ(c.user_agent.windows,
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/108.0.0.0 Safari/537.36");
  EXPECT_FALSE(c.system_tray.macos);
  EXPECT_TRUE(c.system_tray.linux);
  EXPECT_FALSE(c.system_tray.windows);
}

TEST(QuenConfigBuiltIn, VariantsThatReadTheSame) {
  const QuenConfig base = read_ok(kBuiltIn);
  // The same members in another order, on one line, with every kind of white space between.
  const std::string reordered =
      "\r\n\t {\"inject\":[],\"system_tray\":{\"windows\":false,\"linux\":true,\"macos\":false},"
      "\"user_agent\":{\"windows\":\"" +
      base.user_agent.windows + "\",\"macos\":\"" + base.user_agent.macos + "\",\"linux\":\"" +
      base.user_agent.linux +
      "\"},\"windows\" :\t[ {\"disabled_web_shortcuts\":false,\"activation_shortcut\":\"\","
      "\"always_on_top\":false,\"resizable\":true,\"height\":780,\"width\":1200,"
      "\"fullscreen\":true,\"hide_title_bar\":false,\"url_type\":\"web\",\"url\":\"" +
      base.windows.at(0).url + "\"} ] }";
  // The texts are taken from the built-in result, so only the layout and the unknown inject member
  // differ from it.
  EXPECT_EQ(read_ok(reordered), base);
  // White space after the value, carriage returns and tabs included, does not count as trailing
  // characters.
  EXPECT_EQ(read_ok(kBuiltIn + " \n\n\t\r\n  \n"), base);
}

TEST(QuenConfigBuiltIn, WindowListLengths) {
  std::string empty = kBuiltIn;
  // The built-in text's first '[' is taken to open the window list and its first "]," to close it.
  // The replaced length close - open + 1 includes the ']' itself.
  const auto open = empty.find('[');
  const auto close = empty.find("],");
  empty.replace(open, close - open + 1, "[]");
  EXPECT_TRUE(read_ok(empty).windows.empty());

  // The second window gives every field a value different from the first's, so each of its fields
  // can be told apart from the first window's.
  const QuenConfig two = read_ok(config_with_windows(
      "[" + kWindow + ",\n" + R"({"url":"second","hide_title_bar":true,"fullscreen":false,)" +
      R"("width":1,"height":2,"resizable":false,"url_type":"local","always_on_top":true,)" +
      R"("disabled_web_shortcuts":true,"activation_shortcut":"Ctrl+Q"}])"));
  ASSERT_EQ(two.windows.size(), 2u);
  EXPECT_EQ(two.windows[0], expected_window());
  EXPECT_EQ(two.windows[1].url, "second");
  EXPECT_EQ(two.windows[1].url_type, "local");
  EXPECT_EQ(two.windows[1].activation_shortcut, "Ctrl+Q");
  EXPECT_TRUE(two.windows[1].always_on_top);
}

TEST(QuenConfigForms, ArrayFormsEqualObjectForms) {
  const QuenConfig object_form = read_ok(config_with_windows("[" + kWindow + "]"));
  ASSERT_EQ(object_form.windows.size(), 1u);
  EXPECT_EQ(object_form.windows[0], expected_window());
  EXPECT_EQ(read_ok(config_with_windows("[" + kWindowArray + "]")), object_form);
  // A top-level array holds the window list, the agent record and the tray record in that order. A
  // platform record as an array is macos, linux, windows, as kAgents and kTray show.
  EXPECT_EQ(read_ok("[ [" + kWindowArray + "] , [\"m\",\"l\",\"w\"], [false,true,false] ]"),
            object_form);

  // The two forms mix freely: here the outer array holds an empty list and two records in object
  // form.
  const QuenConfig no_windows = read_ok("[[]," + kAgents + "," + kTray + "]");
  EXPECT_TRUE(no_windows.windows.empty());
  EXPECT_EQ(no_windows.user_agent.linux, "l");
  EXPECT_TRUE(no_windows.system_tray.linux);
}

TEST(QuenConfigForms, KeysAreMatchedAfterDecoding) {
  std::string escaped_key = kWindow;
  escaped_key.replace(escaped_key.find("\"url\""), 5, R"("\u0075rl")");
  EXPECT_EQ(read_ok(config_with_windows("[" + escaped_key + "]")).windows.at(0), expected_window());
}

TEST(QuenConfigForms, UnknownKeysAreSkippedWithTheirValues) {
  std::string window = kWindow;
  // Inserted just after kWindow's opening brace. Under unknown keys, a repeated key, an
  // out-of-range number and a lone surrogate escape are all accepted, though each is a fault in a
  // known field. "URL" differs from "url" only in case and is still an unknown key.
  window.insert(1, R"("extra":{"a":[1,-2.5e-3,true,false,null,"\ud800\"",{}],"b":{}},)"
                   R"("extra":1e999,"URL":"upper case is another key",)");
  // substr(1) drops the built config's opening brace, so two unknown members, one of them an
  // array, come before windows.
  const QuenConfig c =
      read_ok(R"({"inject":[],"more":"x",)" + config_with_windows("[" + window + "]").substr(1));
  EXPECT_EQ(c.windows.at(0), expected_window());
}

TEST(QuenConfigForms, TextsAreDecoded) {
  std::string window = kWindow;
  window.replace(window.find(R"("https://a.example/")"), 20,
                 R"("a\"\\\/\b\f\n\r\t\u00e9\u4E2D\ud83d\ude00 z")");
  window.replace(window.find(R"("web")"), 5, R"("w\u0065b")");
  const QuenConfig c = read_ok(config_with_windows("[" + window + "]"));
  EXPECT_EQ(c.windows.at(0).url, "a\"\\/\b\f\n\r\t\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80 z");
  EXPECT_EQ(c.windows.at(0).url_type, "web");
}

double read_width(const std::string& number) {
  std::string window = kWindow;
  // The first "1200" in kWindow is the width, so only that field changes. A parse failure returns
  // NaN, which equals nothing and so fails any expectation.
  window.replace(window.find("1200"), 4, number);
  const QuenConfig c = read_ok(config_with_windows("[" + window + "]"));
  return c.windows.empty() ? std::nan("") : c.windows[0].width;
}

TEST(QuenConfigNumbers, AnyJsonNumberIsADouble) {
  // Integers past 64 bits become the nearest double. Underflow reads as zero, while overflow is a
  // fault in the fault tests. 4.9406564584124654e-324 rounds to the smallest subnormal, the same
  // double as 5e-324, and zero with any exponent is zero.
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"1200.5", 1200.5},
      {"-3", -3.0},
      {"0", 0.0},
      {"1e3", 1000.0},
      {"1E+3", 1000.0},
      {"25e-1", 2.5},
      {"0.1", 0.1},
      {"18446744073709551615", 18446744073709551615.0},
      {"-9223372036854775808", -9223372036854775808.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"4.9406564584124654e-324", 5e-324},
      {"1e-400", 0.0},
      {"1e-99999999999999", 0.0},
      {"0e99999999999999", 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_width(c.text), c.value) << c.text;
  }
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so signbit checks that the sign is kept, also when a
  // negative value underflows.
  const double negative_zero = read_width("-0");
  EXPECT_EQ(negative_zero, 0.0);
  EXPECT_TRUE(std::signbit(negative_zero));
  EXPECT_TRUE(std::signbit(read_width("-1e-400")));
}

// Skipped values keep only a stack of open brackets, so depth costs no call stack.
TEST(QuenConfigDepth, DeepValuesAreSkipped) {
  // Each depth is tried first with nested arrays and then with nested objects as the value of the
  // unknown inject key, followed by the required members.
  for (const std::size_t depth : {std::size_t{10000}, std::size_t{1000000}}) {
    const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_TRUE(
        parse_quen_config(R"({"inject":)" + arrays + "," + config_with_windows("[]").substr(1))
            .ok())
        << depth;
    std::string objects;
    for (std::size_t i = 0; i < depth; ++i) objects += R"({"a":)";
    // The innermost object holds 1, and depth closing braces end every level.
    objects += "1" + std::string(depth, '}');
    EXPECT_TRUE(
        parse_quen_config(R"({"inject":)" + objects + "," + config_with_windows("[]").substr(1))
            .ok())
        << depth;
  }
  const std::string unclosed = R"({"inject":)" + std::string(1000000, '[');
  const auto r = parse_quen_config(unclosed);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "EOF while parsing a list");
  // The fault sits at end of input: the ten bytes of {"inject": plus a million brackets put it at
  // column 1000010.
  EXPECT_EQ(r.error().column, unclosed.size());
}

// Each text holds '|' where the error must point; it is taken out before reading.
struct Fault {
  std::string text;
  std::string message;
};

void expect_fault(const Fault& f) {
  std::string text = f.text;
  const std::size_t point = text.find('|');
  ASSERT_NE(point, std::string::npos) << f.text;
  text.erase(point, 1);
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < point; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  const auto r = parse_quen_config(text);
  ASSERT_FALSE(r.ok()) << f.text;
  EXPECT_EQ(r.error().message, f.message) << f.text;
  EXPECT_EQ(r.error().line, line) << f.text;
  EXPECT_EQ(r.error().column, point - line_start) << f.text;
}

const std::string kW = R"({"windows":[{)";  // reading stops at the first fault, so this suffices

TEST(QuenConfigFaults, TopLevel) {
  // Type faults on scalars point just after the value, while "expected value" and "expected ident"
  // point just past the first byte that cannot continue. Integers within the unsigned or signed
  // 64-bit range are named integer; anything else, including -0 and exponent forms, is floating
  // point. A duplicate key is reported after the white space that follows it, where the colon is
  // looked for.
  const Fault cases[] = {
      {"|", "EOF while parsing a value"},
      {" \n\t|", "EOF while parsing a value"},
      {"\xef|\xbb\xbf{}", "expected value"},
      {"\x0c|{}", "expected value"},
      {"\xc2|\xa0{}", "expected value"},
      {"null|", "invalid type: null, expected struct QuenConfig"},
      {"nul|", "EOF while parsing a value"},
      {"nulx|", "expected ident"},
      {"true|", "invalid type: boolean `true`, expected struct QuenConfig"},
      {"\"a\\\"b\\u0001\\u00e9\\u00a0\"|",
       "invalid type: string \"a\\\"b\\u{1}\xc3\xa9\\u{a0}\", expected struct QuenConfig"},
      {"-12|", "invalid type: integer `-12`, expected struct QuenConfig"},
      {"18446744073709551615|",
       "invalid type: integer `18446744073709551615`, expected struct QuenConfig"},
      {"18446744073709551616|",
       "invalid type: floating point `1.8446744073709552e19`, expected struct QuenConfig"},
      {"-9223372036854775808|",
       "invalid type: integer `-9223372036854775808`, expected struct QuenConfig"},
      {"-9223372036854775809|",
       "invalid type: floating point `-9.223372036854776e18`, expected struct QuenConfig"},
      {"-0|", "invalid type: floating point `-0.0`, expected struct QuenConfig"},
      {"1e2|", "invalid type: floating point `100.0`, expected struct QuenConfig"},
      {"1e999|", "number out of range"},
      {"[|", "EOF while parsing a list"},
      {"[]|", "invalid length 0, expected struct QuenConfig with 3 elements"},
      {"{|", "EOF while parsing an object"},
      {"{,|", "key must be a string"},
      {"{1|", "key must be a string"},
      {"{}|", "missing field `windows`"},
      {R"({"windows":[]}|)", "missing field `user_agent`"},
      {R"({"windows":[],"windows"|:[]})", "duplicate field `windows`"},
      {R"({"windows":[],"windows"  |)", "duplicate field `windows`"},
      {R"({"windows"|)", "EOF while parsing an object"},
      {R"({"windows" x|)", "expected `:`"},
      {R"({"windows":|)", "EOF while parsing a value"},
      {R"({"windows":[] x|)", "expected `,` or `}`"},
      {R"({"windows":[],}|)", "trailing comma"},
      {R"({"windows":[],|)", "EOF while parsing a value"},
      {R"({"windows":[],x|)", "key must be a string"},
      {R"({"windows":[],"inject":1|)", "EOF while parsing an object"},
      {config_with_windows("[]") + " \n {|}", "trailing characters"},
      {config_with_windows("[]") + "x|", "trailing characters"},
  };
  for (const auto& f : cases) expect_fault(f);
}

TEST(QuenConfigFaults, WindowList) {
  // For maps and sequences the type fault points at the opening bracket, not after the value. A
  // comma before the list's closing bracket is reported after that bracket, even across a line
  // feed.
  const Fault cases[] = {
      {R"({"windows":|{}})", "invalid type: map, expected a sequence"},
      {R"({"windows":null|})", "invalid type: null, expected a sequence"},
      {R"({"windows":"x"|})", "invalid type: string \"x\", expected a sequence"},
      {R"({"windows":[|)", "EOF while parsing a list"},
      {R"({"windows":[,|)", "expected value"},
      {R"({"windows":[1|)", "invalid type: integer `1`, expected struct WindowConfig"},
      {R"({"windows":[)" + kWindow + "|", "EOF while parsing a list"},
      {R"({"windows":[)" + kWindow + " x|", "expected `,` or `]`"},
      {R"({"windows":[)" + kWindow + ",|", "EOF while parsing a value"},
      {R"({"windows":[)" + kWindow + ",]|", "trailing comma"},
      {R"({"windows":[)" + kWindow + ", \n ]|", "trailing comma"},
  };
  for (const auto& f : cases) expect_fault(f);
}

TEST(QuenConfigFaults, WindowRecord) {
  // Missing fields are reported after the record's closing brace and are looked for in a fixed
  // order, url before hide_title_bar. An unpaired surrogate escape is reported after the escape
  // that breaks the pair; a leading surrogate followed by the string's end or a short escape gets
  // its own message. Bytes that are not valid UTF-8, in values or keys, fail one past the first
  // bad byte.
  const Fault cases[] = {
      {R"({"windows":[{}|]})", "missing field `url`"},
      {R"({"windows":[{"url_type":"web","hide_title_bar":false}|]})", "missing field `url`"},
      {R"({"windows":[{"URL":"x"}|]})", "missing field `url`"},
      {R"({"windows":[{"url":"x"}|]})", "missing field `hide_title_bar`"},
      {kW + R"("url":"x","url"|:1)", "duplicate field `url`"},
      {kW + "\"url\":\"x\",\"url\" \n\t|: 1", "duplicate field `url`"},
      {kW + R"("url":"x","url"|)", "duplicate field `url`"},
      {kW + R"("url":null|)", "invalid type: null, expected a string"},
      {kW + R"("url":|[])", "invalid type: sequence, expected a string"},
      {kW + R"("url":1.5|)", "invalid type: floating point `1.5`, expected a string"},
      {kW + "\"url\":\"a\t|\"", "control character (\\u0000-\\u001F) found while parsing a string"},
      {kW + "\"url\":\"a\n|b\"",
       "control character (\\u0000-\\u001F) found while parsing a string"},
      {kW + R"("url":"\udc00|")", "lone leading surrogate in hex escape"},
      {kW + R"("url":"\ud800\u0041|")", "lone leading surrogate in hex escape"},
      {kW + R"("url":"\ud800\ud800|")", "lone leading surrogate in hex escape"},
      {kW + R"("url":"\ud800"|)", "unexpected end of hex escape"},
      {kW + R"("url":"\ud800\n|")", "unexpected end of hex escape"},
      {kW + R"("url":"\ud800|)", "EOF while parsing a string"},
      {kW + R"("url":"\ud800\|)", "EOF while parsing a string"},
      {kW + R"("url":"\u12G|4")", "invalid escape"},
      {kW + R"("url":"\u12"|)", "EOF while parsing a string"},
      {kW + R"("url":"\x|")", "invalid escape"},
      {kW + R"("url":"\|)", "EOF while parsing a string"},
      {kW + R"("url":"abc|)", "EOF while parsing a string"},
      {kW + "\"url\":\"\xff|\"", "invalid unicode code point"},
      {kW + "\"u\xc3|(\":1", "invalid unicode code point"},
      {kW + R"("fullscreen":1|)", "invalid type: integer `1`, expected a boolean"},
      {kW + R"("fullscreen":"true"|)", "invalid type: string \"true\", expected a boolean"},
      {kW + R"("fullscreen":T|rue)", "expected value"},
      {kW + R"("fullscreen":tru,|)", "expected ident"},
      {kW + R"("fullscreen":fals|)", "EOF while parsing a value"},
      {kW + R"("fullscreen":null|)", "invalid type: null, expected a boolean"},
      {kW + R"("width":"1200"|)", "invalid type: string \"1200\", expected f64"},
      {kW + R"("width":true|)", "invalid type: boolean `true`, expected f64"},
      {kW + R"("width":|{})", "invalid type: map, expected f64"},
      {kW + R"("width":01|)", "invalid number"},
      {kW + R"("width":-|)", "EOF while parsing a value"},
      {kW + R"("width":-x|)", "invalid number"},
      {kW + R"("width":1.|)", "EOF while parsing a value"},
      {kW + R"("width":1.x|)", "invalid number"},
      {kW + R"("width":1e|)", "EOF while parsing a value"},
      {kW + R"("width":1e+x|)", "invalid number"},
      {kW + R"("width":+|1)", "expected value"},
      {kW + R"("width":.|5)", "expected value"},
      {kW + R"("width":1e999|)", "number out of range"},
      {kW + R"("width":-1.8e308|,)", "number out of range"},
      {kW + R"("width":1e9999999999|9)", "number out of range"},
      {kW + R"("width":)" + "1" + std::string(400, '0') + "|", "number out of range"},
      {kW + R"("activation_shortcut":|[)", "invalid type: sequence, expected a string"},
  };
  // Among the number cases, a non-digit where a digit must follow is an invalid number pointing
  // just past it, and so is a digit after a leading zero; end of input there is an EOF fault
  // instead. A very long exponent is refused partway through its digits, so that point can fall
  // inside the number.
  for (const auto& f : cases) expect_fault(f);
}

TEST(QuenConfigFaults, ArrayForms) {
  std::string nine = kWindowArray;
  // rfind(',') finds the comma before the last value, so the erase also takes the closing bracket,
  // which the next line puts back.
  nine.erase(nine.rfind(','));  // drops the last value
  nine += "]";
  std::string ten_open = kWindowArray;
  // Only the closing bracket goes, leaving ten values with the array still open.
  ten_open.pop_back();
  // Once ten values are read, anything but the closing bracket fails. A comma followed by a value,
  // a lone comma at end of input, or another byte is trailing characters, while a comma and then
  // ']' is a trailing comma. The last case makes the top level an array whose second record has
  // two of three values.
  const Fault cases[] = {
      {R"({"windows":[)" + nine + "|",
       "invalid length 9, expected struct WindowConfig with 10 elements"},
      {R"({"windows":[)" + ten_open + ",\"|eleventh\"]", "trailing characters"},
      {R"({"windows":[)" + ten_open + ",]|", "trailing comma"},
      {R"({"windows":[)" + ten_open + ",|", "trailing characters"},
      {R"({"windows":[)" + ten_open + "|", "EOF while parsing a list"},
      {R"({"windows":[)" + ten_open + " x|", "trailing characters"},
      {R"({"windows":[["x" x|)", "expected `,` or `]`"},
      {R"({"windows":[["x",]|)", "trailing comma"},
      {R"({"windows":[["x",|)", "EOF while parsing a value"},
      {R"({"windows":[["x"|)", "EOF while parsing a list"},
      {R"({"windows":[[1|)", "invalid type: integer `1`, expected a string"},
      {R"([[],["m","l"]|)", "invalid length 2, expected struct PlatformSpecific with 3 elements"},
  };
  for (const auto& f : cases) expect_fault(f);
}

TEST(QuenConfigFaults, PlatformRecords) {
  // Here "missing field `windows`" names the platform key of a user_agent or system_tray record,
  // not the window list, and it is reported after the record's closing brace.
  const Fault cases[] = {
      {R"({"windows":[],"user_agent":1|)",
       "invalid type: integer `1`, expected struct PlatformSpecific"},
      {R"({"windows":[],"user_agent":{"linux":true|)",
       "invalid type: boolean `true`, expected a string"},
      {R"({"windows":[],"user_agent":{"macos":"m","linux":"l"}|)", "missing field `windows`"},
      {R"({"windows":[],"user_agent":{"macos":"m","macos"|:"m"}})", "duplicate field `macos`"},
      {R"({"windows":[],"system_tray":{"macos":false,"linux":true}|})", "missing field `windows`"},
      {R"({"windows":[],"system_tray":{"windows":"false"|})",
       "invalid type: string \"false\", expected a boolean"},
  };
  for (const auto& f : cases) expect_fault(f);
}

// Values under unknown keys are checked as JSON; a comma before a closing bracket is refused
// otherwise than in the records.
TEST(QuenConfigFaults, SkippedValues) {
  const std::string k = R"({"inject":)";
  const Fault cases[] = {
      {k + "[1,]|}", "expected value"},
      {k + "[}|", "expected value"},
      {k + "[,|", "expected value"},
      {k + R"({"a":1,}|})", "key must be a string"},
      {k + "{]|", "key must be a string"},
      {k + "{1|", "key must be a string"},
      {k + "[1 2|", "expected `,` or `]`"},
      {k + "[1}|", "expected `,` or `]`"},
      {k + R"({"a":1 2|)", "expected `,` or `}`"},
      {k + R"({"a" 1|)", "expected `:`"},
      {k + "[|", "EOF while parsing a list"},
      {k + "[1|", "EOF while parsing a list"},
      {k + "[1,|", "EOF while parsing a value"},
      {k + "{|", "EOF while parsing an object"},
      {k + R"({"a"|)", "EOF while parsing an object"},
      {k + R"({"a":|)", "EOF while parsing a value"},
      {k + R"({"a":1|)", "EOF while parsing an object"},
      {k + R"({"a":1,|)", "EOF while parsing a value"},
      {k + R"("ab|)", "EOF while parsing a string"},
      {k + R"("\q|")", "invalid escape"},
      {k + R"("\u12|)", "EOF while parsing a string"},
      {k + R"("\u00g|0")", "invalid escape"},
      {k + "\"a\x01|\"", "control character (\\u0000-\\u001F) found while parsing a string"},
      {k + "nul|", "EOF while parsing a value"},
      {k + "nulx|", "expected ident"},
      {k + "T|rue", "expected value"},
      {k + "-|", "EOF while parsing a value"},
      {k + "01|", "invalid number"},
      {k + "1.|", "EOF while parsing a value"},
      {k + "1.e|", "invalid number"},
      {k + "1e-|", "EOF while parsing a value"},
      {k + "|", "EOF while parsing a value"},
      {k + "[[[[\n{\"a\":[[{}]]}\n,x|", "expected value"},
  };
  for (const auto& f : cases) expect_fault(f);
}

// Lines count line feeds before the point; columns count bytes after the last one.
TEST(QuenConfigFaults, PointsInThePrettyPrintedText) {
  std::string text = kBuiltIn;
  text.replace(text.find("1200"), 4, "\"1200\"");
  auto r = parse_quen_config(text);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "invalid type: string \"1200\", expected f64");
  EXPECT_EQ(r.error().line, 8u);
  EXPECT_EQ(r.error().column, 27u);

  text = kBuiltIn;
  const auto url_line = text.find("\"url\":");
  // Erases from the key through its line feed. The lines below move up by one, while the
  // indentation before the key stays and joins the following line.
  text.erase(url_line, text.find('\n', url_line) + 1 - url_line);
  r = parse_quen_config(text);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "missing field `url`");
  EXPECT_EQ(r.error().line, 13u);
  EXPECT_EQ(r.error().column, 9u);  // just after the window's closing brace
}

TEST(LoadProgramConfig, QuotesTheReadingErrorAsStartUpWritesIt) {
  const auto ok = kv::load_program_config(kBuiltIn);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->windows.size(), 1u);

  // Each message wraps the reader's fault as Error("…", line: L, column: C), with the fault's
  // quotes and backslashes escaped once more.
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"", R"(Failed to parse quen config: Error("EOF while parsing a value")"
           R"(, line: 1, column: 0))"},
      {R"({"windows":[{"width":"12\"00"}]})",
       R"(Failed to parse quen config: Error("invalid type: string \"12\\\"00\", expected f64")"
       R"(, line: 1, column: 29))"},
      {"{\"windows\":[{\"url\":\"\t\"}]}",
       R"(Failed to parse quen config: Error("control character (\\u0000-\\u001F) found while parsing a string")"
       R"(, line: 1, column: 21))"},
      {R"({"windows":[{"url":1e2}]})",
       R"(Failed to parse quen config: Error("invalid type: floating point `100.0`, expected a string")"
       R"(, line: 1, column: 22))"},
      {"{\"windows\":[{\"url\":[],\n\"width\":\"\\u0007\"}]}",
       R"(Failed to parse quen config: Error("invalid type: sequence, expected a string")"
       R"(, line: 1, column: 19))"},
      {"{\"windows\":[{\"width\":\"\\u0007\\n\"}]}",
       R"(Failed to parse quen config: Error("invalid type: string \"\\u{7}\\n\", expected f64")"
       R"(, line: 1, column: 31))"},
  };
  for (const auto& c : cases) {
    const auto r = kv::load_program_config(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.message);
  }
}

}  // namespace
