/*
 * Formats reading errors and implements ReadingPoint, a cursor over JSON text with typed reads,
 * recursion-free skipping, and stepping through members and elements. Methods advance index_ past
 * what they consume; on failure they record a ReadingError, with line and column counted from the
 * text start by fail_at, and return false. jsonscan lexes strings and numbers, and scan_number
 * sorts a number into unsigned, signed or floating kind. A caller chains next_member_key,
 * read_colon and a value read per member, next_element per element, and finish.
 */
#include "util/json_reader.h"

#include <charconv>
#include <limits>
#include <system_error>

#include "util/json_scan.h"

namespace kv {

std::string format_reading_error(const ReadingError& e) {
  return "Error(" + jsontext::debug_quoted(e.message) + ", line: " + std::to_string(e.line) +
         ", column: " + std::to_string(e.column) + ")";
}

namespace jsonread {
namespace {

using jsonscan::is_digit;

// Magnitude of the lowest int64; it is the only negative integer whose magnitude int64 cannot
// hold.
constexpr std::uint64_t kTwoTo63 = std::uint64_t{1} << 63;

}  // namespace

// Integers widen to double, rounding those above 2^53 that a double cannot hold exactly.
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

// Blames the byte at index_ with the column one past it, or the text's end when nothing is left.
bool ReadingPoint::fail_past_next(std::string message) {
  return fail_at(at_end() ? text_.size() : index_ + 1, std::move(message));
}

// Callers have peeked n, t or f; the lead picks the rest to match, so "nul" fails with EOF and
// "nil" with expected ident.
bool ReadingPoint::read_literal() {
  const int lead = peek();
  ++index_;
  return read_ident_rest(lead == 'n' ? "ull" : lead == 't' ? "rue" : "alse");
}

bool ReadingPoint::read_ident_rest(std::string_view rest) {
  for (char expected : rest) {
    if (at_end()) return fail_here("EOF while parsing a value");
    // index_ moves past the mismatched byte first, so the error points after it.
    if (text_[index_++] != expected) return fail_here("expected ident");
  }
  return true;
}

// Expects index_ just past the opening quote. With out, escapes decode into scratch_, so a view
// into scratch_ holds only until the next scan; without out nothing is decoded.
bool ReadingPoint::scan_string(std::string_view* out) {
  jsonscan::StringText string;
  jsonscan::Fault fault;
  if (!jsonscan::scan_string(text_, index_, out != nullptr ? &scratch_ : nullptr,
                             jsonscan::ShortHex::end_first, string, fault)) {
    return fail_at(fault.point, fault.message);
  }
  if (out != nullptr) {
    *out = string.escaped ? std::string_view(scratch_)
                          : text_.substr(string.begin, string.end - string.begin);
  }
  return true;
}

bool ReadingPoint::scan_number(Number* out) {
  jsonscan::NumberText number;
  jsonscan::Fault fault;
  if (!jsonscan::scan_number(text_, index_, number, fault)) {
    return fail_at(fault.point, fault.message);
  }
  if (out == nullptr) return true;

  const bool negative = number.negative;
  // E.g. "0.0025e3" has int_digits 0 and fraction_zeros 2; these give the decimal magnitude used
  // when from_chars reports a range error.
  const std::size_t int_digits =  // digits of a nonzero integer part
      text_[number.int_begin] == '0' ? 0 : number.int_end - number.int_begin;
  bool nonzero = int_digits > 0;   // any nonzero digit before the exponent
  std::size_t fraction_zeros = 0;  // zeros before the first nonzero digit of the fraction
  for (std::size_t k = number.fraction_begin; k < number.fraction_end && !nonzero; ++k) {
    if (text_[k] != '0') {
      nonzero = true;
    } else {
      ++fraction_zeros;
    }
  }

  std::int64_t exponent = 0;
  bool exponent_overflow = false;
  for (std::size_t k = number.exponent_begin; k < number.exponent_end; ++k) {
    const int digit = text_[k] - '0';
    if (exponent * 10 + digit > std::numeric_limits<std::int32_t>::max()) {
      // An exponent beyond 32 bits makes the number infinite or zero: the first is refused at
      // the digit that overflows, the second is zero whatever the digits.
      if (nonzero && !number.exponent_negative) return fail_at(k + 1, "number out of range");
      // A huge negative exponent, or a huge one on a zero, leaves exponent unused and leads to a
      // signed zero in the floating path.
      exponent_overflow = true;
      break;
    }
    exponent = exponent * 10 + digit;
  }
  if (number.exponent_negative) exponent = -exponent;

  // A value past 2^64 - 1, e.g. "18446744073709551616", does not fit and is parsed as a double
  // below.
  if (number.whole()) {
    std::uint64_t v = 0;
    bool fits = true;
    for (std::size_t k = number.int_end - int_digits; k < number.int_end && fits; ++k) {
      const auto digit = static_cast<std::uint64_t>(text_[k] - '0');
      // v * 10 + digit stays within uint64 exactly when v is at most (max - digit) / 10.
      if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        fits = false;
      } else {
        v = v * 10 + digit;
      }
    }
    if (fits) {
      // A leading zero counts no digits, so "0" gives uint 0 while "-0" gives the f64 -0.0.
      if (!negative) {
        *out = Number{Number::Kind::uint, v, 0, 0};
      } else if (v == 0 || v > kTwoTo63) {
        // -0 and integers below the 64-bit range are floating point.
        *out = Number{Number::Kind::f64, 0, 0, -static_cast<double>(v)};
      } else {
        // 2^63 cannot be negated within int64, so -9223372036854775808 takes the lowest value
        // directly.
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
    const std::string_view span = text_.substr(number.begin, number.end - number.begin);
    const auto res = std::from_chars(span.data(), span.data() + span.size(), d);
    if (res.ec == std::errc::result_out_of_range) {
      // Out of range both ways; the place of the point decides which: the value lies in
      // [10^(k-1), 10^k).
      const std::int64_t k = (int_digits > 0 ? static_cast<std::int64_t>(int_digits)
                                             : -static_cast<std::int64_t>(fraction_zeros)) +
                             exponent;
      // "1e400" gives k = 1 + 400 and is refused; "0.001e-400" gives k = -2 - 400 and becomes a
      // signed zero.
      if (k > 0) return fail_here("number out of range");
      d = negative ? -0.0 : 0.0;
    }
  }
  *out = Number{Number::Kind::f64, 0, 0, d};
  return true;
}

// Names the value standing where another kind was expected, reading a scalar so the message can
// describe it; a malformed scalar reports its own fault. Always returns false.
bool ReadingPoint::fail_wrong_kind(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case kEnd:
      return fail_past_next("EOF while parsing a value");
    case 'n':
    case 't':
    case 'f': {
      const int lead = peek();
      if (!read_literal()) return false;
      found = lead == 'n' ? jsontext::describe_null() : jsontext::describe_bool(lead == 't');
      break;
    }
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

// out keeps its old content unless the whole string reads.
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
  // Only true and false are read here; null or any other value goes to fail_wrong_kind.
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
  // brackets_ holds the open levels above the one being worked on, which sits in frame; e.g.
  // "[1,{"a":2}]" pushes [ then {, and each closing bracket pops a level until the stack empties
  // and the value ends.
  for (;;) {
    int b = peek_past_whitespace();
    if (b == kEnd) return fail_past_next("EOF while parsing a value");
    char frame = 0;  // the bracket this value opened, if any
    switch (b) {
      case 'n':
      case 't':
      case 'f':
        if (!read_literal()) return false;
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
      // E.g. "[1,]" fails here, its "]" read where a value is due.
      default:
        return fail_past_next("expected value");
    }

    // After a value: a comma goes on to the next one, closing brackets end levels. Right after an
    // opening bracket only its closing bracket may come before a value.
    bool after_value = frame == 0;
    if (after_value) {
      // A scalar with no open level is the whole value.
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

// first says whether a comma is not yet due; it turns false after the first key. A closing brace
// sets end and is left unread; the key may view scratch_.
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

// Like next_member_key for arrays, with first passed by value so the caller tracks it; on "]" end
// is set and the bracket is left unread.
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

// For an array expected to end here: a comma directly before "]" is a trailing comma; a further
// element or any other text is trailing characters.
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

// Only whitespace may follow the value.
bool ReadingPoint::finish() {
  if (peek_past_whitespace() != kEnd) return fail_past_next("trailing characters");
  return true;
}

}  // namespace jsonread
}  // namespace kv
