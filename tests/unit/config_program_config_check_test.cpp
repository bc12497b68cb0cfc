// The build's check of a program configuration text: the start page's host that the access
// rule names, read the way the program reads the text, and the faults that stop the build.
#include "config/program_config_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kv::config::check_program_config;
using kv::config::user_agent_accepted;

// A user-agent text that is accepted, used wherever a test needs the agent not to fail the check.
const std::string kAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/108.0.0.0 Safari/537.36";

// Builds the object form of a window record around the given url JSON; every other member is a
// fixed valid value.
std::string window_record(const std::string& url_json) {
  return R"({"url":)" + url_json +
         R"(,"url_type":"web","hide_title_bar":false,"fullscreen":false,"width":900,)"
         R"("height":600,"resizable":true,"always_on_top":false,"activation_shortcut":"",)"
         R"("disabled_web_shortcuts":false})";
}

// Builds the whole configuration text. `before` is placed ahead of "windows" so a test can put
// other members first. agent_json is raw JSON for the Windows agent, letting a test pass escapes
// or an empty string.
std::string config_text(const std::string& windows, const std::string& agent_json,
                        const std::string& before = "") {
  return "{" + before + R"("windows":)" + windows + R"(,"user_agent":{"macos":"m","linux":"l",)" +
         R"("windows":)" + agent_json + R"(},"system_tray":{"macos":false,"linux":false,)" +
         R"("windows":false}})";
}

// kAgent holds no quote or backslash, so wrapping it in quotes is enough.
std::string config_text(const std::string& windows) {
  return config_text(windows, "\"" + kAgent + "\"");
}

// Texts the program reads with the start page at a host that a pattern over the text misses.
TEST(ProgramConfigCheck, StartHostIsTheHostOfTheStartPageAsTheProgramReadsIt) {
  const struct {
    const char* what;
    std::string text;
    const char* host;
  } cases[] = {
      {"a normal record", config_text("[" + window_record(R"("https://www.720yun.com/")") + "]"),
       "www.720yun.com"},
      {"the array form of the window record",
       config_text(
           R"([["http://arr.example:8080/x",false,false,900,600,true,"web",false,false,""]])"),
       "arr.example"},
      {"escaped slashes",
       config_text("[" + window_record(R"("http:\/\/esc.example\/start")") + "]"), "esc.example"},
      {"an unrelated object with a url key before windows",
       config_text("[" + window_record(R"("https://start.example/")") + "]", "\"" + kAgent + "\"",
                   R"("other":{"url":"https://other.example/"},)"),
       "start.example"},
      {"a shortened IPv4 address",
       config_text("[" + window_record(R"("http://127.1:38115/")") + "]"), "127.0.0.1"},
      {"upper case and an international name",
       config_text("[" + window_record(R"("https://B\u00dcCHER.Example/")") + "]"),
       "xn--bcher-kva.example"},
      {"an IPv6 address, written as the page bridge reads a host",
       config_text("[" + window_record(R"("http://[0:0::1]:38115/")") + "]"), "::1"},
      {"only the first window counts",
       config_text("[" + window_record(R"("https://first.example/")") + "," +
                   window_record(R"("https://second.example/")") + "]"),
       "first.example"},
  };
  for (const auto& c : cases) {
    const auto facts = check_program_config(c.text);
    ASSERT_TRUE(facts.ok()) << c.what << ": " << facts.error();
    EXPECT_EQ(facts->start_host, c.host) << c.what;
    // A readable start also leaves start_failure unset, which tells these texts apart from those
    // the program refuses at start.
    EXPECT_FALSE(facts->start_failure) << c.what;
  }
}

TEST(ProgramConfigCheck, AStartPageWithoutAHostFailsTheBuild) {
  const struct {
    const char* url_json;
    const char* message;
  } cases[] = {
      {R"("index.html")",
       "the start page \"index.html\" is not an absolute address (relative URL without a base), "
       "so the page bridge's access rule would name no host"},
      {R"("file:///srv/start.html")",
       "the start page \"file:///srv/start.html\" names no host, so the page bridge's access "
       "rule would name none"},
      {R"("data:text/html,hi")",
       "the start page \"data:text/html,hi\" names no host, so the page bridge's access rule "
       "would name none"},
      {R"("http://")",
       "the start page \"http://\" is not an absolute address (empty host), so the page "
       "bridge's access rule would name no host"},
  };
  for (const auto& c : cases) {
    const auto facts = check_program_config(config_text("[" + window_record(c.url_json) + "]"));
    ASSERT_FALSE(facts.ok()) << c.url_json;
    EXPECT_EQ(facts.error(), c.message);
  }
}

// Texts that end the program at start with its own message still build, naming no host.
TEST(ProgramConfigCheck, TextsThatFailAtStartBuildWithoutAHost) {
  // An empty windows array and unparseable text both pass the check with an empty start_host;
  // start_failure carries the message the program itself would stop with.
  const struct {
    std::string text;
    const char* failure;
  } cases[] = {
      {config_text("[]"), "At least one window configuration is required"},
      {"{",
       "Failed to parse quen config: Error(\"EOF while parsing an object\", line: 1, "
       "column: 1)"},
  };
  for (const auto& c : cases) {
    const auto facts = check_program_config(c.text);
    ASSERT_TRUE(facts.ok()) << facts.error();
    EXPECT_EQ(facts->start_host, "");
    EXPECT_EQ(facts->start_failure, c.failure);
  }
}

// WebKit keeps its own identification for a text its User-Agent grammar refuses.
TEST(ProgramConfigCheck, UserAgentTextsAsWebKitTakesThem) {
  // Accepted are products of the form Name or Name/version, separated by blanks or tabs, and
  // comments that may nest, be empty, hold quoted pairs or touch a product. Refused are empty
  // text, outer blanks, an empty or second version, unbalanced parentheses, line breaks, commas,
  // quoted strings, and non-ASCII outside comments or beyond Latin-1 inside them.
  const struct {
    const char* text;
    bool accepted;
  } cases[] = {
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/108.0.0.0 Safari/537.36",
       true},
      {"Safari", true},
      {"Safari/10.0 WebKit/163 (Mozilla; like Gecko)", true},
      {"Safari (comment (nested comment))", true},
      {"Safari () (<- Empty comment)", true},
      {"Safari (left paren \\( as quoted pair)", true},
      {"Safari(no blank before a comment)", true},
      {"Safari\t(tab)", true},
      {"Kirvanel (caf\xc3\xa9)", true},  // U+00E9 inside a comment
      {"", false},
      {" Safari", false},
      {"Safari ", false},
      {"Safari/", false},
      {"Safari/1.0/2", false},
      {"Safari (unclosed", false},
      {"Safari)", false},
      {"Safari\r\nX-Extra: 1", false},
      {"Safari\n", false},
      {"caf\xc3\xa9/1.0", false},                      // outside a comment
      {"Kirvanel (\xe6\x97\xa5\xe6\x9c\xac)", false},  // beyond Latin-1
      {"Kirvanel (\xf0\x9f\x98\x80)", false},
      {"Safari, WebKit", false},
      {"Safari \"quoted\"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(user_agent_accepted(c.text), c.accepted) << '"' << c.text << '"';
  }
  // A NUL would end the text WebKit is handed early: the identification sent would be cut.
  EXPECT_FALSE(user_agent_accepted(std::string("Safari\0 (x)", 11)));
}

TEST(ProgramConfigCheck, ARefusedUserAgentFailsTheBuild) {
  // The JSON escapes \r\n decode to a real line break, which is refused; the message shows the
  // text escaped again.
  const auto facts = check_program_config(config_text(
      "[" + window_record(R"("https://a.example/")") + "]", R"("Mozilla/5.0\r\nX: y")"));
  ASSERT_FALSE(facts.ok());
  EXPECT_EQ(facts.error(),
            "the user agent \"Mozilla/5.0\\r\\nX: y\" is not one WebKit accepts (a User-Agent "
            "header value: products such as `Name/1.0` and comments in parentheses, separated by "
            "blanks; Latin-1 letters only inside comments); WebKit would send its own "
            "identification instead");
  // An empty agent fails the check even with no windows, a text that alone would only fail at
  // start.
  EXPECT_FALSE(check_program_config(config_text("[]", R"("")")).ok());
}

}  // namespace
