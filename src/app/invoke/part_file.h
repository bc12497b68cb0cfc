#pragma once
// Writing a download so that it never costs the user a file. The bytes go to a file beside the
// target that has no name yet (or, where the file system cannot make one, a hidden
// ".<name>.kvpart-XXXXXX"), which takes its final name only once complete and only where
// nothing is. An unnamed file also vanishes by itself when the process ends mid-download; the
// hidden ones still open are removed at the end of the run (remove_live_part_files).
#include <atomic>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kv::app::detail {

class PartFile {
 public:
  // Creates the file in `folder`, exclusively; `name` is the one it is meant to get.
  static result<PartFile> create(std::string_view folder, std::string_view name);

  PartFile(PartFile&& other) noexcept;
  PartFile& operator=(PartFile&&) = delete;
  ~PartFile();  // closes and removes the file unless it was committed

  // Appends all of `bytes`, in as many writes as it takes.
  status write(std::string_view bytes);

  // Gives the file the name `chosen`, or the next free name after it when something has taken
  // `chosen` since it was chosen; an existing file is never replaced. Closes the file, and
  // gives the path it now has. On failure the file is gone.
  result<std::string> commit(std::string chosen);

  // The hidden name while the file has one; empty for an unnamed file.
  const std::string& hidden_path() const { return hidden_; }

 private:
  PartFile(int fd, std::string hidden) : fd_(fd), hidden_(std::move(hidden)) {}
  result<std::string> commit_unnamed(std::string chosen);
  result<std::string> commit_hidden(std::string chosen);

  int fd_ = -1;
  std::string hidden_;
  bool committed_ = false;
};

// Removes every hidden part file not yet committed, and refuses to make or name any more (the
// process is ending): a download still running at the end of the run leaves nothing. A commit
// under way finishes first. Any thread.
void remove_live_part_files();

// Seams for tests, standing for file systems that lack a feature: no unnamed files (the hidden
// name is used), no no-replace rename (a hard link is made instead).
extern std::atomic<bool> unnamed_files_unsupported;
extern std::atomic<bool> rename_noreplace_unsupported;
// For tests: part files may be made again after remove_live_part_files.
void accept_part_files_again();

}  // namespace kv::app::detail
