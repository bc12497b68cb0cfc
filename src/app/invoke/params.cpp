/*
 * Reads the JSON arguments of the two download commands into their records, producing the same
 * error texts as jsontext for wrong kinds, lengths and missing fields. One template, read_record,
 * holds the reading rule for both records, and a Shape specialisation supplies the field names,
 * the messages and the readers for each field. Text fields go through read_text, while the byte
 * list of BinaryDownloadParams goes through read_byte_list, which either shares a packed payload
 * or checks and copies each element as a byte. Each reader returns the first error it meets and
 * reads nothing further.
 */
#include "app/invoke/params.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <type_traits>

#include "util/json_text.h"

namespace kv::app {

namespace {

using json::Kind;
using json::Value;

// Gives the short description of a value that jsontext puts into its messages; arrays and objects
// are named by kind only, not by content.
std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::null:
      return jsontext::describe_null();
    case Kind::boolean:
      return jsontext::describe_bool(v.as_bool());
    case Kind::uint:
      return jsontext::describe_uint(v.as_uint());
    case Kind::sint:
      return jsontext::describe_sint(v.as_sint());
    case Kind::f64:
      return jsontext::describe_f64(v.as_f64());
    case Kind::string:
      return jsontext::describe_string(v.as_string());
    case Kind::array:
      return jsontext::describe_sequence();
    case Kind::object:
      return jsontext::describe_map();
  }
  return {};
}

Error invalid_type(const Value& found, std::string_view expected) {
  return error(jsontext::invalid_type(describe(found), expected));
}

result<std::string> read_text(const Value& v) {
  if (v.kind() != Kind::string) return invalid_type(v, "a string");
  return std::string(v.as_string());
}

// Room reserved before the first byte is read, whatever the array's length.
constexpr std::size_t kInitialRoom = 1'048'576;

// Only an unsigned integer up to 255 is accepted, so 255 gives 0xFF and 256 an invalid-value
// error. A signed integer also gives an invalid-value error rather than a type error, and every
// other kind gives an invalid-type error.
result<std::uint8_t> read_byte_value(const Value& element) {
  switch (element.kind()) {
    case Kind::uint:
      if (element.as_uint() <= 255) return static_cast<std::uint8_t>(element.as_uint());
      return error(jsontext::invalid_value(describe(element), "u8"));
    case Kind::sint:
      return error(jsontext::invalid_value(describe(element), "u8"));
    default:
      return invalid_type(element, "u8");
  }
}

result<json::Bytes> read_byte_list(const Value& value) {
  if (value.kind() != Kind::array) return invalid_type(value, "a sequence");
  // A packed array holds nothing but bytes already: shared, not walked or copied.
  if (auto packed = value.shared_bytes()) return std::move(*packed);
  const Value::Elements elements = value.elements();
  json::detail::ByteBuffer bytes;
  // The reserve is capped, so a huge array does not claim all its room at once; past the cap, the
  // buffer doubles whenever it fills, e.g. 1,048,576 then 2,097,152.
  bytes.reserve(std::min(elements.size(), kInitialRoom));
  for (const Value& element : elements) {
    auto byte = read_byte_value(element);
    if (!byte) return std::move(byte).take_error();
    if (bytes.size() == bytes.capacity()) bytes.reserve(bytes.capacity() * 2);
    // Written in place past the old size, then counted in by set_size; room was made just above,
    // so the slot is always inside the capacity.
    bytes.data()[bytes.size()] = *byte;
    bytes.set_size(bytes.size() + 1);
  }
  return json::Bytes(std::move(bytes));
}

// The two records share one reading rule; a Shape names what differs.
template <class Record>
struct Shape;

template <>
struct Shape<DownloadFileParams> {
  static constexpr std::string_view name = "struct DownloadFileParams";
  static constexpr std::string_view with_count = "struct DownloadFileParams with 2 elements";
  static constexpr std::string_view first = "url";
  static constexpr std::string_view second = "filename";
  static result<std::string> read_first(const Value& v) { return read_text(v); }
  static result<std::string> read_second(const Value& v) { return read_text(v); }
};

template <>
struct Shape<BinaryDownloadParams> {
  static constexpr std::string_view name = "struct BinaryDownloadParams";
  static constexpr std::string_view with_count = "struct BinaryDownloadParams with 2 elements";
  static constexpr std::string_view first = "filename";
  static constexpr std::string_view second = "binary";
  static result<std::string> read_first(const Value& v) { return read_text(v); }
  static result<json::Bytes> read_second(const Value& v) { return read_byte_list(v); }
};

template <class Record>
result<Record> read_record(const Value& value) {
  using S = Shape<Record>;
  using First = std::decay_t<decltype(*S::read_first(value))>;
  using Second = std::decay_t<decltype(*S::read_second(value))>;

  if (value.kind() == Kind::object) {
    std::optional<First> first;
    std::optional<Second> second;
    // Keys other than the two field names are ignored, and their values are never read.
    for (const auto& [key, field] : value.members()) {
      // Keys are held once, so each field is met at most once.
      if (key == S::first) {
        auto read = S::read_first(field);
        if (!read) return std::move(read).take_error();
        first = std::move(*read);
      } else if (key == S::second) {
        auto read = S::read_second(field);
        if (!read) return std::move(read).take_error();
        second = std::move(*read);
      }
    }
    // The first field is checked before the second, so an object missing both reports only the
    // first one.
    if (!first) return error(jsontext::missing_field(S::first));
    if (!second) return error(jsontext::missing_field(S::second));
    return Record{std::move(*first), std::move(*second)};
  }

  // The array form is positional. The first element is read before the length is checked, so a
  // one-element array whose element has the wrong kind reports that element's type error rather
  // than the length.
  if (value.kind() == Kind::array) {
    const Value::Elements elements = value.elements();
    if (elements.empty()) return error(jsontext::invalid_length(0, S::with_count));
    auto first = S::read_first(elements[0]);
    if (!first) return std::move(first).take_error();
    if (elements.size() == 1) return error(jsontext::invalid_length(1, S::with_count));
    auto second = S::read_second(elements[1]);
    if (!second) return std::move(second).take_error();
    // A third element is reported only after both fields have read well; e.g. ["u","f",1] gives an
    // invalid-length error of 3.
    if (elements.size() > 2) {
      return error(jsontext::invalid_length(elements.size(), "fewer elements in array"));
    }
    return Record{std::move(*first), std::move(*second)};
  }

  // Every kind other than object or array, such as a string or null, is refused with the record's
  // name as the expected type.
  return invalid_type(value, S::name);
}

}  // namespace

result<DownloadFileParams> parse_download_file_params(const json::Value& value) {
  return read_record<DownloadFileParams>(value);
}

result<BinaryDownloadParams> parse_binary_download_params(const json::Value& value) {
  return read_record<BinaryDownloadParams>(value);
}

}  // namespace kv::app
