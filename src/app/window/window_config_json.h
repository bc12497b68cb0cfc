#pragma once
// The compact JSON of a window's settings, as the page receives it in `window.quenConfig`.
#include <string>

#include "util/quen_config.h"

namespace kv {

// {"url":...,"hide_title_bar":...,...,"activation_shortcut":...}: the ten members in field
// order, no white space; NaN and infinite sizes as null.
std::string write_window_config_json(const WindowConfig& config);

}  // namespace kv
