// KillableServer: the tlv_api_server program on a data folder, killed with SIGKILL by the crash
// tests of the index and the file operations; see testkit.h.
#include <signal.h>

#include "testkit/testkit.h"

namespace tlv::server::testing {

namespace {

// Runs the server program as a child process, learns its port from what it prints, sends it
// requests and kills it on demand. The constructor must see the listening line before any request
// can be made.
std::vector<std::string> server_arguments(const std::filesystem::path& data_dir,
                                          const std::vector<std::filesystem::path>& scanned) {
  // Port 0 lets the system pick a free port. The folders are appended after --extra_paths, so that
  // flag stays last.
  std::vector<std::string> args = {"--port", "0", "--data_dir", data_dir.string(), "--extra_paths"};
  for (const auto& folder : scanned) args.push_back(folder.string());
  return args;
}

httplib::Client client_for(int port) {
  httplib::Client client("127.0.0.1", port);
  // Reads may take up to 120 seconds.
  client.set_read_timeout(120, 0);
  return client;
}

}  // namespace

KillableServer::KillableServer(const std::filesystem::path& data_dir,
                               const std::vector<std::filesystem::path>& scanned,
                               const std::map<std::string, std::string>& env)
    : process_(server_arguments(data_dir, scanned), env) {
  port_ = port_from_listen_line(process_.wait_for_output("listening on", std::chrono::seconds(30)));
}

void KillableServer::kill_now() {
  process_.send_signal(SIGKILL);
  // SIGKILL cannot be caught, so the server gets no chance to clean up; waiting ensures it is gone
  // on return.
  process_.wait_exit();
}

httplib::Result KillableServer::get(const std::string& path) const {
  return client_for(port_).Get("/tolvane" + path);
}

httplib::Result KillableServer::post_json(const std::string& path,
                                          const nlohmann::json& body) const {
  return client_for(port_).Post("/tolvane" + path, body.dump(), "application/json");
}

}  // namespace tlv::server::testing
