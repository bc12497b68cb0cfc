/*
 * Rejects calls with text as a JSON string, and rebuilds call arguments by moving each
 * marker-named byte array into the place of its marker string.
 */
#include "shell/invoke.h"

#include <charconv>
#include <optional>

#include "util/json_text.h"

namespace kv::shell {

void Resolver::reject_text(std::string_view text) {
  answer(false, jsontext::quoted(text));
}

result<json::Value> read_call_args(CallArgs args) {
  auto payload = json::parse(args.json);
  if (!payload || args.marker.empty()) return payload;
  bool lost = false;
  payload->replace_strings([&](std::string_view text) -> std::optional<json::Value> {
    if (!text.starts_with(args.marker)) return std::nullopt;
    const std::string_view digits = text.substr(args.marker.size());
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    auto found = args.bytes.extract(n);
    // With marker "@b", "@b2" takes bytes[2]; "@b", "@b2x", or "@b2" once extract has removed
    // entry 2, fails the call.
    if (ec != std::errc() || end != digits.data() + digits.size() || found.empty()) {
      lost = true;
      return std::nullopt;
    }
    return std::move(found.mapped());
  });
  if (lost) return error("malformed bridge message");
  return payload;
}

}  // namespace kv::shell
