#include "util/json_reader.h"

#include <charconv>
#include <limits>
#include <system_error>

#include "util/hex.h"
#include "util/utf8.h"

namespace kv {

std::string format_reading_error(const ReadingError& e) {
  return "Error(" + jsontext::debug_quoted(e.message) + ", line: " + std::to_string(e.line) +
         ", column: " + std::to_string(e.column) + ")";
}

namespace jsonread {
namespace {

bool is_digit(int b) {
  return b >= '0' && b <= '9';
}

constexpr std::uint64_t kTwoTo63 = std::uint64_t{1} << 63;

}  // namespace

double Number::as_f64() const {
  switch (kind) {
    case Kind::uint:
      return static_cast<double>(u);
    case Kind::sint:
      return static_cast<double>(i);
    case Kind::f64:
      break;
  }
  return d;
}

std::string Number::describe() const {
  switch (kind) {
    case Kind::uint:
      return jsontext::describe_uint(u);
    case Kind::sint:
      return jsontext::describe_sint(i);
    case Kind::f64:
      break;
  }
  return jsontext::describe_f64(d);
}

bool ReadingPoint::fail_at(std::size_t point, std::string message) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < point; ++k) {
    if (text_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  error_ = ReadingError{std::move(message), line, point - line_start};
  return false;
}

bool ReadingPoint::fail_here(std::string message) {
  return fail_at(index_, std::move(message));
}

bool ReadingPoint::fail_past_next(std::string message) {
  return fail_at(at_end() ? text_.size() : index_ + 1, std::move(message));
}

bool ReadingPoint::read_ident_rest(std::string_view rest) {
  for (char expected : rest) {
    if (at_end()) return fail_here("EOF while parsing a value");
    if (text_[index_++] != expected) return fail_here("expected ident");
  }
  return true;
}

bool ReadingPoint::scan_hex4(std::uint16_t& value) {
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return fail_here("EOF while parsing a string");
  }
  value = 0;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(text_[index_++]);
    if (h < 0) return fail_here("invalid escape");
    value = static_cast<std::uint16_t>((value << 4) | h);
  }
  return true;
}

bool ReadingPoint::scan_escape(bool keep) {
  if (at_end()) return fail_here("EOF while parsing a string");
  char decoded = 0;
  switch (text_[index_++]) {
    case '"':
      decoded = '"';
      break;
    case '\\':
      decoded = '\\';
      break;
    case '/':
      decoded = '/';
      break;
    case 'b':
      decoded = '\b';
      break;
    case 'f':
      decoded = '\f';
      break;
    case 'n':
      decoded = '\n';
      break;
    case 'r':
      decoded = '\r';
      break;
    case 't':
      decoded = '\t';
      break;
    case 'u': {
      std::uint16_t n = 0;
      if (!scan_hex4(n)) return false;
      // A skipped string is not decoded, so its surrogates are not checked.
      if (!keep) return true;
      if (n >= 0xDC00 && n <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
      char32_t code = n;
      if (n >= 0xD800 && n <= 0xDBFF) {
        if (at_end()) return fail_here("EOF while parsing a string");
        if (text_[index_++] != '\\') return fail_here("unexpected end of hex escape");
        if (at_end()) return fail_here("EOF while parsing a string");
        if (text_[index_++] != 'u') return fail_here("unexpected end of hex escape");
        std::uint16_t low = 0;
        if (!scan_hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
        code = 0x10000 + ((static_cast<char32_t>(n) - 0xD800) << 10) + (low - 0xDC00);
      }
      utf8::append(scratch_, code);
      return true;
    }
    default:
      return fail_here("invalid escape");
  }
  if (keep) scratch_ += decoded;
  return true;
}

bool ReadingPoint::scan_string(std::string_view* out) {
  const bool keep = out != nullptr;
  std::size_t start = index_;  // first byte not yet copied to the scratch buffer
  bool escaped = false;
  for (;;) {
    int b = kEnd;
    while (index_ < text_.size()) {
      b = static_cast<unsigned char>(text_[index_]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      if (b >= 0x80 && keep) {
        // A kept text must be UTF-8; a skipped one is never looked at again.
        const std::size_t len = utf8::sequence_length(text_, index_);
        if (len == 0) return fail_past_next("invalid unicode code point");
        index_ += len;
      } else {
        ++index_;
      }
      b = kEnd;
    }
    if (b == kEnd) return fail_here("EOF while parsing a string");
    if (b == '"') {
      if (keep) {
        if (escaped) {
          scratch_.append(text_, start, index_ - start);
          *out = scratch_;
        } else {
          *out = text_.substr(start, index_ - start);
        }
      }
      ++index_;
      return true;
    }
    if (b == '\\') {
      if (keep) {
        if (!escaped) scratch_.clear();
        scratch_.append(text_, start, index_ - start);
        escaped = true;
      }
      ++index_;
      if (!scan_escape(keep)) return false;
      start = index_;
      continue;
    }
    ++index_;
    return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

bool ReadingPoint::scan_number(Number* out) {
  const std::size_t start = index_;
  const bool negative = peek() == '-';
  if (negative) ++index_;

  // Integer part: 0, or 1-9 and any digits.
  if (at_end()) return fail_here("EOF while parsing a value");
  const char lead = text_[index_++];
  std::size_t int_digits = 0;  // digits of a nonzero integer part
  bool nonzero = false;        // any nonzero digit before the exponent
  if (lead == '0') {
    if (is_digit(peek())) return fail_past_next("invalid number");
  } else if (lead >= '1' && lead <= '9') {
    nonzero = true;
    int_digits = 1;
    while (is_digit(peek())) {
      ++index_;
      ++int_digits;
    }
  } else {
    return fail_here("invalid number");
  }
  const std::size_t int_end = index_;

  bool whole = true;
  std::size_t fraction_zeros = 0;  // zeros before the first nonzero digit of the fraction
  if (peek() == '.') {
    whole = false;
    ++index_;
    if (!is_digit(peek())) {
      return fail_past_next(at_end() ? "EOF while parsing a value" : "invalid number");
    }
    while (is_digit(peek())) {
      if (text_[index_++] != '0') {
        nonzero = true;
      } else if (!nonzero) {
        ++fraction_zeros;
      }
    }
  }

  std::int64_t exponent = 0;
  bool exponent_overflow = false;
  if (peek() == 'e' || peek() == 'E') {
    whole = false;
    ++index_;
    bool exponent_negative = false;
    if (peek() == '+' || peek() == '-') exponent_negative = text_[index_++] == '-';
    if (at_end()) return fail_here("EOF while parsing a value");
    const char first = text_[index_++];
    if (!is_digit(first)) return fail_here("invalid number");
    exponent = first - '0';
    while (is_digit(peek())) {
      const int digit = text_[index_++] - '0';
      if (exponent_overflow) continue;
      if (exponent * 10 + digit > std::numeric_limits<std::int32_t>::max()) {
        // An exponent beyond 32 bits makes the number infinite or zero: the first is refused at
        // the digit that overflows, the second is zero whatever the digits.
        if (out != nullptr && nonzero && !exponent_negative)
          return fail_here("number out of range");
        exponent_overflow = true;
        continue;
      }
      exponent = exponent * 10 + digit;
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (out == nullptr) return true;

  if (whole) {
    std::uint64_t v = 0;
    bool fits = true;
    for (std::size_t k = int_end - int_digits; k < int_end && fits; ++k) {
      const auto digit = static_cast<std::uint64_t>(text_[k] - '0');
      if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        fits = false;
      } else {
        v = v * 10 + digit;
      }
    }
    if (fits) {
      if (!negative) {
        *out = Number{Number::Kind::uint, v, 0, 0};
      } else if (v == 0 || v > kTwoTo63) {
        // -0 and integers below the 64-bit range are floating point.
        *out = Number{Number::Kind::f64, 0, 0, -static_cast<double>(v)};
      } else {
        const std::int64_t i = v == kTwoTo63 ? std::numeric_limits<std::int64_t>::min()
                                             : -static_cast<std::int64_t>(v);
        *out = Number{Number::Kind::sint, 0, i, 0};
      }
      return true;
    }
  }

  double d = 0;
  if (exponent_overflow) {
    d = negative ? -0.0 : 0.0;
  } else {
    const std::string_view span = text_.substr(start, index_ - start);
    const auto res = std::from_chars(span.data(), span.data() + span.size(), d);
    if (res.ec == std::errc::result_out_of_range) {
      // Out of range both ways; the place of the point decides which: the value lies in
      // [10^(k-1), 10^k).
      const std::int64_t k = (int_digits > 0 ? static_cast<std::int64_t>(int_digits)
                                             : -static_cast<std::int64_t>(fraction_zeros)) +
                             exponent;
      if (k > 0) return fail_here("number out of range");
      d = negative ? -0.0 : 0.0;
    }
  }
  *out = Number{Number::Kind::f64, 0, 0, d};
  return true;
}

bool ReadingPoint::fail_wrong_kind(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case kEnd:
      return fail_past_next("EOF while parsing a value");
    case 'n':
      ++index_;
      if (!read_ident_rest("ull")) return false;
      found = jsontext::describe_null();
      break;
    case 't':
      ++index_;
      if (!read_ident_rest("rue")) return false;
      found = jsontext::describe_bool(true);
      break;
    case 'f':
      ++index_;
      if (!read_ident_rest("alse")) return false;
      found = jsontext::describe_bool(false);
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      Number n;
      if (!scan_number(&n)) return false;
      found = n.describe();
      break;
    }
    case '"': {
      ++index_;
      std::string_view s;
      if (!scan_string(&s)) return false;
      found = jsontext::describe_string(s);
      break;
    }
    // Arrays and objects are not entered: the point stays before them.
    case '[':
      found = jsontext::describe_sequence();
      break;
    case '{':
      found = jsontext::describe_map();
      break;
    default:
      return fail_past_next("expected value");
  }
  return fail_here(jsontext::invalid_type(found, expected));
}

bool ReadingPoint::read_text(std::string& out) {
  const int b = peek_past_whitespace();
  if (b == kEnd) return fail_past_next("EOF while parsing a value");
  if (b != '"') return fail_wrong_kind("a string");
  ++index_;
  std::string_view s;
  if (!scan_string(&s)) return false;
  out.assign(s);
  return true;
}

bool ReadingPoint::read_flag(bool& out) {
  const int b = peek_past_whitespace();
  if (b == kEnd) return fail_past_next("EOF while parsing a value");
  if (b == 't' || b == 'f') {
    ++index_;
    out = b == 't';
    return read_ident_rest(out ? "rue" : "alse");
  }
  return fail_wrong_kind("a boolean");
}

bool ReadingPoint::read_f64(double& out) {
  const int b = peek_past_whitespace();
  if (b == kEnd) return fail_past_next("EOF while parsing a value");
  if (b != '-' && !is_digit(b)) return fail_wrong_kind("f64");
  Number n;
  if (!scan_number(&n)) return false;
  out = n.as_f64();
  return true;
}

bool ReadingPoint::skip_value() {
  // No recursion: one byte per open bracket, so any depth is skipped in constant stack.
  brackets_.clear();
  for (;;) {
    int b = peek_past_whitespace();
    if (b == kEnd) return fail_past_next("EOF while parsing a value");
    char frame = 0;  // the bracket this value opened, if any
    switch (b) {
      case 'n':
        ++index_;
        if (!read_ident_rest("ull")) return false;
        break;
      case 't':
        ++index_;
        if (!read_ident_rest("rue")) return false;
        break;
      case 'f':
        ++index_;
        if (!read_ident_rest("alse")) return false;
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (!scan_number(nullptr)) return false;
        break;
      case '"':
        ++index_;
        if (!scan_string(nullptr)) return false;
        break;
      case '[':
      case '{':
        ++index_;
        frame = static_cast<char>(b);
        break;
      default:
        return fail_past_next("expected value");
    }

    // After a value: a comma goes on to the next one, closing brackets end levels. Right after an
    // opening bracket only its closing bracket may come before a value.
    bool after_value = frame == 0;
    if (after_value) {
      if (brackets_.empty()) return true;
      frame = brackets_.back();
      brackets_.pop_back();
    }
    for (;;) {
      b = peek_past_whitespace();
      if (b == ',' && after_value) {
        ++index_;
        break;
      }
      if ((b == ']' && frame == '[') || (b == '}' && frame == '{')) {
        ++index_;
        if (brackets_.empty()) return true;
        frame = brackets_.back();
        brackets_.pop_back();
        after_value = true;
        continue;
      }
      if (b == kEnd) {
        return fail_past_next(frame == '[' ? "EOF while parsing a list"
                                           : "EOF while parsing an object");
      }
      if (after_value) {
        return fail_past_next(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      }
      break;
    }

    if (frame == '{') {
      // A key is due. The text can end here only right after a comma; a comma before the closing
      // brace is refused as a key that is not a string.
      b = peek_past_whitespace();
      if (b == kEnd) return fail_past_next("EOF while parsing a value");
      if (b != '"') return fail_past_next("key must be a string");
      ++index_;
      if (!scan_string(nullptr) || !read_colon()) return false;
    }
    brackets_.push_back(frame);
  }
}

bool ReadingPoint::next_member_key(bool& first, std::string_view& key, bool& end) {
  int b = peek_past_whitespace();
  if (b == kEnd) return fail_past_next("EOF while parsing an object");
  end = b == '}';
  if (end) return true;
  if (!first) {
    if (b != ',') return fail_past_next("expected `,` or `}`");
    ++index_;
    b = peek_past_whitespace();
    if (b == kEnd) return fail_past_next("EOF while parsing a value");
    if (b == '}') return fail_past_next("trailing comma");
  }
  first = false;
  if (b != '"') return fail_past_next("key must be a string");
  ++index_;
  return scan_string(&key);
}

bool ReadingPoint::read_colon() {
  const int b = peek_past_whitespace();
  if (b == ':') {
    ++index_;
    return true;
  }
  return fail_past_next(b == kEnd ? "EOF while parsing an object" : "expected `:`");
}

bool ReadingPoint::next_element(bool first, bool& end) {
  int b = peek_past_whitespace();
  if (b == kEnd) return fail_past_next("EOF while parsing a list");
  end = b == ']';
  if (end || first) return true;
  if (b != ',') return fail_past_next("expected `,` or `]`");
  ++index_;
  b = peek_past_whitespace();
  if (b == ']') return fail_past_next("trailing comma");
  if (b == kEnd) return fail_past_next("EOF while parsing a value");
  return true;
}

bool ReadingPoint::end_record_array() {
  int b = peek_past_whitespace();
  if (b == ']') {
    ++index_;
    return true;
  }
  if (b == kEnd) return fail_past_next("EOF while parsing a list");
  if (b == ',') {
    ++index_;
    if (peek_past_whitespace() == ']') return fail_past_next("trailing comma");
  }
  return fail_past_next("trailing characters");
}

bool ReadingPoint::finish() {
  if (peek_past_whitespace() != kEnd) return fail_past_next("trailing characters");
  return true;
}

}  // namespace jsonread
}  // namespace kv
