#pragma once
// The parts of a calling document's address that the access rule judges.
#include <string>

namespace kv::shell::gtk {

struct PageAddress {
  std::string url, scheme, host;
};
// Scheme and host stay empty for an address that does not parse.
PageAddress page_address(const std::string& uri);

}  // namespace kv::shell::gtk
