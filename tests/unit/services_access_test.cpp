// Which pages may call what through the page bridge.
#include "services/access.h"

#include <gtest/gtest.h>

namespace kv::shell {
namespace {

// Builds one rule with no scheme set, so any scheme passes, plus one host, the label quen, no
// listed services and shell APIs allowed; later tests change these fields on a copy.
ApplicationContext context_with_rule() {
  ApplicationContext c;
  c.remote_access = {RemoteAccessRule{std::nullopt, "www.720yun.com", {"quen"}, {}, true}};
  return c;
}

struct Case {
  const char* host;
  const char* label;
  const char* command;
  bool allowed;
  const char* refusal_start;  // prefix of the refusal text
};

// Host and label must both match before the command is looked at. The host must match exactly,
// case included, so neither the bare domain nor an upper-case spelling passes. Plain commands and
// window| and shell| calls pass, while plugin: calls need their service listed.
TEST(AccessCheck, RuleMatchesHostAndLabelThenKindOfCall) {
  const Case cases[] = {
      {"www.720yun.com", "quen", "download_file", true, ""},
      {"www.720yun.com", "quen", "download_file_by_binary", true, ""},
      {"www.720yun.com", "quen", "window|start_dragging", true, ""},
      {"www.720yun.com", "quen", "shell|open", true, ""},
      {"www.720yun.com", "quen", "plugin:window-state|save_window_state", false,
       "Not allowed by the scope"},
      {"www.720yun.com", "quen", "plugin:oauth|start", false, "Not allowed by the scope"},
      {"evil.example", "quen", "download_file", false, "Scope not defined for URL"},
      {"720yun.com", "quen", "download_file", false, "Scope not defined for URL"},
      {"WWW.720YUN.COM", "quen", "download_file", false, "Scope not defined for URL"},
      {"www.720yun.com", "other", "download_file", false, "Scope not defined for window `other`"},
      {"evil.example", "other", "shell|open", false, "Scope not defined for window `other` and"},
      {"", "quen", "download_file", false, "Scope not defined for URL"},
  };
  const ApplicationContext c = context_with_rule();
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.host) + " " + k.label + " " + k.command);
    AccessDecision d = check_access(c, "https://x/", "https", k.host, k.label, k.command);
    EXPECT_EQ(d.allowed, k.allowed);
    // An empty prefix always matches, so allowed cases put no check on the refusal text; when both
    // host and label fail, the text names the window first.
    EXPECT_TRUE(d.refusal.starts_with(k.refusal_start)) << d.refusal;
  }
}

TEST(AccessCheck, ServiceListedInTheRuleIsAllowedAndShellApisCanBeWithheld) {
  ApplicationContext c = context_with_rule();
  c.remote_access[0].services = {"window-state"};
  c.remote_access[0].shell_apis = false;
  // window-state is now listed, so its plugin call passes.
  EXPECT_TRUE(
      check_access(c, "", "https", "www.720yun.com", "quen", "plugin:window-state|restore_state")
          .allowed);
  // With shell_apis false, shell|open is refused for the same page.
  EXPECT_FALSE(check_access(c, "", "https", "www.720yun.com", "quen", "shell|open").allowed);
}

TEST(AccessCheck, SchemeOfTheRuleIsChecked) {
  ApplicationContext c = context_with_rule();
  c.remote_access[0].scheme = "https";
  EXPECT_TRUE(check_access(c, "", "https", "www.720yun.com", "quen", "download_file").allowed);
  // Once the rule names https, a call over http from the same host and window is refused.
  EXPECT_FALSE(check_access(c, "", "http", "www.720yun.com", "quen", "download_file").allowed);
}

TEST(SemanticVersion, ReadsReleaseAndRefusesMalformed) {
  auto v = parse_semantic_version("1.0.0");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 0u);
  EXPECT_EQ(v->patch, 0u);
  EXPECT_TRUE(v->pre_release.empty());
  EXPECT_TRUE(v->build.empty());

  auto full = parse_semantic_version("2.10.3-rc.1+build.5");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->pre_release, "rc.1");
  EXPECT_EQ(full->build, "build.5");

  // Refused inputs: too few or too many parts, a leading zero, an empty pre-release or build after
  // its sign, letters, an empty dot-separated part, and a leading space.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0+", "a.b.c",
                          "1.0.0-rc..1", " 1.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace kv::shell
