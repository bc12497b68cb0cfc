#pragma once
// Ends the process as a failed start does: the message on standard error, exit status 101.
#include <string_view>

namespace kv {

[[noreturn]] void fatal(std::string_view message);

}  // namespace kv
