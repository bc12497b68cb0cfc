#pragma once
// The window shell's configuration text: of all its settings the program takes only the product
// name, which names its data folder.
#include <optional>
#include <string>
#include <string_view>

#include "util/json_reader.h"
#include "util/result.h"

namespace kv {

// The `package` section; both values may be absent or null.
struct ShellConfig {
  std::optional<std::string> product_name;  // package.productName
  std::optional<std::string> version;       // package.version
};

// Reads the whole text strictly: a JSON object whose other sections are checked as JSON and
// skipped, with an optional `package` object of optional texts `productName` and `version`.
read_result<ShellConfig> parse_shell_config(std::string_view text);

// The product name, or "Failed to parse shell config: Error(...)" for an unreadable text and
// "Failed to get product name: ..." for a text that names none.
result<std::string> load_shell_config(std::string_view text);

}  // namespace kv
