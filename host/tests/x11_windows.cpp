// Window facts and the close request over Xlib (see x11_windows.h).
#include "x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace {

// Other programs' windows may vanish while they are looked at (the tests run side by side);
// Xlib's default handler would end the test for that.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

Display* open_display() {
  XSetErrorHandler(ignore_x_error);
  return XOpenDisplay(nullptr);
}

// The top-level windows of process `pid`, as GTK marks them with _NET_WM_PID.
std::vector<Window> windows_of(Display* display, pid_t pid) {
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
    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success &&
        data != nullptr) {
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

// The width and height of the first picture in _NET_WM_ICON.
std::pair<int, int> icon_size(Display* display, Window window) {
  Atom icon_atom = XInternAtom(display, "_NET_WM_ICON", True);
  if (icon_atom == None) return {0, 0};
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  std::pair<int, int> size{0, 0};
  if (XGetWindowProperty(display, window, icon_atom, 0, 2, False, XA_CARDINAL, &type, &format,
                         &items, &after, &data) == Success &&
      data != nullptr) {
    if (items == 2) {
      auto* values = reinterpret_cast<unsigned long*>(data);
      size = {static_cast<int>(values[0]), static_cast<int>(values[1])};
    }
    XFree(data);
  }
  return size;
}

}  // namespace

std::vector<TopLevelWindow> top_level_windows(pid_t pid) {
  std::vector<TopLevelWindow> out;
  Display* display = open_display();
  if (display == nullptr) return out;
  for (Window w : windows_of(display, pid)) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display, w, &attrs) || attrs.map_state != IsViewable) continue;
    auto [icon_width, icon_height] = icon_size(display, w);
    out.push_back({window_title(display, w), attrs.width, attrs.height, icon_width, icon_height});
  }
  XCloseDisplay(display);
  return out;
}

bool request_close(pid_t pid) {
  Display* display = open_display();
  if (display == nullptr) return false;
  bool sent = false;
  for (Window w : windows_of(display, pid)) {
    if (window_title(display, w) != "Tolvane") continue;
    XEvent event{};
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
  return sent;
}
