#include "shell/app.h"

#include <cstdio>
#include <cstdlib>

namespace kv::shell {

void exit_on_broken_invariant(App& app, std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  app.exit_process(101);
  std::abort();  // exit_process does not return; this keeps the promise if it ever did
}

}  // namespace kv::shell
