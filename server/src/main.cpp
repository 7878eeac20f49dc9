// tlv_api_server: parses the command line and environment, starts one ApiServer and serves until
// /shutdown. Exit status: 0 after a shutdown, 1 when it cannot start (port in use, data folder),
// 2 for a bad argument.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "app/api_server.h"
#include "config/allocator.h"
#include "config/options.h"

#ifndef TLV_VERSION
#define TLV_VERSION "0.0.0"
#endif

namespace {

// SIGTERM and SIGINT end the server as /shutdown does: running requests finish and the index
// is closed; a second signal ends the process at once. The signals are blocked in every thread
// and taken by one that waits for them.
std::mutex running_mu;
tlv::server::ApiServer* running = nullptr;

void watch_signals(sigset_t signals) {
  std::thread([signals] {
    int received = 0;
    sigwait(&signals, &received);
    {
      std::lock_guard lock(running_mu);
      if (running) running->stop();
    }
    sigwait(&signals, &received);
    std::_Exit(128 + received);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tlv::server;
  limit_allocator_arenas();
  CommandLine cli = parse_command_line(argc, argv);
  switch (cli.action) {
    case CommandLine::Action::kHelp:
      std::fputs(usage_text().c_str(), stdout);
      return 0;
    case CommandLine::Action::kVersion:
      std::printf("tlv_api_server %s\n", TLV_VERSION);
      return 0;
    case CommandLine::Action::kError:
      std::fprintf(stderr, "tlv_api_server: %s (see --help)\n", cli.error.c_str());
      return 2;
    case CommandLine::Action::kRun:
      break;
  }
  try {
    load_environment(cli.options, [](const char* name) { return std::getenv(name); });
    cli.options.validate();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tlv_api_server: %s\n", e.what());
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  watch_signals(signals);
  try {
    ApiServer server(cli.options);
    {
      std::lock_guard lock(running_mu);
      running = &server;
    }
    struct Unregister {
      ~Unregister() {
        std::lock_guard lock(running_mu);
        running = nullptr;
      }
    } unregister;
    const int port = server.bind();
    // An IPv6 address goes in brackets in a URL: http://[::1]:7866/tolvane.
    const std::string& host = cli.options.host;
    const bool v6 = host.find(':') != std::string::npos && !host.starts_with('[');
    std::printf("tlv_api_server listening on http://%s%s%s:%d/tolvane\n", v6 ? "[" : "",
                host.c_str(), v6 ? "]" : "", port);
    std::fflush(stdout);
    server.serve();
  } catch (const BindError& e) {
    std::fprintf(stderr, "tlv_api_server: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tlv_api_server: cannot start: %s\n", e.what());
    return 1;
  }
  return 0;
}
