#pragma once
// Owning handles for GLib and GObject pointers.
#include <glib-object.h>

#include <memory>

namespace kv::shell::gtk {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Connects a signal whose handler is a plain function taking the instance's user data type.
template <class Instance, class Handler>
gulong connect(Instance* instance, const char* signal, Handler handler, gpointer data) {
  return g_signal_connect(instance, signal, G_CALLBACK(handler), data);
}

}  // namespace kv::shell::gtk
