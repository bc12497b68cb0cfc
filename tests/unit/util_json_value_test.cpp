/*
 * Checks the JSON reader and its Value type. parse turns text into a tree of kinds null, boolean,
 * uint, sint, f64, string, array and object, or else into an error message that ends with a line
 * and column. Arrays holding only integers 0 to 255 are kept as packed bytes, yet they compare and
 * iterate like general arrays; the tests drive both the fast paths that read such arrays and the
 * handover to the general form. Objects hold each key once, nesting is capped at max_depth, and
 * destruction must survive depths far beyond that cap. show and PrintTo give gtest a compact text
 * for any Value, and parsed and parse_error report an unexpected outcome together with its input.
 */
#include "util/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kv::json {

// Compact text of a value for failure messages; packed arrays are marked with a leading '#'.
std::string show(const Value& v) {
  // Recurses through arrays and objects with one case per kind. Every element and member is
  // followed by a comma, which is enough for reading a failure.
  switch (v.kind()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return v.as_bool() ? "true" : "false";
    case Kind::uint:
      return std::to_string(v.as_uint());
    case Kind::sint:
      return std::to_string(v.as_sint());
    case Kind::f64: {
      char buf[40];
      // %.17g gives enough significant digits to tell any two doubles apart. The leading f keeps
      // an f64 1.0, which prints as "1", apart from the integer 1.
      std::snprintf(buf, sizeof buf, "f%.17g", v.as_f64());
      return buf;
    }
    case Kind::string:
      return "\"" + std::string(v.as_string()) + "\"";
    case Kind::array: {
      // Packed and general arrays compare equal, so this marker is the only way a failure shows
      // which form the reader chose.
      std::string out = v.packed_bytes() ? "#[" : "[";
      for (const Value& e : v.elements()) out += show(e) + ",";
      return out + "]";
    }
    case Kind::object: {
      std::string out = "{";
      for (const auto& [k, e] : v.members()) out += "\"" + k + "\":" + show(e) + ",";
      return out + "}";
    }
  }
  // Reached only if kind() returns a value outside the listed kinds.
  return "?";
}

// gtest finds this printer by argument-dependent lookup in kv::json and uses it whenever an
// assertion on Values fails.
void PrintTo(const Value& v, std::ostream* os) {
  *os << show(v);
}

namespace {

Value arr(std::vector<Value> e) {
  return Value::array(std::move(e));
}
Value obj(std::vector<Value::Member> m) {
  return Value::object(std::move(m));
}
Value str(std::string s) {
  return Value::string(std::move(s));
}
Value u(std::uint64_t n) {
  return Value::uint(n);
}
// Builds the packed form directly, for comparing against what the reader packs.
Value bytes(std::vector<std::uint8_t> b) {
  return Value::byte_array(b);
}

// On failure the expectation is recorded and a null Value is returned. The caller's comparison
// still runs and fails with both sides shown.
Value parsed(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v.ok()) << text << ": " << v.error();
  return v.ok() ? std::move(v).value() : Value();
}

std::string parse_error(std::string_view text) {
  auto v = parse(text);
  // The message after << is built only when the expectation fails, that is, when parsing
  // succeeded, so *v holds a value there.
  EXPECT_FALSE(v.ok()) << text << " was accepted as " << show(*v);
  return v.ok() ? "" : v.error();
}

struct Accepted {
  std::string text;
  Value value;
};

// What a text reads as: integers stay apart from floating-point numbers, escapes are decoded.
TEST(JsonParse, ReadsEachKindOfValue) {
  // This is 2^64, one past the largest uint. Integers outside the 64-bit ranges are read as f64,
  // as the rows for 18446744073709551616 and -9223372036854775809 show. "-0" also becomes f64,
  // since an integer zero has no sign, and 1e-400 underflows to zero instead of failing.
  const double huge_int = 18446744073709551616.0;
  const std::vector<Accepted> table = {
      {"null", Value()},
      {" \t\r\ntrue\n", Value::boolean(true)},
      {"false", Value::boolean(false)},
      {"0", u(0)},
      {"255", u(255)},
      {"18446744073709551615", u(std::numeric_limits<std::uint64_t>::max())},
      {"18446744073709551616", Value::f64(huge_int)},
      {"-1", Value::sint(-1)},
      {"-9223372036854775808", Value::sint(std::numeric_limits<std::int64_t>::min())},
      {"-9223372036854775809", Value::f64(-9223372036854775809.0)},
      {"-0", Value::f64(-0.0)},
      {"1.0", Value::f64(1.0)},
      {"1e2", Value::f64(100.0)},
      {"1E+2", Value::f64(100.0)},
      {"-1.5e-7", Value::f64(-1.5e-7)},
      {"0.1", Value::f64(0.1)},
      {"1e-400", Value::f64(0.0)},
      {"-1e-400", Value::f64(-0.0)},
      {"1.7976931348623157e308", Value::f64(1.7976931348623157e308)},
      {"\"\"", str("")},
      {R"("a\"b\\c\/d\b\f\n\r\t")", str("a\"b\\c/d\b\f\n\r\t")},
      {R"("\u00e9\u00E9\u0000x")", str(std::string("\xC3\xA9\xC3\xA9\0x", 6))},
      {R"("\ud83d\ude00")", str("\xF0\x9F\x98\x80")},
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", str("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")},
      {"[]", arr({})},
      {"{}", obj({})},
      {R"( { "a" : [ 1 , "x" , { } ] , "b" : null } )",
       obj({{"a", arr({u(1), str("x"), obj({})})}, {"b", Value()}})},
  };
  for (const auto& row : table) EXPECT_EQ(parsed(row.text), row.value) << row.text;
}

// Members keep the order of the text; a repeated key keeps its first place and its last value.
TEST(JsonParse, ObjectKeysAreHeldOnceInTextOrder) {
  // "b" keeps first place with its last value {"x":3}, "a" keeps second place with 5, and "c"
  // comes third.
  const Value v = parsed(R"({"b":1,"a":2,"b":{"x":3},"c":4,"a":5})");
  EXPECT_EQ(v, obj({{"b", obj({{"x", u(3)}})}, {"a", u(5)}, {"c", u(4)}}));
  ASSERT_EQ(v.members().size(), 3u);
  EXPECT_EQ(v.members()[0].first, "b");
  EXPECT_EQ(v.find("a")->as_uint(), 5u);
  // Lookup compares keys exactly; case is not folded.
  EXPECT_EQ(v.find("B"), nullptr);

  // Large objects are looked up through an index; the rule is the same.
  std::string text = "{";
  std::vector<Value::Member> expected;
  for (int i = 0; i < 40; ++i) {
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    expected.emplace_back("k" + std::to_string(i), u(i == 7 ? 1000 : i == 33 ? 2000 : i));
  }
  text += R"("k7":1000,"k33":2000,"k\u0037":1000})";
  const Value big = parsed(text);
  EXPECT_EQ(big.members().size(), 40u);
  EXPECT_EQ(big, Value::object(expected));
}

// Arrays of integers 0..255 are held packed; any other element turns the array general from
// there on, with every element kept in order.
TEST(JsonParse, ByteArraysArePackedAndOthersGeneral) {
  struct Row {
    std::string text;
    Value value;
    bool packed;
  };
  // The last row checks that 2555, which begins with the valid byte 255, is read as one number and
  // not cut after three digits. In "[1,[2,3],4]" the outer array is general while the inner one
  // stays packed.
  const std::vector<Row> table = {
      {"[0,255,16]", bytes({0, 255, 16}), true},
      {"[7]", bytes({7}), true},
      {"[ 1 ,\n2\t, 3 ]", bytes({1, 2, 3}), true},
      {"[100,10,1,0,200,20,2]", bytes({100, 10, 1, 0, 200, 20, 2}), true},
      {"[256]", arr({u(256)}), false},
      {"[1,2,3,1000]", arr({u(1), u(2), u(3), u(1000)}), false},
      {"[1,-1,2]", arr({u(1), Value::sint(-1), u(2)}), false},
      {"[1,2.0,3]", arr({u(1), Value::f64(2.0), u(3)}), false},
      {"[1,2e0,3]", arr({u(1), Value::f64(2.0), u(3)}), false},
      {R"([1,"a",2])", arr({u(1), str("a"), u(2)}), false},
      {"[null,1]", arr({Value(), u(1)}), false},
      {"[1,[2,3],4]", arr({u(1), bytes({2, 3}), u(4)}), false},
      {"[1,{},true]", arr({u(1), obj({}), Value::boolean(true)}), false},
      {"[255,2555,25]", arr({u(255), u(2555), u(25)}), false},
  };
  // When a foreign element turns up, the bytes read before it move into the general form ahead of
  // it. This loop therefore checks values and their order as well as the form.
  for (const auto& row : table) {
    const Value v = parsed(row.text);
    EXPECT_EQ(v, row.value) << row.text;
    EXPECT_EQ(v.packed_bytes().has_value(), row.packed) << row.text;
  }
  EXPECT_EQ(parsed("[1,[2,3],4]").elements()[1].packed_bytes()->size(), 2u);
}

// Generated arrays of every digit count, with or without white space and with a foreign element
// at varying places: the fast paths read 64 and 4 bytes at a time and must hand over cleanly at
// any offset.
TEST(JsonParse, GeneratedByteArraysReadBackExactly) {
  // A fixed seed makes every run build the same texts, so a failing text can be reproduced from
  // its message.
  std::mt19937 rng(1234);
  // Three of the six choices add nothing, so about half of the element sides carry no white space.
  const char* spaces[] = {"", "", "", " ", "\n", " \t "};
  // foreign and foreign_text are matched by index and must keep the same length and order.
  const Value foreign[] = {u(256),   u(1000), Value::sint(-3), Value::f64(0.5), Value::f64(-0.0),
                           str("s"), Value(), arr({}),         bytes({1})};
  const char* foreign_text[] = {"256", "1000", "-3", "0.5", "-0", "\"s\"", "null", "[]", "[1]"};
  const std::size_t kinds = std::size(foreign);
  for (int round = 0; round < 1200; ++round) {
    const bool white = round % 2 == 0;
    // Arrays with white space stay under 40 elements. Those without white space reach up to 299
    // elements, long enough for the 64-byte reads.
    const std::size_t n = rng() % (white ? 40 : 300);
    // Every third round places one foreign element at an index in 0..n. Index n lies past the end
    // and leaves the array all bytes.
    const int foreign_at = round % 3 == 0 ? static_cast<int>(rng() % (n + 1)) : -1;
    std::string text = "[";
    std::vector<Value> general;
    std::vector<std::uint8_t> packed;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) text += ",";
      if (white) text += spaces[rng() % 6];
      if (static_cast<int>(i) == foreign_at) {
        const std::size_t f = rng() % kinds;
        text += foreign_text[f];
        general.push_back(foreign[f]);
      } else {
        // One element in three is a single digit, and the rest keep the low 8 bits of a random
        // number, so one-, two- and three-digit numbers mix.
        const std::uint8_t b = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() % 10 : rng());
        text += std::to_string(b);
        general.push_back(u(b));
        packed.push_back(b);
      }
      if (white) text += spaces[rng() % 6];
    }
    text += "]";
    const Value v = parsed(text);
    EXPECT_EQ(v, Value::array(general)) << text;
    // The packed form is expected only when no foreign element was written.
    if (foreign_at < 0 || static_cast<std::size_t>(foreign_at) >= n) {
      ASSERT_TRUE(v.packed_bytes()) << text;
      EXPECT_EQ(std::vector<std::uint8_t>(v.packed_bytes()->begin(), v.packed_bytes()->end()),
                packed);
    }
  }
}

// A fault anywhere in a long byte array is found and placed, whichever path meets it.
TEST(JsonParse, GeneratedFaultsInByteArraysArePlaced) {
  struct Fault {
    std::string text;  // stands in place of an element
    std::size_t at;    // offset of the byte that does not fit, within `text`
    std::string message;
  };
  const std::vector<Fault> faults = {
      {"01", 1, "invalid number"},      {"007", 1, "invalid number"},
      {"", 0, "expected value"},  // two commas in a row
      {"1x", 1, "expected `,` or `]`"}, {"1.", 2, "invalid number"},
      {"+1", 0, "expected value"},
  };
  std::mt19937 rng(99);
  for (int round = 0; round < 600; ++round) {
    const Fault& fault = faults[round % faults.size()];
    // Between two elements, so that an empty one is neither an empty array nor a trailing comma.
    const std::size_t n = 3 + rng() % 200;
    const std::size_t fault_at = 1 + rng() % (n - 2);
    std::string text = "[";
    std::size_t offset = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) text += ",";
      if (i == fault_at) {
        // offset is the 0-based index of the bad byte in the whole text, and the message gives
        // offset+1. For example, in "[5,01,..." with fault_at 1, the text before the fault is
        // "[5," of size 3, so offset is 4 and the column is 5, the place of the '1'.
        offset = text.size() + fault.at;
        text += fault.text;
      } else {
        text += std::to_string(rng() % 256);
      }
    }
    text += "]";
    EXPECT_EQ(parse_error(text), fault.message + " at line 1 column " + std::to_string(offset + 1))
        << text;
  }
}

// One MiB of random bytes, nested two objects deep, checks that a byte array far longer than any
// fast-path block stays packed inside objects.
TEST(JsonParse, ALargeByteArrayIsReadWhole) {
  std::vector<std::uint8_t> data(1 << 20);
  std::mt19937 rng(7);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  std::string text = R"({"params":{"filename":"f","binary":[)";
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i) text += ',';
    text += std::to_string(data[i]);
  }
  text += "]}}";
  const Value v = parsed(text);
  const auto got = v.find("params")->find("binary")->packed_bytes();
  ASSERT_TRUE(got);
  // The four-iterator std::equal also fails on a length mismatch.
  EXPECT_TRUE(std::equal(got->begin(), got->end(), data.begin(), data.end()));
}

struct Refused {
  std::string text;
  std::string message;
};

// Strict RFC 8259: each fault is refused with its message and the place just after the byte
// that does not fit (the end of the text when it ended).
TEST(JsonParse, RefusesFaultsWithTheirMessage) {
  const std::vector<Refused> table = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,2,3", "EOF while parsing a list at line 1 column 6"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[\"a\"", "EOF while parsing a list at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1,2,3,]", "trailing comma at line 1 column 8"},
      {"[\"a\",]", "trailing comma at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,2 3]", "expected `,` or `]` at line 1 column 6"},
      {"[[1]2]", "expected `,` or `]` at line 1 column 5"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"[,]", "expected value at line 1 column 2"},
      {".5", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\f1", "expected value at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"[nil]", "expected ident at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"[01,2]", "invalid number at line 1 column 3"},
      {"[1,00]", "invalid number at line 1 column 5"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e400]", "number out of range at line 1 column 7"},
      {"1000" + std::string(400, '0'), "number out of range at line 1 column 404"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
       "column 0"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\xC0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xF5\x80\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xE2\x82\"", "invalid unicode code point at line 1 column 2"},
      {"\"\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\xC3\xA9", "expected value at line 1 column 1"},
      {"[1]x", "trailing characters at line 1 column 4"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1,\n2,]", "trailing comma at line 2 column 3"},
  };
  for (const auto& row : table) EXPECT_EQ(parse_error(row.text), row.message) << row.text;
}

// Nesting is bounded, so a hostile text is refused instead of exhausting memory or the stack.
TEST(JsonParse, NestingUpToTheLimitIsReadAndBeyondRefused) {
  // Builds depth opening characters, then inner, then as many closing ones.
  const auto nested = [](std::size_t depth, char open, const std::string& inner, char close) {
    std::string t;
    for (std::size_t i = 0; i < depth; ++i) t += open;
    t += inner;
    for (std::size_t i = 0; i < depth; ++i) t += close;
    return t;
  };
  const Value deepest = parsed(nested(max_depth, '[', "", ']'));
  // Copying and comparing recurse; at the limit they fit a worker thread's stack.
  std::thread([&] {
    const Value copy = deepest;
    EXPECT_EQ(copy, deepest);
  }).join();
  // One level past the limit is refused at the column of the first bracket beyond it.
  EXPECT_EQ(parse_error(nested(max_depth + 1, '[', "", ']')),
            "recursion limit exceeded at line 1 column " + std::to_string(max_depth + 1));

  // Objects and arrays count against the same limit: max_depth nested objects are read, and one
  // array around them is refused.
  std::string objects;
  for (std::size_t i = 0; i < max_depth; ++i) objects += "{\"a\":";
  objects += "1";
  objects += std::string(max_depth, '}');
  EXPECT_TRUE(parse(objects).ok());
  EXPECT_FALSE(parse("[" + objects + "]").ok());

  // Far beyond the limit, and unclosed: refused at once.
  EXPECT_FALSE(parse(std::string(5'000'000, '[')).ok());
}

// Destruction takes no stack per level, whatever the depth a value was built to.
TEST(JsonValue, DeeplyNestedValuesAreDestroyedSafely) {
  // The value is built by the factories, not the parser, so max_depth does not apply. Levels
  // alternate between a three-element array, which also holds a packed byte array, and a
  // one-member object.
  Value v = u(1);
  for (int i = 0; i < 200'000; ++i) {
    if (i % 2) {
      std::vector<Value> e;
      e.push_back(u(0));
      e.push_back(std::move(v));
      e.push_back(bytes({2}));
      v = Value::array(std::move(e));
    } else {
      std::vector<Value::Member> m;
      m.emplace_back("k", std::move(v));
      v = Value::object(std::move(m));
    }
  }
  // Assigning a null Value destroys the old tree.
  v = Value();  // must not overflow the stack
  SUCCEED();
}

// The same three numbers are built in both forms. They must compare equal and read back through
// elements() as uint Values.
TEST(JsonValue, ElementsLookTheSameInBothForms) {
  const Value packed = bytes({3, 0, 255});
  const Value general = arr({u(3), u(0), u(255)});
  EXPECT_EQ(packed, general);
  for (const Value* v : {&packed, &general}) {
    const Value::Elements e = v->elements();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[2].kind(), Kind::uint);
    EXPECT_EQ(e[2].as_uint(), 255u);
    std::vector<std::uint64_t> seen;
    for (const Value& x : e) seen.push_back(x.as_uint());
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{3, 0, 255}));
  }
  EXPECT_FALSE(general.packed_bytes());
  // Equality also needs the same length, and for each element the same kind and value.
  EXPECT_NE(packed, bytes({3, 0}));
  EXPECT_NE(general, arr({u(3), u(0), Value::sint(-1)}));

  // Copies share their bytes, which never change; a reader can take them without a copy.
  Value copy = packed;
  EXPECT_EQ(copy, packed);
  EXPECT_EQ(copy.packed_bytes()->data(), packed.packed_bytes()->data());
  EXPECT_EQ(packed.shared_bytes()->data(), packed.packed_bytes()->data());
  EXPECT_FALSE(general.shared_bytes());
}

TEST(JsonValue, FactoriesKeepTheValueRules) {
  // Non-negative values are held as uint whichever factory makes them, so sint(5) reports
  // Kind::uint; only negative values stay sint.
  EXPECT_EQ(Value::sint(5).kind(), Kind::uint);
  EXPECT_EQ(Value::sint(-5).kind(), Kind::sint);
  EXPECT_EQ(Value::array({}).kind(), Kind::array);
  // Floats and integers never compare equal, and the sign of zero counts.
  EXPECT_NE(Value::f64(0.0), Value::f64(-0.0));
  EXPECT_NE(Value::f64(1.0), u(1));
  // The object factory holds each key once, as the parser does.
  const Value o = obj({{"a", u(1)}, {"b", u(2)}, {"a", u(3)}});
  EXPECT_EQ(o, parsed(R"({"a":3,"b":2})"));
  // Accessors of another kind give empty answers.
  EXPECT_EQ(str("x").as_uint(), 0u);
  EXPECT_TRUE(u(1).members().empty());
  EXPECT_TRUE(u(1).elements().empty());
  EXPECT_EQ(u(1).find("a"), nullptr);
  EXPECT_EQ(u(1).as_string(), "");
}

}  // namespace
}  // namespace kv::json
