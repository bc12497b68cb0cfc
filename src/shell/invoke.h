#pragma once
// A page's call of a program command, and the means of answering it.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "shell/window.h"
#include "util/json_value.h"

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

struct Invocation {
  std::string command;
  json::Value payload;  // an object of named arguments
  WindowRef window;     // the invoking window; gives the application handle
  Resolver resolver;
};

using CommandHandler = std::function<void(Invocation)>;

}  // namespace kv::shell
