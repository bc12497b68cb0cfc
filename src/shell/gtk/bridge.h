#pragma once
// The page bridge: the global object published to pages, its message channel to the program,
// and the application's own content scheme.
#include <webkit2/webkit2.h>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "shell/app.h"
#include "util/json_value.h"

#define KV_BRIDGE_HANDLER "kirvanel"

namespace kv::shell::gtk {

class GtkShellApp;

// Base address of the application's built-in content.
inline constexpr const char* kAppContentBase = "kirvanel://localhost/";

// "index.html" is the base itself; other texts are resolved against the base, so an absolute
// address replaces it. Data addresses are refused.
result<std::string> resolve_app_url(const std::string& text);

void register_app_scheme(WebKitWebContext* context);

// Adds the bridge script (first, top frame only, before any other start script) and the message
// handler it talks to.
void add_bridge(WebKitUserContentManager* content, const std::string& token,
                const std::string& label);

// The bridge script for one window.
std::string bridge_script(const std::string& token, const std::string& label);

struct BridgeCall {
  std::string command;  // with its length: a NUL inside is part of the name
  std::string args;     // JSON text of the argument object
  std::string page;     // address of the document that made the call
  std::string id;       // names the byte arrays posted ahead of the call; empty when none
};

// False when the message is not a bridge call carrying this run's token (a frame or script
// that did not get the bridge).
bool read_bridge_call(JSCValue* message, const std::string& token, BridgeCall& call);

// The text that, followed by a number, stands for a byte array in a call's JSON.
std::string bridge_marker(const std::string& token);

// Byte arrays a window's documents post ahead of their calls, as parts of text (the bytes'
// padded base64), each read into its array as it comes: a short step of the main loop whatever
// the array's size.
// Main thread only.
class BridgeParts {
 public:
  // False when the message is not a part carrying this run's token. A part with a negative
  // number drops what was posted for its call.
  bool take(JSCValue* message, const std::string& token);

  // The packed byte arrays posted for call `id`, by number, gone from here. An array one of
  // whose parts was no such text is left out.
  std::map<std::uint32_t, json::Value> claim(const std::string& id);
  // Drops every call's arrays (the documents that posted them are gone).
  void clear() { pending_.clear(); }

 private:
  struct Arrays {
    std::map<std::uint32_t, json::detail::ByteBuffer> bytes;
    std::set<std::uint32_t> broken;
  };
  std::map<std::string, Arrays> pending_;
};

// Main thread. `json` is the answer's JSON text.
void reply_bridge(JSCContext* ctx, WebKitScriptMessageReply* reply, bool ok,
                  const std::string& json);

// The answer channel of one page call, made of objects that belong to the main thread. Neither
// function owns anything through what it captures.
struct MainThreadReply {
  std::function<void(bool ok, const std::string& json)> answer;  // main thread
  std::function<void()> release;                                 // main thread
};

// A resolver usable from any thread. It answers on the main loop, and the channel is released
// there too, whichever thread lets go of it last; once the loop has ended the channel is kept
// rather than released anywhere else.
Resolver make_resolver(App& app, MainThreadReply reply);
// The same over WebKit's reply to a script message and its JavaScript context (both referenced).
Resolver make_resolver(App& app, JSCContext* ctx, WebKitScriptMessageReply* reply);

// Main thread. Runs `handle` for one page call where WebKit hands it over. What the handler
// throws stops here, and the call is rejected with a text saying why through `refuse`, unless
// the handler has answered it or handed it to a resolver already (a resolver answers a call it
// is dropped with).
void handle_page_call(WebKitScriptMessageReply* reply, const std::function<void()>& handle,
                      const std::function<void(const std::string& why)>& refuse) noexcept;
// Main thread. Marks `reply` as answered or handed on for the call being handled;
// reply_bridge and make_resolver do this.
void note_reply_taken(WebKitScriptMessageReply* reply) noexcept;

struct PageAddress {
  std::string url, scheme, host;
};
PageAddress page_address(const std::string& uri);

// Only web, mail and telephone addresses go to the desktop's default handler.
status open_in_default_browser(const std::string& url);

// A random token for this run, so that only documents given the bridge can call through it.
// Fails when the system gives no random bytes.
result<std::string> make_bridge_token();
// The same with the random source that getrandom(2) is.
using RandomSource = ssize_t (*)(void* buffer, std::size_t length, unsigned flags);
result<std::string> make_bridge_token(RandomSource random);

}  // namespace kv::shell::gtk
