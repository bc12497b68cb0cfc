#pragma once
// The bodies of the two download commands.
#include <functional>
#include <optional>
#include <string>

#include "app/invoke/params.h"
#include "shell/app.h"

namespace kv::app {

// Nothing on success, the error text on failure.
using CommandOutcome = std::optional<std::string>;

// Runs on a worker thread and returns at once; `done` is called exactly once, on a worker or the
// I/O thread, when the download has ended.
void download_file(shell::App& app, DownloadFileParams params,
                   std::function<void(CommandOutcome)> done);

// Runs to its end on the calling worker thread.
CommandOutcome download_file_by_binary(shell::App& app, BinaryDownloadParams params);

}  // namespace kv::app
