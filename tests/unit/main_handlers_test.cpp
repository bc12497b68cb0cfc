#include "main/handlers.h"

#include <gtest/gtest.h>

#include "support/fake_shell.h"

namespace kv {
namespace {

using shell::WindowEvent;
using test::FakeApp;

template <class F>
std::optional<int> exit_code(F&& f) {
  try {
    f();
  } catch (const FakeApp::Exited& e) {
    return e.code;
  }
  return std::nullopt;
}

TEST(ToggleMainWindow, HidesAVisibleWindowElseShowsThenFocuses) {
  struct Case {
    const char* what;
    bool visible, minimized;
    std::vector<std::string> log;
  } cases[] = {
      {"visible", true, false, {"is_visible", "hide"}},
      {"minimised counts as visible", true, true, {"is_visible", "hide"}},
      {"hidden", false, false, {"is_visible", "show", "set_focus"}},
  };
  for (const auto& c : cases) {
    FakeApp app;
    auto w = app.add_window("quen");
    w->visible = c.visible;
    w->minimized = c.minimized;
    toggle_main_window(*w);
    EXPECT_EQ(w->log(), c.log) << c.what;
  }
}

TEST(ToggleMainWindow, FailedOperationEndsWith101) {
  for (const char* op : {"is_visible", "show", "set_focus"}) {
    FakeApp app;
    auto w = app.add_window("quen");
    w->failing = {op};
    testing::internal::CaptureStderr();
    EXPECT_EQ(exit_code([&] { toggle_main_window(*w); }), 101) << op;
    EXPECT_NE(testing::internal::GetCapturedStderr().find(std::string(op) + " failed"),
              std::string::npos);
  }
  FakeApp app;
  auto w = app.add_window("quen");
  w->failing = {"show"};
  testing::internal::CaptureStderr();
  (void)exit_code([&] { toggle_main_window(*w); });
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(w->log(), (std::vector<std::string>{"is_visible", "show"}));  // no focus after it
}

TEST(HandleWindowEvent, CloseIsPostedThenTheRequestPrevented) {
  FakeApp app;
  auto w = app.add_window("quen");
  auto prevented = std::make_shared<bool>(false);
  handle_window_event(WindowEvent{WindowEvent::Kind::close_requested, w, {}, {}, prevented});
  EXPECT_TRUE(*prevented);
  EXPECT_EQ(w->log(), std::vector<std::string>{"close"});
  EXPECT_FALSE(w->closed);  // not before the handler has returned
  EXPECT_EQ(app.drain(), 1);
  EXPECT_TRUE(w->closed);
}

TEST(HandleWindowEvent, OtherEventsAreLeftAlone) {
  FakeApp app;
  auto w = app.add_window("quen");
  for (auto kind : {WindowEvent::Kind::moved, WindowEvent::Kind::resized,
                    WindowEvent::Kind::focused, WindowEvent::Kind::destroyed}) {
    auto prevented = std::make_shared<bool>(false);
    handle_window_event(WindowEvent{kind, w, {1, 2}, {3, 4}, prevented});
    EXPECT_FALSE(*prevented);
  }
  EXPECT_TRUE(w->log().empty());
  EXPECT_EQ(app.pending(), 0u);
}

TEST(HandleWindowEvent, FailedCloseEndsWith101) {
  FakeApp app;
  auto w = app.add_window("quen");
  app.loop_ended = true;  // the posted close cannot be queued
  testing::internal::CaptureStderr();
  auto prevented = std::make_shared<bool>(false);
  EXPECT_EQ(
      exit_code([&] {
        handle_window_event(WindowEvent{WindowEvent::Kind::close_requested, w, {}, {}, prevented});
      }),
      101);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "failed to close the window \"quen\": event loop closed\n");
}

}  // namespace
}  // namespace kv
