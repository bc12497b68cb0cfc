/*
 * Reads the program configuration text strictly into a QuenConfig by giving jsonread::read_record
 * two callbacks for each record: a key reader that maps a member key to a field index, kNoField or
 * kObjectEnd, and a value reader that fills the field with that index. read_quen_config drives the
 * top level. Its windows field goes through the list readers to one read_window_config per array
 * element. Its two platform fields go through read_platform_specific. load_program_config turns a
 * reading error into the start-up message.
 */
#include "util/quen_config.h"

#include <utility>

namespace kv {
namespace {

using jsonread::kNoField;
using jsonread::kObjectEnd;
using jsonread::ReadingPoint;
using jsonread::RecordShape;

// A name's position in these arrays is the field number the value readers below switch on, so
// reordering one without the other sends values into the wrong fields.
constexpr std::string_view kQuenConfigFields[] = {"windows", "user_agent", "system_tray"};
constexpr std::string_view kWindowConfigFields[] = {"url",
                                                    "hide_title_bar",
                                                    "fullscreen",
                                                    "width",
                                                    "height",
                                                    "resizable",
                                                    "url_type",
                                                    "always_on_top",
                                                    "disabled_web_shortcuts",
                                                    "activation_shortcut"};
constexpr std::string_view kPlatformFields[] = {"macos", "linux", "windows"};

// The counts in these texts match the sizes of the field arrays: 3, 10 and 3.
constexpr RecordShape expect_quen_config{"struct QuenConfig", "struct QuenConfig with 3 elements",
                                         kQuenConfigFields};
constexpr RecordShape expect_window_config{
    "struct WindowConfig", "struct WindowConfig with 10 elements", kWindowConfigFields};
constexpr RecordShape expect_platform_specific{
    "struct PlatformSpecific", "struct PlatformSpecific with 3 elements", kPlatformFields};

// The match is an exact byte comparison. For example, "width" gives 3, while "Width" gives
// kNoField.
int match_window_config_field(std::string_view key) {
  for (std::size_t f = 0; f < std::size(kWindowConfigFields); ++f) {
    if (key == kWindowConfigFields[f]) return static_cast<int>(f);
  }
  return kNoField;
}

// The next key of a PlatformSpecific object form: macos 0, linux 1, windows 2, kNoField, or
// kObjectEnd at the closing brace.
bool read_platform_key(ReadingPoint& rp, bool& first, int& field) {
  std::string_view key;
  bool end = false;
  if (!rp.next_member_key(first, key, end)) return false;
  // kObjectEnd is set first, so at the closing brace it is what the caller sees.
  field = kObjectEnd;
  if (!end) {
    field = key == "macos" ? 0 : key == "linux" ? 1 : key == "windows" ? 2 : kNoField;
  }
  return true;
}

template <class T, class ReadValue>
bool read_platform_specific(ReadingPoint& rp, PlatformSpecific<T>& out, ReadValue read_value) {
  return jsonread::read_record(
      rp, expect_platform_specific,
      [&](bool& first, int& field) { return read_platform_key(rp, first, field); },
      [&](int field) {
        // Only 0 and 1 pick macos and linux. Field 2, like any other value, selects windows.
        T& slot = field == 0 ? out.macos : field == 1 ? out.linux : out.windows;
        return read_value(slot);
      });
}

bool read_platform_texts(ReadingPoint& rp, PlatformSpecific<std::string>& out) {
  // The same template serves texts and flags, and only the value reader passed in differs.
  return read_platform_specific(rp, out, [&](std::string& v) { return rp.read_text(v); });
}

bool read_platform_flags(ReadingPoint& rp, PlatformSpecific<bool>& out) {
  return read_platform_specific(rp, out, [&](bool& v) { return rp.read_flag(v); });
}

bool read_window_config(ReadingPoint& rp, WindowConfig& out) {
  return jsonread::read_record(
      rp, expect_window_config,
      [&](bool& first, int& field) {
        std::string_view key;
        bool end = false;
        if (!rp.next_member_key(first, key, end)) return false;
        // At the closing brace the key is not looked up. Otherwise an unknown key gives kNoField.
        field = end ? kObjectEnd : match_window_config_field(key);
        return true;
      },
      [&](int field) {
        switch (field) {
          case 0:
            return rp.read_text(out.url);
          case 1:
            return rp.read_flag(out.hide_title_bar);
          case 2:
            return rp.read_flag(out.fullscreen);
          case 3:
            return rp.read_f64(out.width);
          case 4:
            return rp.read_f64(out.height);
          case 5:
            return rp.read_flag(out.resizable);
          case 6:
            return rp.read_text(out.url_type);
          case 7:
            return rp.read_flag(out.always_on_top);
          case 8:
            return rp.read_flag(out.disabled_web_shortcuts);
          // This case covers field 9, activation_shortcut.
          default:
            return rp.read_text(out.activation_shortcut);
        }
      });
}

// The comma before an element or the closing bracket, then one element appended to `out`.
// `done` is set at the closing bracket, which is taken.
bool read_window_config_element(ReadingPoint& rp, bool first, std::vector<WindowConfig>& out,
                                bool& done) {
  if (!rp.next_element(first, done)) return false;
  if (done) {
    rp.step();
    return true;
  }
  // The element is appended default-built and then filled in place. If reading fails, it stays in
  // `out` holding what was read so far, and false goes up.
  return read_window_config(rp, out.emplace_back());
}

bool collect_window_configs(ReadingPoint& rp, std::vector<WindowConfig>& out) {
  bool done = false;
  // `first` is true only on the first pass. For example, "[]" ends on that pass, and "[{…},{…}]"
  // takes three passes, the third meeting the bracket.
  for (bool first = true; !done; first = false) {
    if (!read_window_config_element(rp, first, out, done)) return false;
  }
  return true;
}

bool read_window_config_list(ReadingPoint& rp, std::vector<WindowConfig>& out) {
  // Only the array form is taken for windows. End of text and any value other than an array fail
  // with different messages.
  const int b = rp.peek_past_whitespace();
  if (b == ReadingPoint::kEnd) return rp.fail_past_next("EOF while parsing a value");
  if (b != '[') return rp.fail_wrong_kind("a sequence");
  // Stepping past '[' leaves the reader at the first element or at ']'.
  rp.step();
  return collect_window_configs(rp, out);
}

bool read_quen_config(ReadingPoint& rp, QuenConfig& out) {
  return jsonread::read_record(
      rp, expect_quen_config,
      [&](bool& first, int& field) {
        std::string_view key;
        bool end = false;
        if (!rp.next_member_key(first, key, end)) return false;
        field = end                    ? kObjectEnd
                : key == "windows"     ? 0
                : key == "user_agent"  ? 1
                : key == "system_tray" ? 2
                                       : kNoField;
        return true;
      },
      [&](int field) {
        switch (field) {
          case 0:
            return read_window_config_list(rp, out.windows);
          case 1:
            return read_platform_texts(rp, out.user_agent);
          // This case covers field 2, system_tray.
          default:
            return read_platform_flags(rp, out.system_tray);
        }
      });
}

}  // namespace

read_result<QuenConfig> parse_quen_config(std::string_view text) {
  return jsonread::read_whole_text<QuenConfig>(text, read_quen_config);
}

std::string program_config_error_text(const ReadingError& e) {
  return "Failed to parse quen config: " + format_reading_error(e);
}

result<QuenConfig> load_program_config(std::string_view text) {
  auto parsed = parse_quen_config(text);
  // The reading error is wrapped into the start-up message. On success the config is moved out of
  // the parse result.
  if (!parsed) return error(program_config_error_text(parsed.error()));
  return std::move(parsed).value();
}

}  // namespace kv
