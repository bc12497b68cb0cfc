/*
 * Writes a WindowConfig as a single JSON object by appending key/value pairs to one growing
 * string, with keys and texts quoted through jsontext.
 */
#include "app/window/window_config_json.h"

#include <cmath>
#include <string_view>

#include "util/json_text.h"

namespace kv {
namespace {

void append_key(std::string& out, std::string_view key) {
  // The output starts as "{", so a size above one means a member is already written and a comma
  // must come before the next key.
  if (out.size() > 1) out += ',';
  jsontext::append_quoted(out, key);
  out += ':';
}

void append_text(std::string& out, std::string_view key, std::string_view text) {
  append_key(out, key);
  jsontext::append_quoted(out, text);
}

void append_flag(std::string& out, std::string_view key, bool flag) {
  append_key(out, key);
  out += flag ? "true" : "false";
}

void append_number(std::string& out, std::string_view key, double number) {
  append_key(out, key);
  // JSON has no NaN or infinity, so such a size is written as null; e.g. a NaN width gives
  // "width":null.
  out += std::isfinite(number) ? jsontext::format_f64(number) : "null";
}

}  // namespace

std::string write_window_config_json(const WindowConfig& config) {
  std::string out = "{";
  append_text(out, "url", config.url);
  append_flag(out, "hide_title_bar", config.hide_title_bar);
  append_flag(out, "fullscreen", config.fullscreen);
  append_number(out, "width", config.width);
  append_number(out, "height", config.height);
  append_flag(out, "resizable", config.resizable);
  append_text(out, "url_type", config.url_type);
  append_flag(out, "always_on_top", config.always_on_top);
  append_flag(out, "disabled_web_shortcuts", config.disabled_web_shortcuts);
  append_text(out, "activation_shortcut", config.activation_shortcut);
  out += '}';
  return out;
}

}  // namespace kv
