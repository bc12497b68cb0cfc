/*
 * Percent-decodes text byte by byte.
 */
#include "util/hex.h"

namespace kv {

void percent_decode(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%%41" gives "%A", since the first "%" has no digits after it; a final "%4" stays as
    // written.
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
}

}  // namespace kv
