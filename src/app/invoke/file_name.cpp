/*
 * Reduces a requested download name to one bare component by trimming trailing separators, cutting
 * at the last "/" or "\" and dropping a drive-letter prefix, refusing anything that names no file.
 */
#include "app/invoke/file_name.h"

namespace kv::app {

std::optional<std::string> file_name_of(std::string_view filename) {
  auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  while (!filename.empty() && is_separator(filename.back())) filename.remove_suffix(1);
  std::size_t cut = filename.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? filename : filename.substr(cut + 1);
  // The drive check runs after the cut, so only a prefix in the last component is stripped; "C:"
  // alone becomes empty and is refused.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) {
    name.remove_prefix(2);
  }
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(name);
}

}  // namespace kv::app
