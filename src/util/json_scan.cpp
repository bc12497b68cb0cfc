#include "util/json_scan.h"

#include "util/hex.h"
#include "util/utf8.h"

namespace kv::jsonscan {

namespace {

bool scan_hex4(std::string_view text, std::size_t& i, ShortHex rule, std::uint16_t& value,
               Fault& fault) {
  // With end_first, fewer than four bytes left is reported as EOF before any digit is checked. If
  // "1x" ends the text, end_first reports EOF, while digit_first reads '1' and then reports
  // "invalid escape" just after 'x'.
  if (rule == ShortHex::end_first && text.size() - i < 4) {
    fault = {"EOF while parsing a string", text.size()};
    return false;
  }
  value = 0;
  for (int k = 0; k < 4; ++k) {
    if (i == text.size()) {
      fault = {"EOF while parsing a string", text.size()};
      return false;
    }
    const int h = hex_value(text[i++]);
    if (h < 0) {
      // `i` has already moved past the bad byte, so the fault points just after it.
      fault = {"invalid escape", i};
      return false;
    }
    // Digits are taken most significant first: "00e9" gives 0x00E9.
    value = static_cast<std::uint16_t>((value << 4) | h);
  }
  return true;
}

// After a backslash; appends what the escape stands for to `decoded`, when given.
bool scan_escape(std::string_view text, std::size_t& i, std::string* decoded, ShortHex rule,
                 Fault& fault) {
  const auto eof = [&] {
    fault = {"EOF while parsing a string", text.size()};
    return false;
  };
  if (i == text.size()) return eof();
  char c = 0;
  switch (text[i++]) {
    case '"':
      c = '"';
      break;
    case '\\':
      c = '\\';
      break;
    case '/':
      c = '/';
      break;
    case 'b':
      c = '\b';
      break;
    case 'f':
      c = '\f';
      break;
    case 'n':
      c = '\n';
      break;
    case 'r':
      c = '\r';
      break;
    case 't':
      c = '\t';
      break;
    case 'u': {
      std::uint16_t unit = 0;
      if (!scan_hex4(text, i, rule, unit, fault)) return false;
      // When only checking, the unit is not looked at, so surrogates alone or unpaired pass.
      if (decoded == nullptr) return true;
      // Surrogate faults point just after the last digit of the escape that does not fit.
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        fault = {"lone leading surrogate in hex escape", i};
        return false;
      }
      char32_t code = unit;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        // A high surrogate must be followed at once by an escaped low one.
        for (char expected : {'\\', 'u'}) {
          if (i == text.size()) return eof();
          if (text[i++] != expected) {
            fault = {"unexpected end of hex escape", i};
            return false;
          }
        }
        std::uint16_t low = 0;
        if (!scan_hex4(text, i, rule, low, fault)) return false;
        if (low < 0xDC00 || low > 0xDFFF) {
          fault = {"lone leading surrogate in hex escape", i};
          return false;
        }
        // A pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        code = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
      }
      utf8::append(*decoded, code);
      return true;
    }
    default:
      // Any other escape letter is reported just after that letter.
      fault = {"invalid escape", i};
      return false;
  }
  if (decoded != nullptr) *decoded += c;
  return true;
}

}  // namespace

bool scan_string(std::string_view text, std::size_t& i, std::string* decoded, ShortHex rule,
                 StringText& out, Fault& fault) {
  // `begin` is the offset just after the opening quote.
  out.begin = i;
  out.escaped = false;
  std::size_t run = i;  // first byte not yet copied to `decoded`
  for (;;) {
    while (i < text.size() && kPlain[static_cast<unsigned char>(text[i])]) ++i;
    if (i == text.size()) {
      fault = {"EOF while parsing a string", text.size()};
      return false;
    }
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '"') {
      // `escaped` is only set when a buffer was given, so `decoded` is never dereferenced here
      // without one.
      if (out.escaped) decoded->append(text, run, i - run);
      // `end` is the offset of the closing quote, and `i` moves past it.
      out.end = i++;
      return true;
    }
    if (b == '\\') {
      if (decoded != nullptr) {
        // The buffer is replaced only at the first escape, so a string without escapes leaves it
        // untouched.
        if (!out.escaped) decoded->clear();
        decoded->append(text, run, i - run);
        out.escaped = true;
      }
      ++i;
      if (!scan_escape(text, i, decoded, rule, fault)) return false;
      // Plain bytes after the escape start a new run to copy.
      run = i;
    } else if (b < 0x20) {
      // Raw bytes below 0x20 must be escaped; the fault points just after the byte.
      fault = {"control character (\\u0000-\\u001F) found while parsing a string", i + 1};
      return false;
    } else if (decoded == nullptr) {
      ++i;
    } else {
      // A length of zero means the bytes here do not start a UTF-8 sequence that is accepted.
      const std::size_t n = utf8::sequence_length(text, i);
      if (n == 0) {
        fault = {"invalid unicode code point", i + 1};
        return false;
      }
      i += n;
    }
  }
}

bool scan_number(std::string_view text, std::size_t& i, NumberText& out, Fault& fault) {
  const auto digit_at = [&](std::size_t k) { return k < text.size() && is_digit(text[k]); };
  const auto fail = [&](const char* message, std::size_t point) {
    fault = {message, point};
    return false;
  };
  out = NumberText{};
  out.begin = i;
  // The caller ensures a byte is present here: a '-' or a digit.
  out.negative = text[i] == '-';
  if (out.negative) ++i;

  // Integer part: 0, or 1-9 and any digits.
  if (i == text.size()) return fail("EOF while parsing a value", text.size());
  out.int_begin = i;
  const char lead = text[i++];
  if (lead == '0') {
    // A leading zero may not be followed by a digit. For "01", the fault is reported just after
    // the '1'.
    if (digit_at(i)) return fail("invalid number", i + 1);
  } else if (lead >= '1' && lead <= '9') {
    while (digit_at(i)) ++i;
  } else {
    // `i` has already passed the bad byte, so "-x" is reported just after 'x'.
    return fail("invalid number", i);
  }
  out.int_end = i;

  if (i < text.size() && text[i] == '.') {
    out.has_fraction = true;
    ++i;
    if (i == text.size()) return fail("EOF while parsing a value", text.size());
    // At least one digit must follow the point. "1.e5" is refused just after the 'e'.
    if (!is_digit(text[i])) return fail("invalid number", i + 1);
    out.fraction_begin = i;
    while (digit_at(i)) ++i;
    out.fraction_end = i;
  }

  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    out.has_exponent = true;
    ++i;
    // The exponent sign is optional and only recorded.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      out.exponent_negative = text[i++] == '-';
    }
    if (i == text.size()) return fail("EOF while parsing a value", text.size());
    if (!is_digit(text[i])) return fail("invalid number", i + 1);
    out.exponent_begin = i;
    while (digit_at(i)) ++i;
    out.exponent_end = i;
  }
  out.end = i;
  return true;
}

}  // namespace kv::jsonscan
