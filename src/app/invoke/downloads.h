#pragma once
// The bodies of the two download commands.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/invoke/params.h"
#include "shell/app.h"

namespace kv::app {

// Nothing on success, the error text on failure.
using CommandOutcome = std::optional<std::string>;

// Runs on a worker thread and returns at once; `done` is called exactly once, on the download's
// own writer thread (or before the return), when the download has ended.
void download_file(shell::App& app, DownloadFileParams params,
                   std::function<void(CommandOutcome)> done);

// Runs to its end on the calling worker thread.
CommandOutcome download_file_by_binary(shell::App& app, BinaryDownloadParams params);

// For the end of the run: removes the files of downloads that have not ended (where the download
// folder has no unnamed files, they would stay behind as hidden part files). Any thread.
void remove_unfinished_download_files();

namespace detail {
// Seam for tests: called on a download's writer before each piece of the body goes to disk, with
// the file name asked for. It may wait, or throw as a failed allocation would.
extern std::atomic<void (*)(std::string_view name)> before_body_write;
}  // namespace detail

}  // namespace kv::app
