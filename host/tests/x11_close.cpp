// request_close over Xlib (see x11_close.h).
#include "x11_close.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace {

// The top-level windows of process `pid`, as GTK marks them with _NET_WM_PID.
std::vector<Window> windows_of(Display* display, pid_t pid) {
  // True means the atom is looked up and not created: None then says that no client of this
  // display has used the name, so no window can carry the property.
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  std::vector<Window> found;
  if (pid_atom == None) return found;
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
    return found;
  for (unsigned i = 0; i < count; ++i) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                           &format, &items, &after, &data) == Success &&
        data != nullptr) {
      // Xlib returns 32-bit property items as an array of unsigned long, which is 8 bytes wide on
      // 64-bit Linux, so the data must be read through that type.
      if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid)
        found.push_back(children[i]);
      XFree(data);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

std::string window_title(Display* display, Window window) {
  char* name = nullptr;
  std::string title;
  if (XFetchName(display, window, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

}  // namespace

bool request_close(pid_t pid) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  bool sent = false;
  for (Window w : windows_of(display, pid)) {
    // Skips the process's other windows, such as a dialog with another title.
    if (window_title(display, w) != "Tolvane") continue;
    XEvent event{};
    // A close request is a WM_PROTOCOLS message with WM_DELETE_WINDOW as its first item. It only
    // asks: the program closes the window itself, so its own shutdown steps can run.
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, w, False, NoEventMask, &event);
    sent = true;
  }
  XFlush(display);
  XCloseDisplay(display);
  // True means that a request was sent, not that the window has closed.
  return sent;
}

