/*
 * Tests the tray menu's three items and handle_tray_menu_event against a FakeApp. Hide minimises
 * the "quen" window, and show calls show without clearing the minimised state. Quit saves window
 * state through a WindowStateService and exits with 0 even when saving fails. A missing window or
 * a failing window call exits with 101 and a line on stderr. The fake app ends the process by
 * throwing FakeApp::Exited, which run catches to give the exit code.
 */
#include "app/menu/tray_menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "services/window_state.h"
#include "support/fake_shell.h"

namespace kv::app {
namespace {

namespace fs = std::filesystem;
using shell::TrayEvent;
using test::FakeApp;

// Only the label is set; every other field keeps its default.
shell::WindowSpec window_settings(const std::string& label) {
  shell::WindowSpec s;
  s.label = label;
  return s;
}

TrayEvent click(std::string id) {
  return TrayEvent{TrayEvent::Kind::menu_item_click, "main", id};
}

// Runs the handler and gives the exit status it ended the process with, if any.
std::optional<int> run(FakeApp& app, TrayEvent event) {
  // A normal return means the handler finished without ending the process, so nullopt is returned.
  try {
    handle_tray_menu_event(app, std::move(event));
  } catch (const FakeApp::Exited& e) {
    return e.code;
  }
  return std::nullopt;
}

TEST(TrayMenu, ShowHideQuitInMenuOrder) {
  auto items = tray_menu();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].id, "show_app");
  EXPECT_EQ(items[0].title, "Show");
  EXPECT_EQ(items[1].id, "hide_app");
  EXPECT_EQ(items[1].title, "Hide");
  EXPECT_EQ(items[2].id, "quit");
  EXPECT_EQ(items[2].title, "Quit");
}

TEST(TrayMenuEvent, HideMinimisesAndShowLeavesItMinimised) {
  FakeApp app;
  auto w = app.add_window("quen");
  w->visible = true;
  EXPECT_FALSE(run(app, click("hide_app")));
  EXPECT_FALSE(run(app, click("show_app")));
  // The log shows show ran after minimize, yet minimized is still set: showing does not restore
  // the window.
  EXPECT_EQ(w->log(), (std::vector<std::string>{"minimize", "show"}));
  EXPECT_TRUE(w->minimized);
}

TEST(TrayMenuEvent, OtherIdsAndKindsDoNothing) {
  FakeApp app;
  auto w = app.add_window("quen");
  // Ids must match exactly: a change of case, a trailing blank, a hyphen or a shortened id is
  // ignored.
  for (const char* id : {"Quit", "quit ", "show", "SHOW_APP", "hide-app", ""}) {
    EXPECT_FALSE(run(app, click(id))) << id;
  }
  for (auto kind :
       {TrayEvent::Kind::left_click, TrayEvent::Kind::right_click, TrayEvent::Kind::double_click}) {
    // Even "quit" is ignored under any kind other than menu_item_click, so nothing exits and the
    // window log stays empty.
    EXPECT_FALSE(run(app, TrayEvent{kind, "main", "quit"}));
  }
  EXPECT_TRUE(w->log().empty());
}

class TrayQuit : public ::testing::Test {
 protected:
  TrayQuit() {
    std::string t = (fs::temp_directory_path() / "kv-tray-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so t is passed as writable data; roaming then holds
    // the created directory.
    roaming = ::mkdtemp(t.data());
    app.context_.identifier = "com.quen.d63acd";
    app.services.push_back(std::make_unique<shell::WindowStateService>(
        shell::kAllStateKinds, [r = roaming] { return std::optional<fs::path>(r); }));
    // on_start is called by hand so the service is running before any window is built.
    app.services.back()->on_start(app);
  }
  ~TrayQuit() override { fs::remove_all(roaming); }

  fs::path roaming;
  FakeApp app;
};

TEST_F(TrayQuit, SavesTheLivingWindowThenExitsWithZero) {
  auto built = app.build_window(window_settings("quen"));
  ASSERT_TRUE(built);
  auto w = std::static_pointer_cast<test::FakeWindow>(built.value());
  w->inner = {1200, 780};
  w->position = {100, 50};
  // The file is read back only after run returns, showing the state was written before the exit
  // with 0.
  EXPECT_EQ(run(app, click("quit")), 0);
  auto saved = shell::read_window_state_file(roaming / "com.quen.d63acd" / ".window-state");
  ASSERT_TRUE(saved);
  const auto& s = saved->at("quen");
  EXPECT_EQ(s.width, 1200.0);
  EXPECT_EQ(s.height, 780.0);
  EXPECT_EQ(s.x, 100);
  EXPECT_TRUE(s.visible);
}

TEST_F(TrayQuit, ExitsWithZeroWhenTheSaveFails) {
  auto built = app.build_window(window_settings("quen"));
  ASSERT_TRUE(built);
  // A failing is_visible breaks the save, yet quit still exits with 0 and leaves no state file.
  std::static_pointer_cast<test::FakeWindow>(built.value())->failing = {"is_visible"};
  EXPECT_EQ(run(app, click("quit")), 0);
  EXPECT_FALSE(fs::exists(roaming / "com.quen.d63acd" / ".window-state"));

  FakeApp bare;  // no window-state service at all
  EXPECT_EQ(run(bare, click("quit")), 0);
}

TEST(TrayMenuEvent, BrokenInvariantsEndWith101) {
  FakeApp empty;
  // With no "quen" window, both hide and show exit with 101 and name the missing window.
  for (const char* id : {"hide_app", "show_app"}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(empty, click(id)), 101) << id;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "the main window \"quen\" does not exist\n");
  }

  FakeApp app;
  auto w = app.add_window("quen");
  // With both calls failing, each command reports its own step followed by the fake's error text.
  w->failing = {"minimize", "show"};
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(app, click("hide_app")), 101);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "failed to minimise the main window: minimize failed\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(app, click("show_app")), 101);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "failed to show the main window: show failed\n");
}

}  // namespace
}  // namespace kv::app
