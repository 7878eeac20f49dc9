// A recording stand-in for tlv_api_server used by the host's window tests: it writes its argv,
// working directory and environment, then every request it gets, as JSON lines to the file
// named by TLV_FAKE_SERVER_RECORD, and ends after POST /tolvane/shutdown. With
// TLV_FAKE_SERVER_FAIL set it writes that text to standard error and ends at once, as a server
// that cannot start does.
#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

extern char** environ;

namespace {

constexpr char kPageOrigin[] = "tlv://localhost";

std::mutex record_mutex;

void record(const nlohmann::json& event) {
  const char* path = std::getenv("TLV_FAKE_SERVER_RECORD");
  if (path == nullptr) return;
  std::lock_guard lock(record_mutex);
  std::ofstream(path, std::ios::app) << event.dump() << std::endl;
}

void record_request(const httplib::Request& req) {
  record({{"event", "request"},
          {"method", req.method},
          {"path", req.path},
          {"origin", req.get_header_value("Origin")},
          {"body_size", req.body.size()}});
}

void allow_page_origin(const httplib::Request& req, httplib::Response& res) {
  if (req.get_header_value("Origin") == kPageOrigin) {
    res.set_header("Access-Control-Allow-Origin", kPageOrigin);
    res.set_header("Vary", "Origin");
  }
}

}  // namespace

int main(int argc, char** argv) {
  nlohmann::json args = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  nlohmann::json env = nlohmann::json::object();
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  record({{"event", "start"},
          {"args", args},
          {"cwd", std::filesystem::current_path().string()},
          {"pid", getpid()},
          {"host_pid", getppid()},
          {"env", env}});

  if (const char* failure = std::getenv("TLV_FAKE_SERVER_FAIL")) {
    std::fprintf(stderr, "%s\n", failure);
    return 2;
  }

  int port = 0;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--port") port = std::atoi(argv[i + 1]);

  std::printf("fake server says hello on stdout\n");
  std::fflush(stdout);
  std::fprintf(stderr, "fake server says hello on stderr\n");

  httplib::Server server;
  server.Get("/tolvane/global_setting", [](const httplib::Request& req, httplib::Response& res) {
    record_request(req);
    allow_page_origin(req, res);
    res.set_content("{}", "application/json");
  });
  server.Options(".*", [](const httplib::Request& req, httplib::Response& res) {
    record_request(req);
    allow_page_origin(req, res);
    res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Content-Type");
    res.status = 204;
  });
  server.Post("/tolvane/shutdown", [&server](const httplib::Request& req, httplib::Response& res) {
    record_request(req);
    res.set_content("{}", "application/json");
    server.stop();
  });
  if (!server.listen("127.0.0.1", port)) {
    std::fprintf(stderr, "fake server cannot listen on port %d\n", port);
    return 1;
  }
  return 0;
}
