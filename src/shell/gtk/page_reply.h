#pragma once
// The answer to a page call: on the main thread where WebKit hands the call over, or from any
// thread through a resolver.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/app.h"

namespace kv::shell::gtk {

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

}  // namespace kv::shell::gtk
