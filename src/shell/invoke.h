#pragma once
// A page's call of a program command, and the means of answering it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "shell/window.h"
#include "util/json_value.h"
#include "util/result.h"

namespace kv::shell {

// Answers one call, from any thread, at most once. Move-only. Dropping it unanswered rejects
// the call, so that no page promise is left hanging.
class Resolver {
 public:
  // Receives (success, JSON text of the value).
  using Sink = std::function<void(bool ok, std::string json)>;

  Resolver() = default;
  explicit Resolver(Sink sink) : sink_(std::move(sink)) {}
  Resolver(Resolver&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Resolver& operator=(Resolver&& other) noexcept {
    if (this != &other) {
      drop();
      sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
  }
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;
  ~Resolver() { drop(); }

  void resolve_json(std::string json) { answer(true, std::move(json)); }
  void reject_json(std::string json) { answer(false, std::move(json)); }
  void resolve_null() { answer(true, "null"); }
  // Rejects with `text` as a JSON string.
  void reject_text(std::string_view text);

  bool answered() const { return !sink_; }

 private:
  void answer(bool ok, std::string json) {
    if (!sink_) return;
    Sink sink = std::move(sink_);
    sink_ = nullptr;
    sink(ok, std::move(json));
  }
  void drop() {
    if (sink_) reject_text("the call was dropped unanswered");
  }

  Sink sink_;
};

// A call's arguments as the page sent them, read on the worker that runs the call: the JSON
// text of an object of named arguments, and the byte arrays that travelled beside it. In the
// text, the string `marker` followed by the decimal number n stands for bytes[n].
struct CallArgs {
  std::string json;
  std::string marker;
  std::map<std::uint32_t, json::Value> bytes;  // packed byte arrays
};

// The argument object with every marker string replaced by its bytes, or the JSON reader's
// error. Each array is moved into place once; a marker that names no array (one that did not
// arrive whole, or one already placed) makes the call malformed. No marker, no replacing.
result<json::Value> read_call_args(CallArgs args);

struct Invocation {
  std::string command;
  CallArgs args;
  WindowRef window;  // the invoking window; gives the application handle
  Resolver resolver;
};

using CommandHandler = std::function<void(Invocation)>;

}  // namespace kv::shell
