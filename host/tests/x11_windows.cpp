// Window facts, the close request, key presses (XTEST) and file drops (the source side of
// XDND) over Xlib (see x11_windows.h).
#include "x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Other programs' windows may vanish while they are looked at (the tests run side by side);
// Xlib's default handler would end the test for that.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Each public function opens its own connection through here and closes it itself. The error
// handler is process-wide and goes in before the connection exists, so a failed request shows up
// as a zero or non-Success return from the Xlib call instead of ending the process.
Display* open_display() {
  XSetErrorHandler(ignore_x_error);
  return XOpenDisplay(nullptr);
}

// The top-level windows of process `pid`, as GTK marks them with _NET_WM_PID.
std::vector<Window> windows_of(Display* display, pid_t pid) {
  // With only_if_exists set to True, None means that no client has ever interned this name, so no
  // window can carry the property.
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  std::vector<Window> found;
  if (pid_atom == None) return found;
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  // Only the direct children of the root window come back, in stacking order from bottom to top;
  // nested windows are not searched.
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
    return found;
  for (unsigned i = 0; i < count; ++i) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    // Offset 0 and length 1 count 32-bit units, so this reads a single value. A window without the
    // property still returns Success, with zero items.
    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success &&
        data != nullptr) {
      // Xlib hands format-32 data over as an array of C longs, even where a long has 64 bits, so
      // the value is read as unsigned long and then narrowed to pid_t.
      if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid)
        found.push_back(children[i]);
      XFree(data);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// A window that has no name, or that has vanished, yields an empty title.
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
  // The property holds width, height and then the pixels, one value each. Asking for two values
  // gets the size without transferring the picture: a 48 by 48 icon gives 48 and 48.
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
    // The attributes call fails when the window vanished after it was listed. IsViewable also
    // leaves out windows that exist but are not mapped.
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
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client selected.
    XSendEvent(display, w, False, NoEventMask, &event);
    // True means that a request was sent, not that the window has closed; a caller has to watch
    // for that separately.
    sent = true;
  }
  XFlush(display);
  XCloseDisplay(display);
  return sent;
}

namespace {

// Returns the first viewable match, or 0 when there is none. Viewability matters to press_key,
// since X refuses to give the focus to a window that is not viewable.
Window titled_window(Display* display, pid_t pid) {
  for (Window w : windows_of(display, pid)) {
    XWindowAttributes attrs;
    if (window_title(display, w) == "Tolvane" && XGetWindowAttributes(display, w, &attrs) &&
        attrs.map_state == IsViewable)
      return w;
  }
  return 0;
}

}  // namespace

bool press_key(pid_t pid, const char* key, bool control) {
  Display* display = open_display();
  if (display == nullptr) return false;
  int event_base, error_base, major, minor;
  Window target = titled_window(display, pid);
  bool ok = target != 0 && XTestQueryExtension(display, &event_base, &error_base, &major, &minor);
  // An unknown key name becomes NoSymbol, which has no keycode; the resulting 0 makes the function
  // return false before anything is pressed.
  KeyCode code = ok ? XKeysymToKeycode(display, XStringToKeysym(key)) : 0;
  KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
  ok = ok && code != 0;
  if (ok) {
    // Other tests' windows take the focus when they open: the grab keeps the focus on this one
    // until its keys have been delivered.
    XGrabServer(display);
    XSetInputFocus(display, target, RevertToParent, CurrentTime);
    // Control goes down before the key and up after it, so the key arrives with the modifier held
    // and Control is not left pressed for later tests.
    if (control) XTestFakeKeyEvent(display, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (control) XTestFakeKeyEvent(display, ctrl, False, CurrentTime);
    // Waits until the server has processed the focus change and the key events, so the grab is
    // released only after them.
    XSync(display, False);
    XUngrabServer(display);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return ok;
}

namespace {

// The source side of XDND (version 5) for one drag with one data type.
class XdndSource {
 public:
  XdndSource(Display* display, Window target, std::string data)
      : display_(display), target_(target), data_(std::move(data)) {
    // This 1 by 1 window is never mapped. It serves as the identity of the drag: it owns the
    // selection and receives the target's replies.
    source_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    uri_list_ = atom("text/uri-list");
    selection_ = atom("XdndSelection");
    // The target fetches the dropped data by asking the owner of this selection, so ownership is
    // taken before the first message goes out.
    XSetSelectionOwner(display_, selection_, source_, CurrentTime);
  }
  ~XdndSource() { XDestroyWindow(display_, source_); }

  bool drop(int timeout_ms) {
    int x, y;
    Window child;
    XWindowAttributes attrs;
    XGetWindowAttributes(display_, target_, &attrs);
    // XDND positions are relative to the root window. For an 800 by 600 target placed at (100,
    // 50), the middle (400, 300) becomes (500, 350).
    XTranslateCoordinates(display_, target_, DefaultRootWindow(display_), attrs.width / 2,
                          attrs.height / 2, &x, &y, &child);
    // The top byte of the second value is the protocol version. Its lowest bit stays clear, which
    // says that the types are listed in this message itself, here one type and two empty slots.
    send("XdndEnter", {static_cast<long>(source_), 5L << 24, static_cast<long>(uri_list_), 0, 0});
    // x fills the upper 16 bits and y the lower: (500, 350) packs to 500 * 65536 + 350 = 32768350.
    send("XdndPosition", {static_cast<long>(source_), 0, (static_cast<long>(x) << 16) | y,
                          CurrentTime, static_cast<long>(atom("XdndActionCopy"))});
    bool accepted = false, finished = false, dropped = false;
    // Only idle sleeps count towards the timeout, so 100 ms allows ten empty polls. A refusal does
    // not end the loop; it waits on for another status.
    for (int waited = 0; !finished && waited < timeout_ms;) {
      if (!XPending(display_)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        waited += 10;
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      // The target may ask for the data at any point of the exchange, so requests are answered
      // inside the same loop that waits for its status.
      if (event.type == SelectionRequest) {
        answer(event.xselectionrequest);
      } else if (event.type == ClientMessage) {
        Atom type = event.xclient.message_type;
        if (type == atom("XdndStatus")) {
          accepted = (event.xclient.data.l[1] & 1) != 0;
          // A target may send several statuses; `dropped` keeps the drop to a single message.
          if (accepted && !dropped) {
            dropped = true;
            send("XdndDrop", {static_cast<long>(source_), 0, CurrentTime, 0, 0});
          }
        } else if (type == atom("XdndFinished")) {
          finished = true;
        }
      }
    }
    if (!finished) send("XdndLeave", {static_cast<long>(source_), 0, 0, 0, 0});
    XSync(display_, False);
    return finished && accepted;
  }

 private:
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  void send(const char* type, std::array<long, 5> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target_;
    event.xclient.message_type = atom(type);
    event.xclient.format = 32;
    for (int i = 0; i < 5; ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(display_, target_, False, NoEventMask, &event);
    XFlush(display_);
  }

  // Serves one request for the selection: the data is written to a property on the requestor's
  // window, then a SelectionNotify tells it where to look.
  void answer(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // None tells the requestor that the conversion was refused. It stays so for any target other
    // than the two handled below.
    reply.xselection.property = None;
    // Older clients may leave the property out; by convention the target's name then serves as the
    // property.
    Atom property = request.property != None ? request.property : request.target;
    if (request.target == uri_list_) {
      XChangeProperty(display_, request.requestor, property, uri_list_, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data_.data()),
                      static_cast<int>(data_.size()));
      reply.xselection.property = property;
    } else if (request.target == atom("TARGETS")) {
      Atom targets[] = {atom("TARGETS"), uri_list_};
      // Format 32 expects an array of longs, which is what Atom is on the client side; 2 counts
      // the elements, not the bytes.
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(targets), 2);
      reply.xselection.property = property;
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    XFlush(display_);
  }

  Display* display_;
  Window target_;
  Window source_;
  // Kept for the life of the object, because the target asks for it only after the drag has begun.
  std::string data_;
  Atom uri_list_;
  Atom selection_;
};

}  // namespace

bool drop_uris(pid_t pid, const std::vector<std::string>& uris, int timeout_ms) {
  Display* display = open_display();
  if (display == nullptr) return false;
  Window target = titled_window(display, pid);
  bool ok = false;
  if (target != 0) {
    std::string data;
    // text/uri-list ends every line with CR LF, the last one included: two URIs a and b become
    // "a\r\nb\r\n".
    for (const auto& uri : uris) data += uri + "\r\n";
    // The source lives in this inner block so that its destructor destroys the window while the
    // connection is still open.
    XdndSource source(display, target, data);
    ok = source.drop(timeout_ms);
  }
  XCloseDisplay(display);
  return ok;
}
