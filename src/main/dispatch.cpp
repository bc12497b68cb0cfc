/*
 * Routes a page's command call by exact name to one of two commands and answers any other name at
 * once. A known call's invocation moves into a detached task that parses the call's JSON
 * arguments, reads the record under "params", runs the matching body from `CommandBodies` and
 * answers the resolver once. Failures at each step become the text the call is rejected with.
 * `read_command_args` runs the same name and argument steps without moving from the invocation or
 * running a body.
 */
#include "main/dispatch.h"

#include <memory>
#include <optional>
#include <utility>

#include "os/task_runtime.h"

namespace kv {

namespace {

constexpr std::string_view kDownloadFile = "download_file";
constexpr std::string_view kDownloadFileByBinary = "download_file_by_binary";
// The key in the call's argument object that holds each command's record.
constexpr std::string_view kParams = "params";

enum class Command { download_file, download_file_by_binary };

std::optional<Command> match_command(std::string_view name) {
  // Exact: the length first, then every byte; no case folding, no trimming.
  if (name.size() == kDownloadFileByBinary.size() && name == kDownloadFileByBinary) {
    // The two names differ in length (23 and 13 bytes), so neither check can match the other's
    // name and their order does not matter.
    return Command::download_file_by_binary;
  }
  if (name.size() == kDownloadFile.size() && name == kDownloadFile) return Command::download_file;
  return std::nullopt;
}

// For example, a call named "upload" gets "command upload not found".
std::string not_found(std::string_view command) {
  std::string text = "command ";
  text += command;
  text += " not found";
  return text;
}

// A missing key gets its own reason; a present value goes to `reader`, whose error passes through
// unchanged.
template <class Record>
result<Record> lookup(std::string_view command, std::string_view key, const json::Value& payload,
                      result<Record> (*reader)(const json::Value&)) {
  const json::Value* value = payload.find(key);
  if (!value) {
    std::string reason = "command ";
    reason += command;
    reason += " missing required key ";
    reason += key;
    return error(std::move(reason));
  }
  return reader(*value);
}

template <class Record>
result<Record> as_argument_error(std::string_view command, std::string_view key,
                                 result<Record> read) {
  // Success passes through untouched; only the error text is wrapped.
  if (read) return read;
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  // A missing key thus reads "invalid args `params` for command `download_file`: command
  // download_file missing required key params".
  text += read.error();
  return error(std::move(text));
}

// The answer once a body has ended.
void answer(shell::Resolver& resolver, const app::CommandOutcome& outcome) {
  // A present outcome holds an error text and rejects the call; an empty one resolves it with
  // null.
  if (outcome) {
    resolver.reject_text(*outcome);
  } else {
    resolver.resolve_null();
  }
}

using Task = void (*)(shell::Invocation, const CommandBodies&);

void start_task(Task task, const CommandBodies& bodies, shell::Invocation invocation) {
  // The task runtime takes a copyable closure and the invocation is move-only: the closure
  // shares it, and the task moves it out when it runs.
  auto held = std::make_shared<shell::Invocation>(std::move(invocation));
  // Capturing `bodies` by value copies the struct into the closure, so the task does not depend on
  // how long the caller's bodies live.
  shell::spawn_task([task, bodies, held] { task(std::move(*held), bodies); });
}

// Reads the call's arguments into its record, on the task's thread. On failure the call is
// answered with the reason and nothing is given.
template <class Record>
std::optional<Record> take_params(shell::Invocation& invocation,
                                  result<Record> (*read)(std::string_view, std::string_view,
                                                         const json::Value&)) {
  // The arguments are moved out of the invocation, so they are parsed only once; a parse error is
  // answered with the reader's own text.
  auto payload = shell::read_call_args(std::move(invocation.args));
  if (!payload) {
    invocation.resolver.reject_text(payload.error());
    return std::nullopt;
  }
  // Called with the invocation's command name so that argument errors name the command.
  auto params = read(invocation.command, kParams, *payload);
  // The record holds what it needs (a byte array shares the payload's bytes); the rest of the
  // payload goes now rather than when the body ends.
  *payload = json::Value();
  // The payload has already been released here, on both success and failure.
  if (!params) {
    invocation.resolver.reject_text(params.error());
    return std::nullopt;
  }
  return std::move(params).value();
}

}  // namespace

void dispatch_page_command(shell::Invocation invocation) {
  // Built once on the first call with the default bodies; C++ makes this initialisation
  // thread-safe.
  static const CommandBodies bodies;
  dispatch_page_command_with(bodies, std::move(invocation));
}

void dispatch_page_command_with(const CommandBodies& bodies, shell::Invocation invocation) {
  const std::optional<Command> command = match_command(invocation.command);
  // An unknown name never reaches the task runtime; the call is rejected on this thread.
  if (!command) {
    invocation.resolver.reject_text(not_found(invocation.command));
    return;
  }
  start_task(*command == Command::download_file ? run_download_file : run_download_file_by_binary,
             bodies, std::move(invocation));
}

void run_download_file(shell::Invocation invocation, const CommandBodies& bodies) {
  shell::App& app = invocation.window->app();
  auto params = take_params(invocation, read_download_file_args);
  // The call has already been rejected by `take_params`.
  if (!params) return;
  // The body's callback must be copyable; the resolver it answers through is move-only.
  auto resolver = std::make_shared<shell::Resolver>(std::move(invocation.resolver));
  // This body answers through its callback, so the task may return before the call is answered;
  // the answer comes whenever the body invokes the callback.
  bodies.download_file(app, std::move(*params), [resolver](app::CommandOutcome outcome) {
    finish_download_file(std::move(*resolver), std::move(outcome));
  });
}

void run_download_file_by_binary(shell::Invocation invocation, const CommandBodies& bodies) {
  shell::App& app = invocation.window->app();
  auto params = take_params(invocation, read_download_file_by_binary_args);
  if (!params) return;
  // This body returns its outcome directly, so the call is answered on this task's thread before
  // the task ends.
  app::CommandOutcome outcome = bodies.download_file_by_binary(app, std::move(*params));
  finish_download_file_by_binary(std::move(invocation.resolver), std::move(outcome));
}

result<app::DownloadFileParams> read_download_file_args(std::string_view command,
                                                        std::string_view key,
                                                        const json::Value& payload) {
  return as_argument_error(command, key, lookup_download_file_params(command, key, payload));
}

result<app::BinaryDownloadParams> read_download_file_by_binary_args(std::string_view command,
                                                                    std::string_view key,
                                                                    const json::Value& payload) {
  return as_argument_error(command, key, lookup_binary_download_params(command, key, payload));
}

result<app::DownloadFileParams> lookup_download_file_params(std::string_view command,
                                                            std::string_view key,
                                                            const json::Value& payload) {
  return lookup(command, key, payload, app::parse_download_file_params);
}

result<app::BinaryDownloadParams> lookup_binary_download_params(std::string_view command,
                                                                std::string_view key,
                                                                const json::Value& payload) {
  return lookup(command, key, payload, app::parse_binary_download_params);
}

void finish_download_file(shell::Resolver resolver, app::CommandOutcome outcome) {
  answer(resolver, outcome);
}

void finish_download_file_by_binary(shell::Resolver resolver, app::CommandOutcome outcome) {
  answer(resolver, outcome);
}

// Unlike the task, this leaves the invocation as it is, so it can be called on an invocation that
// is later dispatched.
CommandArgs read_command_args(const shell::Invocation& invocation) {
  const std::optional<Command> command = match_command(invocation.command);
  // Each error text converts to the variant's `std::string` alternative.
  if (!command) return not_found(invocation.command);
  auto payload = shell::read_call_args(invocation.args);
  if (!payload) return payload.error();
  if (*command == Command::download_file) {
    auto params = read_download_file_args(invocation.command, kParams, *payload);
    if (!params) return params.error();
    return std::move(params).value();
  }
  auto params = read_download_file_by_binary_args(invocation.command, kParams, *payload);
  if (!params) return params.error();
  return std::move(params).value();
}

}  // namespace kv
