/*
 * Hooks every download a web context starts, so that when WebKit asks where to put it, the file
 * goes into the downloads folder under a name not yet in use, or else the download is cancelled.
 * The decide-destination handler is attached as each download starts, and it always tells WebKit
 * the decision has been made.
 */
#include "shell/gtk/web_downloads.h"

#include <string>
#include <string_view>

#include "os/known_folders.h"
#include "shell/gtk/barrier.h"
#include "shell/gtk/gobject_ptr.h"
#include "util/free_file_path.h"

namespace kv::shell::gtk {

namespace {

void decide_destination(WebKitDownload* download, const gchar* suggested) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const std::string_view uri = request ? webkit_uri_request_get_uri(request) : "";
  auto folder = downloads_folder();
  std::string name = suggested ? suggested : "";
  // Only the last path part of the suggested name is kept, so "a/b.txt" becomes "b.txt" and cannot
  // lead outside the folder.
  if (auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
  if (uri.starts_with("blob:") || uri.starts_with("data:") || !folder || name.empty() ||
      name == "." || name == "..") {
    webkit_download_cancel(download);
    return;
  }
  auto path = next_free_file_path((*folder / name).string());
  if (!path) {
    webkit_download_cancel(download);
    return;
  }
  GCharPtr file_uri(g_filename_to_uri(path->c_str(), nullptr, nullptr));
  webkit_download_set_allow_overwrite(download, FALSE);
  if (file_uri) webkit_download_set_destination(download, file_uri.get());
}

gboolean decide_destination_cb(WebKitDownload* download, gchar* suggested, gpointer) {
  // A download with no place of its own is dropped rather than left to WebKit's default one.
  if (!guarded("placing a download", false, [&] {
        decide_destination(download, suggested);
        return true;
      })) {
    // Reached only when decide_destination threw, in which case it may not have cancelled the
    // download itself.
    webkit_download_cancel(download);
  }
  return TRUE;
}

void download_started_cb(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination_cb), nullptr);
}

}  // namespace

void place_web_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(download_started_cb), nullptr);
}

}  // namespace kv::shell::gtk
