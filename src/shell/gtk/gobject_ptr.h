#pragma once
// Owning handles for GLib and GObject pointers.
#include <glib-object.h>

#include <memory>
#include <thread>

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

// Boxed types, held the same way.
struct GBytesUnref {
  void operator()(GBytes* b) const {
    if (b) g_bytes_unref(b);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GUriUnref {
  void operator()(GUri* u) const {
    if (u) g_uri_unref(u);
  }
};
using GUriPtr = std::unique_ptr<GUri, GUriUnref>;

// Shares `object` so that it is deleted on the thread `owner` (the main thread) only: a handle
// whose last copy goes on another thread posts the delete to the default main context. An object
// that holds GTK or WebKit objects thus never releases them off the main thread, whoever holds
// the last handle.
template <class T>
std::shared_ptr<T> share_owned_by(std::unique_ptr<T> object, std::thread::id owner) {
  return std::shared_ptr<T>(object.release(), [owner](T* p) {
    if (std::this_thread::get_id() == owner) {
      delete p;
      return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          delete static_cast<T*>(data);
          return G_SOURCE_REMOVE;
        },
        p, nullptr);
  });
}

}  // namespace kv::shell::gtk
