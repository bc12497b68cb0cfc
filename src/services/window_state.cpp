#include "services/window_state.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <system_error>
#include <utility>

namespace kv::shell {

namespace {

bool has(std::uint32_t kinds, std::uint32_t kind) {
  return (kinds & kind) != 0;
}

Error invalid_kinds(std::uint32_t kinds) {
  return error("Invalid state flags bits: " + std::to_string(kinds));
}

// Nearest whole number, halves away from zero, saturated to u32 (NaN and negatives give 0).
std::uint32_t round_to_u32(double v) {
  if (!(v > 0.0)) return 0;
  const double r = std::round(v);
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

#define KV_TRY(expr)                                           \
  do {                                                         \
    if (auto kv_try_st = (expr); !kv_try_st) return kv_try_st; \
  } while (false)

template <class T>
status take(result<T> r, T& out) {
  if (!r) return std::move(r).take_error();
  out = std::move(r).value();
  return {};
}

// Takes the window's present state into `s`. A refresh leaves size and position alone while
// the window is maximized (so they keep the restored geometry) and ignores a size of 0; making
// the first record takes every kind as it is. previous_x/previous_y are never touched.
status take_state(Window& w, SavedWindowState& s, std::uint32_t kinds, bool first) {
  using K = SavedStateKinds;
  bool maximized = false;
  if (has(kinds, K::maximized) || (!first && has(kinds, K::size))) {
    KV_TRY(take(w.is_maximized(), maximized));
  }
  if (has(kinds, K::maximized)) s.maximized = maximized;
  if (has(kinds, K::fullscreen)) KV_TRY(take(w.is_fullscreen(), s.fullscreen));
  if (has(kinds, K::decorations)) KV_TRY(take(w.is_decorated(), s.decorated));
  if (has(kinds, K::visible)) KV_TRY(take(w.is_visible(), s.visible));
  if (has(kinds, K::size) && (first || !maximized)) {
    double scale = 1.0;
    PhysicalSize inner;
    KV_TRY(take(w.scale_factor(), scale));
    if (!(scale > 0.0) || !std::isfinite(scale)) scale = 1.0;
    KV_TRY(take(w.inner_size(), inner));
    const double width = inner.width / scale;
    const double height = inner.height / scale;
    if (first || (width > 0.0 && height > 0.0)) {
      s.width = width;
      s.height = height;
    }
  }
  if (has(kinds, K::position) && (first || !maximized)) {
    PhysicalPosition p;
    KV_TRY(take(w.outer_position(), p));
    s.x = p.x;
    s.y = p.y;
  }
  return {};
}

// Applies the saved `s`; `live` is the window's record, which follows the window from here on,
// and `maximized_moves` the labels whose latest move was made maximized.
status apply_state(Window& w, const SavedWindowState& s, std::uint32_t kinds,
                   SavedWindowState& live, std::set<std::string, std::less<>>& maximized_moves) {
  using K = SavedStateKinds;
  if (has(kinds, K::decorations)) KV_TRY(w.set_decorations(s.decorated));
  if (has(kinds, K::size)) KV_TRY(w.set_inner_size({s.width, s.height}));
  if (has(kinds, K::position)) {
    const auto monitors = w.available_monitors();
    if (std::any_of(monitors.begin(), monitors.end(),
                    [&](const Monitor& m) { return lies_on_monitor(s, m); })) {
      // A maximized window's x/y hold where maximizing moved it; it returns to where it was.
      const PhysicalPosition to =
          s.maximized ? PhysicalPosition{s.previous_x, s.previous_y} : PhysicalPosition{s.x, s.y};
      KV_TRY(w.set_outer_position(to));
      // A window not yet shown reports no move on X11, so the record takes the move itself:
      // the move that maximizing makes next then keeps this position as the one to return to.
      live.x = to.x;
      live.y = to.y;
      maximized_moves.erase(w.label());
    }
  }
  if (has(kinds, K::maximized) && s.maximized) KV_TRY(w.maximize());
  if (has(kinds, K::fullscreen)) KV_TRY(w.set_fullscreen(s.fullscreen));
  if (has(kinds, K::visible) && s.visible) {
    KV_TRY(w.show());
    KV_TRY(w.set_focus());
  }
  return {};
}

}  // namespace

bool lies_on_monitor(const SavedWindowState& s, const Monitor& m) {
  const std::int64_t width = round_to_u32(round_to_u32(s.width) * m.scale_factor);
  const std::int64_t height = round_to_u32(round_to_u32(s.height) * m.scale_factor);
  const std::int64_t left = m.position.x;
  const std::int64_t top = m.position.y;
  const std::int64_t right = left + m.size.width;
  const std::int64_t bottom = top + m.size.height;
  const std::int64_t x = s.x, y = s.y;
  const std::array<std::pair<std::int64_t, std::int64_t>, 4> corners{
      {{x, y}, {x + width, y}, {x, y + height}, {x + width, y + height}}};
  return std::any_of(corners.begin(), corners.end(), [&](const auto& c) {
    return left <= c.first && c.first < right && top <= c.second && c.second < bottom;
  });
}

WindowStateService::WindowStateService(std::uint32_t kinds, FolderLookup roaming_folder,
                                       detail::FileOps file_ops)
    : kinds_(kinds), roaming_folder_(std::move(roaming_folder)), file_ops_(std::move(file_ops)) {}

std::vector<std::string> WindowStateService::commands() const {
  return {"save_window_state", "restore_state"};
}

std::optional<std::filesystem::path> WindowStateService::state_folder(const App& app) const {
  const std::string& identifier = app.context().identifier;
  if (identifier.empty()) return std::nullopt;  // never write into the roaming folder itself
  auto roaming = roaming_folder_ ? roaming_folder_() : std::nullopt;
  if (!roaming) return std::nullopt;
  return *roaming / identifier;
}

SavedWindowStates WindowStateService::records() const {
  std::lock_guard lock(mu_);
  return records_;
}

void WindowStateService::on_start(App& app) {
  std::lock_guard lock(mu_);
  if (started_) return;
  started_ = true;
  if (auto folder = state_folder(app)) {
    if (auto states = read_window_state_file(*folder / window_state_file_name)) {
      records_ = std::move(*states);
    }
  }
}

status WindowStateService::restore_window(Window& window, std::uint32_t kinds) {
  std::lock_guard lock(mu_);
  auto it = records_.find(window.label());
  if (it != records_.end()) {
    if (it->second == SavedWindowState{}) return {};
    const SavedWindowState saved = it->second;
    return apply_state(window, saved, kinds, it->second, moved_while_maximized_);
  }
  SavedWindowState made;
  KV_TRY(take_state(window, made, kinds, /*first=*/true));
  records_.insert_or_assign(window.label(), made);
  if (has(kinds, SavedStateKinds::visible)) {
    KV_TRY(window.show());
    KV_TRY(window.set_focus());
  }
  return {};
}

void WindowStateService::on_window_created(Window& window) {
  // The window opens with what could be applied; a failure goes no further.
  (void)restore_window(window, kinds_);
}

void WindowStateService::on_window_event(const WindowEvent& event) {
  if (!event.window) return;
  std::lock_guard lock(mu_);
  auto it = records_.find(event.window->label());
  if (it == records_.end()) return;
  SavedWindowState& s = it->second;
  switch (event.kind) {
    case WindowEvent::Kind::moved:
      if (has(kinds_, SavedStateKinds::position)) {
        // Maximizing may move a window more than once (a window manager takes the border off,
        // then places the frame): only the first of those moves takes the position to return
        // to into previous_x/previous_y.
        auto maximized = event.window->is_maximized();
        const bool now_maximized = maximized && *maximized;
        const bool again = now_maximized && moved_while_maximized_.count(it->first) != 0;
        if (!again) {
          s.previous_x = s.x;
          s.previous_y = s.y;
        }
        if (now_maximized) {
          moved_while_maximized_.insert(it->first);
        } else {
          moved_while_maximized_.erase(it->first);
        }
        s.x = event.position.x;
        s.y = event.position.y;
      }
      break;
    case WindowEvent::Kind::close_requested:
      // The window is gone by the final save; keep its state as it was at the request.
      (void)take_state(*event.window, s, kinds_, /*first=*/false);
      break;
    default:
      break;
  }
}

void WindowStateService::on_exit(App& app) {
  (void)save(app, kinds_);
}

status WindowStateService::save(App& app, std::uint32_t kinds) {
  if (kinds > SavedStateKinds::all) return invalid_kinds(kinds);
  const auto folder = state_folder(app);
  if (!folder) return {};
  std::lock_guard lock(mu_);
  for (auto& [label, state] : records_) {
    if (auto window = app.window(label)) KV_TRY(take_state(*window, state, kinds, false));
  }
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return error("cannot create " + folder->string() + ": " + ec.message());
  return replace_file(*folder / window_state_file_name, encode_window_states(records_), file_ops_);
}

status WindowStateService::restore(App& app, std::string_view label, std::uint32_t kinds) {
  if (kinds > SavedStateKinds::all) return invalid_kinds(kinds);
  auto window = app.window(label);
  if (!window) return error("Couldn't find window with label: " + std::string(label));
  return restore_window(*window, kinds);
}

status save_window_state(App& app, std::uint32_t kinds) {
  auto* service = dynamic_cast<WindowStateService*>(app.service(window_state_service_name));
  if (!service) return error("the window-state service is not registered");
  return service->save(app, kinds);
}

#undef KV_TRY

}  // namespace kv::shell
