#pragma once
// The page bridge's access check: which remote pages may call what.
#include <string>
#include <string_view>

#include "shell/context.h"

namespace kv::shell {

enum class CallKind {
  shell_api,        // the shell's own page interfaces ("window|...", "shell|...")
  service_command,  // "plugin:<service>|<command>"
  program_command,  // anything else: the program's command handler
};

CallKind classify_call(std::string_view command);

struct AccessDecision {
  bool allowed = false;
  std::string refusal;  // the answer text when refused
};

// `page_scheme` and `page_host` are those of the calling document's address, `label` the window's.
AccessDecision check_access(const ApplicationContext& context, std::string_view page_url,
                            std::string_view page_scheme, std::string_view page_host,
                            std::string_view label, std::string_view command);

}  // namespace kv::shell
