#pragma once
// Opening an address with the desktop's default handler.
#include <string>

#include "shell/app.h"

namespace kv::shell::gtk {

// Only web, mail and telephone addresses go to the desktop's default handler.
status open_in_default_browser(const std::string& url);

}  // namespace kv::shell::gtk
