#pragma once
// The program configuration records and their strict reader.
#include <string>
#include <string_view>
#include <vector>

#include "util/json_reader.h"
#include "util/result.h"

// `linux` is a field name below. Strict -std=c++20 (CMAKE_CXX_EXTENSIONS OFF) leaves the old
// predefined macro of that name undefined; a GNU dialect would turn the field into "1".
#ifdef linux
#error "build with -std=c++20, not a GNU dialect: its macro `linux` breaks PlatformSpecific"
#endif

namespace kv {

// One value per platform; the program uses `windows`.
template <class T>
struct PlatformSpecific {
  T macos{};
  T linux{};
  T windows{};

  bool operator==(const PlatformSpecific&) const = default;
};

// The main window's settings. Field order is the array form's order and the written JSON's order.
struct WindowConfig {
  std::string url;
  bool hide_title_bar = false;
  bool fullscreen = false;
  double width = 0;
  double height = 0;
  bool resizable = false;
  std::string url_type;  // "web" or "local", checked when the window is built
  bool always_on_top = false;
  bool disabled_web_shortcuts = false;
  std::string activation_shortcut;  // empty: no shortcut

  bool operator==(const WindowConfig&) const = default;
};

struct QuenConfig {
  std::vector<WindowConfig> windows;  // the first is the main window; may be empty here
  PlatformSpecific<std::string> user_agent;
  PlatformSpecific<bool> system_tray;

  bool operator==(const QuenConfig&) const = default;
};

// Reads the program configuration text: a JSON object (or array) of the three fields, every
// field required, unknown keys skipped with their values, nothing but white space after it.
read_result<QuenConfig> parse_quen_config(std::string_view text);

// "Failed to parse quen config: Error(\"<message>\", line: L, column: C)".
std::string program_config_error_text(const ReadingError& e);

// parse_quen_config with the start-up message on failure.
result<QuenConfig> load_program_config(std::string_view text);

}  // namespace kv
