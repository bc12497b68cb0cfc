#include "app/invoke/downloads.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "app/invoke/file_name.h"
#include "app/invoke/part_file.h"
#include "app/invoke/toast.h"
#include "config/application_context.h"
#include "net/http.h"
#include "os/error_text.h"
#include "os/known_folders.h"
#include "util/free_file_path.h"
#include "util/notices.h"

namespace kv::app {

namespace {

void notify(shell::Window& window, DownloadNotice notice) {
  raise_page_toast(window, download_notice_text(notice));
}

struct Target {
  std::string folder;
  std::string name;
  std::string chosen;  // free when it was chosen; nothing holds it
};

// The download folder, looked up anew, the file name in it, and a free path for it.
result<Target> choose_target(std::string_view filename) {
  auto folder = shell::downloads_folder();
  if (!folder) return error("download folder not found");
  auto name = file_name_of(filename);
  if (!name) return error("no file name in filename");
  Target t{folder->native(), std::move(*name), {}};
  std::string joined = t.folder;
  if (joined.back() != '/') joined += '/';
  joined += t.name;
  auto chosen = next_free_file_path(joined);
  if (!chosen) return std::move(chosen).take_error();
  t.chosen = std::move(*chosen);
  return t;
}

// One download_file call from the request on. The I/O thread copies each piece of the body into
// a bounded queue, and a writer thread of the download's own puts the pieces on disk and ends the
// download: a slow or hung download folder then holds up this download alone, neither the I/O
// thread (every transfer) nor the worker pool (every command). While the queue is full the
// transfer is held, so memory stays flat whatever the body's size.
struct Download {
  // Pieces are gathered into blocks of this size, so that the writer wakes and writes once per
  // block rather than once per piece.
  static constexpr std::size_t block_size = 1u << 20;
  // The queue holds up to this many bytes (one piece more at most); the writer resumes a held
  // transfer once it has drained half.
  static constexpr std::size_t queue_limit = 4u << 20;
  static constexpr std::size_t max_spare = 2;

  shell::WindowRef window;
  Target target;
  std::function<void(CommandOutcome)> done;
  net::ResumeHandle resume;
  std::optional<detail::PartFile> part;  // the writer's

  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue;   // blocks; all but the last are complete
  std::vector<std::string> spare;  // written blocks' buffers, for the next ones
  std::size_t queued = 0;
  bool held = false;
  std::optional<std::string> file_error;  // once set, the transfer stops at its next piece
  std::optional<result<net::HttpResponse>> response;

  // I/O thread.
  net::BodyIntake receive(std::string_view chunk) {
    std::lock_guard lock(mu);
    if (file_error) return status(error(*file_error));
    if (queued >= queue_limit) {
      held = true;
      return net::BodyIntake::held();
    }
    if (queue.empty() || queue.back().size() + chunk.size() > block_size) {
      queue.push_back(new_block());
      cv.notify_one();  // the block before is complete, or this is the first: the file is made
    }
    queue.back().append(chunk);
    queued += chunk.size();
    return {};
  }

  std::string new_block() {
    if (!spare.empty()) {
      std::string b = std::move(spare.back());
      spare.pop_back();
      return b;
    }
    std::string b;
    b.reserve(block_size);
    return b;
  }

  void ended(result<net::HttpResponse> r) {
    std::lock_guard lock(mu);
    response.emplace(std::move(r));
    cv.notify_one();
  }

  // Writer thread, from the start of the transfer to the end of the download.
  void run() noexcept {
    try {
      write_body();
    } catch (...) {
      try {
        stop_writing(os::error_text(ENOMEM));
      } catch (...) {
        stop_writing({});  // no memory even for the text
      }
    }
    try {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return response.has_value(); });
      lock.unlock();
      finish();
    } catch (...) {
      if (done) answer(os::error_text(ENOMEM));
    }
  }

  void write_body() {
    std::unique_lock lock(mu);
    for (;;) {
      // A complete block, the end of the transfer (the last block is then complete too), or the
      // first piece, when the file is made at once.
      cv.wait(lock, [&] { return queue.size() > 1 || response || (!part && !queue.empty()); });
      if (response && !*response) return;  // a network failure makes the rest useless
      if (queue.empty()) return;           // all written
      if (queue.size() == 1 && !response) {
        lock.unlock();
        if (status st = ensure_part(); !st) return stop_writing(st.error());
        lock.lock();
        continue;
      }
      std::string piece = std::move(queue.front());
      queue.pop_front();
      queued -= piece.size();
      bool wake = held && queued <= queue_limit / 2;
      if (wake) held = false;
      lock.unlock();
      if (wake) resume();
      status st = write(piece);
      if (!st) return stop_writing(st.error());
      piece.clear();
      lock.lock();
      if (spare.size() < max_spare) spare.push_back(std::move(piece));
    }
  }

  status write(std::string_view piece) {
    if (auto seam = detail::before_body_write.load()) seam(target.name);
    status st = ensure_part();
    if (st) st = part->write(piece);
    return st;
  }

  // A file failure: nothing more is written, and the transfer stops at its next piece.
  void stop_writing(std::string text) {
    std::unique_lock lock(mu);
    if (!file_error) file_error = std::move(text);
    queue.clear();
    queued = 0;
    bool wake = std::exchange(held, false);
    lock.unlock();
    if (wake) resume();
  }

  status ensure_part() {
    if (part) return {};
    auto p = detail::PartFile::create(target.folder, target.name);
    if (!p) return std::move(p).take_error();
    part.emplace(std::move(*p));
    return {};
  }

  void finish() {
    CommandOutcome outcome;
    if (file_error) {
      outcome = *file_error;
    } else if (!*response) {
      outcome = "Network Error: " + response->error();
    } else if (auto st = ensure_part(); !st) {  // an empty body makes an empty file
      outcome = st.error();
    } else if (auto placed = part->commit(target.chosen); !placed) {
      outcome = placed.error();
    }
    part.reset();  // removes the part file unless it now has its name
    notify(*window, outcome ? DownloadNotice::notice_failure : DownloadNotice::notice_success);
    window.reset();
    answer(std::move(outcome));
  }

  void answer(CommandOutcome outcome) {
    part.reset();
    auto answer = std::exchange(done, nullptr);
    answer(std::move(outcome));
  }
};

}  // namespace

void download_file(shell::App& app, DownloadFileParams params,
                   std::function<void(CommandOutcome)> done) {
  shell::WindowRef window = app.window(config::kMainWindowLabel);
  if (!window) return done(std::string("main window not found"));
  notify(*window, DownloadNotice::notice_start);
  auto fail = [&](std::string text) {
    notify(*window, DownloadNotice::notice_failure);
    done(std::move(text));
  };

  auto target = choose_target(params.filename);
  if (!target) return fail(target.error());
  auto client = net::HttpClient::create();
  if (!client) return fail("Network Error: " + client.error());
  auto request = client->get(params.url);
  if (!request) return fail(request.error());

  auto d = std::make_shared<Download>();
  d->window = std::move(window);
  d->target = std::move(*target);
  d->done = std::move(done);
  d->resume = request->resume_handle();
  try {
    std::thread([d] { d->run(); }).detach();
  } catch (const std::system_error& e) {
    notify(*d->window, DownloadNotice::notice_failure);
    return d->answer(os::error_text(e.code().value()));
  }
  // From here on the writer answers, once the transfer has ended.
  net::HttpHandlers handlers;
  handlers.on_body = [d](std::string_view chunk) { return d->receive(chunk); };
  handlers.on_done = [d](result<net::HttpResponse> response) { d->ended(std::move(response)); };
  client->send(std::move(*request), std::move(handlers));
}

CommandOutcome download_file_by_binary(shell::App& app, BinaryDownloadParams params) {
  shell::WindowRef window = app.window(config::kMainWindowLabel);
  if (!window) return std::string("main window not found");
  notify(*window, DownloadNotice::notice_start);

  CommandOutcome outcome;
  if (auto target = choose_target(params.filename); !target) {
    outcome = target.error();
  } else if (auto part = detail::PartFile::create(target->folder, target->name); !part) {
    outcome = part.error();
  } else {
    std::string_view bytes(reinterpret_cast<const char*>(params.binary.data()),
                           params.binary.size());
    if (auto st = part->write(bytes); !st) {
      outcome = st.error();
    } else if (auto placed = part->commit(target->chosen); !placed) {
      outcome = placed.error();
    }
  }
  notify(*window, outcome ? DownloadNotice::notice_failure : DownloadNotice::notice_success);
  return outcome;
}

void remove_unfinished_download_files() {
  detail::remove_live_part_files();
}

namespace detail {
std::atomic<void (*)(std::string_view)> before_body_write{nullptr};
}  // namespace detail

}  // namespace kv::app
