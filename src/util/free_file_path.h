#pragma once
// Choosing a name for a new file that does not hide an existing one.
#include <string>
#include <string_view>

#include "util/result.h"

namespace kv {

// `path` when nothing exists under it (the test follows links; any failure to look counts as
// free), else the first free numbered variant in the same folder: a.txt -> a-1.txt -> a-2.txt,
// a-7.txt -> a-8.txt, README -> README-1, .profile -> .profile-1, notes. -> notes-1. (a gap is
// taken before higher numbers). Fails only for a taken path with no file name to number: one
// ending in "/", "." or "..". Reserves nothing. Paths are POSIX ("/" separates). Any thread.
result<std::string> next_free_file_path(std::string_view path);

// The same search begun at the name after `path`'s, for a path found taken after it was chosen
// (such as a dangling link, which the test above sees as free).
result<std::string> next_free_file_path_after(std::string_view path);

}  // namespace kv
