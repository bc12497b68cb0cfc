#pragma once
// JSON text helpers shared by the configuration reader, the command argument readers and the
// compact writers: descriptions of a value found, the reading-error message forms, number
// formatting and string escaping.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/utf8.h"

namespace kv::jsontext {

// Shortest decimal digits that read back as the same double, written plainly when the value is
// whole with at most 16 digits (1200 -> "1200.0"), when at most 16 digits stand before the point
// (12.5) or when it lies in [1e-5, 1) (0.00001); otherwise in exponent form ("1e16", "1.5e-7").
// Zero is "0.0", negative zero "-0.0". NaN and the infinities, which JSON cannot hold, give "NaN",
// "inf" and "-inf".
std::string format_f64(double value);

// Whether `text` is well-formed UTF-8, as JSON text must be (utf8::valid).
inline bool is_utf8(std::string_view text) {
  return utf8::valid(text);
}

// Appends `text` as a JSON string with its quotes: backslash before '"' and '\\'; \b \t \n \f \r;
// other bytes below 0x20 as \u00xx (lower-case hex); everything else copied unchanged.
void append_quoted(std::string& out, std::string_view text);
std::string quoted(std::string_view text);
// Exact-match overloads so that an unqualified call with a std::string or a literal never picks
// std::quoted through argument-dependent lookup.
inline std::string quoted(const std::string& text) {
  return quoted(std::string_view(text));
}
inline std::string quoted(const char* text) {
  return quoted(std::string_view(text));
}

// Descriptions of the value found, as reading-error messages give them.
std::string describe_null();                      // null
std::string describe_bool(bool value);            // boolean `true`
std::string describe_uint(std::uint64_t value);   // integer `5`
std::string describe_sint(std::int64_t value);    // integer `-3`
std::string describe_f64(double value);           // floating point `1.5`
std::string describe_string(std::string_view s);  // string "a\"b"
std::string describe_sequence();                  // sequence
std::string describe_map();                       // map

// The text of `s` as a debug description writes it between its quotes: backslash before '"' and
// '\\'; \t \r \n \0; characters that do not print on their own as \u{hex}. Bytes that are not
// UTF-8 are written as \u{fffd}, one for each byte.
void append_debug_escaped(std::string& out, std::string_view s);
std::string debug_quoted(std::string_view s);  // the same with the quotes: "a\"b"

// Message forms.
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);

}  // namespace kv::jsontext
