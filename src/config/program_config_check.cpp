/*
 * Checks the built-in program configuration before start. It parses the QuenConfig, checks the
 * Windows user agent against the User-Agent grammar as WebKit applies it, and takes the host of
 * the first window's start page. A parse failure or a missing window is returned in the facts'
 * start_failure rather than as an error, while a refused user agent or a start page without a host
 * fails the call. UserAgentReader walks a vector of units with one cursor; each grammar rule
 * advances the cursor and reports whether it matched.
 */
#include "config/program_config_check.h"

#include <cstddef>
#include <vector>

#include "net/url.h"
#include "util/json_text.h"
#include "util/quen_config.h"
#include "util/utf8.h"

namespace kv::config {
namespace {

// WebKit checks the text as UTF-16 code units, and every unit it accepts is at most U+00FF:
// anything above stands for one refused unit here.
constexpr char16_t kRefused = 0x100;

std::vector<char16_t> latin1_units(std::string_view text) {
  std::vector<char16_t> units;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t len = utf8::sequence_length(text, i);
    // A two-byte sequence with a lead up to C3 decodes to a unit of at most 0xFF, e.g. C3 A9 gives
    // 0xE9. Longer sequences and higher leads become kRefused, which no rule accepts.
    if (len == 2 && lead <= 0xC3) {
      units.push_back(static_cast<char16_t>(((lead & 0x1F) << 6) |
                                            (static_cast<unsigned char>(text[i + 1]) & 0x3F)));
    } else {
      units.push_back(len == 1 ? lead : kRefused);
    }
    // A length of zero still advances by one byte, so the loop always ends, and that byte counts
    // as one refused unit.
    i += len == 0 ? 1 : len;
  }
  return units;
}

bool is_tab_or_space(char16_t c) {
  return c == ' ' || c == '\t';
}
bool is_token_char(char16_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::u16string_view(u"!#$%&'*+-.^_`|~").find(c) != std::u16string_view::npos;
}
bool is_delimiter(char16_t c) {
  return std::u16string_view(u"(),/:;<=>?@[\\]{}\"").find(c) != std::u16string_view::npos;
}
bool is_obs_text(char16_t c) {
  return c >= 0x80 && c <= 0xFF;
}
bool is_comment_text(char16_t c) {
  return is_tab_or_space(c) || (c >= 0x21 && c <= 0x27) || (c >= 0x2A && c <= 0x5B) ||
         (c >= 0x5D && c <= 0x7E) || is_obs_text(c);
}
bool is_quoted_pair_second(char16_t c) {
  return is_tab_or_space(c) || is_token_char(c) || is_delimiter(c) || is_obs_text(c);
}

class UserAgentReader {
 public:
  explicit UserAgentReader(std::string_view text) : s_(latin1_units(text)) {}

  // User-Agent = product *( OWS ( product / comment ) ), nothing after it.
  bool read() {
    if (!product()) return false;
    // Blanks between parts are optional, so "A/1(x)" is read as a product followed by a comment.
    while (pos_ < s_.size()) {
      skip_while(is_tab_or_space);
      if (pos_ == s_.size()) return false;  // trailing white space
      if (!(s_[pos_] == '(' ? comment() : product())) return false;
    }
    return true;
  }

 private:
  template <class Pred>
  bool skip_while(Pred pred) {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && pred(s_[pos_])) ++pos_;
    return pos_ != start;
  }
  template <class Pred>
  bool skip_one(Pred pred) {
    if (pos_ < s_.size() && pred(s_[pos_])) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool skip_char(char16_t expected) {
    return skip_one([expected](char16_t c) { return c == expected; });
  }
  // product = token [ "/" token ]
  bool product() {
    if (!skip_while(is_token_char)) return false;
    // A slash must be followed by a token, so "Name/" fails while "Name" and "Name/1.0" pass.
    return !skip_char('/') || skip_while(is_token_char);
  }
  // comment = "(" *( ctext / quoted-pair / comment ) ")"
  bool comment() {
    if (!skip_char('(')) return false;
    while (pos_ < s_.size() && s_[pos_] != ')') {
      // A nested parenthesis recurses, and a backslash must escape exactly one allowed unit. Any
      // other text is taken as a run; an empty run means the unit fits no rule, and the read
      // fails.
      const bool ok = s_[pos_] == '('    ? comment()
                      : s_[pos_] == '\\' ? skip_char('\\') && skip_one(is_quoted_pair_second)
                                         : skip_while(is_comment_text);
      if (!ok) return false;
    }
    // A comment left unclosed reaches the end of the text and fails here.
    return skip_char(')');
  }

  std::vector<char16_t> s_;
  std::size_t pos_ = 0;
};

}  // namespace

bool user_agent_accepted(std::string_view text) {
  // An empty text makes WebKit send its own identification.
  return !text.empty() && UserAgentReader(text).read();
}

result<ProgramConfigFacts> check_program_config(std::string_view text) {
  ProgramConfigFacts facts;
  const auto config = parse_quen_config(text);
  if (!config) {
    facts.start_failure = program_config_error_text(config.error());
    return facts;
  }
  const std::string& agent = config->user_agent.windows;
  if (!user_agent_accepted(agent)) {
    return error("the user agent " + jsontext::debug_quoted(agent) +
                 " is not one WebKit accepts (a User-Agent header value: products such as "
                 "`Name/1.0` and comments in parentheses, separated by blanks; Latin-1 letters "
                 "only inside comments); WebKit would send its own identification instead");
  }
  if (config->windows.empty()) {
    facts.start_failure = "At least one window configuration is required";
    return facts;
  }
  const std::string& start = config->windows.front().url;
  const auto url = net::parse_url(start);
  if (!url) {
    return error("the start page " + jsontext::debug_quoted(start) +
                 " is not an absolute address (" + url.error() +
                 "), so the page bridge's access rule would name no host");
  }
  std::string host = url->host;
  // A bracketed IPv6 host such as [::1] loses its brackets and becomes ::1; "[]" is left as it is.
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  if (host.empty()) {
    return error("the start page " + jsontext::debug_quoted(start) +
                 " names no host, so the page bridge's access rule would name none");
  }
  facts.start_host = std::move(host);
  return facts;
}

}  // namespace kv::config
