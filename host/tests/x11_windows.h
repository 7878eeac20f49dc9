// The host's top-level windows as a window manager sees them, for the window tests: their
// title, size and icon, the close request a window manager sends, keys typed into the window
// and files dropped on it from another program. Kept apart from the
// tests because Xlib's macros (None, Status, ...) clash with GoogleTest.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct TopLevelWindow {
  std::string title;
  int width = 0;  // inner size in pixels
  int height = 0;
  int icon_width = 0;  // the first picture of _NET_WM_ICON, 0 when there is none
  int icon_height = 0;
};

//! The mapped top-level windows of process `pid`; empty when there is no display.
std::vector<TopLevelWindow> top_level_windows(pid_t pid);

//! Sends WM_DELETE_WINDOW to each top-level window of process `pid` titled "Tolvane".
//! False when there is no display or no such window yet.
bool request_close(pid_t pid);

//! Presses and releases `key` (an X keysym name: "q", "F5", "plus") with Control held when
//! `control` is set, through the XTEST extension, with the input focus on the host's window
//! titled "Tolvane". False when there is no such window or no XTEST.
bool press_key(pid_t pid, const char* key, bool control);

//! Drags `uris` (text/uri-list) from a window of this process onto the middle of the host's
//! window titled "Tolvane" over the XDND protocol and drops them, as a file manager does.
//! True once the target has said the drop is finished; false when it never accepted the
//! drag or did not finish within `timeout_ms`.
bool drop_uris(pid_t pid, const std::vector<std::string>& uris, int timeout_ms = 30'000);
