// A web process that dies (crash, out of memory, killed) leaves a blank view: reload the page
// and tell it why once it is back; a second death within a minute asks the user instead of
// reloading into the same fault again.
#include <iostream>

#include "../app_state.h"
#include "gtk.window.impl.h"

namespace tlv::host {

namespace {

enum CrashChoice { kReload = 1, kClose = 2 };

}  // namespace

void GtkMainWindow::install_crash_recovery() {
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

void GtkMainWindow::on_web_process_terminated(WebKitWebView*,
                                              WebKitWebProcessTerminationReason reason,
                                              gpointer self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || window->close_requested_) return;
  std::cerr << "the page's web process ended ("
            << (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "crashed")
            << ")" << std::endl;
  if (window->crashes_.on_crash(CrashRecovery::Clock::now()) == CrashResponse::kReloadWithNotice) {
    window->notice_after_load_ = true;
    window->reload_page();
    return;
  }
  // Asked from an idle callback: the dialog's loop must not run inside the signal.
  window->post([window] {
    GtkWidget* dialog =
        gtk_message_dialog_new(window->gtk_window(), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                               GTK_BUTTONS_NONE, "The page stopped working again");
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(dialog),
        "Its web process ended twice within a minute. Reload it, or close %s.", kProductName);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Close", kClose, "_Reload", kReload, nullptr);
    gtk_window_set_title(GTK_WINDOW(dialog), kProductName);
    int choice = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    if (choice == kReload)
      window->reload_page();
    else
      window->request_close();
  });
}

}  // namespace tlv::host
