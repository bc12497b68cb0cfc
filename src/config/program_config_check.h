#pragma once
// What the build checks in a program configuration text before building it in: the start page's
// host, which the remote access rule names, and the user agent that WebKit must accept.
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kv::config {

struct ProgramConfigFacts {
  std::string start_host;  // as the page bridge reads a page's host: IPv6 without brackets
  // The start-up failure the text leads to (unreadable, no window), if any; such a text builds,
  // so that the program can report it, and names no host.
  std::optional<std::string> start_failure;
};

// Reads `text` with the program's own reader and takes the start page's host with the WHATWG
// URL parser. Fails with a message naming the fault for a start page without a host and for a
// user agent that WebKit would refuse.
result<ProgramConfigFacts> check_program_config(std::string_view text);

// Whether webkit_settings_set_user_agent takes `text` as given: not empty, and a User-Agent
// header value by WebKit's grammar (product *( RWS ( product / comment ) ) over the UTF-16 code
// units of the text, with only Latin-1 characters inside comments and quoted pairs).
bool user_agent_accepted(std::string_view text);

}  // namespace kv::config
