// The compact JSON of a window's settings that the page receives as window.quenConfig.
#include "app/window/window_config_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

// Sets some fields away from their defaults, so the first expectation shows those values and the
// defaults of the rest.
kv::WindowConfig built_in_window() {
  kv::WindowConfig w;
  w.url = "https://www.720yun.com/";
  w.fullscreen = true;
  w.width = 1200;
  w.height = 780;
  w.resizable = true;
  w.url_type = "web";
  return w;
}

TEST(WindowConfigJson, MembersInFieldOrderWithoutWhiteSpace) {
  EXPECT_EQ(kv::write_window_config_json(built_in_window()),
            R"({"url":"https://www.720yun.com/","hide_title_bar":false,"fullscreen":true,)"
            R"("width":1200.0,"height":780.0,"resizable":true,"url_type":"web",)"
            R"("always_on_top":false,"disabled_web_shortcuts":false,"activation_shortcut":""})");

  // A default WindowConfig with the other four fields flipped shows the remaining defaults: empty
  // text, false and 0.0.
  kv::WindowConfig flipped;
  flipped.hide_title_bar = true;
  flipped.always_on_top = true;
  flipped.disabled_web_shortcuts = true;
  flipped.activation_shortcut = "CmdOrCtrl+Shift+K";
  EXPECT_EQ(kv::write_window_config_json(flipped),
            R"({"url":"","hide_title_bar":true,"fullscreen":false,"width":0.0,"height":0.0,)"
            R"("resizable":false,"url_type":"","always_on_top":true,)"
            R"("disabled_web_shortcuts":true,"activation_shortcut":"CmdOrCtrl+Shift+K"})");
}

// Cuts out the text written for width, from just after "width": up to the next comma. Members come
// in field order, so that comma comes before "height".
std::string width_text(double width) {
  kv::WindowConfig w;
  w.width = width;
  const std::string json = kv::write_window_config_json(w);
  const std::string key = R"("width":)";
  const auto start = json.find(key) + key.size();
  return json.substr(start, json.find(',', start) - start);
}

// Non-finite values become null, and integral values keep ".0", so 1200 gives "1200.0". Exponent
// form starts at 1e16 and below 0.00001, with no plus sign or padding: 1e-6 gives "1e-6", but
// 0.00001 stays plain. -0.0 keeps its sign.
TEST(WindowConfigJson, Numbers) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {inf, "null"},
      {-inf, "null"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1200, "1200.0"},
      {1e15, "1000000000000000.0"},
      {12.5, "12.5"},
      {123.456, "123.456"},
      {0.5, "0.5"},
      {0.00001, "0.00001"},
      {1e16, "1e16"},
      {1e-6, "1e-6"},
      {1.5e300, "1.5e300"},
      {1.2345678901234567e19, "1.2345678901234567e19"},
      {-1200.5, "-1200.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(width_text(c.value), c.text) << c.text;
  }
}

TEST(WindowConfigJson, TextEscapes) {
  kv::WindowConfig w;
  // The explicit length 19 keeps every byte, so each control byte reaches the writer.
  w.url = std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f\xc3\xa9\xe2\x80\xa8", 19);
  const std::string json = kv::write_window_config_json(w);
  EXPECT_EQ(json.substr(0, json.find(",\"hide_title_bar\"")),
            "{\"url\":\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\xe2\x80\xa8\"");
}

}  // namespace
