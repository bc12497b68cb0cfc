#include "shell/gtk/bridge.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "os/process_signals.h"
#include "shell/gtk/barrier.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/gtk_shell.h"

namespace kv::shell::gtk {

namespace {

// Published before the page's own scripts. The token lives only in this closure, so inner
// frames and scripts that did not get the bridge cannot call through the message handler.
constexpr std::string_view kBridgeScript = R"JS((function () {
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.kirvanel;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const token = "@TOKEN@";
  // Calls are judged by the document that makes them, which the page cannot change afterwards;
  // the web view's current address may already belong to the next document.
  const page = String(window.location.href);
  // Taken now, before the page's own scripts can replace them.
  const apply = Reflect.apply, isArray = Array.isArray, random = Math.random;
  const subarray = Uint8Array.prototype.subarray;
  const parse = JSON.parse, stringify = JSON.stringify, slice = String.prototype.slice;
  const charAt = String.prototype.charAt, then = Promise.prototype.then;
  const reject = Promise.reject.bind(Promise);
  // A byte array (a page hands a file over as an Array of numbers 0..255) travels as text in
  // parts posted ahead of its call, so the program never reads one large message at once; the
  // call's JSON holds a marker in its place. Anything else goes as JSON. The text is the bytes'
  // base64, made natively: one byte a character, which crosses and converts cheaply.
  const marker = "\u0000kvbytes:" + token + ":";
  const PART = 524288;
  const toBase64 = Uint8Array.prototype.toBase64;
  let part = null;
  const documentId = apply(slice, String(random()), [2]);
  let calls = 0;
  // Reads every element once, in order, as JSON.stringify would; false at the first element
  // that is no integer from 0 to 255 (a hole, a non-number, a fraction, a value out of range).
  function sendBytes(array, id, n) {
    if (typeof toBase64 !== 'function') return false;
    const length = array.length;
    if (length === 0) post([token, n, id, '', 0]);
    if (!part) part = new Uint8Array(PART);
    for (let i = 0; i < length;) {
      const count = length - i < PART ? length - i : PART;
      for (let j = 0; j < count; ++j, ++i) {
        const v = array[i];
        if (typeof v !== 'number' || (v & 255) !== v) return false;
        part[j] = v;
      }
      post([token, n, id,
            apply(toBase64, count === PART ? part : apply(subarray, part, [0, count]), []),
            length]);
    }
    return true;
  }
  function invoke(command, args) {
    const id = documentId + ':' + (++calls);
    let arrays = 0;
    // Sees each value after its toJSON, as JSON.stringify serialises it.
    function carry(key, value) {
      if (!isArray(value)) return value;
      const n = arrays++;
      return sendBytes(value, id, n) ? marker + n : value;
    }
    let text;
    try {
      text = stringify(args === undefined ? {} : args, carry);
    } catch (e) {
      if (arrays) post([token, -1, id, '']);
      return reject(String(e));
    }
    return apply(then, post([token, String(command), text, page, arrays ? id : '']), [
      function (answer) {
        const value = parse(apply(slice, answer, [1]));
        if (apply(charAt, answer, [0]) === '1') return value;
        throw value;
      }]);
  }
  const current = Object.freeze({
    label: "@LABEL@",
    startDragging: function () { return invoke('window|start_dragging', {}); },
    isFullscreen: function () { return invoke('window|is_fullscreen', {}); },
    setFullscreen: function (on) { return invoke('window|set_fullscreen', {fullscreen: !!on}); },
  });
  Object.defineProperty(window, '__KIRVANEL__', {
    value: Object.freeze({
      invoke: invoke,
      window: Object.freeze({ getCurrent: function () { return current; } }),
      shell: Object.freeze({ open: function (url) { return invoke('shell|open', {url: String(url)}); } }),
    }),
    enumerable: false, configurable: false, writable: false,
  });
})();
)JS";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// A JavaScript string body: the label is ours, but keep it inert whatever it holds.
std::string js_string_body(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c < 0x20 || c == '<') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The item's text in UTF-8, with its length; null when it is no string.
GBytes* property_bytes(JSCValue* array, guint index) {
  GObjectPtr<JSCValue> item(jsc_value_object_get_property_at_index(array, index));
  if (!item || !jsc_value_is_string(item.get())) return nullptr;
  return jsc_value_to_string_as_bytes(item.get());
}

std::string_view bytes_view(GBytes* bytes) {
  gsize size = 0;
  const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  return data ? std::string_view(data, size) : std::string_view();
}

// The item's text, so that a NUL inside it stays part of it.
std::string property_string(JSCValue* array, guint index) {
  GBytes* bytes = property_bytes(array, index);
  std::string text(bytes_view(bytes));
  if (bytes) g_bytes_unref(bytes);
  return text;
}

constexpr std::uint8_t kNoDigit = 0x80;

constexpr std::array<std::uint8_t, 256> kBase64Digits = [] {
  std::array<std::uint8_t, 256> digits{};
  digits.fill(kNoDigit);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    digits[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return digits;
}();

// Appends the bytes that `text` stands for, base64 as Uint8Array.prototype.toBase64 writes it
// (padded, nothing else in it); false at anything else.
bool append_base64(json::detail::ByteBuffer& out, std::string_view text) {
  if (text.size() % 4 != 0) return false;
  const std::size_t pad =
      text.empty() || text.back() != '=' ? 0 : 1 + (text[text.size() - 2] == '=');
  // Exactly the room these bytes take, so that a block reserved for the whole array never
  // grows at its last part.
  const std::size_t count = text.size() / 4 * 3 - pad;
  if (out.capacity() - out.size() < count) {
    // Doubling keeps reallocations few; room never written is never made resident.
    out.reserve(std::max(out.size() + count, out.capacity() * 2));
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const whole = p + text.size() - (pad ? 4 : 0);
  std::uint8_t* to = out.data() + out.size();
  std::uint8_t bad = 0;
  for (; p < whole; p += 4, to += 3) {
    const std::uint8_t a = kBase64Digits[p[0]], b = kBase64Digits[p[1]];
    const std::uint8_t c = kBase64Digits[p[2]], d = kBase64Digits[p[3]];
    bad |= a | b | c | d;
    to[0] = static_cast<std::uint8_t>(a << 2 | b >> 4);
    to[1] = static_cast<std::uint8_t>(b << 4 | c >> 2);
    to[2] = static_cast<std::uint8_t>(c << 6 | d);
  }
  if (pad) {
    // The last group: two or three digits, whose bits past the last byte are zero.
    const std::uint8_t a = kBase64Digits[p[0]], b = kBase64Digits[p[1]];
    const std::uint8_t c = pad == 1 ? kBase64Digits[p[2]] : 0;
    bad |= a | b | c;
    if (pad == 2 ? (b & 0x0F) != 0 : (c & 0x03) != 0) return false;
    *to++ = static_cast<std::uint8_t>(a << 2 | b >> 4);
    if (pad == 1) *to++ = static_cast<std::uint8_t>(b << 4 | c >> 2);
  }
  if (bad & kNoDigit) return false;
  out.set_size(out.size() + count);
  return true;
}

void serve_app_content(WebKitURISchemeRequest* request, gpointer) {
  GErrorPtr err(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no built-in content at %s",
                            webkit_uri_scheme_request_get_path(request)));
  webkit_uri_scheme_request_finish_error(request, err.get());
}

}  // namespace

result<std::string> resolve_app_url(const std::string& text) {
  if (text == "index.html") return std::string(kAppContentBase);
  GError* raw = nullptr;
  GCharPtr resolved(g_uri_resolve_relative(kAppContentBase, text.c_str(), G_URI_FLAGS_NONE, &raw));
  GErrorPtr err(raw);
  if (!resolved) return error(err ? err->message : "the address cannot be resolved");
  GCharPtr scheme(g_uri_parse_scheme(resolved.get()));
  if (scheme && g_ascii_strcasecmp(scheme.get(), "data") == 0) {
    return error("data addresses cannot be opened as a window's address");
  }
  return std::string(resolved.get());
}

void register_app_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "kirvanel", serve_app_content, nullptr, nullptr);
}

void add_bridge(WebKitUserContentManager* content, const std::string& token,
                const std::string& label) {
  const std::string script = bridge_script(token, label);
  WebKitUserScript* us =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, us);
  webkit_user_script_unref(us);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, KV_BRIDGE_HANDLER,
                                                                         nullptr);
}

bool read_bridge_call(JSCValue* message, const std::string& token, BridgeCall& call) {
  if (!message || !jsc_value_is_array(message)) return false;
  if (property_string(message, 0) != token) return false;
  GObjectPtr<JSCValue> name(jsc_value_object_get_property_at_index(message, 1));
  if (!name || !jsc_value_is_string(name.get())) return false;
  call.command = property_string(message, 1);
  call.args = property_string(message, 2);
  call.page = property_string(message, 3);
  call.id = property_string(message, 4);
  return true;
}

std::string bridge_marker(const std::string& token) {
  return std::string("\0kvbytes:", 9) + token + ":";
}

std::string bridge_script(const std::string& token, const std::string& label) {
  std::string script(kBridgeScript);
  replace_all(script, "@TOKEN@", token);
  replace_all(script, "@LABEL@", js_string_body(label));
  return script;
}

// A page's hint of an array's length is not trusted beyond this.
constexpr double kMostReserved = 4.0 * 1024 * 1024 * 1024;

bool BridgeParts::take(JSCValue* message, const std::string& token) {
  if (!message || !jsc_value_is_array(message)) return false;
  GObjectPtr<JSCValue> n(jsc_value_object_get_property_at_index(message, 1));
  if (!n || !jsc_value_is_number(n.get())) return false;
  if (property_string(message, 0) != token) return false;
  const double number = jsc_value_to_double(n.get());
  const std::string id = property_string(message, 2);
  if (number < 0) {
    pending_.erase(id);
    return true;
  }
  if (!(number <= 4294967295.0) || number != std::floor(number)) return true;
  Arrays& arrays = pending_[id];
  const auto index = static_cast<std::uint32_t>(number);
  if (arrays.broken.count(index)) return true;
  json::detail::ByteBuffer& bytes = arrays.bytes[index];
  GBytes* text = property_bytes(message, 3);
  bool read = text != nullptr;
  try {
    // Room for the whole array at its first part: growing a large block later may copy it on
    // this thread. The length is only a hint: the block never grows past what arrives.
    GObjectPtr<JSCValue> length(jsc_value_object_get_property_at_index(message, 4));
    if (read && bytes.capacity() == 0 && length && jsc_value_is_number(length.get())) {
      const double hint = jsc_value_to_double(length.get());
      if (hint > 0 && hint <= kMostReserved) bytes.reserve(static_cast<std::size_t>(hint));
    }
    read = read && append_base64(bytes, bytes_view(text));
  } catch (const std::bad_alloc&) {
    read = false;
  }
  if (!read) {
    // Not what the bridge script sends: the array is left out, so its call is malformed.
    arrays.bytes.erase(index);
    arrays.broken.insert(index);
  }
  if (text) g_bytes_unref(text);
  return true;
}

std::map<std::uint32_t, json::Value> BridgeParts::claim(const std::string& id) {
  std::map<std::uint32_t, json::Value> claimed;
  if (id.empty()) return claimed;
  auto found = pending_.extract(id);
  if (found.empty()) return claimed;
  for (auto& [index, bytes] : found.mapped().bytes) {
    claimed.emplace(index, json::Value::byte_array(std::move(bytes)));
  }
  return claimed;
}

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

PageAddress page_address(const std::string& uri) {
  PageAddress page;
  page.url = uri;
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return page;
  page.scheme = g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "";
  page.host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  g_uri_unref(parsed);
  return page;
}

status open_in_default_browser(const std::string& url) {
  GCharPtr scheme(g_uri_parse_scheme(url.c_str()));
  if (!scheme) return error("not an absolute address: " + url);
  const std::string_view s(scheme.get());
  const bool allowed = g_ascii_strcasecmp(scheme.get(), "http") == 0 ||
                       g_ascii_strcasecmp(scheme.get(), "https") == 0 ||
                       g_ascii_strcasecmp(scheme.get(), "mailto") == 0 ||
                       g_ascii_strcasecmp(scheme.get(), "tel") == 0;
  if (!allowed) return error("addresses with the scheme " + std::string(s) + " are not opened");
  GObjectPtr<GAppInfo> app(g_app_info_get_default_for_uri_scheme(scheme.get()));
  if (!app || !G_IS_DESKTOP_APP_INFO(app.get()))
    return error("no default application for " + std::string(s) + " addresses");
  // The browser starts with the signal state of a plain launch, not with the signals the program
  // holds (os/process_signals.h): the child resets it before it executes the browser.
  GList uris = {const_cast<char*>(url.c_str()), nullptr, nullptr};
  GError* raw = nullptr;
  if (!g_desktop_app_info_launch_uris_as_manager(
          G_DESKTOP_APP_INFO(app.get()), &uris, nullptr, G_SPAWN_SEARCH_PATH,
          [](gpointer) { os::reset_signals_for_launch(); }, nullptr, nullptr, nullptr, &raw)) {
    GErrorPtr err(raw);
    return error(err ? err->message : "no default application");
  }
  return {};
}

result<std::string> make_bridge_token(RandomSource random) {
  unsigned char bytes[16] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = random(bytes + got, sizeof bytes - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      // A token without its random bytes would let any document call the program.
      return error(std::string("no random bytes for the page bridge: ") +
                   (n == 0 ? "none given" : std::strerror(errno)));
    }
  }
  std::string token;
  for (unsigned char b : bytes) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", b);
    token += buf;
  }
  return token;
}

result<std::string> make_bridge_token() {
  return make_bridge_token(getrandom);
}

}  // namespace kv::shell::gtk
