// The desktop host's entry point: claims the single instance, picks the port, reads
// app.conf.json, starts tlv_api_server beside the executable, then runs the main window until
// it closes. Start-up errors are fatal: their text goes to standard error and to a message
// dialog, and the status is non-zero.
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>

#include "api_relay.h"
#include "app_icon.h"
#include "app_state.h"
#include "bundle_scheme.h"
#include "commands.h"
#include "fatal_error.h"
#include "host_settings.h"
#include "instance_id.h"
#include "launch_config.h"
#include "navigation_policy.h"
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

inline constexpr char kServerEndedText[] = "The Tolvane server stopped";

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
  void page_ready_for_events() override {
    if (window != nullptr) window->page_ready_for_events();
  }
};

// A server that ends without being asked (it could not listen, its folder is gone) is shown
// over the window: the relay thread sees the end, the window's thread shows it.
struct ServerEndNotice {
  std::mutex mu;
  Window* window = nullptr;       // set while the window exists
  ServerChild* server = nullptr;  // lives longer than the window
  bool ended = false;
  std::string last_error_line;

  // On the window's thread, with `mu` held.
  void show() {
    if (window == nullptr || shutdown_was_requested()) return;
    std::string detail = last_error_line;
    if (auto status = server != nullptr ? server->exit_status() : std::nullopt)
      detail +=
          (detail.empty() ? "" : "\n") + std::string("exit status ") + std::to_string(*status);
    std::cerr << kServerEndedText << (detail.empty() ? "" : ": ") << detail << std::endl;
    window->show_error(kServerEndedText, detail);
  }
};

std::filesystem::path working_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return {};
  auto canonical = std::filesystem::canonical(cwd, ec);
  return ec ? cwd : canonical;
}

int run_host(char** argv) {
  // A relay write to a closed stream must fail, not end the host.
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<InstanceClaim> instance =
      claim_single_instance(application_id_for(working_folder()));
  if (!instance) return 0;  // the running one shows its window instead

  const std::uint16_t port = pick_free_port();
  const Config config = read_launch_config();
  const auto args = build_server_args(port, config);
  auto notice = std::make_shared<ServerEndNotice>();
  ServerChild server =
      start_api_server(server_executable_path(), args, [notice](std::string last_error_line) {
        std::lock_guard lock(notice->mu);
        notice->ended = true;
        notice->last_error_line = std::move(last_error_line);
        if (notice->window != nullptr)
          notice->window->post([notice] {
            std::lock_guard again(notice->mu);
            notice->show();
          });
      });

  const AppState state{port};
  WindowPlatform platform;
  CommandContext context{state, platform, kShutdownTimeLimit};

  WindowConfig window_config;
  window_config.title = kProductName;
  window_config.entry_url = kEntryUrl;
  window_config.icon = app_icon_png();
  window_config.settings = read_host_settings(host_settings_path());
  WindowCallbacks callbacks;
  callbacks.serve_asset = [](std::string_view uri) {
    return serve_scheme_uri(kDesktopBundle, uri);
  };
  callbacks.relay_url = [port](std::string_view uri) { return relayed_api_url(uri, port); };
  callbacks.on_message = [&context](std::string_view message) {
    return dispatch_message(message, context);
  };
  // The server has answered /shutdown but still closes its index: give it that time before
  // the forced end, or its write-ahead log stays behind.
  callbacks.on_close_requested = [port, &server] {
    shutdown_api_server(port);
    if (!server.wait_for_exit(kServerExitGrace))
      std::cerr << "the server did not end within " << kServerExitGrace.count() << " ms"
                << std::endl;
  };
  callbacks.decide_navigation = [port](std::string_view uri) {
    return decide_navigation(uri, port);
  };

  std::unique_ptr<Window> window;
  try {
    window = create_main_window(window_config, std::move(callbacks));
  } catch (const std::exception& e) {
    throw FatalError(kRunFailedText, e.what());
  }
  platform.window = window.get();
  instance->on_activate = [&window] { window->present(); };
  if (auto problem = launch_config_problem(config)) {
    std::cerr << *problem << std::endl;
    window->show_error(*problem, "Choose another folder on the settings page.");
  }
  {
    std::lock_guard lock(notice->mu);
    notice->window = window.get();
    notice->server = &server;
    if (notice->ended) notice->show();
  }
  window->run();
  {
    std::lock_guard lock(notice->mu);
    notice->window = nullptr;
  }
  instance->on_activate = nullptr;
  platform.window = nullptr;
  write_host_settings(host_settings_path(), window->settings());
  window.reset();
  server.terminate();
  instance.reset();  // the relaunched instance claims the id next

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
    tlv::host::show_fatal_error(e.what());
    return tlv::host::kFatalExitStatus;
  }
}
