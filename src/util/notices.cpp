/*
 * Picks one of three fixed download notice texts by the notice's value, in Chinese when $LANG asks
 * for it and in English otherwise.
 */
#include "util/notices.h"

#include <cstdlib>
#include <string_view>

#include "util/utf8.h"

namespace kv {

namespace {

constexpr std::string_view english[] = {
    "Start downloading~",
    "Download successful, saved to download directory~",
    "Download failed, please check your network connection~",
};
constexpr std::string_view chinese[] = {
    "开始下载中~",
    "下载成功，已保存到下载目录~",
    "下载失败，请检查你的网络连接~",
};

bool chinese_wanted() {
  const char* lang = std::getenv("LANG");
  if (!lang) return false;
  std::string_view v(lang);
  return utf8::valid(v) && v.starts_with("zh");
}

}  // namespace

std::string download_notice_text(DownloadNotice notice) {
  auto i = static_cast<std::size_t>(notice);
  // Values above 2, which the uint8_t underlying type can hold, clamp to the failure text and
  // never index past the arrays.
  if (i > 2) i = 2;
  return std::string(chinese_wanted() ? chinese[i] : english[i]);
}

}  // namespace kv
