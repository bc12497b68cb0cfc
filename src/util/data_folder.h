#pragma once
// The web view's data folder: the product name inside the roaming application-data folder.
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/result.h"

namespace kv {

// Creates the folder (not its parents) when nothing exists at its path; leaves anything that
// exists there, file or folder, alone.
result<std::filesystem::path> prepare_data_folder(
    const std::optional<std::filesystem::path>& roaming_folder, std::string_view product_name);

}  // namespace kv
