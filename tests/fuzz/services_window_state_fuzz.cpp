// The window-state file decoder on arbitrary bytes: no crash, and whatever it accepts encodes
// back to a file it reads the same way.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/window_state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto states = kv::shell::decode_window_states(bytes);
  if (!states) return 0;
  const std::string again = kv::shell::encode_window_states(*states);
  auto reread = kv::shell::decode_window_states(again);
  if (!reread || kv::shell::encode_window_states(*reread) != again) std::abort();
  return 0;
}
