// Sending a window's close request the way a window manager does, for the window tests. Kept
// apart from the tests because Xlib's macros (None, Status, ...) clash with GoogleTest.
#pragma once

#include <sys/types.h>

//! Sends WM_DELETE_WINDOW to each top-level window of process `pid` titled "Tolvane".
//! False when there is no display or no such window yet.
bool request_close(pid_t pid);
