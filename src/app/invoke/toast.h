#pragma once
// Notices in the page.
#include <string_view>

#include "shell/window.h"

namespace kv::app {

// Has `window`'s page run quenToast("<text>"); and returns without waiting: posted to the event
// loop from other threads, and whatever the page makes of it is never reported. The text goes
// between the quotes unchanged; the notice texts hold no quote, backslash or line break. Any
// thread.
void raise_page_toast(shell::Window& window, std::string_view text);

}  // namespace kv::app
