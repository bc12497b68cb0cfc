#pragma once
// The ".window-state" file: its records and its byte layout.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "os/replace_file.h"

namespace kv::shell {

// What is saved of one window. Sizes are logical units, positions physical pixels.
struct SavedWindowState {
  double width = 0.0;
  double height = 0.0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t previous_x = 0;  // x before the latest move
  std::int32_t previous_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const SavedWindowState&) const = default;
};

// Window label (compared byte for byte) to its record.
using SavedWindowStates = std::map<std::string, SavedWindowState, std::less<>>;

inline constexpr std::string_view window_state_file_name = ".window-state";

// Little-endian, no header: u64 count, then per entry u64 label length, the UTF-8 label, f64
// width, f64 height, i32 x, y, previous_x, previous_y, and four flag bytes (0 or 1): maximized,
// visible, decorated, fullscreen. Bytes after the last entry are ignored; a label seen twice
// keeps its later entry. Nothing when the bytes are not such a file.
std::optional<SavedWindowStates> decode_window_states(std::string_view bytes);
std::string encode_window_states(const SavedWindowStates& states);

// A valid file takes 56 bytes for a window labelled "quen"; one beyond this is not ours to read.
inline constexpr std::uint64_t window_state_file_limit = std::uint64_t{1} << 20;  // 1 MiB

// The whole file at `path`; nothing when it is missing, not a regular file, larger than
// window_state_file_limit (then it is not read), unreadable or malformed.
std::optional<SavedWindowStates> read_window_state_file(const std::filesystem::path& path);

}  // namespace kv::shell
