// A page's calls: read where WebKit hands them over, judged by the access rule, then answered
// by the shell's own page interfaces or handed to the program's commands.
#include <map>
#include <utility>

#include "services/access.h"
#include "shell/gtk/bridge_script.h"
#include "shell/gtk/default_browser.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/page_address.h"
#include "shell/gtk/page_reply.h"
#include "util/json_text.h"

namespace kv::shell::gtk {

gboolean GtkShellWindow::message_cb(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self) {
  handle_page_call(
      reply, [&] { static_cast<GtkShellWindow*>(self)->on_script_message(message, reply); },
      [&](const std::string& why) {
        reply_bridge(jsc_value_get_context(message), reply, false, jsontext::quoted(why));
      });
  return TRUE;
}

void GtkShellWindow::load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // Arrays still waiting for their call belong to a document that is gone.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShellWindow*>(self)->parts_.clear();
}

void GtkShellWindow::on_script_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  JSCContext* ctx = jsc_value_get_context(message);
  if (parts_.take(message, app_.bridge_token())) {
    reply_bridge(ctx, reply, true, "null");
    return;
  }
  BridgeCall call;
  if (!read_bridge_call(message, app_.bridge_token(), call)) {
    reply_bridge(ctx, reply, false, jsontext::quoted("malformed bridge message"));
    return;
  }
  // Taken whatever becomes of the call, so that nothing is left waiting.
  std::map<std::uint32_t, json::Value> bytes = parts_.claim(call.id);
  const PageAddress page = page_address(call.page);
  AccessDecision decision =
      check_access(app_.context(), page.url, page.scheme, page.host, label_, call.command);
  if (!decision.allowed) {
    reply_bridge(ctx, reply, false, jsontext::quoted(decision.refusal));
    return;
  }
  CallArgs args{std::move(call.args),
                call.id.empty() ? std::string() : bridge_marker(app_.bridge_token()),
                std::move(bytes)};
  switch (classify_call(call.command)) {
    case CallKind::shell_api:
      // Small, and read here: a byte array in place of a text is then no text.
      answer_shell_api(ctx, call.command, read_call_args(std::move(args)), reply);
      return;
    case CallKind::service_command:
      reply_bridge(ctx, reply, false, jsontext::quoted("command " + call.command + " not found"));
      return;
    case CallKind::program_command:
      break;
  }
  // The arguments are read by the task that runs the command, not here.
  Invocation invocation{call.command, std::move(args), shared_from_this(),
                        make_resolver(app_, ctx, reply)};
  app_.dispatch_command(std::move(invocation));
}

void GtkShellWindow::answer_shell_api(JSCContext* ctx, const std::string& command,
                                      const result<json::Value>& parsed,
                                      WebKitScriptMessageReply* reply) {
  const json::Value* arg = nullptr;
  auto member = [&](std::string_view key) -> const json::Value* {
    return parsed ? parsed->find(key) : nullptr;
  };
  status st;
  std::string value = "null";
  if (command == "window|start_dragging") {
    st = start_dragging();
  } else if (command == "window|is_fullscreen") {
    auto f = is_fullscreen();
    if (f)
      value = *f ? "true" : "false";
    else
      st = std::move(f).take_error();
  } else if (command == "window|set_fullscreen") {
    arg = member("fullscreen");
    if (!arg || arg->kind() != json::Kind::boolean) {
      st = error("invalid args `fullscreen` for command `set_fullscreen`");
    } else {
      st = set_fullscreen(arg->as_bool());
    }
  } else if (command == "shell|open") {
    arg = member("url");
    if (!arg || arg->kind() != json::Kind::string) {
      st = error("invalid args `url` for command `open`");
    } else {
      st = open_in_default_browser(std::string(arg->as_string()));
    }
  } else {
    st = error("command " + command + " not found");
  }
  if (st) {
    reply_bridge(ctx, reply, true, value);
  } else {
    reply_bridge(ctx, reply, false, jsontext::quoted(st.error()));
  }
}

}  // namespace kv::shell::gtk
