#pragma once
// Replacing a file's content as one step, on disk as well as in the folder.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "util/result.h"

namespace kv::shell {

namespace detail {

// The system calls a file replacement makes, so tests can make any of them fail.
struct FileOps {
  std::function<int(char* name_template)> make_temp;  // mkostemp: fd, or -1 and errno
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
  std::function<int(int fd)> fsync;
  std::function<int(int fd)> close;
  std::function<int(const char* from, const char* to)> rename;
  std::function<int(const char* path)> unlink;
};

const FileOps& system_file_ops();

}  // namespace detail

// Puts `bytes` at `path` so that the path holds either its earlier content or all of the new
// one, even across a crash or a full disk: a temporary file beside it is written and synced,
// then renamed over it. The folder must exist.
status replace_file(const std::filesystem::path& path, std::string_view bytes,
                    const detail::FileOps& ops = detail::system_file_ops());

}  // namespace kv::shell
