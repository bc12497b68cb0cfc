#include "shell/gtk/bridge_parts.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string_view>
#include <utility>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/js_values.h"

namespace kv::shell::gtk {

namespace {

// Appends the bytes whose "x-user-defined" decoding is `utf8` (U+0000..U+007F for themselves,
// U+F780..U+F7FF for 0x80..0xFF); false at anything else.
bool append_user_defined(json::detail::ByteBuffer& out, std::string_view utf8) {
  // Exactly the room these bytes take (each character above U+007F is three bytes led by
  // 0xEF), so that a block reserved for the whole array never grows at its last part.
  const auto wide = static_cast<std::size_t>(std::count(utf8.begin(), utf8.end(), '\xEF'));
  const std::size_t count = utf8.size() - std::min(utf8.size(), 2 * wide);
  if (out.capacity() - out.size() < count) {
    // Doubling keeps reallocations few; room never written is never made resident.
    out.reserve(std::max(out.size() + count, out.capacity() * 2));
  }
  std::uint8_t* const last = out.data() + out.size() + count;
  std::uint8_t* to = out.data() + out.size();
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* end = p + utf8.size();
  while (p < end) {
    if (to == last) return false;
    if (*p < 0x80) {
      *to++ = *p++;
    } else if (end - p >= 3 && p[0] == 0xEF && (p[1] == 0x9E || p[1] == 0x9F) &&
               (p[2] & 0xC0) == 0x80) {
      *to++ = static_cast<std::uint8_t>(0x80 | ((p[1] & 1) << 6) | (p[2] & 0x3F));
      p += 3;
    } else {
      return false;
    }
  }
  out.set_size(static_cast<std::size_t>(to - out.data()));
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
    read = read && append_user_defined(bytes, bytes_view(text.get()));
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
