#include "util/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace kv {

void fatal(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(nullptr);
  // No destructors: this can happen inside the window shell's own callbacks.
  std::_Exit(101);
}

}  // namespace kv
