#pragma once
// The page bridge: the global object published to pages, the token that keeps it to them, and
// the call messages it posts to the program.
#include <webkit2/webkit2.h>

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "shell/app.h"

#define KV_BRIDGE_HANDLER "kirvanel"

namespace kv::shell::gtk {

// Adds the bridge script (first, top frame only, before any other start script) and the message
// handler it talks to.
void add_bridge(WebKitUserContentManager* content, const std::string& token,
                const std::string& label);

// Adds a script that runs in the top frame at document start, after those added before it.
void add_start_script(WebKitUserContentManager* content, const std::string& script);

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

// A random token for this run, so that only documents given the bridge can call through it.
// Fails when the system gives no random bytes.
result<std::string> make_bridge_token();
// The same with the random source that getrandom(2) is.
using RandomSource = ssize_t (*)(void* buffer, std::size_t length, unsigned flags);
result<std::string> make_bridge_token(RandomSource random);

}  // namespace kv::shell::gtk
