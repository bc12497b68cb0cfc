#pragma once
// Byte arrays a window's documents post ahead of their calls.
#include <jsc/jsc.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "util/json_value.h"

namespace kv::shell::gtk {

// The arrays come as parts of text (the bytes' padded base64), each read into its array as it
// comes: a short step of the main loop whatever the array's size.
// Main thread only.
class BridgeParts {
 public:
  // False when the message is not a part carrying this run's token. A part with a negative
  // number drops what was posted for its call.
  bool take(JSCValue* message, const std::string& token);

  // The packed byte arrays posted for call `id`, by number, gone from here. An array one of
  // whose parts was no such text is left out.
  std::map<std::uint32_t, json::Value> claim(const std::string& id);
  // Drops every call's arrays (the documents that posted them are gone).
  void clear() { pending_.clear(); }

 private:
  struct Arrays {
    std::map<std::uint32_t, json::detail::ByteBuffer> bytes;
    std::set<std::uint32_t> broken;
  };
  std::map<std::string, Arrays> pending_;
};

}  // namespace kv::shell::gtk
