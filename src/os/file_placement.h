#pragma once
// Placing files without ever replacing one: unnamed files that take a name only once complete,
// and moves that fail where the target name is taken. Each call gives 0 (or a descriptor) or -1
// with errno, as the system calls do.
namespace kv::os {

// Whether unnamed files can be named here: that goes through /proc/self/fd.
bool can_name_unnamed_files();

// An unnamed file for writing in `folder`, or -1 with errno.
int open_unnamed_file(const char* folder);

// Whether open_unnamed_file's errno says the kernel or file system has no unnamed files.
bool lacks_unnamed_files(int err);

// Gives the unnamed file `fd` the name `path`; EEXIST where something has that name.
int name_unnamed_file(int fd, const char* path);

// Moves `from` to `to`; EEXIST where something has that name. `can_rename` starts true and turns
// false once the file system turns out to have no such rename; then, and for later calls with
// it, a hard link is made and `from` removed.
int move_without_replace(const char* from, const char* to, bool& can_rename);

}  // namespace kv::os
