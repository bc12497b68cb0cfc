#include "main/dispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_shell.h"
#include "util/json_text.h"
#include "util/json_value.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// Every answer one call gets. The resolver's sink holds `alive`; once it is gone the call can
// get no further answer, so the list is final.
struct Call {
  struct Answer {
    bool ok;
    std::string json;
    std::thread::id thread;
  };

  std::mutex mu;
  std::condition_variable cv;
  std::vector<Answer> answers;
  std::weak_ptr<int> alive;

  // Waits (with a generous guard against hanging) until nothing can answer the call any more.
  std::vector<Answer> final_answers() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::unique_lock lock(mu);
    while (!alive.expired() && std::chrono::steady_clock::now() < deadline) cv.wait_for(lock, 5ms);
    EXPECT_TRUE(alive.expired()) << "the call is still held unanswered";
    return answers;
  }
  std::vector<Answer> answers_now() {
    std::lock_guard lock(mu);
    return answers;
  }
};

// The text an answer carries, decoded from its JSON string.
std::string text_of(const Call::Answer& a) {
  auto v = json::parse(a.json);
  EXPECT_TRUE(v.ok() && v->kind() == json::Kind::string) << a.json;
  return v.ok() ? std::string(v->as_string()) : "";
}

class DispatchTest : public ::testing::Test {
 protected:
  // Bodies that record what they were given; download_file keeps its callback for the test.
  struct Seen {
    std::mutex mu;
    std::vector<std::string> ran;  // "download_file url|filename", "download_file_by_binary f|n"
    std::vector<shell::App*> apps;
    std::vector<std::function<void(app::CommandOutcome)>> pending;
    app::CommandOutcome binary_outcome;
  };

  DispatchTest() : window_(app_.add_window("quen")) {
    bodies_.download_file = [seen = seen_](shell::App& app, app::DownloadFileParams p,
                                           std::function<void(app::CommandOutcome)> done) {
      std::lock_guard lock(seen->mu);
      seen->ran.push_back("download_file " + p.url + "|" + p.filename);
      seen->apps.push_back(&app);
      seen->pending.push_back(std::move(done));
    };
    bodies_.download_file_by_binary = [seen = seen_](shell::App& app, app::BinaryDownloadParams p) {
      std::lock_guard lock(seen->mu);
      seen->ran.push_back("download_file_by_binary " + p.filename + "|" +
                          std::to_string(p.binary.size()));
      seen->apps.push_back(&app);
      return seen->binary_outcome;
    };
  }

  std::shared_ptr<Call> invoke(const std::string& command, const std::string& payload,
                               const CommandBodies* bodies) {
    return invoke_args(command, shell::CallArgs{payload, {}, {}}, bodies);
  }
  std::shared_ptr<Call> invoke_args(const std::string& command, shell::CallArgs args,
                                    const CommandBodies* bodies) {
    auto call = std::make_shared<Call>();
    auto alive = std::make_shared<int>(0);
    call->alive = alive;
    shell::Invocation inv;
    inv.command = command;
    inv.args = std::move(args);
    inv.window = window_;
    inv.resolver = shell::Resolver([call, alive](bool ok, std::string json) {
      std::lock_guard lock(call->mu);
      call->answers.push_back({ok, std::move(json), std::this_thread::get_id()});
      call->cv.notify_all();
    });
    if (bodies) {
      dispatch_page_command_with(*bodies, std::move(inv));
    } else {
      dispatch_page_command(std::move(inv));
    }
    return call;
  }
  std::shared_ptr<Call> invoke_fake(const std::string& command, const std::string& payload) {
    return invoke(command, payload, &bodies_);
  }

  // Waits until download_file bodies have been started `n` times.
  void wait_for_pending(std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(seen_->mu);
        if (seen_->pending.size() >= n) return;
      }
      std::this_thread::sleep_for(1ms);
    }
    FAIL() << "download_file body not started";
  }
  std::function<void(app::CommandOutcome)> take_pending(std::size_t i) {
    std::lock_guard lock(seen_->mu);
    return std::move(seen_->pending.at(i));
  }
  std::vector<std::string> ran() {
    std::lock_guard lock(seen_->mu);
    return seen_->ran;
  }

  test::FakeApp app_;
  std::shared_ptr<test::FakeWindow> window_;
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  CommandBodies bodies_;
};

const char kFileParams[] = R"({"params":{"url":"http://h/a.zip","filename":"a.zip"}})";
const char kBinaryParams[] = R"({"params":{"filename":"b.bin","binary":[1,2,3]}})";

// Names are matched exactly; anything else is answered at once, on the calling thread, with the
// name unchanged inside the text, and no body runs.
TEST_F(DispatchTest, UnknownNamesAreAnsweredAtOnce) {
  const std::vector<std::string> names = {
      "Download_file",
      "download_file ",
      " download_file",
      "download_fil",
      "download_filf",
      "download_file_by_binar",
      "download_file_by_binary ",
      std::string("download_file_by_binary").substr(0, 16),
      std::string("download_file\0", 14),
      "DOWNLOAD_FILE_BY_BINARY",
      "",
      "say \"hi\"\nand\r\nbye\\",
      "save_window_state",
  };
  for (const std::string& name : names) {
    auto call = invoke_fake(name, kFileParams);
    auto now = call->answers_now();
    ASSERT_EQ(now.size(), 1u) << name;
    EXPECT_FALSE(now[0].ok);
    EXPECT_EQ(now[0].thread, std::this_thread::get_id());
    EXPECT_EQ(text_of(now[0]), "command " + name + " not found");
    EXPECT_EQ(now[0].json, jsontext::quoted("command " + name + " not found"));
    EXPECT_EQ(call->final_answers().size(), 1u);
  }
  EXPECT_EQ(text_of(invoke_fake("", "{}")->answers_now().at(0)), "command  not found");
  EXPECT_TRUE(ran().empty());
  EXPECT_TRUE(window_->scripts().empty());
}

TEST_F(DispatchTest, EachCommandRunsItsOwnBodyInATaskAndIsAnsweredOnce) {
  auto binary = invoke_fake("download_file_by_binary", kBinaryParams);
  auto answers = binary->final_answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].json, "null");
  EXPECT_NE(answers[0].thread, std::this_thread::get_id());
  EXPECT_EQ(ran(), (std::vector<std::string>{"download_file_by_binary b.bin|3"}));

  // download_file is answered when its body calls back, not before.
  auto file = invoke_fake("download_file", kFileParams);
  wait_for_pending(1);
  EXPECT_TRUE(file->answers_now().empty());
  take_pending(0)(std::nullopt);
  answers = file->final_answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].json, "null");
  EXPECT_EQ(ran()[1], "download_file http://h/a.zip|a.zip");
}

// A later call can be answered first: each call has its own task.
TEST_F(DispatchTest, CallsAreAnsweredAsTheirTasksFinish) {
  auto file = invoke_fake("download_file", kFileParams);
  wait_for_pending(1);
  auto binary = invoke_fake("download_file_by_binary", kBinaryParams);
  EXPECT_EQ(binary->final_answers().size(), 1u);
  EXPECT_TRUE(file->answers_now().empty());
  take_pending(0)(std::string("Network Error: late"));
  auto answers = file->final_answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(text_of(answers[0]), "Network Error: late");
}

// A body's error text reaches the page unchanged, as a JSON string.
TEST_F(DispatchTest, BodyErrorTextsAreAnsweredUnchanged) {
  const std::string text = "Network Error: error sending request for url (http://h/\"a\")\n\tdone";
  seen_->binary_outcome = text;
  auto binary = invoke_fake("download_file_by_binary", kBinaryParams);
  auto answers = binary->final_answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(text_of(answers[0]), text);

  auto file = invoke_fake("download_file", kFileParams);
  wait_for_pending(1);
  take_pending(0)(text);
  answers = file->final_answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(text_of(answers[0]), text);
}

// A body that drops its callback unanswered still leaves the call settled, once.
TEST_F(DispatchTest, ADroppedCallbackStillSettlesTheCall) {
  auto file = invoke_fake("download_file", kFileParams);
  wait_for_pending(1);
  take_pending(0);  // the callback goes unanswered
  auto answers = file->final_answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
}

// The application handle comes from the invoking window; payload members other than `params`
// (one named `app` among them) are passed over.
TEST_F(DispatchTest, OtherPayloadMembersAreIgnored) {
  auto call =
      invoke_fake("download_file_by_binary",
                  R"({"app":{"x":1},"params":{"filename":"b.bin","binary":[9]},"extra":[1,"2"]})");
  ASSERT_EQ(call->final_answers().size(), 1u);
  EXPECT_TRUE(call->final_answers()[0].ok);
  std::lock_guard lock(seen_->mu);
  ASSERT_EQ(seen_->apps.size(), 1u);
  EXPECT_EQ(seen_->apps[0], &app_);
  EXPECT_EQ(seen_->ran[0], "download_file_by_binary b.bin|1");
}

// Argument errors are answered by the task before any body runs, with no notice; the real
// handler is used, since no body is reached.
TEST_F(DispatchTest, ArgumentErrorsAreAnsweredWithoutRunningTheBody) {
  struct Row {
    std::string command;
    std::string payload;
    std::string text;
  };
  const std::vector<Row> table = {
      {"download_file", "{}",
       "invalid args `params` for command `download_file`: command download_file missing "
       "required key params"},
      {"download_file", R"({"Params":{"url":"u","filename":"f"}})",
       "invalid args `params` for command `download_file`: command download_file missing "
       "required key params"},
      {"download_file_by_binary", R"({"app":1})",
       "invalid args `params` for command `download_file_by_binary`: command "
       "download_file_by_binary missing required key params"},
      {"download_file", R"({"params":null})",
       "invalid args `params` for command `download_file`: invalid type: null, expected struct "
       "DownloadFileParams"},
      {"download_file", R"({"params":{"url":"u"}})",
       "invalid args `params` for command `download_file`: missing field `filename`"},
      {"download_file_by_binary", R"({"params":{"filename":"f","binary":[1,300,1.5]}})",
       "invalid args `params` for command `download_file_by_binary`: invalid value: integer "
       "`300`, expected u8"},
      {"download_file_by_binary", kFileParams,
       "invalid args `params` for command `download_file_by_binary`: missing field `binary`"},
      {"download_file", "[]",
       "invalid args `params` for command `download_file`: command download_file missing "
       "required key params"},
  };
  for (const Row& row : table) {
    for (const CommandBodies* bodies : {static_cast<const CommandBodies*>(nullptr),
                                        static_cast<const CommandBodies*>(&bodies_)}) {
      auto answers = invoke(row.command, row.payload, bodies)->final_answers();
      ASSERT_EQ(answers.size(), 1u) << row.payload;
      EXPECT_FALSE(answers[0].ok);
      EXPECT_EQ(text_of(answers[0]), row.text);
    }
  }
  EXPECT_TRUE(ran().empty());
  EXPECT_TRUE(window_->scripts().empty());
  EXPECT_EQ(app_.pending(), 0u);
}

// The arguments are read by the call's task: a text that is no JSON is answered there with the
// reader's message, and byte arrays carried beside the text take their markers' places.
TEST_F(DispatchTest, ArgumentsAreReadByTheTask) {
  for (const char* text : {"{", "", "{\"params\":1,}", "[1] 2"}) {
    auto answers = invoke_fake("download_file_by_binary", text)->final_answers();
    ASSERT_EQ(answers.size(), 1u) << text;
    EXPECT_FALSE(answers[0].ok);
    EXPECT_NE(answers[0].thread, std::this_thread::get_id());
    EXPECT_EQ(text_of(answers[0]), json::parse(text).error()) << text;
  }
  const std::uint8_t bytes[] = {7, 0, 255};
  const std::string marker("\0m:", 3);
  auto carried = [&](std::string json) {
    shell::CallArgs args{std::move(json), marker, {}};
    args.bytes.emplace(4, json::Value::byte_array(bytes));
    return args;
  };
  auto call =
      invoke_args("download_file_by_binary",
                  carried(R"({"params":{"filename":"b.bin","binary":"\u0000m:4"}})"), &bodies_);
  ASSERT_EQ(call->final_answers().size(), 1u);
  EXPECT_TRUE(call->final_answers()[0].ok);
  EXPECT_EQ(ran(), std::vector<std::string>{"download_file_by_binary b.bin|3"});
  // A marker that names no array that came makes the call malformed.
  call = invoke_args("download_file_by_binary",
                     carried(R"({"params":{"filename":"b.bin","binary":"\u0000m:5"}})"), &bodies_);
  ASSERT_EQ(call->final_answers().size(), 1u);
  EXPECT_EQ(text_of(call->final_answers()[0]), "malformed bridge message");
  EXPECT_EQ(ran().size(), 1u);
}

// What the probe shows comes from the same readers the tasks use.
TEST(ReadCommandArgs, GivesTheRecordOrTheAnswerText) {
  shell::Invocation inv;
  inv.command = "download_file";
  inv.args.json = kFileParams;
  const CommandArgs args = read_command_args(inv);
  ASSERT_TRUE(std::holds_alternative<app::DownloadFileParams>(args));
  EXPECT_EQ(std::get<app::DownloadFileParams>(args).url, "http://h/a.zip");

  inv.command = "download_file_by_binary";
  EXPECT_EQ(std::get<std::string>(read_command_args(inv)),
            "invalid args `params` for command `download_file_by_binary`: missing field `binary`");
  inv.command = "download";
  EXPECT_EQ(std::get<std::string>(read_command_args(inv)), "command download not found");
}

}  // namespace
}  // namespace kv
