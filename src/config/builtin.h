#pragma once
// Texts built into the program at build time.
#include <string_view>

namespace kv::builtin {
// Linked per program build: the QuenConfig text and its start page's host.
extern const std::string_view program_config;
extern const std::string_view start_host;
extern const std::string_view shell_config;  // the window shell's own configuration
extern const std::string_view toast_script;
extern const std::string_view page_behaviour_script;
extern const std::string_view style_script;
extern const std::string_view custom_script;
extern const std::string_view icon_rgba;  // 128 x 128, RGBA, 8 bits per channel
}  // namespace kv::builtin
