/*
 * Builds each window's bridge script by filling the token and an escaped label into the JavaScript
 * template, and installs it as a top-frame, document-start user script next to the reply-capable
 * message handler it posts to. The same run token has to reach add_bridge, read_bridge_call and
 * bridge_marker: messages or markers carrying any other token are not taken as the bridge's.
 * make_bridge_token makes that token from 16 random bytes.
 */
#include "shell/gtk/bridge_script.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/js_values.h"
#include "util/hex.h"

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

// Each search resumes past the inserted text, so text the replacement brings in is never searched
// again. For example, "a@TOKEN@b" with "ff" replaces at 1, resumes at 3, finds nothing, and gives
// "affb".
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// A JavaScript string body: the label is ours, but keep it inert whatever it holds.
std::string js_string_body(std::string_view text) {
  // The result goes between the double quotes of the template's label literal.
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

// Lets add_start_script drop the reference that webkit_user_script_new returns once the script is
// added; the manager keeps its own.
struct UserScriptUnref {
  void operator()(WebKitUserScript* s) const {
    if (s) webkit_user_script_unref(s);
  }
};

}  // namespace

// The script is injected into the top frame only, at document start, so it runs before the page's
// scripts can replace the built-ins it captures.
void add_start_script(WebKitUserContentManager* content, const std::string& script) {
  const std::unique_ptr<WebKitUserScript, UserScriptUnref> us(
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, us.get());
}

void add_bridge(WebKitUserContentManager* content, const std::string& token,
                const std::string& label) {
  // The template looks up messageHandlers.kirvanel, which has to match KV_BRIDGE_HANDLER for the
  // script to find its handler rather than return early.
  add_start_script(content, bridge_script(token, label));
  webkit_user_content_manager_register_script_message_handler_with_reply(content, KV_BRIDGE_HANDLER,
                                                                         nullptr);
}

// Reads the array invoke posts: token, command, argument JSON, page address and byte-array id.
// `call` is written only after every check passes, so a false return leaves it as it was.
bool read_bridge_call(JSCValue* message, const std::string& token, BridgeCall& call) {
  if (!message || !jsc_value_is_array(message)) return false;
  if (property_string(message, 0) != token) return false;
  // Byte-array parts carry a number at index 1, so this check turns them away here;
  // BridgeParts::take reads those instead.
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
  // The token goes in before the label, so a label that itself contains "@TOKEN@" stays literal
  // text. The token is not escaped; make_bridge_token gives only hex digits.
  replace_all(script, "@TOKEN@", token);
  replace_all(script, "@LABEL@", js_string_body(label));
  return script;
}

result<std::string> make_bridge_token(RandomSource random) {
  unsigned char bytes[16] = {};
  std::size_t got = 0;
  // Short reads add up until all 16 bytes arrive; EINTR retries, while zero bytes or any other
  // error ends with an error result.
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
  // Each byte gives two digits, the high half first, so the token is 32 characters.
  for (unsigned char b : bytes) {
    token += hex_digit(b >> 4);
    token += hex_digit(b);
  }
  return token;
}

result<std::string> make_bridge_token() {
  // getrandom with flags 0 reads the system's random source and blocks until it is initialised.
  return make_bridge_token(getrandom);
}

}  // namespace kv::shell::gtk
