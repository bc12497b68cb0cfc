#pragma once
// The window-state service: brings every window back as the user left it. It reads the saved
// records once at start, applies a window's record while the window is built, follows the
// window's moves, and writes all records back when the event loop ends or when asked.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "os/known_folders.h"
#include "services/window_state_file.h"
#include "shell/app.h"
#include "shell/window.h"
#include "util/result.h"

namespace kv::shell {

// Which parts of a window's state are saved, followed and applied; bits of a u32.
struct SavedStateKinds {
  static constexpr std::uint32_t size = 1;
  static constexpr std::uint32_t position = 2;
  static constexpr std::uint32_t maximized = 4;
  static constexpr std::uint32_t visible = 8;
  static constexpr std::uint32_t decorations = 16;
  static constexpr std::uint32_t fullscreen = 32;
  static constexpr std::uint32_t all = 63;  // anything above is not a set of kinds
};

inline constexpr std::uint32_t kAllStateKinds = SavedStateKinds::all;

inline constexpr std::string_view window_state_service_name = "window-state";

// Gives the roaming application-data folder, or nothing when the system has none.
using FolderLookup = std::function<std::optional<std::filesystem::path>()>;

// All hooks and methods: main thread only. Every window is followed, with the `kinds` given at
// registration. The records live in the folder named by the application's identifier inside
// the roaming folder; without a roaming folder nothing is read or written.
class WindowStateService : public Service {
 public:
  explicit WindowStateService(std::uint32_t kinds = kAllStateKinds,
                              FolderLookup roaming_folder = roaming_app_data_folder,
                              detail::FileOps file_ops = detail::system_file_ops());

  std::string_view name() const override { return window_state_service_name; }
  void on_start(App& app) override;
  void on_window_created(Window& window) override;
  void on_window_event(const WindowEvent& event) override;
  void on_exit(App& app) override;
  std::vector<std::string> commands() const override;

  // Refreshes, with `kinds`, the record of every window that exists and writes all records,
  // those of labels without a window included. A failed save leaves the file as it was.
  status save(App& app, std::uint32_t kinds);
  // Applies the record of the window `label` as at its creation.
  status restore(App& app, std::string_view label, std::uint32_t kinds);

  SavedWindowStates records() const;

 private:
  std::optional<std::filesystem::path> state_folder(const App& app) const;
  status restore_window(Window& window, std::uint32_t kinds);

  std::uint32_t kinds_;
  FolderLookup roaming_folder_;
  detail::FileOps file_ops_;
  bool started_ = false;
  // Recursive: a backend may deliver a window event from inside an operation made while the
  // records are held.
  mutable std::recursive_mutex mu_;
  SavedWindowStates records_;
  std::set<std::string, std::less<>> moved_while_maximized_;  // labels; the latest move was so
};

// Saves the window state through the registered window-state service.
status save_window_state(App& app, std::uint32_t kinds);

// Whether the saved rectangle (its size rounded to whole logical units, scaled by the monitor's
// factor and rounded again) has a corner on the monitor, all in physical pixels.
bool lies_on_monitor(const SavedWindowState& state, const Monitor& monitor);

}  // namespace kv::shell
