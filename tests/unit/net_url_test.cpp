#include "net/url.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using kv::net::parse_url;

// ---------------------------------------------------------------------------------------------
// A small JSON reader, enough for the web-platform-tests URL table.

struct Json {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::string text;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  const Json* find(std::string_view key) const {
    for (const auto& [k, v] : members) {
      if (k == key) return &v;
    }
    return nullptr;
  }
  bool is_null() const { return kind == Kind::null; }
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text) {}

  // Throws std::runtime_error on malformed text.
  Json read_document() {
    Json v = read_value();
    skip_space();
    if (i_ != s_.size()) fail("trailing text");
    return v;
  }

 private:
  [[noreturn]] void fail(const char* what) const {
    throw std::runtime_error(std::string("JSON: ") + what + " at " + std::to_string(i_));
  }
  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
      ++i_;
  }
  bool eat(char c) {
    skip_space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!eat(c)) fail("unexpected character");
  }
  bool eat_word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  Json read_value() {
    skip_space();
    if (i_ >= s_.size()) fail("unexpected end");
    Json v;
    const char c = s_[i_];
    if (c == '{') {
      ++i_;
      v.kind = Json::Kind::object;
      if (eat('}')) return v;
      do {
        skip_space();
        std::string key = read_string();
        expect(':');
        v.members.emplace_back(std::move(key), read_value());
      } while (eat(','));
      expect('}');
    } else if (c == '[') {
      ++i_;
      v.kind = Json::Kind::array;
      if (eat(']')) return v;
      do {
        v.items.push_back(read_value());
      } while (eat(','));
      expect(']');
    } else if (c == '"') {
      v.kind = Json::Kind::string;
      v.text = read_string();
    } else if (eat_word("null")) {
      v.kind = Json::Kind::null;
    } else if (eat_word("true") || eat_word("false")) {
      v.kind = Json::Kind::boolean;
      v.boolean = s_[i_ - 1] == 'e' && s_[i_ - 2] == 'u';
    } else {
      v.kind = Json::Kind::number;
      const std::size_t start = i_;
      while (i_ < s_.size() &&
             std::string_view("+-.0123456789eE").find(s_[i_]) != std::string::npos)
        ++i_;
      if (i_ == start) fail("unexpected character");
      v.text = std::string(s_.substr(start, i_ - start));
    }
    return v;
  }

  unsigned read_hex4() {
    if (i_ + 4 > s_.size()) fail("short \\u escape");
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<unsigned>(c - '0');
      } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        v |= static_cast<unsigned>((c | 0x20) - 'a' + 10);
      } else {
        fail("bad \\u escape");
      }
    }
    return v;
  }

  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }

  std::string read_string() {
    if (i_ >= s_.size() || s_[i_] != '"') fail("string expected");
    ++i_;
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) fail("unterminated string");
      const char c = s_[i_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) fail("unterminated escape");
      const char e = s_[i_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned cp = read_hex4();
          if (cp >= 0xd800 && cp <= 0xdbff && s_.substr(i_, 2) == "\\u") {
            const std::size_t save = i_;
            i_ += 2;
            const unsigned low = read_hex4();
            if (low >= 0xdc00 && low <= 0xdfff) {
              cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
            } else {
              i_ = save;
            }
          }
          // A lone surrogate reaches the URL parser as U+FFFD, as a script's string does.
          if (cp >= 0xd800 && cp <= 0xdfff) cp = 0xfffd;
          append_utf8(out, cp);
          break;
        }
        default:
          fail("bad escape");
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string field(const Json& c, std::string_view key) {
  const Json* v = c.find(key);
  return v != nullptr ? v->text : std::string();
}

// ---------------------------------------------------------------------------------------------

// Every case of the shared table that has no base: the same failure or the same serialisation
// and parts as a browser, and the serialisation parses again to itself.
TEST(ParseUrlTable, AgreesWithWebPlatformTestsWithoutBase) {
  const std::string path = KV_SOURCE_DIR "/tests/unit/data/url/urltestdata.json";
  Json table;
  ASSERT_NO_THROW(table = JsonReader(read_file(path)).read_document()) << path;
  ASSERT_EQ(table.kind, Json::Kind::array);

  int checked = 0;
  for (const Json& c : table.items) {
    if (c.kind != Json::Kind::object) continue;  // comments
    if (const Json* base = c.find("base"); base != nullptr && !base->is_null()) continue;
    const std::string input = field(c, "input");
    SCOPED_TRACE("input: " + input);
    ++checked;
    const auto url = parse_url(input);
    if (const Json* failure = c.find("failure"); failure != nullptr && failure->boolean) {
      EXPECT_FALSE(url.ok()) << "gave " << url->href;
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->href, field(c, "href"));
    EXPECT_EQ(url->scheme + ":", field(c, "protocol"));
    EXPECT_EQ(url->username, field(c, "username"));
    EXPECT_EQ(url->password, field(c, "password"));
    const std::string port = url->port ? std::to_string(*url->port) : "";
    EXPECT_EQ(url->host + (port.empty() ? "" : ":" + port), field(c, "host"));
    EXPECT_EQ(url->host, field(c, "hostname"));
    EXPECT_EQ(port, field(c, "port"));
    EXPECT_EQ(url->path, field(c, "pathname"));
    EXPECT_EQ(url->query && !url->query->empty() ? "?" + *url->query : "", field(c, "search"));
    EXPECT_EQ(url->fragment && !url->fragment->empty() ? "#" + *url->fragment : "",
              field(c, "hash"));

    const auto again = parse_url(url->href);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->href, url->href);
  }
  EXPECT_GT(checked, 0) << "no case without a base in " << path;
}

// Each way an address fails names the step that failed, in the words callers pass on.
TEST(ParseUrlErrors, MessageNamesTheFailingStep) {
  const struct {
    std::string_view input;
    std::string_view message;
  } cases[] = {
      {"/files/a.pdf", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"  \t ", "relative URL without a base"},
      {"example.com/a", "relative URL without a base"},
      {"1http://example.com/", "relative URL without a base"},
      {"ht tp://example.com/", "relative URL without a base"},
      {"http:", "empty host"},
      {"https:///", "empty host"},
      {"http://?x", "empty host"},
      {"http://user:pass@/a", "empty host"},
      {"http://:80/", "empty host"},
      {"sc://:80/", "empty host"},
      {"sc://user@", "empty host"},
      {"http://\xC2\xAD/", "empty host"},  // a soft hyphen maps to nothing
      {"http://a b/", "invalid domain character"},
      {"http://a%20b/", "invalid domain character"},
      {"http://a%zzb/", "invalid domain character"},
      {"http://a<b/", "invalid domain character"},
      {"http://\xEF\xBC\x85\xEF\xBC\x94\xEF\xBC\x91.com", "invalid domain character"},
      {"file://user@host/a", "invalid domain character"},
      {"sc://a^b/", "invalid domain character"},
      {"http://xn--pokxncvks/", "invalid international domain name"},
      {"http://\xEF\xBF\xBD/", "invalid international domain name"},
      {"http://a%ffb/", "invalid international domain name"},
      {"http://a\xE2\x80\x8D"
       "b/",
       "invalid international domain name"},  // joiner out of context
      {"http://example.com:65536/", "invalid port number"},
      {"http://example.com:8x/", "invalid port number"},
      {"http://example.com:80:80/", "invalid port number"},
      {"sc://example.com:-1/", "invalid port number"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://0x100000000/", "invalid IPv4 address"},
      {"http://example.09/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[::1]x/", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://[::1.2.3.256]/", "invalid IPv6 address"},
      {"sc://[x]/", "invalid IPv6 address"},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.input);
    ASSERT_FALSE(url.ok()) << c.input << " gave " << url->href;
    EXPECT_EQ(url.error(), c.message) << c.input;
  }
}

// Longer input is refused before a byte of it is read; the pages behind the view are never
// touched, so no memory is spent on them.
TEST(ParseUrlErrors, InputOver4GiBIsRefused) {
  const std::size_t size = (std::size_t{1} << 32) + 1;
  void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  const auto url = parse_url(std::string_view(static_cast<const char*>(p), size));
  munmap(p, size);
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error(), "URLs more than 4 GB are not supported");
}

// Bytes that are not UTF-8 read as U+FFFD, one per ill-formed part, as a browser decodes them.
TEST(ParseUrlInput, IllFormedUtf8ReadsAsReplacementCharacter) {
  const struct {
    std::string_view input;
    std::string_view href;
  } cases[] = {
      {"http://h/\xFF", "http://h/%EF%BF%BD"},
      {"http://h/\xE2\x82", "http://h/%EF%BF%BD"},                        // cut short at the end
      {"http://h/\xE2\x82x", "http://h/%EF%BF%BDx"},                      // cut short by ASCII
      {"http://h/\xC0\xAF", "http://h/%EF%BF%BD%EF%BF%BD"},               // over-long form
      {"http://h/\xED\xA0\x80", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // a surrogate
      {"http://h/\xF4\x90\x80\x80", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"http://h/?\x80#\x80", "http://h/?%EF%BF%BD#%EF%BF%BD"},
      {"http://h/\xC3\xA9\xF0\x9F\x98\x80", "http://h/%C3%A9%F0%9F%98%80"},  // well-formed stays
      {"sc:\xFE", "sc:%EF%BF%BD"},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
    EXPECT_EQ(url->href, c.href);
  }
  EXPECT_FALSE(parse_url("http://\xFF/").ok());  // U+FFFD is no domain character
}

// The parts tell an empty query or fragment from none, and a default port from none.
TEST(ParseUrlParts, OptionalPartsAndSchemeKind) {
  const struct {
    std::string_view input;
    std::optional<std::string> query, fragment;
    std::optional<std::uint16_t> port;
    bool special;
  } cases[] = {
      {"http://h/", std::nullopt, std::nullopt, std::nullopt, true},
      {"http://h/?#", "", "", std::nullopt, true},
      {"HTTP://h:80/?a=b#c", "a=b", "c", std::nullopt, true},
      {"https://h:80/", std::nullopt, std::nullopt, 80, true},
      {"ws://h:443/", std::nullopt, std::nullopt, 443, true},
      {"file:///C:/x?", "", std::nullopt, std::nullopt, true},
      {"sc://h:0/#", std::nullopt, "", 0, false},
      {"mailto:a@b?subject=x", "subject=x", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
    EXPECT_EQ(url->query, c.query) << c.input;
    EXPECT_EQ(url->fragment, c.fragment) << c.input;
    EXPECT_EQ(url->port, c.port) << c.input;
    EXPECT_EQ(url->special(), c.special) << c.input;
  }
}

}  // namespace
