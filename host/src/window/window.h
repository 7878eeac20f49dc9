// The window layer: one main window whose web view shows the compiled-in UI bundle, a bridge
// for the page's messages and the window's close request, the navigation, download, drop and
// crash handling around it, and the single-instance claim. main() creates it through
// claim_single_instance and create_main_window; each platform backend (gtk.*.cpp on Linux)
// implements it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "../host_settings.h"
#include "../navigation_policy.h"
#include "tlv/bundle.h"

namespace tlv::host {

// For the tests that drive the real window, unset in normal use: the body of an async
// JavaScript function, run in the page once the entry document has loaded; what it returns
// (awaited) is printed on standard output as one line "TLV_TEST_EVAL_JS <JSON>", or
// "TLV_TEST_EVAL_JS error: <message>" when it throws.
inline constexpr char kTestEvalJsEnv[] = "TLV_TEST_EVAL_JS";
// For the tests, unset in normal use: when set, what would open in the system browser or
// viewer is printed on standard output instead ("TLV_TEST_OPEN browser|viewer <target>").
inline constexpr char kTestExternalOpenEnv[] = "TLV_TEST_EXTERNAL_OPEN";

struct WindowConfig {
  std::string label = "main";
  std::string title;
  int width = 800;  // inner size in logical pixels
  int height = 600;
  std::string entry_url;                // what the web view opens first
  std::span<const unsigned char> icon;  // a PNG, 32 by 32 RGBA
  HostSettings settings;                // the remembered geometry and zoom, the download choice
};

struct WindowCallbacks {
  //! The bytes and MIME type of one request to the asset scheme.
  std::function<tlv::ServedAsset(std::string_view uri)> serve_asset;
  //! The API server URL an asset-scheme request is relayed to; nullopt when it is an asset.
  std::function<std::optional<std::string>(std::string_view uri)> relay_url;
  //! One raw message from the page; returns the reply to send back ("" sends none).
  std::function<std::string(std::string_view message)> on_message;
  //! The user asked to close the window (or pressed Ctrl+Q); runs to completion before the
  //! window closes.
  std::function<void()> on_close_requested;
  //! Where a navigation or new-window request for `uri` may go.
  std::function<NavigationDecision(std::string_view uri)> decide_navigation;
};

class Window {
 public:
  virtual ~Window() = default;
  //! Shows the window and runs the event loop until it closes or quit() is called.
  virtual void run() = 0;
  //! Ends run() without a close request.
  virtual void quit() = 0;
  //! The system's folder dialog over the window: an absolute path, or nullopt when cancelled.
  virtual std::optional<std::string> pick_folder() = 0;
  //! Raises the window and gives it the focus (a second start asked for it).
  virtual void present() = 0;
  //! Runs `task` on the event loop's thread; callable from any thread.
  virtual void post(std::function<void()> task) = 0;
  //! An error message over the window that does not block it.
  virtual void show_error(const std::string& text, const std::string& detail) = 0;
  //! The page has installed its listener for the host's events (drops, downloads, the crash
  //! notice); until then, after each load, they are held back.
  virtual void page_ready_for_events() = 0;
  //! The settings as they are now (size, position, zoom), for main() to keep.
  [[nodiscard]] virtual HostSettings settings() const = 0;
};

//! The claim on this user's one running instance for one application id. While it is held,
//! a second start with the same id activates this one (on_activate) and ends.
class InstanceClaim {
 public:
  virtual ~InstanceClaim() = default;
  //! Set by main() once the window exists.
  std::function<void()> on_activate;
};

//! Claims `application_id` for this process. nullptr when another process holds it: that one
//! has been asked to show its window, and this one should end. When the system offers no
//! instance registry (no session bus), every start runs on its own.
std::unique_ptr<InstanceClaim> claim_single_instance(const std::string& application_id);

//! Creates the window layer and the main window. Throws std::runtime_error when the window
//! system or the web view cannot be set up.
std::unique_ptr<Window> create_main_window(const WindowConfig& config, WindowCallbacks callbacks);

//! Shows a start-up failure in a message dialog and waits until it is closed; does nothing
//! when there is no display.
void show_fatal_error(const std::string& text);

}  // namespace tlv::host
