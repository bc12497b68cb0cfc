#pragma once
// The user's folders as the freedesktop conventions name them. Each query only looks: a folder
// missing on disk (or not a folder) gives nothing, and nothing is ever created. Any thread.
#include <filesystem>
#include <optional>

namespace kv::shell {

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
std::optional<std::filesystem::path> roaming_app_data_folder();

// XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (or ~/.config/user-dirs.dirs) when that
// file sets it, else $HOME/Downloads.
std::optional<std::filesystem::path> downloads_folder();

}  // namespace kv::shell
