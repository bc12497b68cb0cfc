// Building the main window from the first window configuration.
#include "app/window/main_window.h"

#include <gtest/gtest.h>

#include "config/builtin.h"
#include "support/fake_shell.h"

namespace kv::app {
namespace {

// Two windows that differ only in url, and three user agents; only the first window configuration
// is used.
QuenConfig sample_config() {
  QuenConfig c;
  WindowConfig w;
  w.url = "https://www.720yun.com/";
  w.fullscreen = false;
  w.width = 1200;
  w.height = 780;
  w.resizable = true;
  w.url_type = "web";
  w.always_on_top = true;
  c.windows.push_back(w);
  WindowConfig second = w;
  second.url = "https://second.example/";
  c.windows.push_back(second);
  c.user_agent = {"mac agent", "linux agent", "windows agent"};
  return c;
}

// The window is built hidden, with an empty title and the third of the three user_agent entries.
TEST(MainWindow, BuiltHiddenFromTheFirstWindowConfiguration) {
  test::FakeApp app;
  auto window = build_main_window(app, sample_config(), "/data/Kirvanel");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->label(), "quen");
  ASSERT_EQ(app.built_specs.size(), 1u);
  const shell::WindowSpec& settings = app.built_specs[0];
  EXPECT_EQ(settings.label, "quen");
  EXPECT_EQ(settings.url, "https://www.720yun.com/");
  EXPECT_EQ(settings.title, "");
  EXPECT_FALSE(settings.visible);
  EXPECT_EQ(settings.user_agent, "windows agent");
  EXPECT_FALSE(settings.fullscreen);
  EXPECT_TRUE(settings.resizable);
  ASSERT_TRUE(settings.inner_size);
  EXPECT_EQ(settings.inner_size->width, 1200);
  EXPECT_EQ(settings.inner_size->height, 780);
  EXPECT_TRUE(settings.always_on_top);
  EXPECT_FALSE(settings.always_on_bottom);
  EXPECT_EQ(settings.data_directory, std::filesystem::path("/data/Kirvanel"));
}

TEST(MainWindow, FiveStartScriptsInOrderWithTheConfigAssignmentFirst) {
  test::FakeApp app;
  build_main_window(app, sample_config(), "/d");
  const auto& scripts = app.built_specs.at(0).start_scripts;
  ASSERT_EQ(scripts.size(), 5u);
  // The first window configuration as JSON: width and height are written as doubles (1200.0), and
  // fields the sample does not set show as false or "".
  EXPECT_EQ(scripts[0],
            "window.quenConfig = {\"url\":\"https://www.720yun.com/\",\"hide_title_bar\":false,"
            "\"fullscreen\":false,\"width\":1200.0,\"height\":780.0,\"resizable\":true,"
            "\"url_type\":\"web\",\"always_on_top\":true,\"disabled_web_shortcuts\":false,"
            "\"activation_shortcut\":\"\"}");
  EXPECT_EQ(scripts[1], builtin::toast_script);
  EXPECT_EQ(scripts[2], builtin::page_behaviour_script);
  EXPECT_EQ(scripts[3], builtin::style_script);
  // The fifth start script is empty.
  EXPECT_EQ(scripts[4], "");
}

// "local" yields the same URL as "web".
TEST(MainWindow, LocalUrlTypeIsHandledLikeWeb) {
  test::FakeApp app;
  QuenConfig c = sample_config();
  c.windows[0].url_type = "local";
  build_main_window(app, c, "/d");
  EXPECT_EQ(app.built_specs.at(0).url, "https://www.720yun.com/");
}

using MainWindowDeath = ::testing::Test;

// Each case changes a copy of the sample. EXPECT_EXIT runs the block in a child that must exit
// with 101 and write text matching the message to stderr. The url type must match exactly, so
// "Web" and "web " fail.
TEST(MainWindowDeath, FailuresEndTheProcessWith101) {
  struct Case {
    const char* name;
    void (*change)(QuenConfig&);
    const char* message;
  };
  const Case cases[] = {
      {"no window", [](QuenConfig& c) { c.windows.clear(); },
       "At least one window configuration is required"},
      {"capital url type", [](QuenConfig& c) { c.windows[0].url_type = "Web"; },
       "url type can only be web or local"},
      {"url type with blank", [](QuenConfig& c) { c.windows[0].url_type = "web "; },
       "url type can only be web or local"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    QuenConfig c = sample_config();
    k.change(c);
    EXPECT_EXIT(
        {
          test::FakeApp app;
          build_main_window(app, c, "/d");
        },
        ::testing::ExitedWithCode(101), k.message);
  }
  // A build error reported by the app ends the process, with its text after "Failed to build
  // window: ".
  EXPECT_EXIT(
      {
        test::FakeApp app;
        app.build_error = "data addresses cannot be opened";
        build_main_window(app, sample_config(), "/d");
      },
      ::testing::ExitedWithCode(101), "Failed to build window: data addresses cannot be opened");
}

}  // namespace
}  // namespace kv::app
