#pragma once
// Writing every byte to a file descriptor.
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace kv::os {

// What write_all gives when a write call took no byte and named no error (a full device, for
// most files).
inline constexpr int kWroteNothing = -1;

// Writes all of `bytes` with `write` (::write or a stand-in with its signature), again after an
// interruption and after a short write. 0 once every byte is written; otherwise the errno of the
// call that failed, or kWroteNothing.
template <class Write>
int write_all(int fd, std::string_view bytes, Write&& write) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return kWroteNothing;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

inline int write_all(int fd, std::string_view bytes) {
  return write_all(fd, bytes, ::write);
}

}  // namespace kv::os
