#pragma once
// Argument records of the two download commands, and their readers over the parsed payload.
#include <cstdint>
#include <string>
#include <vector>

#include "util/json_value.h"
#include "util/result.h"

namespace kv::app {

struct DownloadFileParams {
  std::string url;
  std::string filename;
};

struct BinaryDownloadParams {
  std::string filename;
  json::Bytes binary;  // shared with the payload when it held them packed
};

// Errors carry the reading-error message alone.
result<DownloadFileParams> parse_download_file_params(const json::Value& value);
result<BinaryDownloadParams> parse_binary_download_params(const json::Value& value);

}  // namespace kv::app
