/*
 * Parses semantic version text by walking a string view forward: read_number consumes each of the
 * three numbers, then the optional pre-release after '-' and the build after '+' are checked as
 * dot-separated identifier lists, and any leftover text refuses the whole.
 */
#include "shell/context.h"

#include <charconv>

namespace kv::shell {

namespace {

// A numeric identifier: digits, no leading zero unless it is 0 alone.
bool read_number(std::string_view& text, std::uint64_t& out) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  if (n == 0 || (n > 1 && text[0] == '0')) return false;
  // A digit run too long for u64 overflows here and refuses the version.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + n, out);
  if (ec != std::errc()) return false;
  text.remove_prefix(n);
  return true;
}

bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  // Running to size() inclusive lets the end close the last part, so a leading, trailing or
  // doubled dot leaves an empty part and is refused.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (i == start) return false;
      start = i + 1;
    } else {
      char c = text[i];
      bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  if (!read_number(text, v.major) || !text.starts_with('.')) return std::nullopt;
  text.remove_prefix(1);
  if (!read_number(text, v.minor) || !text.starts_with('.')) return std::nullopt;
  text.remove_prefix(1);
  if (!read_number(text, v.patch)) return std::nullopt;
  if (text.starts_with('-')) {
    // The pre-release runs up to the '+', if any: for "1.2.3-rc.1+b5" the rest is "-rc.1+b5",
    // giving "rc.1", and removing 1 + 4 bytes leaves "+b5".
    std::string_view pre = text.substr(
        1, text.find('+') == std::string_view::npos ? std::string_view::npos : text.find('+') - 1);
    if (!valid_identifiers(pre)) return std::nullopt;
    v.pre_release = pre;
    text.remove_prefix(1 + pre.size());
  }
  if (text.starts_with('+')) {
    std::string_view build = text.substr(1);
    if (!valid_identifiers(build)) return std::nullopt;
    v.build = build;
    text = {};
  }
  if (!text.empty()) return std::nullopt;
  return v;
}

}  // namespace kv::shell
