#pragma once
// Texts for the system's error numbers.
#include <string>

namespace kv::os {

// The system's message for `code`, in UTF-8: a message in a locale that is not UTF-8 gives way
// to the C locale's. No trailing white space.
std::string error_message(int code);

// The message followed by " (os error <code>)".
std::string error_text(int code);

}  // namespace kv::os
