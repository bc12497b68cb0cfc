/*
 * Decides whether a page may make a call by taking the first remote access rule whose domain
 * equals the page's host (and whose scheme matches when it names one) and whose window list holds
 * the page's label. Without one, the refusal names whichever of window and URL no rule matched;
 * with one, service commands need their service listed, shell API calls need shell_apis, and
 * program commands pass.
 */
#include "services/access.h"

#include <algorithm>

namespace kv::shell {

namespace {

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

CallKind classify_call(std::string_view command) {
  if (command.starts_with("plugin:")) return CallKind::service_command;
  if (command.starts_with("window|") || command.starts_with("shell|")) return CallKind::shell_api;
  return CallKind::program_command;
}

AccessDecision check_access(const ApplicationContext& context, std::string_view page_url,
                            std::string_view page_scheme, std::string_view page_host,
                            std::string_view label, std::string_view command) {
  const RemoteAccessRule* match = nullptr;
  bool host_known = false;
  bool label_known = false;
  for (const auto& rule : context.remote_access) {
    const bool scheme_ok = !rule.scheme || *rule.scheme == page_scheme;
    // A page with an empty host matches no rule.
    const bool host_ok = scheme_ok && !page_host.empty() && rule.domain == page_host;
    const bool label_ok = contains(rule.windows, label);
    host_known = host_known || host_ok;
    label_known = label_known || label_ok;
    if (host_ok && label_ok) {
      match = &rule;
      break;
    }
  }
  if (!match) {
    std::string why;
    if (!label_known && !host_known) {
      why = "Scope not defined for window `" + std::string(label) + "` and URL `" +
            std::string(page_url) + "`";
    } else if (!label_known) {
      why = "Scope not defined for window `" + std::string(label) + "`";
    } else {
      why = "Scope not defined for URL `" + std::string(page_url) + "`";
    }
    return {false, why + ". See the remote access rules of the application description."};
  }

  switch (classify_call(command)) {
    case CallKind::service_command: {
      // Skips the seven characters of "plugin:"; the service runs to the first '|' or the end, so
      // "plugin:fs|read" checks "fs".
      std::string_view rest = command.substr(7);
      std::string_view service = rest.substr(0, rest.find('|'));
      if (!contains(match->services, service)) return {false, "Not allowed by the scope"};
      return {true, {}};
    }
    case CallKind::shell_api:
      if (!match->shell_apis) return {false, "Not allowed by the scope"};
      return {true, {}};
    case CallKind::program_command:
      return {true, {}};
  }
  // Reached only for a value outside the three enumerators.
  return {false, "Not allowed by the scope"};
}

}  // namespace kv::shell
