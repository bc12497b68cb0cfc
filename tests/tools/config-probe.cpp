// Reads a program configuration text from standard input. Prints "OK" and the compact JSON of
// each window record, one per line (exit 0), or the message start-up would write (exit 1).
#include <iostream>
#include <iterator>
#include <string>

#include "app/window/window_config_json.h"
#include "util/quen_config.h"

int main() {
  std::ios::sync_with_stdio(false);
  const std::string text{std::istreambuf_iterator<char>(std::cin),
                         std::istreambuf_iterator<char>()};
  const auto config = kv::parse_quen_config(text);
  if (!config) {
    std::cout << kv::program_config_error_text(config.error()) << '\n';
    return 1;
  }
  std::cout << "OK\n";
  for (const auto& window : config->windows) {
    std::cout << kv::write_window_config_json(window) << '\n';
  }
  return 0;
}
