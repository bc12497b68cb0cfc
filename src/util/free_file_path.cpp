#include "util/free_file_path.h"

#include <sys/stat.h>

#include <cstdint>
#include <optional>

namespace kv {

namespace {

bool taken(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;  // cannot be looked at: free
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// "+"? digit+ with a value of at most 2^32 - 1; leading zeros allowed.
std::optional<std::uint32_t> counter_of(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// The numbered variant of `path`: its stem gets "-N", N one past the stem's own trailing
// number (wrapping at 2^32) or 1 when it has none.
std::optional<std::string> numbered(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;

  std::string_view folder;
  if (slash != std::string_view::npos) {
    folder = path.substr(0, slash);
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    if (folder.empty()) folder = "/";
  }

  // A dot at the very start (.profile) marks a hidden name, not an extension.
  std::size_t dot = name.rfind('.');
  bool has_ext = dot != std::string_view::npos && dot > 0;
  std::string_view stem = has_ext ? name.substr(0, dot) : name;

  std::string out(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  std::size_t dash = stem.rfind('-');
  std::optional<std::uint32_t> n;
  if (dash != std::string_view::npos) n = counter_of(stem.substr(dash + 1));
  if (n) {
    out += stem.substr(0, dash);
    out += '-';
    out += std::to_string(static_cast<std::uint32_t>(*n + 1u));
  } else {
    out += stem;
    out += "-1";
  }
  if (has_ext) out += name.substr(dot);
  return out;
}

result<std::string> search_from(std::string path) {
  while (taken(path)) {
    auto next = numbered(path);
    if (!next) return error("no file name to number in " + path);
    path = std::move(*next);
  }
  return path;
}

}  // namespace

result<std::string> next_free_file_path(std::string_view path) {
  return search_from(std::string(path));
}

result<std::string> next_free_file_path_after(std::string_view path) {
  auto next = numbered(path);
  if (!next) return error("no file name to number in " + std::string(path));
  return search_from(std::move(*next));
}

}  // namespace kv
