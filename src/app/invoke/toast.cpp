#include "app/invoke/toast.h"

#include <string>

namespace kv::app {

void raise_page_toast(shell::Window& window, std::string_view text) {
  std::string script = "quenToast(\"";
  script += text;
  script += "\");";
  // Refused only once the event loop has ended, as the program ends: the notice is lost.
  (void)window.eval(std::move(script));
}

}  // namespace kv::app
