/*
 * Checks that download_notice_text picks an English or a Chinese text by the LANG environment
 * variable and returns each notice's exact bytes. LangGuard sets or removes LANG for one scope and
 * restores what it found when destroyed, so each case starts from a known environment and the
 * process's own LANG is back after every test.
 */
#include "util/notices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace kv {
namespace {

class LangGuard {
 public:
  explicit LangGuard(std::optional<std::string> value) {
    // An unset LANG leaves old_ empty, so the destructor removes the variable again instead of
    // setting it to an empty string.
    if (const char* old = std::getenv("LANG")) old_ = old;
    if (value) {
      setenv("LANG", value->c_str(), 1);
    } else {
      unsetenv("LANG");
    }
  }
  ~LangGuard() {
    if (old_) {
      setenv("LANG", old_->c_str(), 1);
    } else {
      unsetenv("LANG");
    }
  }

 private:
  std::optional<std::string> old_;
};

// Which language $LANG picks: Chinese only for valid UTF-8 starting with the bytes "zh".
TEST(DownloadNoticeText, LanguageFollowsLang) {
  const std::string english = "Start downloading~";
  const std::string chinese = "开始下载中~";
  struct Case {
    std::optional<std::string> lang;
    std::string want;
  } cases[] = {
      {std::nullopt, english},
      {"zh_CN.UTF-8", chinese},
      {"zh", chinese},
      {"zhx", chinese},
      {"ZH_CN", english},
      {"Zh_CN", english},
      {"z", english},
      {"", english},
      {"en_US.UTF-8", english},
      {"zh\xff", english},
      {"zh\xed\xa0\x80", english},  // bad byte; an encoded surrogate
      {"zh_TW.UTF-8", chinese},
  };
  for (const auto& c : cases) {
    // Declared inside the loop body, so LANG is restored before the next case sets its own value.
    LangGuard lang(c.lang);
    EXPECT_EQ(download_notice_text(DownloadNotice::notice_start), c.want)
        << "LANG=" << c.lang.value_or("(unset)");
  }
}

// Exact texts and byte lengths of the six notices, and that the language is looked up anew
// at every call.
TEST(DownloadNoticeText, AllSixTexts) {
  struct Case {
    DownloadNotice notice;
    std::string english, chinese;
    std::size_t english_bytes, chinese_bytes;
  } cases[] = {
      {DownloadNotice::notice_start, "Start downloading~", "开始下载中~", 18, 16},
      {DownloadNotice::notice_success, "Download successful, saved to download directory~",
       "下载成功，已保存到下载目录~", 49, 40},
      {DownloadNotice::notice_failure, "Download failed, please check your network connection~",
       "下载失败，请检查你的网络连接~", 54, 43},
  };
  for (const auto& c : cases) {
    {
      // Both language scopes run one after the other for the same notice with no other reset, so a
      // language kept from an earlier call would fail the second check.
      LangGuard lang("en_GB");
      std::string t = download_notice_text(c.notice);
      EXPECT_EQ(t, c.english);
      // Sizes count UTF-8 bytes, not characters: the Chinese start notice is five three-byte
      // characters and a one-byte tilde, 16 bytes against 18 for the English one.
      EXPECT_EQ(t.size(), c.english_bytes);
    }
    {
      LangGuard lang("zh_CN.UTF-8");
      std::string t = download_notice_text(c.notice);
      EXPECT_EQ(t, c.chinese);
      EXPECT_EQ(t.size(), c.chinese_bytes);
    }
  }
}

}  // namespace
}  // namespace kv
