// Window addresses, page addresses and default-browser opens of the GTK backend.
#include "shell/gtk/bridge.h"

#include <gtest/gtest.h>

namespace kv::shell::gtk {
namespace {

TEST(AppUrl, ResolvedAgainstTheBuiltInContentBase) {
  struct Case {
    const char* text;
    const char* resolved;
  };
  const Case cases[] = {
      {"index.html", "kirvanel://localhost/"},
      {"https://www.720yun.com/", "https://www.720yun.com/"},
      {"https://www.720yun.com/t/a?b=1#c", "https://www.720yun.com/t/a?b=1#c"},
      {"about.html", "kirvanel://localhost/about.html"},
      {"/pages/x.html", "kirvanel://localhost/pages/x.html"},
      {"", "kirvanel://localhost/"},
  };
  for (const Case& c : cases) {
    auto url = resolve_app_url(c.text);
    ASSERT_TRUE(url) << c.text << ": " << url.error();
    EXPECT_EQ(*url, c.resolved) << c.text;
  }
}

TEST(AppUrl, DataAddressesAreRefused) {
  for (const char* text : {"data:text/html,<p>x</p>", "DATA:text/plain,x"}) {
    auto url = resolve_app_url(text);
    EXPECT_FALSE(url) << text;
  }
}

TEST(PageAddress, SchemeAndHost) {
  auto page = page_address("https://www.720yun.com:8443/t/a?b#c");
  EXPECT_EQ(page.scheme, "https");
  EXPECT_EQ(page.host, "www.720yun.com");
  EXPECT_EQ(page_address("kirvanel://localhost/index.html").host, "localhost");
  EXPECT_EQ(page_address("not an address").host, "");
}

TEST(DefaultBrowser, OnlyWebMailAndTelephoneAddressesAreOpened) {
  for (const char* url : {"file:///etc/passwd", "smb://server/share", "javascript:alert(1)",
                          "steam://run/1", "relative/path", "data:text/html,x"}) {
    auto opened = open_in_default_browser(url);
    EXPECT_FALSE(opened) << url;
  }
}

TEST(BridgeToken, RandomAndLongEnough) {
  const std::string a = make_bridge_token();
  const std::string b = make_bridge_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kv::shell::gtk
