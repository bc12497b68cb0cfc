/*
 * Parses an absolute address into a Url the way the WHATWG basic parser does without a base.
 * parse_url first refuses over-long input, then prepare_input trims it, drops tabs and newlines
 * and repairs ill-formed UTF-8. A single Parser then reads the input once: it appends the
 * serialisation to out_ and records where each component begins and ends. take_url cuts those
 * offsets into the Url fields and moves the buffer into href, so it must follow a successful
 * parse(). Hosts go through the IPv6, opaque or domain paths, and domains that need it pass
 * through ICU's UTS #46 mapping.
 */
#include "net/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "util/hex.h"
#include "util/utf8.h"

// The basic URL parser without a base and without a state override. The serialisation is built
// in one buffer as the input is read; the parts of Url are cut from it at the end.

namespace kv::net {
namespace {

// Also serves as the "absent" mark for the query and fragment offsets.
constexpr std::size_t npos = std::string::npos;
// The longest serialisation; beyond it addresses are refused, as by parsers with 32-bit offsets.
constexpr std::size_t kMaxLength = UINT32_MAX;

// none means success; every other value is turned into the error text by message().
enum class Failure : std::uint8_t {
  none,
  empty_host,
  idna,
  port,
  ipv4,
  ipv6,
  domain_character,
  no_base,
  too_long,
};

// parse_url calls this only with a value other than none.
const char* message(Failure f) {
  switch (f) {
    case Failure::empty_host:
      return "empty host";
    case Failure::idna:
      return "invalid international domain name";
    case Failure::port:
      return "invalid port number";
    case Failure::ipv4:
      return "invalid IPv4 address";
    case Failure::ipv6:
      return "invalid IPv6 address";
    case Failure::domain_character:
      return "invalid domain character";
    case Failure::no_base:
      return "relative URL without a base";
    case Failure::too_long:
      return "URLs more than 4 GB are not supported";
    case Failure::none:
      break;
  }
  return "";
}

// ---------------------------------------------------------------------------------------------
// Character classes

constexpr bool is_alpha(char c) {
  // OR-ing 0x20 folds upper case onto lower, e.g. 'A' (0x41) becomes 'a' (0x61); non-letters such
  // as '@' (0x40) become 0x60, which lies outside the range.
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}
constexpr bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Percent-encode sets as bits; each ASCII byte records the sets that encode it. Bytes of
// non-ASCII code points are encoded by every set.
enum EncodeSet : std::uint8_t {
  kC0Control = 1,
  kFragment = 2,
  kQuery = 4,
  kSpecialQuery = 8,
  kPath = 16,
  kUserinfo = 32,
};

// Forbidden host code points (bit 1) and forbidden domain code points (bit 2).
enum HostClass : std::uint8_t { kForbiddenHost = 1, kForbiddenDomain = 2 };

// The characters that end a component.
enum Delimiter : std::uint8_t { kSlash = 1, kQuestionMark = 2, kNumberSign = 4, kBackslash = 8 };

// Lookup tables indexed by ASCII byte; the helpers below decide bytes of 0x80 and up without them.
struct AsciiTables {
  std::array<std::uint8_t, 128> encode{};
  std::array<std::uint8_t, 128> host{};
  std::array<std::uint8_t, 128> delimiter{};
};

// Built at compile time. A set's members are the union of the add calls naming its bit, e.g. '#'
// is encoded by the query, special-query, path and userinfo sets but not by the fragment set.
constexpr AsciiTables make_tables() {
  AsciiTables t;
  auto add = [&t](std::uint8_t sets, std::string_view chars) {
    for (char c : chars) t.encode[static_cast<unsigned char>(c)] |= sets;
  };
  constexpr std::uint8_t all = kC0Control | kFragment | kQuery | kSpecialQuery | kPath | kUserinfo;
  // Control bytes and DEL are encoded by every set.
  for (int c = 0; c < 0x20; ++c) t.encode[c] = all;
  t.encode[0x7f] = all;
  add(kFragment | kQuery | kSpecialQuery | kPath | kUserinfo, " \"<>");
  add(kFragment, "`");
  add(kQuery | kSpecialQuery | kPath | kUserinfo, "#");
  add(kSpecialQuery, "'");
  add(kPath | kUserinfo, "?^`{}");
  add(kUserinfo, "/:;=@[\\]|");

  // The explicit length 17 is needed because the literal begins with a NUL; without it the view
  // would stop there and be empty.
  for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) {
    t.host[static_cast<unsigned char>(c)] = kForbiddenHost | kForbiddenDomain;
  }
  // Forbidden domain points are the forbidden host points plus C0 controls, '%' and DEL.
  for (int c = 0; c < 0x20; ++c) t.host[c] |= kForbiddenDomain;
  t.host['%'] |= kForbiddenDomain;
  t.host[0x7f] |= kForbiddenDomain;

  t.delimiter['/'] = kSlash;
  t.delimiter['?'] = kQuestionMark;
  t.delimiter['#'] = kNumberSign;
  t.delimiter['\\'] = kBackslash;
  return t;
}
constexpr AsciiTables kTables = make_tables();

// Every byte of 0x80 and up is escaped whatever the set, so a multi-byte code point becomes one
// %XX per byte.
constexpr bool needs_encoding(char c, std::uint8_t set) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x80 || (kTables.encode[b] & set) != 0;
}

// Non-ASCII bytes are never forbidden here.
constexpr bool has_host_class(char c, std::uint8_t cls) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x80 && (kTables.host[b] & cls) != 0;
}

// Exactly two characters; '|' counts as well as ':', e.g. "C|".
constexpr bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// One "." of a dot segment, literal or as %2e.
constexpr bool eat_dot(std::string_view& s) {
  // Each call consumes one dot, so "%2E." passes is_double_dot and ".%2e." passes neither check.
  if (!s.empty() && s[0] == '.') {
    s.remove_prefix(1);
    return true;
  }
  // Only the 'e' is matched case-insensitively; the '2' must be literal.
  if (s.size() >= 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e') {
    s.remove_prefix(3);
    return true;
  }
  return false;
}
constexpr bool is_single_dot(std::string_view s) {
  return eat_dot(s) && s.empty();
}
constexpr bool is_double_dot(std::string_view s) {
  return eat_dot(s) && eat_dot(s) && s.empty();
}

// ---------------------------------------------------------------------------------------------
// Schemes

enum class SchemeKind : std::uint8_t { other, http, https, ws, wss, ftp, file };

// Exact, case-sensitive match, so the scheme must already be lower-case; parse() lower-cases it
// before calling.
SchemeKind classify_scheme(std::string_view s) {
  if (s == "http") return SchemeKind::http;
  if (s == "https") return SchemeKind::https;
  if (s == "ws") return SchemeKind::ws;
  if (s == "wss") return SchemeKind::wss;
  if (s == "ftp") return SchemeKind::ftp;
  if (s == "file") return SchemeKind::file;
  return SchemeKind::other;
}

// -1 for file and other schemes, which no parsed port equals, so those keep any port given.
int default_port(SchemeKind k) {
  switch (k) {
    case SchemeKind::http:
    case SchemeKind::ws:
      return 80;
    case SchemeKind::https:
    case SchemeKind::wss:
      return 443;
    case SchemeKind::ftp:
      return 21;
    default:
      return -1;
  }
}

constexpr bool is_scheme_char(char c) {
  return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}

// ---------------------------------------------------------------------------------------------
// Input clean-up: trimming, tab and newline removal, ill-formed UTF-8.

constexpr bool is_c0_or_space(char c) {
  // Every byte from NUL through space is trimmed from both ends.
  return static_cast<unsigned char>(c) <= 0x20;
}
constexpr bool is_tab_or_newline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

// The input as the parser reads it; `storage` holds it when it had to be rewritten.
std::string_view prepare_input(std::string_view s, std::string& storage) {
  while (!s.empty() && is_c0_or_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_c0_or_space(s.back())) s.remove_suffix(1);

  // The first pass finds the first byte needing a rewrite; if there is none the input is returned
  // as is and nothing is copied.
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      if (is_tab_or_newline(s[i])) break;
      ++i;
      continue;
    }
    const utf8::Decoded step = utf8::decode(s, i);
    if (!step.valid) break;
    i += step.len;
  }
  // Nothing to rewrite: storage stays untouched.
  if (i == s.size()) return s;

  storage.reserve(s.size() + 8);
  storage.assign(s.substr(0, i));
  while (i < s.size()) {
    if (is_tab_or_newline(s[i])) {
      ++i;
      continue;
    }
    const utf8::Decoded step = utf8::decode(s, i);
    if (step.valid) {
      storage.append(s.substr(i, step.len));
    } else {
      // An ill-formed sequence becomes a fixed replacement sequence, and i still moves by
      // step.len.
      storage.append("\xEF\xBF\xBD");
    }
    i += step.len;
  }
  return storage;
}

// ---------------------------------------------------------------------------------------------
// IPv4

// An IPv4 number in decimal, octal (leading 0) or hex (0x); values saturate at 2^32, which no
// address accepts.
bool parse_ipv4_number(std::string_view s, std::uint64_t& value) {
  // An empty part is not a number, so "1..2" is not an IPv4 address.
  if (s.empty()) return false;
  unsigned radix = 10;
  // "0x" alone leaves nothing to read and yields 0.
  if (s.size() >= 2 && s[0] == '0' && (s[1] | 0x20) == 'x') {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t v = 0;
  for (char c : s) {
    unsigned d = 0;
    if (radix == 16 && is_hex(c)) {
      d = static_cast<unsigned>(hex_value(c));
    } else if (is_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      d = static_cast<unsigned>(c - '0');
    } else {
      return false;
    }
    // Saturating at 2^32 keeps v from overflowing: v * 16 + 15 stays far below 2^64.
    v = std::min<std::uint64_t>(v * radix + d, std::uint64_t{1} << 32);
  }
  value = v;
  return true;
}

// Whether the host's last label reads as a number, which makes it an IPv4 address or nothing.
bool ends_in_a_number(std::string_view s) {
  // A trailing dot is ignored, e.g. "example.1." is judged by its label "1".
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == npos ? s : s.substr(dot + 1);
  // All decimal digits count even when too large to be an address; other forms go through the
  // radix reader, so "0x1f" is a number and "com" is not.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  std::uint64_t ignored = 0;
  return parse_ipv4_number(last, ignored);
}

bool parse_ipv4(std::string_view s, std::uint32_t& address) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  for (;;) {
    // A fifth part fails.
    if (count == numbers.size()) return false;
    const std::size_t dot = s.find('.');
    // With no dot left, substr(0, npos) takes the rest.
    if (!parse_ipv4_number(s.substr(0, dot), numbers[count++])) return false;
    if (dot == npos) break;
    s.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  const std::uint64_t last = numbers[count - 1];
  // The last part fills every byte the earlier parts leave: with three parts it must be below
  // 2^16, alone below 2^32, and a saturated 2^32 always fails.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return false;
  std::uint64_t v = last;
  // Earlier parts fill bytes from the top; "127.1" gives 127 << 24 plus 1, serialised as
  // 127.0.0.1.
  for (std::size_t i = 0; i + 1 < count; ++i) v += numbers[i] << (8 * (3 - i));
  address = static_cast<std::uint32_t>(v);
  return true;
}

void append_ipv4(std::string& out, std::uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xff);
    if (shift != 0) out += '.';
  }
}

// ---------------------------------------------------------------------------------------------
// IPv6

using Ipv6 = std::array<std::uint16_t, 8>;

// Reads eight 16-bit pieces; compress is the piece index where "::" stood, and the pieces after it
// are moved to the end at the close.
bool parse_ipv6(std::string_view s, Ipv6& address) {
  address.fill(0);
  std::size_t piece = 0;
  std::size_t compress = npos;
  std::size_t p = 0;
  const auto at = [&s](std::size_t i) { return i < s.size() ? s[i] : '\0'; };
  const auto at_end = [&s](std::size_t i) { return i >= s.size(); };

  // A leading ':' is only accepted as "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    compress = ++piece;
  }
  while (!at_end(p)) {
    if (piece == 8) return false;
    // A ':' met at the start of a piece is the second of "::"; a second compression fails.
    if (s[p] == ':') {
      if (compress != npos) return false;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits; a fifth leaves a byte that is neither ':' nor '.', which fails
    // below.
    while (length < 4 && !at_end(p) && is_hex(s[p])) {
      value = value * 16 + static_cast<unsigned>(hex_value(s[p]));
      ++p;
      ++length;
    }
    // A dot after hex digits means they were really the first IPv4 number: rewind and reread them
    // as decimal.
    if (!at_end(p) && s[p] == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return false;
      p -= length;
      // An embedded IPv4 address needs two free pieces.
      if (piece > 6) return false;
      int numbers_seen = 0;
      while (!at_end(p)) {
        if (numbers_seen > 0) {
          if (s[p] != '.' || numbers_seen >= 4) return false;
          ++p;
        }
        if (at_end(p) || !is_digit(s[p])) return false;
        int part = -1;
        while (!at_end(p) && is_digit(s[p])) {
          const int n = s[p] - '0';
          // A zero followed by another digit fails, e.g. "01".
          if (part == 0) return false;
          part = part < 0 ? n : part * 10 + n;
          if (part > 255) return false;
          ++p;
        }
        // Two numbers fill one piece: "1.2" gives 0x0102.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    if (!at_end(p) && s[p] == ':') {
      ++p;
      // A trailing single ':' fails.
      if (at_end(p)) return false;
    } else if (!at_end(p)) {
      return false;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // Example "1::2": pieces are [1, 2] with piece 2 and compress 1, so one swap moves the 2 from
  // index 1 to index 7, giving 1:0:0:0:0:0:0:2.
  if (compress != npos) {
    std::size_t swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }
  return true;
}

void append_ipv6(std::string& out, const Ipv6& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::size_t compress = npos, best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  out += '[';
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == compress) {
      // Inside the address the previous piece already wrote its ':', so one more makes "::"; the
      // skip then jumps past the run, e.g. [1,0,0,0,0,0,0,0] gives "[1::]".
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    // Leading zero digits are dropped but at least one digit is written, e.g. 0x00ab gives "ab".
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (v >> shift) & 0xf;
      if (d != 0 || started || shift == 0) {
        out += hex_digit(d);
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
}

// ---------------------------------------------------------------------------------------------
// Domains

// Whether a label begins with "xn--": such an ASCII domain still needs its Punycode checked.
bool has_ace_label(std::string_view s) {
  // Case-insensitive "xn--" at the start of the name or just after a dot.
  for (std::size_t i = 0; i + 4 <= s.size(); ++i) {
    if ((i == 0 || s[i - 1] == '.') && (s[i] | 0x20) == 'x' && (s[i + 1] | 0x20) == 'n' &&
        s[i + 2] == '-' && s[i + 3] == '-') {
      return true;
    }
  }
  return false;
}

// Opened once; a failed open leaves nullptr, and every domain that needs ICU then fails as idna.
const UIDNA* uts46() {
  // Immutable and thread-safe once opened; kept for the life of the process.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? p : nullptr;
  }();
  return idna;
}

// UTS #46 ToASCII with CheckHyphens and VerifyDnsLength off, appended to `out`.
Failure append_domain_to_ascii(std::string& out, std::string_view domain) {
  const UIDNA* idna = uts46();
  // The size bound keeps the capacity computed below within the int32_t ICU takes.
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return Failure::idna;
  const std::size_t begin = out.size();
  // First guess at the output size; on overflow ICU reports the length needed and the second
  // attempt uses it.
  std::size_t capacity = domain.size() * 2 + 16;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(begin + capacity);
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length = uidna_nameToASCII_UTF8(
        idna, domain.data(), static_cast<std::int32_t>(domain.size()), out.data() + begin,
        static_cast<std::int32_t>(capacity), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
      capacity = static_cast<std::size_t>(length);
      continue;
    }
    if (U_FAILURE(status) || length < 0) break;
    out.resize(begin + static_cast<std::size_t>(length));
    // Empty labels and the length and hyphen checks are ignored; any other reported error, such as
    // a bidi or disallowed code point, fails the domain.
    constexpr std::uint32_t kIgnored =
        UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
        UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~kIgnored) != 0) break;
    return Failure::none;
  }
  // On failure out is cut back to what it held before the call.
  out.resize(begin);
  return Failure::idna;
}

// ---------------------------------------------------------------------------------------------
// The parser

class Parser {
 public:
  // Single use: parse() once, then take_url() once if it succeeded; in_ must outlive the parser.
  explicit Parser(std::string_view input) : in_(input) {}

  Failure parse();
  Url take_url();

 private:
  // Returns NUL past the end so lookahead needs no bounds checks.
  char at(std::size_t i) const { return i < in_.size() ? in_[i] : '\0'; }
  // A backslash counts as a slash only for special schemes.
  bool is_slash(char c) const { return c == '/' || (special_ && c == '\\'); }
  bool is_slash_at(std::size_t i) const { return i < in_.size() && is_slash(in_[i]); }
  // Where the current component ends: the first of `stops` at or after pos_. A '\' stops
  // where a '/' does if the scheme is special.
  std::size_t find_end(std::uint8_t stops) const;

  void append_encoded(std::string_view s, std::uint8_t set);

  Failure parse_file();
  Failure parse_authority();
  void append_userinfo(std::string_view userinfo);
  Failure parse_host(std::string_view raw);
  Failure parse_opaque_host(std::string_view raw);
  Failure parse_domain(std::string_view raw);
  Failure parse_port(std::string_view digits);
  void parse_path_start();
  void parse_path();
  void finish_segment(std::size_t segment, bool more);
  void shorten_path();
  void parse_opaque_path();
  void parse_query();
  void parse_fragment();

  std::string_view in_;
  std::size_t pos_ = 0;
  std::string out_;
  std::string scratch_;  // percent-decoded host
  SchemeKind kind_ = SchemeKind::other;
  bool special_ = false;
  // False only for non-special addresses read without an authority.
  bool has_host_ = false;
  // Set when append_encoded stops early; parse() reports it as too_long.
  bool too_long_ = false;
  // Empty when no port was given or it was the scheme's default.
  std::optional<std::uint16_t> port_;
  // Offsets into out_.
  std::size_t scheme_end_ = 0;
  std::size_t username_begin_ = 0, username_end_ = 0;
  std::size_t password_begin_ = 0, password_end_ = 0;
  std::size_t host_begin_ = 0, host_end_ = 0;
  std::size_t path_begin_ = 0, path_end_ = 0;
  // npos means no query or fragment at all, which differs from an empty "?" or "#".
  std::size_t query_begin_ = npos, query_end_ = npos;
  std::size_t fragment_begin_ = npos;
};

// Returns in_.size() when no stop character follows.
std::size_t Parser::find_end(std::uint8_t stops) const {
  if (special_ && (stops & kSlash) != 0) stops |= kBackslash;
  std::size_t i = pos_;
  for (; i < in_.size(); ++i) {
    const auto b = static_cast<unsigned char>(in_[i]);
    if (b < 0x80 && (kTables.delimiter[b] & stops) != 0) break;
  }
  return i;
}

// Copies runs that need no escaping in bulk and turns each other byte into %XX with upper-case
// hex, e.g. a space in a path becomes "%20".
void Parser::append_encoded(std::string_view s, std::uint8_t set) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t run = i;
    while (run < s.size() && !needs_encoding(s[run], set)) ++run;
    out_.append(s.data() + i, run - i);
    if (run == s.size()) break;
    // The length is checked only before an escape is written; parse() checks the final length
    // again.
    if (out_.size() > kMaxLength) {
      too_long_ = true;
      return;
    }
    const auto b = static_cast<unsigned char>(s[run]);
    const char escape[3] = {'%', hex_digit_upper(b >> 4), hex_digit_upper(b)};
    out_.append(escape, 3);
    i = run + 1;
  }
}

Failure Parser::parse() {
  // Scheme: an ASCII letter, then letters, digits, '+', '-', '.', then ':'. Without a base,
  // anything else is a relative address.
  std::size_t colon = 0;
  while (colon < in_.size() && is_scheme_char(in_[colon])) ++colon;
  // The scheme must begin with a letter and end at ':', so "example.com" and "1http:x" both fail
  // as relative.
  if (in_.empty() || !is_alpha(in_[0]) || colon == in_.size() || in_[colon] != ':') {
    return Failure::no_base;
  }
  out_.reserve(in_.size() + 8);
  out_.append(in_.substr(0, colon));
  // out_ holds only the scheme at this point, so only the scheme is lower-cased.
  std::transform(out_.begin(), out_.end(), out_.begin(), to_lower);
  scheme_end_ = colon;
  out_ += ':';
  pos_ = colon + 1;
  kind_ = classify_scheme(std::string_view(out_).substr(0, colon));
  special_ = kind_ != SchemeKind::other;

  Failure f = Failure::none;
  if (kind_ == SchemeKind::file) {
    f = parse_file();
  } else if (special_) {
    // Any run of slashes, even none, leads to the authority.
    while (is_slash_at(pos_)) ++pos_;
    f = parse_authority();
  } else if (at(pos_) == '/' && at(pos_ + 1) == '/') {
    pos_ += 2;
    f = parse_authority();
  } else if (at(pos_) == '/') {
    ++pos_;
    path_begin_ = out_.size();
    parse_path();
  } else {
    parse_opaque_path();
  }
  // A failed authority skips the query and fragment.
  if (f != Failure::none) return f;

  if (at(pos_) == '?') {
    ++pos_;
    parse_query();
  }
  if (at(pos_) == '#') {
    ++pos_;
    parse_fragment();
  }
  if (too_long_ || out_.size() > kMaxLength) return Failure::too_long;
  return Failure::none;
}

Failure Parser::parse_file() {
  // A file address always has a host, perhaps empty.
  out_ += "//";
  has_host_ = true;
  host_begin_ = host_end_ = out_.size();
  // Both slashes are needed for a host.
  if (!is_slash_at(pos_) || !is_slash_at(pos_ + 1)) {
    // "file:x" and "file:/x": no host, the rest is the path.
    if (is_slash_at(pos_)) ++pos_;
    path_begin_ = out_.size();
    parse_path();
    return Failure::none;
  }
  pos_ += 2;
  const std::size_t end = find_end(kSlash | kQuestionMark | kNumberSign);
  const std::string_view buffer = in_.substr(pos_, end - pos_);
  if (is_windows_drive_letter(buffer)) {
    // "file://C:/x": the drive letter is the first path segment, not a host.
    path_begin_ = out_.size();
    parse_path();
    return Failure::none;
  }
  if (!buffer.empty()) {
    if (Failure f = parse_host(buffer); f != Failure::none) return f;
    if (std::string_view(out_).substr(host_begin_) == "localhost") out_.resize(host_begin_);
    host_end_ = out_.size();
  }
  pos_ = end;
  parse_path_start();
  return Failure::none;
}

Failure Parser::parse_authority() {
  out_ += "//";
  has_host_ = true;
  const std::size_t end = find_end(kSlash | kQuestionMark | kNumberSign);
  std::string_view authority = in_.substr(pos_, end - pos_);

  // The last '@' splits, so in "a@b@c" the user information is "a@b", whose '@' the userinfo set
  // escapes.
  const std::size_t at_sign = authority.rfind('@');
  if (at_sign != npos) {
    append_userinfo(authority.substr(0, at_sign));
    authority.remove_prefix(at_sign + 1);
    if (authority.empty()) return Failure::empty_host;
  }

  std::size_t colon = npos;
  bool in_brackets = false;
  // Colons inside brackets belong to an IPv6 host, not the port.
  for (std::size_t i = 0; i < authority.size(); ++i) {
    const char c = authority[i];
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
    if (c == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  const std::string_view host = authority.substr(0, colon);
  if (host.empty() && (special_ || colon != npos)) return Failure::empty_host;

  host_begin_ = out_.size();
  if (!host.empty()) {
    if (Failure f = parse_host(host); f != Failure::none) return f;
  }
  host_end_ = out_.size();
  if (colon != npos) {
    if (Failure f = parse_port(authority.substr(colon + 1)); f != Failure::none) return f;
  }
  pos_ = end;
  parse_path_start();
  return Failure::none;
}

void Parser::append_userinfo(std::string_view userinfo) {
  // Every '@' but the last belongs to the user information; the first ':' ends the name.
  const std::size_t colon = userinfo.find(':');
  username_begin_ = out_.size();
  append_encoded(userinfo.substr(0, colon), kUserinfo);
  username_end_ = password_begin_ = password_end_ = out_.size();
  if (colon != npos) {
    out_ += ':';
    password_begin_ = out_.size();
    append_encoded(userinfo.substr(colon + 1), kUserinfo);
    password_end_ = out_.size();
    // An empty password is dropped with its ':', e.g. "a:@h" serialises as "a@h".
    if (password_begin_ == password_end_) {
      out_.pop_back();
      password_begin_ = password_end_ = username_end_;
    }
  }
  if (out_.size() != username_begin_) out_ += '@';
}

Failure Parser::parse_host(std::string_view raw) {
  // Callers pass a non-empty host.
  if (raw.front() == '[') {
    Ipv6 address;
    if (raw.size() < 2 || raw.back() != ']' ||
        !parse_ipv6(raw.substr(1, raw.size() - 2), address)) {
      return Failure::ipv6;
    }
    append_ipv6(out_, address);
    return Failure::none;
  }
  return special_ ? parse_domain(raw) : parse_opaque_host(raw);
}

// Forbidden host code points fail; everything else is kept, with only controls and non-ASCII bytes
// escaped.
Failure Parser::parse_opaque_host(std::string_view raw) {
  for (char c : raw) {
    if (has_host_class(c, kForbiddenHost)) return Failure::domain_character;
  }
  append_encoded(raw, kC0Control);
  return Failure::none;
}

// Percent-decoding comes first, so "%41.com" reads as "A.com" and is then lower-cased.
Failure Parser::parse_domain(std::string_view raw) {
  std::string_view domain = raw;
  if (raw.find('%') != npos) {
    percent_decode(raw, scratch_);
    domain = scratch_;
  }
  const std::size_t begin = out_.size();
  // Plain ASCII names without "xn--" labels skip ICU.
  if (is_ascii(domain) && !has_ace_label(domain)) {
    // What UTS #46 does to such a name without STD3 rules: lower-case it.
    out_.append(domain);
    std::transform(out_.begin() + static_cast<std::ptrdiff_t>(begin), out_.end(),
                   out_.begin() + static_cast<std::ptrdiff_t>(begin), to_lower);
  } else if (Failure f = append_domain_to_ascii(out_, domain); f != Failure::none) {
    return f;
  }
  const std::string_view ascii = std::string_view(out_).substr(begin);
  // The mapping can leave nothing, e.g. for a name of ignored code points only.
  if (ascii.empty()) return Failure::empty_host;
  for (char c : ascii) {
    // Checked after decoding and mapping, so a decoded space or '%' fails here.
    if (has_host_class(c, kForbiddenDomain)) return Failure::domain_character;
  }
  if (ends_in_a_number(ascii)) {
    std::uint32_t address = 0;
    if (!parse_ipv4(ascii, address)) return Failure::ipv4;
    out_.resize(begin);
    append_ipv4(out_, address);
  }
  return Failure::none;
}

Failure Parser::parse_port(std::string_view digits) {
  if (digits.empty()) return Failure::none;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return Failure::port;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking at each digit keeps value from overflowing; "65536" fails.
    if (value > 65535) return Failure::port;
  }
  if (static_cast<int>(value) == default_port(kind_)) return Failure::none;
  port_ = static_cast<std::uint16_t>(value);
  out_ += ':';
  out_ += std::to_string(value);
  return Failure::none;
}

// A special address always gets a path, at least "/"; a non-special one only when a '/' follows
// the authority.
void Parser::parse_path_start() {
  path_begin_ = path_end_ = out_.size();
  if (special_) {
    if (is_slash_at(pos_)) ++pos_;
    parse_path();
  } else if (at(pos_) == '/') {
    ++pos_;
    parse_path();
  }
}

void Parser::parse_path() {
  for (;;) {
    const std::size_t segment = out_.size();
    out_ += '/';
    const std::size_t end = find_end(kSlash | kQuestionMark | kNumberSign);
    append_encoded(in_.substr(pos_, end - pos_), kPath);
    pos_ = end;
    const bool more = is_slash_at(pos_);
    finish_segment(segment, more);
    if (!more) break;
    ++pos_;
  }
  // Without a host, a path beginning with an empty segment would read as an authority.
  if (!has_host_ && out_.size() - path_begin_ >= 2 && out_[path_begin_ + 1] == '/') {
    out_.insert(path_begin_, "/.");
    path_begin_ += 2;
  }
  path_end_ = out_.size();
}

// Settles the segment just written at `segment` (its '/'); `more` when a slash follows it.
void Parser::finish_segment(std::size_t segment, bool more) {
  const std::string_view text = std::string_view(out_).substr(segment + 1);
  // ".." removes this segment and the one before; as the last segment it leaves a trailing '/',
  // e.g. "/a/b/.." gives "/a/".
  if (is_double_dot(text)) {
    out_.resize(segment);
    shorten_path();
    if (!more) out_ += '/';
  } else if (is_single_dot(text)) {
    out_.resize(segment);
    if (!more) out_ += '/';
  } else if (kind_ == SchemeKind::file && segment == path_begin_ && is_windows_drive_letter(text)) {
    out_[segment + 2] = ':';
  }
}

// Drops the last segment by cutting at the last '/', which lies at or after path_begin_ because
// every segment begins with one.
void Parser::shorten_path() {
  const std::string_view path = std::string_view(out_).substr(path_begin_);
  if (path.empty()) return;
  // ".." never climbs above a file drive letter.
  if (kind_ == SchemeKind::file && path.size() == 3 && is_alpha(path[1]) && path[2] == ':') return;
  out_.resize(out_.rfind('/'));
}

void Parser::parse_opaque_path() {
  path_begin_ = out_.size();
  const std::size_t end = find_end(kQuestionMark | kNumberSign);
  append_encoded(in_.substr(pos_, end - pos_), kC0Control);
  // A space just before the query or fragment is escaped so that it survives their removal.
  if (end < in_.size() && end > pos_ && in_[end - 1] == ' ') {
    out_.pop_back();
    out_ += "%20";
  }
  pos_ = end;
  path_end_ = out_.size();
}

void Parser::parse_query() {
  out_ += '?';
  query_begin_ = out_.size();
  const std::size_t end = find_end(kNumberSign);
  // Special schemes also escape '\''.
  append_encoded(in_.substr(pos_, end - pos_), special_ ? kSpecialQuery : kQuery);
  pos_ = end;
  query_end_ = out_.size();
}

void Parser::parse_fragment() {
  out_ += '#';
  fragment_begin_ = out_.size();
  // The fragment runs to the end of the input.
  append_encoded(in_.substr(pos_), kFragment);
  pos_ = in_.size();
}

// Moves out_ into href, so the offsets are read first and the parser is spent.
Url Parser::take_url() {
  const std::string_view s = out_;
  const auto cut = [&s](std::size_t begin, std::size_t end) {
    return std::string(s.substr(begin, end - begin));
  };
  Url url;
  url.scheme = cut(0, scheme_end_);
  url.username = cut(username_begin_, username_end_);
  url.password = cut(password_begin_, password_end_);
  // Without an authority the host stays unset.
  if (has_host_) url.host = cut(host_begin_, host_end_);
  url.port = port_;
  url.path = cut(path_begin_, path_end_);
  if (query_begin_ != npos) url.query = cut(query_begin_, query_end_);
  if (fragment_begin_ != npos) url.fragment = cut(fragment_begin_, s.size());
  url.href = std::move(out_);
  return url;
}

}  // namespace

// Exact match on the stored scheme, which the parser keeps lower-case.
bool Url::special() const {
  return classify_scheme(scheme) != SchemeKind::other;
}

kv::result<Url> parse_url(std::string_view input) {
  // Checked before prepare_input so a huge input is never copied.
  if (input.size() > kMaxLength) return kv::error(message(Failure::too_long));
  std::string storage;
  // storage must outlive the parser, whose input may view into it.
  Parser parser(prepare_input(input, storage));
  if (const Failure f = parser.parse(); f != Failure::none) return kv::error(message(f));
  return parser.take_url();
}

}  // namespace kv::net
