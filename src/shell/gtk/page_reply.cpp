#include "shell/gtk/page_reply.h"

#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "shell/gtk/barrier.h"
#include "shell/gtk/gobject_ptr.h"

namespace kv::shell::gtk {

void reply_bridge(JSCContext* ctx, WebKitScriptMessageReply* reply, bool ok,
                  const std::string& json) {
  const std::string text = (ok ? "1" : "0") + json;
  GObjectPtr<JSCValue> value(jsc_value_new_string(ctx, text.c_str()));
  webkit_script_message_reply_return_value(reply, value.get());
  note_reply_taken(reply);
}

namespace {

// Owns a reply channel. Its last owner may be on any thread; the release runs on the main thread
// whatever that thread is: let go of elsewhere, it posts the release, and once the loop has ended
// the channel is kept.
class HeldReply {
 public:
  HeldReply(App& app, MainThreadReply reply) : app_(app), reply_(std::move(reply)) {}
  HeldReply(const HeldReply&) = delete;
  HeldReply& operator=(const HeldReply&) = delete;
  ~HeldReply() {
    if (app_.on_main_thread()) {
      reply_.release();
      return;
    }
    try {
      (void)app_.post(std::move(reply_.release));
    } catch (...) {  // no memory to post with: kept, as after the loop
    }
  }

  App& app() const { return app_; }
  void answer(bool ok, const std::string& json) const { reply_.answer(ok, json); }

 private:
  App& app_;
  MainThreadReply reply_;
};

}  // namespace

Resolver make_resolver(App& app, MainThreadReply reply) {
  auto held = std::make_shared<const HeldReply>(app, std::move(reply));
  return Resolver([held = std::move(held)](bool ok, std::string json) mutable {
    App& loop = held->app();
    if (loop.on_main_thread()) {
      held->answer(ok, json);
      return;
    }
    // From here on the posted work is the channel's only owner.
    (void)loop.post(
        [held = std::move(held), ok, json = std::move(json)] { held->answer(ok, json); });
  });
}

Resolver make_resolver(App& app, JSCContext* ctx, WebKitScriptMessageReply* reply) {
  // Plain references, let go of only by `release`, which the channel runs on the main thread: a
  // smart pointer captured in these closures would unref on whichever thread dropped them last,
  // a worker included.
  g_object_ref(ctx);
  webkit_script_message_reply_ref(reply);
  MainThreadReply channel{
      [ctx, reply](bool ok, const std::string& json) { reply_bridge(ctx, reply, ok, json); },
      [ctx, reply] {
        webkit_script_message_reply_unref(reply);
        g_object_unref(ctx);
      }};
  Resolver resolver = make_resolver(app, std::move(channel));
  note_reply_taken(reply);
  return resolver;
}

namespace {

// The page call being handled on this thread, if any: WebKit answers a reply at most once, so a
// failed handler may only answer one that nothing else has taken.
struct OpenCall {
  WebKitScriptMessageReply* reply;
  bool taken;
};
thread_local OpenCall* open_call = nullptr;

}  // namespace

void note_reply_taken(WebKitScriptMessageReply* reply) noexcept {
  if (open_call && open_call->reply == reply) open_call->taken = true;
}

void handle_page_call(WebKitScriptMessageReply* reply, const std::function<void()>& handle,
                      const std::function<void(const std::string& why)>& refuse) noexcept {
  OpenCall call{reply, false};
  OpenCall* outer = std::exchange(open_call, &call);
  const char* why = nullptr;
  try {
    handle();
  } catch (const std::bad_alloc&) {
    why = "not enough memory for the call";
  } catch (...) {
    why = "the call failed";
  }
  open_call = outer;
  if (!why) return;
  std::fprintf(stderr, "kirvanel: a page call failed: %s\n", why);
  if (!call.taken) guarded("answering a failed page call", [&] { refuse(why); });
}

}  // namespace kv::shell::gtk
