/*
 * Finds the user's configuration and download folders from the environment and user-dirs.dirs,
 * giving a path only when it names an existing directory. config_home prefers an absolute
 * XDG_CONFIG_HOME over HOME/.config; downloads_folder reads user-dirs.dirs there, falls back to
 * HOME/Downloads, and passes its result through existing_folder, as roaming_app_data_folder does.
 */
#include "os/known_folders.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace kv::shell {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  // An empty or relative value counts as unset, so nothing resolves against the working directory.
  if (!v || v[0] != '/') return std::nullopt;
  return std::filesystem::path(v);
}

std::optional<std::filesystem::path> config_home() {
  if (auto p = absolute_env("XDG_CONFIG_HOME")) return p;
  if (auto home = absolute_env("HOME")) return *home / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> existing_folder(std::optional<std::filesystem::path> p) {
  struct stat st;
  if (!p || ::stat(p->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return p;
}

// One line of user-dirs.dirs, read the way GLib reads it: KEY="$HOME/rel" or KEY="/abs", with
// a backslash taking the next character literally. Nothing when the line does not set `key`.
std::optional<std::filesystem::path> user_dir_value(std::string_view line, std::string_view key,
                                                    const std::filesystem::path& home) {
  auto skip_blanks = [&] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skip_blanks();
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  skip_blanks();
  if (line.empty() || line.front() != '=') return std::nullopt;
  line.remove_prefix(1);
  skip_blanks();
  if (line.empty() || line.front() != '"') return std::nullopt;
  line.remove_prefix(1);

  bool relative = false;
  // With home /home/u, "$HOME/Dl" gives /home/u/Dl; "$HOMEx/..." is refused because the character
  // after $HOME is neither '/' nor the closing quote.
  if (line.starts_with("$HOME")) {
    std::string_view rest = line.substr(5);
    if (!rest.empty() && rest.front() != '/' && rest.front() != '"') return std::nullopt;
    line = rest;
    relative = true;
  } else if (line.empty() || line.front() != '/') {
    return std::nullopt;
  }

  std::string value;
  for (std::size_t i = 0; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  if (!relative) return std::filesystem::path(value);
  if (value.empty() || value == "/") return home;
  // Joined as strings, since value starts with '/' and operator/ would let it replace home.
  return std::filesystem::path(home.native() + value);
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data_folder() {
  return existing_folder(config_home());
}

std::optional<std::filesystem::path> downloads_folder() {
  auto home = absolute_env("HOME");
  if (!home) return std::nullopt;
  std::optional<std::filesystem::path> found;
  if (auto config = config_home()) {
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
      // Each matching line overwrites the last, so the file's final setting wins.
      if (auto v = user_dir_value(line, "XDG_DOWNLOAD_DIR", *home)) found = std::move(v);
    }
  }
  // The fallback applies only when no line set the key; a set folder that is missing gives
  // nothing.
  if (!found) found = *home / "Downloads";
  return existing_folder(std::move(found));
}

}  // namespace kv::shell
