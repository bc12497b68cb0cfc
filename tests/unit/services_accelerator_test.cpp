/*
 * Checks parse_accelerator, which turns a shortcut text into a set of modifier bits and one key
 * name, or refuses it with a message. The accepted texts show how it reads input: names match
 * regardless of case, aliases fold into one bit, repeats are allowed, spaces around parts are
 * trimmed and the key may come first. Letters come out in lower case, and named keys take their
 * keysym spelling. Refused texts are compared against the whole message.
 */
#include "services/accelerator.h"

#include <gtest/gtest.h>

namespace kv::shell {
namespace {

using M = Accelerator::Modifier;

// Texts the shortcut service must understand, with the grab they stand for.
TEST(ParseAccelerator, ReadsModifiersAndKeys) {
  // modifiers is the OR of the Modifier bits expected, or 0 for none.
  struct Case {
    const char* text;
    std::uint8_t modifiers;
    const char* keysym;
  } cases[] = {
      {"CmdOrCtrl+Shift+K", M::ctrl | M::shift, "k"},
      {"commandorcontrol+a", M::ctrl, "a"},
      {"Control+Alt+Delete", M::ctrl | M::alt, "Delete"},
      {"Option+Z", M::alt, "z"},
      {"Super+Meta+Cmd+Command+1", M::super, "1"},
      {"CTRL+ctrl+9", M::ctrl, "9"},
      {"F1", 0, "F1"},
      {"alt+f24", M::alt, "F24"},
      {"Ctrl+F12", M::ctrl, "F12"},
      {"Ctrl+Space", M::ctrl, "space"},
      {"Alt+Tab", M::alt, "Tab"},
      {"Ctrl+Enter", M::ctrl, "Return"},
      {"Ctrl+Return", M::ctrl, "Return"},
      {"Esc", 0, "Escape"},
      {"Escape", 0, "Escape"},
      {"Ctrl+Backspace", M::ctrl, "BackSpace"},
      {"Insert", 0, "Insert"},
      {"Home", 0, "Home"},
      {"End", 0, "End"},
      {"Ctrl+PageUp", M::ctrl, "Prior"},
      {"Ctrl+PageDown", M::ctrl, "Next"},
      {"Up", 0, "Up"},
      {"ArrowDown", 0, "Down"},
      {"Alt+Left", M::alt, "Left"},
      {"arrowright", 0, "Right"},
      {"Ctrl+Plus", M::ctrl, "plus"},
      {"Ctrl+Minus", M::ctrl, "minus"},
      {"Ctrl+-", M::ctrl, "minus"},
      {"Ctrl+=", M::ctrl, "equal"},
      {"Ctrl+,", M::ctrl, "comma"},
      {"Ctrl+.", M::ctrl, "period"},
      {"Ctrl+/", M::ctrl, "slash"},
      {"Ctrl+;", M::ctrl, "semicolon"},
      {"Ctrl+'", M::ctrl, "apostrophe"},
      {"Ctrl+[", M::ctrl, "bracketleft"},
      {"Ctrl+]", M::ctrl, "bracketright"},
      {"Ctrl+\\", M::ctrl, "backslash"},
      {"Ctrl+`", M::ctrl, "grave"},
      {" Ctrl + Shift + Q ", M::ctrl | M::shift, "q"},
      {"Q+Ctrl", M::ctrl, "q"},
  };
  // ASSERT stops at the first refused text, since a-> only has meaning on success; the error is
  // printed to show why.
  for (const auto& c : cases) {
    auto a = parse_accelerator(c.text);
    ASSERT_TRUE(a) << c.text << ": " << a.error();
    EXPECT_EQ(a->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(a->keysym, c.keysym) << c.text;
  }
}

// Empty parts come from a leading, trailing or doubled plus, or from a part made only of spaces.
TEST(ParseAccelerator, RefusesWithAReason) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"Ctrl+Foo", "invalid accelerator `Ctrl+Foo`: unknown key `Foo`"},
      {"", "invalid accelerator ``: empty part"},
      {"Ctrl+", "invalid accelerator `Ctrl+`: empty part"},
      {"+A", "invalid accelerator `+A`: empty part"},
      {"Ctrl++", "invalid accelerator `Ctrl++`: empty part"},
      {"Ctrl+ +A", "invalid accelerator `Ctrl+ +A`: empty part"},
      {"Ctrl+Shift", "invalid accelerator `Ctrl+Shift`: no key"},
      {"Ctrl+A+B", "invalid accelerator `Ctrl+A+B`: more than one key (`A` and `B`)"},
      {"F0", "invalid accelerator `F0`: unknown key `F0`"},
      {"F25", "invalid accelerator `F25`: unknown key `F25`"},
      {"F01", "invalid accelerator `F01`: unknown key `F01`"},
      {"Ctrl+AB", "invalid accelerator `Ctrl+AB`: unknown key `AB`"},
      {"Ctrl+é", "invalid accelerator `Ctrl+é`: unknown key `é`"},
      {"Hyper+A", "invalid accelerator `Hyper+A`: unknown key `Hyper`"},
  };
  // The message quotes the input in backticks and then gives one reason. Hyper counts as an
  // unknown key, and function keys run from F1 to F24 with no leading zero.
  for (const auto& c : cases) {
    auto a = parse_accelerator(c.text);
    ASSERT_FALSE(a) << c.text;
    EXPECT_EQ(a.error(), c.message);
  }
}

}  // namespace
}  // namespace kv::shell
