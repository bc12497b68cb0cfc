/*
 * Registers global keyboard shortcuts on an X11 display: each accelerator is parsed, turned into a
 * keycode and an X modifier mask, and grabbed on the root window once for every mask in
 * kIgnoredLocks. A GDK filter on the root window is added with the first successful grab and
 * removed in the destructor. It passes key events to the ShortcutTable, which runs the matching
 * handler once per press and swallows the event. The table stores each keycode and modifier pair
 * with its handler and a held flag that presses and releases keep in step.
 */
#include "shell/gtk/x11_shortcuts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "services/accelerator.h"
#include "shell/gtk/barrier.h"

namespace kv::shell::gtk {

namespace {

// Lock keys must not stop a shortcut from firing, so every grab is made with each of them.
constexpr unsigned kIgnoredLocks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

unsigned x11_modifiers(std::uint8_t bits) {
  unsigned mask = 0;
  if (bits & Accelerator::ctrl) mask |= ControlMask;
  if (bits & Accelerator::alt) mask |= Mod1Mask;
  if (bits & Accelerator::shift) mask |= ShiftMask;
  if (bits & Accelerator::super) mask |= Mod4Mask;
  return mask;
}

GdkFilterReturn key_filter(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* xevent = static_cast<XEvent*>(native);
  // Only key events go to the table; every other event passes on to GDK.
  if (xevent->type != KeyPress && xevent->type != KeyRelease) return GDK_FILTER_CONTINUE;
  // Pointer buttons and other modifiers held with the keys do not make another shortcut.
  const unsigned state = xevent->xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
  auto* table = static_cast<ShortcutTable*>(data);
  const bool taken = guarded("a shortcut", false, [&] {
    return table->key_event(xevent->type == KeyPress, xevent->xkey.keycode, state);
  });
  // A key the table took is removed, so no other GDK handler sees it.
  return taken ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

}  // namespace

bool ShortcutTable::contains(unsigned keycode, unsigned modifiers) const {
  for (const auto& grab : grabs_) {
    if (grab.keycode == keycode && grab.modifiers == modifiers) return true;
  }
  return false;
}

void ShortcutTable::add(unsigned keycode, unsigned modifiers, std::function<void()> handler) {
  grabs_.push_back(Grab{keycode, modifiers,
                        std::make_shared<const std::function<void()>>(std::move(handler)), false});
}

bool ShortcutTable::key_event(bool press, unsigned keycode, unsigned modifiers) {
  std::shared_ptr<const std::function<void()>> run;
  bool taken = false;
  for (auto& grab : grabs_) {
    if (grab.keycode != keycode) continue;
    // A release clears the held flag on every grab with this keycode, whatever modifiers are down
    // at that moment, and the release itself is never taken.
    if (!press) {
      grab.held = false;
      continue;
    }
    if (grab.modifiers != modifiers) continue;
    // Holding the keys down repeats the press; the shortcut acts once per press.
    if (!grab.held) {
      grab.held = true;
      run = grab.handler;
    }
    // A repeated press of a shortcut that is still held is taken too, so the repeat does not reach
    // other windows.
    taken = true;
    break;
  }
  // The handler runs after the walk, on a handle of its own: it may change the table.
  if (run) (*run)();
  return taken;
}

X11Shortcuts::X11Shortcuts() = default;

X11Shortcuts::~X11Shortcuts() {
  if (filtering_) gdk_window_remove_filter(gdk_get_default_root_window(), key_filter, &table_);
}

status X11Shortcuts::register_shortcut(std::string_view accelerator,
                                       std::function<void()> handler) {
  auto parsed = parse_accelerator(accelerator);
  if (!parsed) return std::move(parsed).take_error();
  GdkDisplay* gdk_display = gdk_display_get_default();
  if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display)) {
    return error("global shortcuts need an X11 display");
  }
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  const KeySym keysym = XStringToKeysym(parsed->keysym.c_str());
  // NoSymbol and a keysym with no key on this keyboard both end up as keycode 0.
  const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
  if (keycode == 0) {
    return error("the key of `" + std::string(accelerator) + "` is not on this keyboard");
  }
  const unsigned modifiers = x11_modifiers(parsed->modifiers);
  // Rejects a pair this object has already grabbed, before asking X.
  if (table_.contains(keycode, modifiers)) {
    return error("the shortcut `" + std::string(accelerator) + "` is already registered");
  }

  const ::Window root = GDK_WINDOW_XID(gdk_get_default_root_window());
  // X reports a failed grab, such as one another client holds, asynchronously; the trap together
  // with XSync collects that error here.
  gdk_x11_display_error_trap_push(gdk_display);
  for (unsigned lock : kIgnoredLocks) {
    XGrabKey(display, keycode, modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
  }
  XSync(display, False);
  if (gdk_x11_display_error_trap_pop(gdk_display) != 0) {
    // Ungrabs all the lock variants, ignoring errors for those that were never grabbed, so no
    // partial grab is left behind.
    gdk_x11_display_error_trap_push(gdk_display);
    for (unsigned lock : kIgnoredLocks) XUngrabKey(display, keycode, modifiers | lock, root);
    XSync(display, False);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return error("the shortcut `" + std::string(accelerator) + "` is taken by another program");
  }

  table_.add(keycode, modifiers, std::move(handler));
  if (!filtering_) {
    // Without this, a held key sends a release before every repeated press.
    XkbSetDetectableAutoRepeat(display, True, nullptr);
    // The filter gets the table's address, so the table must stay at that address for as long as
    // filtering_ is set.
    gdk_window_add_filter(gdk_get_default_root_window(), key_filter, &table_);
    filtering_ = true;
  }
  return {};
}

}  // namespace kv::shell::gtk
