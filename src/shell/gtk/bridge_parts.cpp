#include "shell/gtk/bridge_parts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <string_view>
#include <utility>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/js_values.h"

namespace kv::shell::gtk {

namespace {

constexpr std::uint8_t kNoDigit = 0x80;

constexpr std::array<std::uint8_t, 256> kBase64Digits = [] {
  std::array<std::uint8_t, 256> digits{};
  digits.fill(kNoDigit);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    digits[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return digits;
}();

// Appends the bytes that `text` stands for, base64 as Uint8Array.prototype.toBase64 writes it
// (padded, nothing else in it); false at anything else.
bool append_base64(json::detail::ByteBuffer& out, std::string_view text) {
  if (text.size() % 4 != 0) return false;
  const std::size_t pad =
      text.empty() || text.back() != '=' ? 0 : 1 + (text[text.size() - 2] == '=');
  // Exactly the room these bytes take, so that a block reserved for the whole array never
  // grows at its last part.
  const std::size_t count = text.size() / 4 * 3 - pad;
  if (out.capacity() - out.size() < count) {
    // Doubling keeps reallocations few; room never written is never made resident.
    out.reserve(std::max(out.size() + count, out.capacity() * 2));
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const whole = p + text.size() - (pad ? 4 : 0);
  std::uint8_t* to = out.data() + out.size();
  std::uint8_t bad = 0;
  for (; p < whole; p += 4, to += 3) {
    const std::uint8_t a = kBase64Digits[p[0]], b = kBase64Digits[p[1]];
    const std::uint8_t c = kBase64Digits[p[2]], d = kBase64Digits[p[3]];
    bad |= a | b | c | d;
    to[0] = static_cast<std::uint8_t>(a << 2 | b >> 4);
    to[1] = static_cast<std::uint8_t>(b << 4 | c >> 2);
    to[2] = static_cast<std::uint8_t>(c << 6 | d);
  }
  if (pad) {
    // The last group: two or three digits, whose bits past the last byte are zero.
    const std::uint8_t a = kBase64Digits[p[0]], b = kBase64Digits[p[1]];
    const std::uint8_t c = pad == 1 ? kBase64Digits[p[2]] : 0;
    bad |= a | b | c;
    if (pad == 2 ? (b & 0x0F) != 0 : (c & 0x03) != 0) return false;
    *to++ = static_cast<std::uint8_t>(a << 2 | b >> 4);
    if (pad == 1) *to++ = static_cast<std::uint8_t>(b << 4 | c >> 2);
  }
  if (bad & kNoDigit) return false;
  out.set_size(out.size() + count);
  return true;
}

// A page's hint of an array's length is not trusted beyond this.
constexpr double kMostReserved = 4.0 * 1024 * 1024 * 1024;

}  // namespace

bool BridgeParts::take(JSCValue* message, const std::string& token) {
  if (!message || !jsc_value_is_array(message)) return false;
  GObjectPtr<JSCValue> n(jsc_value_object_get_property_at_index(message, 1));
  if (!n || !jsc_value_is_number(n.get())) return false;
  if (property_string(message, 0) != token) return false;
  const double number = jsc_value_to_double(n.get());
  const std::string id = property_string(message, 2);
  if (number < 0) {
    pending_.erase(id);
    return true;
  }
  if (!(number <= 4294967295.0) || number != std::floor(number)) return true;
  Arrays& arrays = pending_[id];
  const auto index = static_cast<std::uint32_t>(number);
  if (arrays.broken.count(index)) return true;
  json::detail::ByteBuffer& bytes = arrays.bytes[index];
  const GBytesPtr text = property_bytes(message, 3);
  bool read = text != nullptr;
  try {
    // Room for the whole array at its first part: growing a large block later may copy it on
    // this thread. The length is only a hint: the block never grows past what arrives.
    GObjectPtr<JSCValue> length(jsc_value_object_get_property_at_index(message, 4));
    if (read && bytes.capacity() == 0 && length && jsc_value_is_number(length.get())) {
      const double hint = jsc_value_to_double(length.get());
      if (hint > 0 && hint <= kMostReserved) bytes.reserve(static_cast<std::size_t>(hint));
    }
    read = read && append_base64(bytes, bytes_view(text.get()));
  } catch (const std::bad_alloc&) {
    read = false;
  }
  if (!read) {
    // Not what the bridge script sends: the array is left out, so its call is malformed.
    arrays.bytes.erase(index);
    arrays.broken.insert(index);
  }
  return true;
}

std::map<std::uint32_t, json::Value> BridgeParts::claim(const std::string& id) {
  std::map<std::uint32_t, json::Value> claimed;
  if (id.empty()) return claimed;
  auto found = pending_.extract(id);
  if (found.empty()) return claimed;
  for (auto& [index, bytes] : found.mapped().bytes) {
    claimed.emplace(index, json::Value::byte_array(std::move(bytes)));
  }
  return claimed;
}

}  // namespace kv::shell::gtk
