#include "os/error_text.h"

#include <locale.h>
#include <string.h>

#include <cctype>

#include "util/utf8.h"

namespace kv::os {

std::string error_message(int code) {
  char buf[256];
  // GNU strerror_r gives a pointer that may or may not be buf.
  std::string text = ::strerror_r(code, buf, sizeof buf);
  // Messages travel in JSON text and in UTF-8 logs.
  if (!utf8::valid(text)) {
    if (locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t{})) {
      text = ::strerror_l(code, c);
      ::freelocale(c);
    }
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

std::string error_text(int code) {
  return error_message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace kv::os
