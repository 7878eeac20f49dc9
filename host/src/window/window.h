// The window layer: one main window whose web view shows the compiled-in UI bundle, a bridge
// for the page's messages and the window's close request. main() creates it through
// create_main_window; each platform backend (gtk.window.cpp on Linux) implements it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tlv/bundle.h"

namespace tlv::host {

// For the tests that drive the real window, unset in normal use: the body of an async
// JavaScript function, run in the page once the entry document has loaded; what it returns
// (awaited) is printed on standard output as one line "TLV_TEST_EVAL_JS <JSON>", or
// "TLV_TEST_EVAL_JS error: <message>" when it throws.
inline constexpr char kTestEvalJsEnv[] = "TLV_TEST_EVAL_JS";

struct WindowConfig {
  std::string label = "main";
  std::string title;
  int width = 800;  // inner size in logical pixels
  int height = 600;
  std::string entry_url;                // what the web view opens first
  std::span<const unsigned char> icon;  // a PNG, 32 by 32 RGBA
};

struct WindowCallbacks {
  //! The bytes and MIME type of one request to the asset scheme.
  std::function<tlv::ServedAsset(std::string_view uri)> serve_asset;
  //! One raw message from the page; returns the reply to send back ("" sends none).
  std::function<std::string(std::string_view message)> on_message;
  //! The user asked to close the window; runs to completion before the window closes.
  std::function<void()> on_close_requested;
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
};

//! Creates the window layer and the main window. Throws std::runtime_error when the window
//! system or the web view cannot be set up.
std::unique_ptr<Window> create_main_window(const WindowConfig& config, WindowCallbacks callbacks);

}  // namespace tlv::host
