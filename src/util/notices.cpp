#include "util/notices.h"

#include <cstdlib>
#include <string_view>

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

bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    std::uint32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
      n = 2, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 3, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 4, cp = b & 0x07;
    } else {
      return false;
    }
    if (s.size() - i < n) return false;
    for (std::size_t k = 1; k < n; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n;
  }
  return true;
}

bool chinese_wanted() {
  const char* lang = std::getenv("LANG");
  if (!lang) return false;
  std::string_view v(lang);
  return is_utf8(v) && v.starts_with("zh");
}

}  // namespace

std::string download_notice_text(DownloadNotice notice) {
  auto i = static_cast<std::size_t>(notice);
  if (i > 2) i = 2;
  return std::string(chinese_wanted() ? chinese[i] : english[i]);
}

}  // namespace kv
