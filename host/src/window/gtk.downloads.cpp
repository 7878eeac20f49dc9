// Downloads under the host's control: the destination is a file the host has just created
// (download_target.h), so the engine never replaces or deletes a file that was there; the save
// dialog starts in the download folder unless the settings say to save there directly; the
// page hears how each download ended.
#include <glib/gstdio.h>

#include <iostream>

#include "../download_target.h"
#include "gtk.window.impl.h"

namespace tlv::host {

namespace {

std::string download_folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return dir != nullptr ? dir : g_get_home_dir();
}

// The folder and name chosen in the save dialog, or nullopt when it was cancelled.
std::optional<std::pair<std::string, std::string>> ask_destination(GtkWindow* parent,
                                                                   const std::string& name) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Save the download", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), download_folder().c_str());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name.c_str());
  std::optional<std::pair<std::string, std::string>> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      char* folder = g_path_get_dirname(path);
      char* base = g_path_get_basename(path);
      chosen = {{folder, base}};
      g_free(folder);
      g_free(base);
      g_free(path);
    }
  }
  g_object_unref(dialog);
  return chosen;
}

}  // namespace

void GtkMainWindow::install_downloads() {
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);
}

void GtkMainWindow::on_download_started(WebKitWebContext*, WebKitDownload* download,
                                        gpointer self) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), self);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), self);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), self);
}

gboolean GtkMainWindow::on_decide_destination(WebKitDownload* download, gchar* suggested,
                                              gpointer self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  std::string name = safe_download_name(suggested != nullptr ? suggested : "");
  std::string folder = download_folder();
  if (!window->settings_.save_downloads_directly) {
    auto chosen = ask_destination(window->gtk_window(), name);
    if (!chosen) {
      webkit_download_cancel(download);
      return TRUE;
    }
    // A name the user picked that exists still gets a number: nothing is overwritten.
    folder = chosen->first;
    name = safe_download_name(chosen->second);
  }
  try {
    std::string path = reserve_download_path(folder, name).string();
    window->reserved_downloads_[download] = path;
    char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    // The file is the empty one just created for this download: the engine may write it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } catch (const std::exception& e) {
    std::cerr << "download refused: " << e.what() << std::endl;
    window->send_event(
        {{"type", "download"}, {"state", "failed"}, {"name", name}, {"error", e.what()}});
    webkit_download_cancel(download);
  }
  return TRUE;
}

void GtkMainWindow::on_download_finished(WebKitDownload* download, gpointer self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  auto it = window->reserved_downloads_.find(download);
  if (it == window->reserved_downloads_.end()) return;  // failed or cancelled: already told
  std::string path = it->second;
  window->reserved_downloads_.erase(it);
  window->send_event({{"type", "download"}, {"state", "finished"}, {"path", path}});
}

void GtkMainWindow::on_download_failed(WebKitDownload* download, GError* error, gpointer self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  const bool cancelled =
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  auto it = window->reserved_downloads_.find(download);
  if (it != window->reserved_downloads_.end()) {
    // Only the file this download created, and only while it is still empty or partial.
    g_remove(it->second.c_str());
    window->reserved_downloads_.erase(it);
  }
  if (!cancelled) std::cerr << "download failed: " << error->message << std::endl;
  window->send_event({{"type", "download"},
                      {"state", cancelled ? "cancelled" : "failed"},
                      {"error", error->message}});
}

}  // namespace tlv::host
