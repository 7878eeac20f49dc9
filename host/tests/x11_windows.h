// The host's top-level windows as a window manager sees them, for the window tests: their
// title, size and icon, and the close request a window manager sends. Kept apart from the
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
