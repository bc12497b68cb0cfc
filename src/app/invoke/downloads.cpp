#include "app/invoke/downloads.h"

#include <memory>
#include <optional>

#include "app/invoke/file_name.h"
#include "app/invoke/part_file.h"
#include "app/invoke/toast.h"
#include "config/application_context.h"
#include "net/http.h"
#include "os/known_folders.h"
#include "os/task_runtime.h"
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

// One download_file call from the request on. The body is written as it arrives, on the I/O
// thread: each piece goes to the page cache in microseconds, and handing pieces to a worker
// would mean copying them and holding the transfer back to keep memory flat.
struct Download {
  shell::WindowRef window;
  Target target;
  std::function<void(CommandOutcome)> done;
  std::optional<detail::PartFile> part;
  bool file_failed = false;  // the failure is the file's, not the network's

  // I/O thread.
  status receive(std::string_view chunk) {
    status st = ensure_part();
    if (st) st = part->write(chunk);
    if (!st) file_failed = true;
    return st;
  }

  status ensure_part() {
    if (part) return {};
    auto p = detail::PartFile::create(target.folder, target.name);
    if (!p) return std::move(p).take_error();
    part.emplace(std::move(*p));
    return {};
  }

  // Worker thread.
  void finish(result<net::HttpResponse> response) {
    CommandOutcome outcome;
    if (!response) {
      outcome = file_failed ? response.error() : "Network Error: " + response.error();
    } else if (auto st = ensure_part(); !st) {  // an empty body makes an empty file
      outcome = st.error();
    } else if (auto placed = part->commit(target.chosen); !placed) {
      outcome = placed.error();
    }
    part.reset();  // removes the part file unless it now has its name
    notify(*window, outcome ? DownloadNotice::notice_failure : DownloadNotice::notice_success);
    window.reset();
    auto answer = std::move(done);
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
  net::HttpHandlers handlers;
  handlers.on_body = [d](std::string_view chunk) { return d->receive(chunk); };
  handlers.on_done = [d](result<net::HttpResponse> response) {
    // Renaming and the notice are file and window work: off the I/O thread.
    shell::spawn_task([d, r = std::move(response)]() mutable { d->finish(std::move(r)); });
  };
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

}  // namespace kv::app
