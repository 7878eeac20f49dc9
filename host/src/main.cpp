// The desktop host's entry point: picks the port, reads app.conf.json, starts tlv_api_server
// beside the executable, then runs the main window until it closes. Start-up errors are fatal:
// their text goes to standard error and the status is non-zero.
#include <csignal>
#include <iostream>
#include <memory>

#include "app_icon.h"
#include "app_state.h"
#include "bundle_scheme.h"
#include "commands.h"
#include "fatal_error.h"
#include "launch_config.h"
#include "port_probe.h"
#include "relaunch.h"
#include "server_args.h"
#include "server_process.h"
#include "shutdown_request.h"
#include "window/window.h"

namespace tlv {
extern const BundleTable kDesktopBundle;
}

namespace tlv::host {
namespace {

// The platform services of the command table, forwarded to the window.
class WindowPlatform final : public HostPlatform {
 public:
  Window* window = nullptr;
  bool relaunch_requested = false;

  std::optional<std::string> pick_folder() override {
    return window != nullptr ? window->pick_folder() : std::nullopt;
  }
  void request_relaunch() override {
    relaunch_requested = true;
    if (window != nullptr) window->quit();
  }
};

int run_host(char** argv) {
  // A relay write to a closed stream must fail, not end the host.
  signal(SIGPIPE, SIG_IGN);

  const std::uint16_t port = pick_free_port();
  const Config config = read_launch_config();
  const auto args = build_server_args(port, config);
  ServerChild server = start_api_server(server_executable_path(), args);

  const AppState state{port};
  WindowPlatform platform;
  CommandContext context{state, platform, kShutdownTimeLimit};

  WindowConfig window_config;
  window_config.title = kProductName;
  window_config.entry_url = kEntryUrl;
  window_config.icon = app_icon_png();
  WindowCallbacks callbacks;
  callbacks.serve_asset = [](std::string_view uri) {
    return serve_scheme_uri(kDesktopBundle, uri);
  };
  callbacks.on_message = [&context](std::string_view message) {
    return dispatch_message(message, context);
  };
  callbacks.on_close_requested = [port] { shutdown_api_server(port); };

  std::unique_ptr<Window> window;
  try {
    window = create_main_window(window_config, std::move(callbacks));
  } catch (const std::exception& e) {
    throw FatalError(kRunFailedText, e.what());
  }
  platform.window = window.get();
  window->run();
  platform.window = nullptr;
  window.reset();
  server.terminate();

  if (platform.relaunch_requested) {
    try {
      start_new_instance(argv);
    } catch (const std::exception& e) {
      std::cerr << e.what() << std::endl;
      return kFatalExitStatus;
    }
  }
  return 0;
}

}  // namespace
}  // namespace tlv::host

int main(int, char** argv) {
  try {
    return tlv::host::run_host(argv);
  } catch (const tlv::host::FatalError& e) {
    std::cerr << e.what() << std::endl;
    return tlv::host::kFatalExitStatus;
  }
}
