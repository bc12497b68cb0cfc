#pragma once
// The texts of the download notices, in English or Chinese after $LANG.
#include <cstdint>
#include <string>

namespace kv {

enum class DownloadNotice : std::uint8_t {
  notice_start = 0,
  notice_success = 1,
  notice_failure = 2,
};

// Chinese when $LANG, read at this call, is valid UTF-8 beginning with the bytes "zh"; English
// otherwise. Any thread.
std::string download_notice_text(DownloadNotice notice);

}  // namespace kv
