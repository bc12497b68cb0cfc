#pragma once
// Reading the items of a JavaScript array a page posted, so that a NUL inside a text stays part
// of it.
#include <jsc/jsc.h>

#include <string>
#include <string_view>

#include "shell/gtk/gobject_ptr.h"

namespace kv::shell::gtk {

// The item's text in UTF-8, with its length; null when it is no string.
GBytesPtr property_bytes(JSCValue* array, guint index);

// The bytes held, empty for none.
std::string_view bytes_view(GBytes* bytes);

// The item's text; empty when it is no string.
std::string property_string(JSCValue* array, guint index);

}  // namespace kv::shell::gtk
