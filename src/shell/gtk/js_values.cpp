/*
 * Reads a JavaScript array's item as length-counted UTF-8 bytes, so a NUL inside it survives into
 * a view or a std::string.
 */
#include "shell/gtk/js_values.h"

namespace kv::shell::gtk {

GBytesPtr property_bytes(JSCValue* array, guint index) {
  GObjectPtr<JSCValue> item(jsc_value_object_get_property_at_index(array, index));
  if (!item || !jsc_value_is_string(item.get())) return nullptr;
  return GBytesPtr(jsc_value_to_string_as_bytes(item.get()));
}

std::string_view bytes_view(GBytes* bytes) {
  gsize size = 0;
  const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  return data ? std::string_view(data, size) : std::string_view();
}

std::string property_string(JSCValue* array, guint index) {
  // The temporary GBytes lives until the end of this full expression, so the view stays valid
  // until the copy is made.
  return std::string(bytes_view(property_bytes(array, index).get()));
}

}  // namespace kv::shell::gtk
