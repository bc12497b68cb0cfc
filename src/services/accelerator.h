#pragma once
// Accelerator texts in the common "Modifier+Key" form ("CmdOrCtrl+Shift+F5"), read into
// modifiers and an X11 keysym name that the backend turns into a grab.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kv::shell {

struct Accelerator {
  enum Modifier : std::uint8_t { ctrl = 1, alt = 2, shift = 4, super = 8 };

  std::uint8_t modifiers = 0;  // Modifier bits
  std::string keysym;          // as XStringToKeysym reads it: "a", "F5", "Return", "Prior"

  bool operator==(const Accelerator&) const = default;
};

// Parts are separated by '+', matched without regard to case, and may be surrounded by spaces.
// Modifiers: CmdOrCtrl, CommandOrControl, Ctrl, Control (ctrl); Alt, Option (alt); Shift;
// Super, Meta, Cmd, Command (super). Exactly one key: A-Z, 0-9, F1-F24, named keys, and
// punctuation by character or name ("Plus" for '+').
result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace kv::shell
