#pragma once
// Hexadecimal digits, read and written, and percent-decoding.
#include <string>
#include <string_view>

namespace kv {

// The value of one hexadecimal digit of either case, or -1.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool is_hex(char c) {
  return hex_value(c) >= 0;
}

// The digit that writes `v` (its low four bits), in lower or upper case.
constexpr char hex_digit(unsigned v) {
  return "0123456789abcdef"[v & 0xF];
}
constexpr char hex_digit_upper(unsigned v) {
  return "0123456789ABCDEF"[v & 0xF];
}

// Replaces `out` with `text` in which each "%" and two hexadecimal digits are the byte they stand
// for; any other "%" stays as it is.
void percent_decode(std::string_view text, std::string& out);

}  // namespace kv
