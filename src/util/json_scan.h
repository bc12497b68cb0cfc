#pragma once
// The lexical rules both JSON readers share: strings with their escapes and surrogate pairs,
// and the syntax of numbers. Each scan starts at an offset into the text and leaves it just
// after what it read; a fault names its message and the offset it is reported at, so that each
// reader keeps its own message form.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::jsonscan {

struct Fault {
  const char* message = nullptr;
  std::size_t point = 0;  // offset into the text
};

// Bytes that stand for themselves inside a string: printable ASCII but the quote and backslash.
inline constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

constexpr bool is_digit(int b) {
  return b >= '0' && b <= '9';
}

// How four hexadecimal digits that the text cuts short are reported: at the end of the text
// before the digits are looked at, or at the first digit that is not one.
enum class ShortHex : std::uint8_t { end_first, digit_first };

// A string read after its opening quote. Without escapes it is text[begin, end); with them it is
// in the buffer given to scan_string.
struct StringText {
  std::size_t begin = 0, end = 0;
  bool escaped = false;
};

// After the opening quote: the rest of a string. With `decoded`, the string must be UTF-8 and its
// escapes, surrogate pairs included, are decoded into it once the first escape is met (it is
// replaced then). Without, the string is checked for its quote, escapes and control characters
// only: neither its UTF-8 nor its surrogates are looked at.
bool scan_string(std::string_view text, std::size_t& i, std::string* decoded, ShortHex rule,
                 StringText& out, Fault& fault);

// A number's parts as the text gives them, each a range of offsets.
struct NumberText {
  std::size_t begin = 0, end = 0;  // the whole number, sign included
  bool negative = false;
  std::size_t int_begin = 0, int_end = 0;            // the integer part's digits
  std::size_t fraction_begin = 0, fraction_end = 0;  // empty: no fraction
  std::size_t exponent_begin = 0, exponent_end = 0;  // the digits; empty: no exponent
  bool exponent_negative = false;
  bool has_fraction = false, has_exponent = false;

  bool whole() const { return !has_fraction && !has_exponent; }
};

// At a '-' or a digit: a number's syntax, nothing of its value.
bool scan_number(std::string_view text, std::size_t& i, NumberText& out, Fault& fault);

}  // namespace kv::jsonscan
