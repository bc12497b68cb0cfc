/*
 * Builds roaming folder / product name and creates it when stat on it fails; fails without a
 * roaming folder, or when creating fails, as with a missing parent.
 */
#include "util/data_folder.h"

#include <sys/stat.h>

namespace kv {

result<std::filesystem::path> prepare_data_folder(
    const std::optional<std::filesystem::path>& roaming_folder, std::string_view product_name) {
  if (!roaming_folder) return error("Failed to get data dirname");
  std::filesystem::path folder = *roaming_folder / std::filesystem::path(product_name);
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) {
    std::error_code ec;
    if (!std::filesystem::create_directory(folder, ec) || ec) {
      return error("Can't create dir " + folder.string());
    }
  }
  return folder;
}

}  // namespace kv
