#pragma once
// The name a download is saved under, taken from what the page asked for.
#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

// The final component of `filename`: the text after its last "/" or "\" (separators at the end
// ignored, so a/b/ gives b), without a leading drive prefix (C:x.txt gives x.txt). Nothing when
// that is empty, "." or "..", or holds a NUL byte, which no file name can. Nothing else is
// changed, so the name can never reach outside the folder it is joined to.
std::optional<std::string> file_name_of(std::string_view filename);

}  // namespace kv::app
