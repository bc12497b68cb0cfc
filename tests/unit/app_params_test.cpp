/*
 * Tests the two readers of a command's `params` value, parse_download_file_params and
 * parse_binary_download_params, against tables that pair JSON text with the expected record or
 * error message. check_table reads each row twice: once from the parsed value and once from a copy
 * rebuilt by unpacked. Both forms of an array must therefore give the same outcome, and the input
 * must be unchanged afterwards. outcome flattens either result into one string, so a row compares
 * with a single EXPECT_EQ. Further tests pin the byte vector's reserved capacity, the handing over
 * of packed bytes without a copy, and a 2,000,000-element array read from text.
 */
#include "app/invoke/params.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/json_value.h"

namespace kv::app {
namespace {

// A parse failure is reported as a test failure with the text and its error; a default json::Value
// is then returned, so the row still runs and fails on its comparison.
json::Value value_of(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? "" : v.error());
  return v.ok() ? std::move(v).value() : json::Value();
}

// The same value with every array held in general form, as a value built by hand would be.
json::Value unpacked(const json::Value& v) {
  // Arrays are rebuilt element by element through json::Value::array, recursing into each element,
  // so any packed form the parser chose is replaced at every depth.
  if (v.kind() == json::Kind::array) {
    std::vector<json::Value> elements;
    for (const json::Value& e : v.elements()) elements.push_back(unpacked(e));
    return json::Value::array(std::move(elements));
  }
  // Objects are walked too, keeping keys and member order, so an array nested in an object, as in
  // {"x":{"y":[1]}}, is also rebuilt.
  if (v.kind() == json::Kind::object) {
    std::vector<json::Value::Member> members;
    for (const auto& [k, e] : v.members()) members.emplace_back(k, unpacked(e));
    return json::Value::object(std::move(members));
  }
  // Scalars are returned as plain copies.
  return v;
}

struct Row {
  std::string params;  // JSON text of the value of `params`
  std::string result;  // "url|filename" / "filename|hex bytes" for a record, else the message
};

// A record becomes "url|filename", so {"url":"u","filename":"f"} gives "u|f". A failure gives the
// error text as it is, so both outcomes compare as one string.
std::string outcome(const result<DownloadFileParams>& r) {
  return r ? r->url + "|" + r->filename : r.error();
}

std::string outcome(const result<BinaryDownloadParams>& r) {
  if (!r) return r.error();
  std::string out = r->filename + "|";
  // Each byte is written as two upper-case hex digits, high nibble first. For 255, 255 >> 4 = 15
  // and 255 & 15 = 15, giving "FF"; 16 gives "10". So [0,255,16] becomes "f|00FF10".
  static const char hex[] = "0123456789ABCDEF";
  for (std::uint8_t b : r->binary) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Reads every row from the parsed text and from the same value with its arrays unpacked: the two
// forms of an array must read alike. The value is never changed by reading.
template <class Reader>
void check_table(const std::vector<Row>& table, Reader read) {
  for (const Row& row : table) {
    const json::Value v = value_of(row.params);
    // The copy taken before reading lets the last check show that neither read altered the value.
    const json::Value before = v;
    EXPECT_EQ(outcome(read(v)), row.result) << row.params;
    // The unpacked copy is a separate temporary, yet it must read to exactly the same string as
    // the parsed form.
    EXPECT_EQ(outcome(read(unpacked(v))), row.result) << row.params << " (unpacked)";
    EXPECT_TRUE(v == before) << row.params;
  }
}

// The value of `params` for download_file and what it reads as.
TEST(DownloadFileParams, ReadsTheRecordOrTheFirstFault) {
  // Members may come in any order, unknown members are skipped and keys match by exact case. A
  // two-element array reads as [url, filename]. The first fault in reading order is reported:
  // {"url":-3,"filename":[]} faults on url, while the swapped order faults on filename. In array
  // form, an excess length is found only after the first two elements have read well.
  const std::vector<Row> table = {
      {R"({"url":"http://h/a.zip","filename":"a.zip"})", "http://h/a.zip|a.zip"},
      {R"({"x":{"y":[1,{"z":null}]},"url":"u","n":-1.5,"filename":"f","t":true})", "u|f"},
      {R"({"url":"","filename":""})", "|"},
      {R"({"filename":"f","url":"u"})", "u|f"},
      {R"(["u","f"])", "u|f"},
      {"null", "invalid type: null, expected struct DownloadFileParams"},
      {"true", "invalid type: boolean `true`, expected struct DownloadFileParams"},
      {"7", "invalid type: integer `7`, expected struct DownloadFileParams"},
      {R"("u")", "invalid type: string \"u\", expected struct DownloadFileParams"},
      {"{}", "missing field `url`"},
      {R"({"url":"u"})", "missing field `filename`"},
      {R"({"filename":"f"})", "missing field `url`"},
      {R"({"URL":"u","filename":"f"})", "missing field `url`"},
      {R"({"filename":5})", "invalid type: integer `5`, expected a string"},
      {R"({"url":null,"filename":"f"})", "invalid type: null, expected a string"},
      {R"({"url":-3,"filename":[]})", "invalid type: integer `-3`, expected a string"},
      {R"({"filename":[],"url":-3})", "invalid type: sequence, expected a string"},
      {R"({"url":{}})", "invalid type: map, expected a string"},
      {R"({"url":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {"[]", "invalid length 0, expected struct DownloadFileParams with 2 elements"},
      {R"(["u"])", "invalid length 1, expected struct DownloadFileParams with 2 elements"},
      {"[1]", "invalid type: integer `1`, expected a string"},
      {R"(["u","f","g"])", "invalid length 3, expected fewer elements in array"},
      {R"(["u",false,"g"])", "invalid type: boolean `false`, expected a string"},
      {R"(["u","f",1,2,3])", "invalid length 5, expected fewer elements in array"},
  };
  check_table(table, parse_download_file_params);
}

// The value of `params` for download_file_by_binary and what it reads as.
TEST(BinaryDownloadParams, ReadsTheRecordOrTheFirstFault) {
  // Wraps the given JSON text as the `binary` member next to filename "f".
  const auto with_binary = [](const std::string& binary) {
    return R"({"filename":"f","binary":)" + binary + "}";
  };
  // Elements must be integers 0..255. 256, -1 and the largest 64-bit value are "invalid value",
  // while fractions and exponents are "invalid type" even when integral, with 1e2 shown as 100.0.
  // The first bad element wins: [1,300,1.5] names 300, while [1,2,1.5,300] names 1.5. A fault in a
  // present member is reported before a missing field. In array form, a bad element is reported
  // before the excess length.
  const std::vector<Row> table = {
      {with_binary("[0,255,16]"), "f|00FF10"},
      {with_binary("[]"), "f|"},
      {R"(["f",[0,1,2,127,128,254,255]])", "f|0001027F80FEFF"},
      {R"({"binary":[1,2],"filename":"f","more":[256]})", "f|0102"},
      {with_binary("[256]"), "invalid value: integer `256`, expected u8"},
      {with_binary("[-1]"), "invalid value: integer `-1`, expected u8"},
      {with_binary("[1.0]"), "invalid type: floating point `1.0`, expected u8"},
      {with_binary("[1e2]"), "invalid type: floating point `100.0`, expected u8"},
      {with_binary("[true]"), "invalid type: boolean `true`, expected u8"},
      {with_binary("[null]"), "invalid type: null, expected u8"},
      {with_binary("[[1]]"), "invalid type: sequence, expected u8"},
      {with_binary("[{}]"), "invalid type: map, expected u8"},
      {with_binary(R"(["1"])"), "invalid type: string \"1\", expected u8"},
      {with_binary("[1,300,1.5]"), "invalid value: integer `300`, expected u8"},
      {with_binary("[1,2,1.5,300]"), "invalid type: floating point `1.5`, expected u8"},
      {with_binary("[18446744073709551615]"),
       "invalid value: integer `18446744073709551615`, expected u8"},
      {with_binary("{}"), "invalid type: map, expected a sequence"},
      {with_binary("null"), "invalid type: null, expected a sequence"},
      {with_binary("65"), "invalid type: integer `65`, expected a sequence"},
      {with_binary(R"("AB")"), "invalid type: string \"AB\", expected a sequence"},
      {R"({"binary":[1]})", "missing field `filename`"},
      {R"({"filename":"f"})", "missing field `binary`"},
      {"{}", "missing field `filename`"},
      {R"({"binary":[256]})", "invalid value: integer `256`, expected u8"},
      {R"({"filename":7,"binary":[256]})", "invalid type: integer `7`, expected a string"},
      {"[]", "invalid length 0, expected struct BinaryDownloadParams with 2 elements"},
      {R"(["f"])", "invalid length 1, expected struct BinaryDownloadParams with 2 elements"},
      {R"(["f",[1,2],{}])", "invalid length 3, expected fewer elements in array"},
      {R"(["f",[1,256],{}])", "invalid value: integer `256`, expected u8"},
      {"[1,2]", "invalid type: integer `1`, expected a string"},
      {"5", "invalid type: integer `5`, expected struct BinaryDownloadParams"},
      {"-5", "invalid type: integer `-5`, expected struct BinaryDownloadParams"},
  };
  check_table(table, parse_binary_download_params);
}

// Builds {"filename":"f","binary":...} from values rather than text, so `binary` keeps exactly the
// array form it was built with.
json::Value binary_params(json::Value binary) {
  std::vector<json::Value::Member> m;
  m.emplace_back("filename", json::Value::string("f"));
  m.emplace_back("binary", std::move(binary));
  return json::Value::object(std::move(m));
}

// Room for the bytes is reserved once, never above 1,048,576 before reading, then doubled.
TEST(BinaryDownloadParams, ReservesRoomByTheRule) {
  // Builds an n-element general-form array holding i % 256, reads it, checks every byte and
  // returns the resulting capacity.
  const auto capacity_for = [](std::size_t n) {
    std::vector<json::Value> elements;
    for (std::size_t i = 0; i < n; ++i) elements.push_back(json::Value::uint(i % 256));
    auto r = parse_binary_download_params(binary_params(json::Value::array(std::move(elements))));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r->binary.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      // Stops at the first wrong byte, so a bad run over millions of bytes gives one report.
      if (r->binary[i] != i % 256) {
        ADD_FAILURE() << "byte " << i;
        break;
      }
    }
    return r->binary.capacity();
  };
  // These cases trace the rule. 0 and 5 reserve exactly their length, and 1,048,576 sits exactly
  // at the cap. 2,000,000 reserves 1,048,576 up front, then one doubling gives 2,097,152.
  EXPECT_EQ(capacity_for(0), 0u);
  EXPECT_EQ(capacity_for(5), 5u);
  EXPECT_EQ(capacity_for(1'048'576), 1'048'576u);
  EXPECT_EQ(capacity_for(2'000'000), 2'097'152u);
}

// A packed array's bytes go into the record as they are, not copied.
TEST(BinaryDownloadParams, TakesPackedBytesWithoutACopy) {
  // byte_array builds the packed form directly from these three bytes.
  const std::uint8_t bytes[] = {1, 2, 255};
  const json::Value params = binary_params(json::Value::byte_array(bytes));
  auto r = parse_binary_download_params(params);
  ASSERT_TRUE(r.ok());
  // Equal data pointers show the record's bytes share storage with the packed array still held in
  // params.
  EXPECT_EQ(r->binary.data(), params.find("binary")->packed_bytes()->data());
  EXPECT_EQ(std::vector<std::uint8_t>(r->binary.begin(), r->binary.end()),
            (std::vector<std::uint8_t>{1, 2, 255}));
}

// A 2,000,000-element array from the page's text is read whole.
TEST(BinaryDownloadParams, ReadsALargeArrayFromText) {
  // The text is built by hand, so the array comes from json::parse rather than from a constructed
  // value.
  std::string text = R"({"filename":"big.bin","binary":[)";
  for (std::size_t i = 0; i < 2'000'000; ++i) {
    if (i) text += ',';
    // (i * 7) % 256 varies the bytes; for example, i = 37 gives 259 % 256 = 3.
    text += std::to_string((i * 7) % 256);
  }
  text += "]}";
  auto r = parse_binary_download_params(value_of(text));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->filename, "big.bin");
  ASSERT_EQ(r->binary.size(), 2'000'000u);
  bool all = true;
  // One flag instead of an EXPECT per byte keeps any failure to a single report.
  for (std::size_t i = 0; i < r->binary.size(); ++i) all = all && r->binary[i] == (i * 7) % 256;
  EXPECT_TRUE(all);

  // A fault at the very end of a large array is still found.
  text.insert(text.size() - 2, ",256");
  // The text ends in "]}", so inserting at size - 2 puts ",256" just before "]" as element
  // 2,000,001. That last element alone must fail the whole read.
  EXPECT_EQ(parse_binary_download_params(value_of(text)).error(),
            "invalid value: integer `256`, expected u8");
}

}  // namespace
}  // namespace kv::app
