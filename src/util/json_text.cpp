#include "util/json_text.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "util/hex.h"
#include "util/utf8.h"

namespace kv::jsontext {
namespace {

// Characters that a description writes as \u{..} because they show nothing, or nothing of their
// own, when printed: controls, format characters (soft hyphen, zero-width characters and joiners,
// direction marks, byte-order mark, tags...), line and paragraph separators, space separators
// other than U+0020 (a no-break space looks like a space but is not one), private-use
// characters, and code points with no character assigned (noncharacters among them). Combining
// marks print with the character before them and are copied as they stand.
bool prints_on_its_own(char32_t c) {
  // ICU's general category alone decides; surrogate code points land in the false cases.
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED:
      return false;
    case U_SPACE_SEPARATOR:
      // Of the space separators, only U+0020 is written as it stands.
      return c == ' ';
    default:
      return true;
  }
}

void append_unicode_escape(std::string& out, char32_t c) {
  out += "\\u{";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = hex_digit(c);
    c >>= 4;
  } while (c != 0);
  while (n > 0) out += buf[--n];
  out += '}';
}

}  // namespace

std::string format_f64(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  // The sign is taken from the bit, so -0.0 gives "-0.0".
  if (std::signbit(value)) out += '-';
  if (value == 0) return out + "0.0";

  // Scientific notation without a precision gives the shortest round-trip digits: d[.ddd]e±x.
  char buf[40];
  // With no precision given, scientific format yields the shortest digits that read back to the
  // same double.
  const auto res =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e_at)) {
    if (ch != '.') digits += ch;
  }
  int exp10 = 0;
  const std::string_view exp_text = sci.substr(e_at + 1);
  // from_chars does not accept a leading '+', so it is skipped.
  std::from_chars(exp_text.data() + (exp_text[0] == '+' ? 1 : 0), exp_text.data() + exp_text.size(),
                  exp10);

  // value = digits * 10^e; k is where the decimal point falls within the digits.
  const int n = static_cast<int>(digits.size());
  // For 1234.5, the scientific form "1.2345e+03" gives digits "12345", n=5, exp10=3, k=4 and e=-1.
  // The second branch then writes "1234.5".
  const int k = exp10 + 1;
  const int e = k - n;
  // Plain digits are used while at most 16 fall before the point: 100 gives "100.0", but 1e16 has
  // k=17 and gives "1e16".
  if (e >= 0 && k <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(e), '0');
    out += ".0";
  } else if (k > 0 && k <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(k));
    out += '.';
    out.append(digits, static_cast<std::size_t>(k));
  } else if (k > -5 && k <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-k), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(k - 1);
  }
  return out;
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const char* esc = nullptr;
    switch (b) {
      case '"':
        esc = "\\\"";
        break;
      case '\\':
        esc = "\\\\";
        break;
      case '\b':
        esc = "\\b";
        break;
      case '\t':
        esc = "\\t";
        break;
      case '\n':
        esc = "\\n";
        break;
      case '\f':
        esc = "\\f";
        break;
      case '\r':
        esc = "\\r";
        break;
      default:
        // Other bytes, including 0x7F and all bytes of 0x80 and above, stay in the run and are
        // copied unchanged.
        if (b >= 0x20) continue;
    }
    // The pending run is copied before the escape so that bytes keep their order.
    out.append(text, run, i - run);
    run = i + 1;
    if (esc != nullptr) {
      out += esc;
    } else {
      out += "\\u00";
      out += hex_digit(b >> 4);
      out += hex_digit(b);
    }
  }
  out.append(text, run);
  out += '"';
}

std::string quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

void append_debug_escaped(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Decoded d = utf8::decode(s, i);
    // Each undecodable byte becomes one replacement escape, and decoding resumes at the next byte.
    if (!d.valid) {
      out += "\\u{fffd}";
      ++i;
      continue;
    }
    switch (d.code) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        // Printable code points are copied as their original bytes, not re-encoded.
        if (prints_on_its_own(d.code)) {
          out.append(s, i, d.len);
        } else {
          append_unicode_escape(out, d.code);
        }
    }
    i += d.len;
  }
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  append_debug_escaped(out, s);
  out += '"';
  return out;
}

std::string describe_null() {
  return "null";
}
std::string describe_bool(bool value) {
  return value ? "boolean `true`" : "boolean `false`";
}
std::string describe_uint(std::uint64_t value) {
  return "integer `" + std::to_string(value) + "`";
}
std::string describe_sint(std::int64_t value) {
  return "integer `" + std::to_string(value) + "`";
}
// Used in descriptions like floating point `1234.5`.
std::string describe_f64(double value) {
  return "floating point `" + format_f64(value) + "`";
}
std::string describe_string(std::string_view s) {
  return "string " + debug_quoted(s);
}
std::string describe_sequence() {
  return "sequence";
}
std::string describe_map() {
  return "map";
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string out = "invalid value: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

// Gives, for example, "invalid length 3, expected struct WindowConfig with 10 elements".
std::string invalid_length(std::size_t n, std::string_view expected) {
  std::string out = "invalid length " + std::to_string(n) + ", expected ";
  out += expected;
  return out;
}

std::string missing_field(std::string_view name) {
  std::string out = "missing field `";
  out += name;
  out += '`';
  return out;
}

std::string duplicate_field(std::string_view name) {
  std::string out = "duplicate field `";
  out += name;
  out += '`';
  return out;
}

}  // namespace kv::jsontext
