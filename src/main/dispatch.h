#pragma once
// The command handler: a page's call of `download_file` or `download_file_by_binary` runs as one
// detached task that reads the call's arguments, runs the command's body and answers the call
// once; any other name is answered at once as unknown.
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "app/invoke/downloads.h"
#include "app/invoke/params.h"
#include "shell/invoke.h"
#include "util/result.h"

namespace kv {

// The bodies the tasks run; tests put others in their place.
struct CommandBodies {
  std::function<void(shell::App&, app::DownloadFileParams,
                     std::function<void(app::CommandOutcome)>)>
      download_file = app::download_file;
  std::function<app::CommandOutcome(shell::App&, app::BinaryDownloadParams)>
      download_file_by_binary = app::download_file_by_binary;
};

// Main thread. Compares the name exactly (length, then every byte). A known name moves the
// invocation into a new task on the task runtime and returns; an unknown one is answered with
// failure "command <name> not found" before this returns.
void dispatch_page_command(shell::Invocation invocation);
void dispatch_page_command_with(const CommandBodies& bodies, shell::Invocation invocation);

// The tasks, on a worker thread: take `app` from the invoking window, read the arguments (a JSON
// error is answered with the reader's text), read `params`, run the body and answer. An argument
// error is answered before the body runs.
void run_download_file(shell::Invocation invocation, const CommandBodies& bodies = {});
void run_download_file_by_binary(shell::Invocation invocation, const CommandBodies& bodies = {});

// The record under `key` of the call's argument object, or the argument error whose message is
// "invalid args `<key>` for command `<command>`: <reason>".
result<app::DownloadFileParams> read_download_file_args(std::string_view command,
                                                        std::string_view key,
                                                        const json::Value& payload);
result<app::BinaryDownloadParams> read_download_file_by_binary_args(std::string_view command,
                                                                    std::string_view key,
                                                                    const json::Value& payload);

// The record under `key`, or the reason: "command <command> missing required key <key>" or the
// record reader's message.
result<app::DownloadFileParams> lookup_download_file_params(std::string_view command,
                                                            std::string_view key,
                                                            const json::Value& payload);
result<app::BinaryDownloadParams> lookup_binary_download_params(std::string_view command,
                                                                std::string_view key,
                                                                const json::Value& payload);

// The final stages: a body that ended with nothing is answered with null, one that ended with an
// error text with that text as a JSON string.
void finish_download_file(shell::Resolver resolver, app::CommandOutcome outcome);
void finish_download_file_by_binary(shell::Resolver resolver, app::CommandOutcome outcome);

// What a call's task makes of its invocation before any body runs: the record it would hand to
// the body, or the text the call is answered with (unknown name, JSON error or argument error).
// The command name and arguments are all it looks at.
using CommandArgs = std::variant<app::DownloadFileParams, app::BinaryDownloadParams, std::string>;
CommandArgs read_command_args(const shell::Invocation& invocation);

}  // namespace kv
