#pragma once
// Absolute addresses, parsed and serialised the way browsers do (WHATWG URL Standard), so that
// what the page hands us is fetched as the page meant it. There is no base: a relative address
// is an error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kv::net {

struct Url {
  std::string href;                            // the serialisation
  std::string scheme;                          // without ':'
  std::string username, password;              // percent-encoded as serialised
  std::string host;                            // serialised host ("" when none); IPv6 in brackets
  std::optional<std::uint16_t> port;           // none when default or absent
  std::string path;                            // serialised path (pathname)
  std::optional<std::string> query, fragment;  // without '?' / '#'

  // http, https, ws, wss, ftp and file: the schemes with a host always and '\' as '/'.
  bool special() const;
};

// Parses `input` (UTF-8; ill-formed sequences read as U+FFFD) as an absolute address. The
// error text is one of: "empty host", "invalid international domain name", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
// "relative URL without a base", "URLs more than 4 GB are not supported".
// Any thread.
kv::result<Url> parse_url(std::string_view input);

}  // namespace kv::net
