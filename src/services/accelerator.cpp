/*
 * Parses "Modifier+Key" texts into modifier bits and a keysym name. parse_accelerator splits on
 * '+', trims and lowercases each part, and tries it as a modifier, then as a key; both lookups
 * match the lowercase name against tables, except that keysym_of builds letters, digits and F-keys
 * directly. A second key or an unknown part ends the parse with an error naming it.
 */
#include "services/accelerator.h"

#include <array>
#include <optional>
#include <utility>

namespace kv::shell {

namespace {

// Lowers ASCII only; other bytes, including UTF-8, pass unchanged and so match no table entry.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint8_t> modifier_of(const std::string& name) {
  using M = Accelerator::Modifier;
  static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 11> table{{
      {"cmdorctrl", M::ctrl},
      {"commandorcontrol", M::ctrl},
      {"ctrl", M::ctrl},
      {"control", M::ctrl},
      {"alt", M::alt},
      {"option", M::alt},
      {"shift", M::shift},
      {"super", M::super},
      {"meta", M::super},
      {"cmd", M::super},
      {"command", M::super},
  }};
  for (const auto& [n, m] : table) {
    if (n == name) return m;
  }
  return std::nullopt;
}

std::optional<std::string> keysym_of(const std::string& name) {
  if (name.size() == 1) {
    const char c = name[0];
    // The lowercase letter is the keysym name for that key: "A" arrives here as "a".
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return name;
  }
  // Two or three characters after 'f' are an F-key or nothing: "f5" gives "F5" and "f24" gives
  // "F24", while "f0", "f05" and "f25" fail.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') return std::nullopt;
      n = n * 10 + (name[i] - '0');
    }
    if (name[1] != '0' && n >= 1 && n <= 24) {
      std::string keysym(1, 'F');
      keysym += std::to_string(n);
      return keysym;
    }
    return std::nullopt;
  }
  // '+' can only be written "plus", since the parser splits on the character.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 44> table{{
      {"space", "space"},
      {"tab", "Tab"},
      {"enter", "Return"},
      {"return", "Return"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Prior"},
      {"pagedown", "Next"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
      {"arrowup", "Up"},
      {"arrowdown", "Down"},
      {"arrowleft", "Left"},
      {"arrowright", "Right"},
      {"plus", "plus"},
      {"minus", "minus"},
      {"-", "minus"},
      {"=", "equal"},
      {"equal", "equal"},
      {",", "comma"},
      {"comma", "comma"},
      {".", "period"},
      {"period", "period"},
      {"/", "slash"},
      {"slash", "slash"},
      {";", "semicolon"},
      {"semicolon", "semicolon"},
      {"'", "apostrophe"},
      {"quote", "apostrophe"},
      {"[", "bracketleft"},
      {"bracketleft", "bracketleft"},
      {"]", "bracketright"},
      {"bracketright", "bracketright"},
      {"\\", "backslash"},
      {"backslash", "backslash"},
      {"`", "grave"},
      {"backquote", "grave"},
  }};
  for (const auto& [n, k] : table) {
    if (n == name) return std::string(k);
  }
  return std::nullopt;
}

}  // namespace

result<Accelerator> parse_accelerator(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return error("invalid accelerator `" + std::string(text) + "`: " + std::string(why));
  };
  Accelerator acc;
  std::optional<std::string_view> key;
  std::string_view rest = text;
  for (;;) {
    // A trailing '+' leaves an empty last part, so "Ctrl+" fails with "empty part".
    const auto plus = rest.find('+');
    const std::string_view part = trim(rest.substr(0, plus));
    if (part.empty()) return fail("empty part");
    const std::string name = lower(part);
    if (auto m = modifier_of(name)) {
      // OR-ing makes repeats and synonyms harmless: "Ctrl+Control+A" sets the ctrl bit once.
      acc.modifiers |= *m;
    } else if (auto k = keysym_of(name)) {
      if (key) {
        return fail("more than one key (`" + std::string(*key) + "` and `" + std::string(part) +
                    "`)");
      }
      // The part as written is kept only for the message about a second key.
      key = part;
      acc.keysym = std::move(*k);
    } else {
      return fail("unknown key `" + std::string(part) + "`");
    }
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  // Modifiers alone, such as "Ctrl+Shift", are refused here.
  if (!key) return fail("no key");
  return acc;
}

}  // namespace kv::shell
