// Any bytes: no crash, no undefined behaviour, and a parsed address parses again to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto url = kv::net::parse_url(input);
  if (!url) return 0;
  const auto again = kv::net::parse_url(url->href);
  if (!again || again->href != url->href) std::abort();
  return 0;
}
