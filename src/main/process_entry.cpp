// The process entry: hands main to the GTK run step.
#include "main/startup.h"
#include "os/process_signals.h"
#include "shell/gtk/run.h"

namespace {

// The executable's pre-initializers run before any shared library's initializers, and so before
// the first thread: WebKit's allocator starts one from its own. Every thread then inherits the
// held quit signals, none of them can take one with its default action (the end of the process),
// and the processes WebKit starts from any thread hold them too.
void hold_signals_first(int, char**, char**) {
  kv::os::hold_quit_signals();
}
using PreInit = void (*)(int, char**, char**);
[[gnu::used, gnu::section(".preinit_array")]] const PreInit hold_signals_entry = hold_signals_first;

}  // namespace

int main() {
  kv::program_main(kv::shell::gtk::run);
}
