// Any bytes: the configuration readers give a record or an error whose point lies in the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/quen_config.h"
#include "util/shell_config.h"

namespace {

void check_point(std::string_view text, const kv::ReadingError& e) {
  std::size_t lines = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++lines;
      if (lines == e.line) line_start = i + 1;
    }
  }
  if (e.line < 1 || e.line > lines) std::abort();
  std::size_t line_end = text.find('\n', line_start);
  if (line_end == std::string_view::npos) line_end = text.size();
  if (e.column > line_end - line_start) std::abort();
  if (e.message.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto config = kv::parse_quen_config(text);
  if (!config) check_point(text, config.error());
  const auto shell = kv::parse_shell_config(text);
  if (!shell) check_point(text, shell.error());
  (void)kv::load_shell_config(text);
  return 0;
}
