#pragma once
// The ".window-state" file: its records, its byte layout, and how it is replaced on disk.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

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

namespace detail {

// The system calls a file replacement makes, so tests can make any of them fail.
struct FileOps {
  std::function<int(char* name_template)> make_temp;  // mkostemp: fd, or -1 and errno
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
  std::function<int(int fd)> fsync;
  std::function<int(int fd)> close;
  std::function<int(const char* from, const char* to)> rename;
  std::function<int(const char* path)> unlink;
};

const FileOps& system_file_ops();

}  // namespace detail

// Puts `bytes` at `path` so that the path holds either its earlier content or all of the new
// one, even across a crash or a full disk: a temporary file beside it is written and synced,
// then renamed over it. The folder must exist.
status replace_file(const std::filesystem::path& path, std::string_view bytes,
                    const detail::FileOps& ops = detail::system_file_ops());

}  // namespace kv::shell
