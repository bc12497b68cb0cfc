#pragma once
// Where GLib, GTK or WebKit call the program. What the program throws there (no memory for a
// large payload, mostly) must not unwind through C frames, which ends the process: it stops at
// the boundary, is reported once on stderr, and the callback gives its fallback answer.
#include <cstdio>
#include <exception>
#include <new>
#include <type_traits>
#include <utility>

namespace kv::shell::gtk {

namespace detail {
inline void report_thrown(const char* where) noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kirvanel: %s failed: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "kirvanel: %s failed\n", where);
  }
}
}  // namespace detail

// Runs `f`; returns what it returns, or `fallback` when it throws.
template <class R, class F>
R guarded(const char* where, R fallback, F&& f) noexcept {
  try {
    return std::forward<F>(f)();
  } catch (...) {
    detail::report_thrown(where);
    return fallback;
  }
}

template <class F>
void guarded(const char* where, F&& f) noexcept {
  try {
    std::forward<F>(f)();
  } catch (...) {
    detail::report_thrown(where);
  }
}

}  // namespace kv::shell::gtk
