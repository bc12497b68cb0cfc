#include "shell/invoke.h"

#include "util/json_text.h"

namespace kv::shell {

void Resolver::reject_text(std::string_view text) {
  answer(false, jsontext::quoted(text));
}

}  // namespace kv::shell
