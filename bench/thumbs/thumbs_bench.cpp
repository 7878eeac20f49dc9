// tlv_thumbs_bench: drives a real tlv_api_server with concurrent thumbnail requests.
//
//   tlv_thumbs_bench rate   --server BIN --list FILE [--clients N] [--size WxH]
//       fresh data folder; a short warm-up at another size, every file once (cold), then every
//       file again (cached);
//       prints "cold <pictures/s> cached <pictures/s> peak_rss_mb <MB> failed <n> slowest_ms <cold>
//       <cached> cold_cpu_ms <server CPU ms per cold picture> cached_cpu_us <server CPU us per
//       cached one> cold_kb <mean thumbnail KB>"
//   tlv_thumbs_bench memory --server BIN --list FILE --zip-list FILE [--clients N] [--size WxH]
//       N clients stream the thumbnails of every file while one client downloads a ZIP of the
//       zip list; prints "peak_rss_mb <MB> thumbnails <n> zip_mb <MB> seconds <s> failed <n>"
//   tlv_thumbs_bench paths  --list FILE [--clients N] [--size WxH]
//       no server: the thumbnail pipeline on N threads, once with the direct decoders and once
//       with libvips for every format; prints "direct <pictures/s> libvips <pictures/s>"
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/thumbnail_pipeline.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// How long the server may take to start listening before the run is abandoned.
constexpr auto kStartTimeout = std::chrono::seconds(20);
// One request's time limit: a thumbnail that takes longer is counted as failed.
constexpr int kRequestTimeoutSeconds = 60;

struct Args {
  std::string mode;
  fs::path server, list, zip_list;
  int clients = 15;
  std::string size = "512x512";
};

[[noreturn]] void usage(const std::string& why) {
  std::cerr << "tlv_thumbs_bench: " << why
            << "\nusage: tlv_thumbs_bench rate|memory --server BIN --list FILE [--zip-list FILE]"
               " [--clients N] [--size WxH]\n";
  std::exit(2);
}

Args parse(int argc, char** argv) {
  if (argc < 2) usage("missing mode");
  Args a;
  a.mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string k = argv[i];
    if (i + 1 >= argc) usage(k + " needs a value");
    const std::string v = argv[++i];
    if (k == "--server")
      a.server = v;
    else if (k == "--list")
      a.list = v;
    else if (k == "--zip-list")
      a.zip_list = v;
    else if (k == "--clients")
      a.clients = std::stoi(v);
    else if (k == "--size")
      a.size = v;
    else
      usage("unknown argument " + k);
  }
  if (a.mode != "rate" && a.mode != "memory" && a.mode != "paths") {
    usage("mode must be rate, memory or paths");
  }
  if (a.list.empty()) usage("--list is required");
  if (a.server.empty() && a.mode != "paths") usage("--server is required");
  if (a.mode == "memory" && a.zip_list.empty()) usage("memory needs --zip-list");
  return a;
}

std::vector<std::string> read_list(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

std::string encode(const std::string& s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

int free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  ::close(s);
  return port;
}

class Server {
 public:
  Server(const fs::path& bin, const fs::path& data_dir) : port_(free_port()) {
    fs::create_directories(data_dir);
    const std::string port = std::to_string(port_);
    const std::string data = data_dir.string();
    const std::string log = (data_dir / "server.log").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execl(bin.c_str(), bin.c_str(), "--port", port.c_str(), "--data_dir", data.c_str(),
              static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    httplib::Client cli("127.0.0.1", port_);
    cli.set_connection_timeout(1);
    const auto deadline = Clock::now() + kStartTimeout;
    while (Clock::now() < deadline) {
      if (auto r = cli.Get("/tolvane/global_setting")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the server did not start; see " + log);
  }
  ~Server() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  int port() const { return port_; }
  //! CPU time the server has used so far (user + system), in milliseconds.
  double cpu_ms() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
    }
    return 1000.0 * ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  //! Peak resident size so far (VmHWM), in MB.
  double peak_rss_mb() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
  }

 private:
  int port_;
  pid_t pid_ = -1;
};

struct Pass {
  double seconds = 0;
  long ok = 0;
  long failed = 0;
  double slowest_ms = 0;
  std::uint64_t bytes = 0;  // thumbnail bytes received
};

Pass run_thumbnails(int port, const std::vector<std::string>& files, int clients,
                    const std::string& size) {
  std::atomic<std::size_t> next{0};
  std::atomic<long> ok{0}, failed{0};
  std::atomic<std::uint64_t> bytes{0};
  std::mutex slowest_mu;
  double slowest_ms = 0;
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_keep_alive(true);
      cli.set_tcp_nodelay(true);
      cli.set_read_timeout(kRequestTimeoutSeconds);
      for (std::size_t i; (i = next++) < files.size();) {
        const std::string url =
            "/tolvane/image-thumbnail?path=" + encode(files[i]) + "&size=" + size + "&t=1";
        const auto t0 = Clock::now();
        auto r = cli.Get(url);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        (r && r->status == 200 && !r->body.empty() ? ok : failed)++;
        if (r) bytes += r->body.size();
        std::lock_guard lock(slowest_mu);
        slowest_ms = std::max(slowest_ms, ms);
      }
    });
  }
  for (auto& t : threads) t.join();
  return {std::chrono::duration<double>(Clock::now() - start).count(), ok, failed, slowest_ms,
          bytes};
}

//! "WxH" with each side one pixel smaller (at least 1).
std::string smaller_by_one(const std::string& size) {
  const std::size_t x = size.find('x');
  const int w = std::max(1, std::stoi(size.substr(0, x)) - 1);
  const int h = std::max(1, std::stoi(size.substr(x + 1)) - 1);
  return std::to_string(w) + "x" + std::to_string(h);
}

double pipeline_rate(const std::vector<std::string>& files, int threads, const std::string& size,
                     bool direct) {
  const int w = std::stoi(size.substr(0, size.find('x')));
  const int h = std::stoi(size.substr(size.find('x') + 1));
  std::atomic<std::size_t> next{0};
  const auto start = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next++) < files.size();) {
        tlv::server::media::make_thumbnail(files[i], {w, h}, direct);
      }
    });
  }
  for (auto& t : pool) t.join();
  return files.size() / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const Args a = parse(argc, argv);
  const std::vector<std::string> files = read_list(a.list);
  if (files.empty()) usage("the list is empty");
  if (a.mode == "paths") {
    pipeline_rate(
        std::vector<std::string>(files.begin(),
                                 files.begin() + std::min<std::size_t>(files.size(), a.clients)),
        a.clients, a.size, true);
    const double direct = pipeline_rate(files, a.clients, a.size, true);
    const double vips = pipeline_rate(files, a.clients, a.size, false);
    std::printf("direct %.1f libvips %.1f\n", direct, vips);
    return 0;
  }
  const fs::path data =
      fs::temp_directory_path() / ("tlv-thumbs-bench-" + std::to_string(::getpid()));
  fs::remove_all(data);
  int status = 0;
  {
    Server server(a.server, data);
    if (a.mode == "rate") {
      // Warmed as the Pillow pool warms its workers (two pictures per client first), at a size
      // one pixel smaller so that the pass timed below still finds nothing cached.
      const std::size_t warm_count =
          std::min(files.size(), static_cast<std::size_t>(2 * a.clients));
      run_thumbnails(server.port(), {files.begin(), files.begin() + warm_count}, a.clients,
                     smaller_by_one(a.size));
      const double cpu_before = server.cpu_ms();
      const Pass cold = run_thumbnails(server.port(), files, a.clients, a.size);
      const double cold_cpu_ms = (server.cpu_ms() - cpu_before) / files.size();
      const double cached_cpu_before = server.cpu_ms();
      const Pass cached = run_thumbnails(server.port(), files, a.clients, a.size);
      const double cached_cpu_us = 1000 * (server.cpu_ms() - cached_cpu_before) / files.size();
      std::printf(
          "cold %.1f cached %.1f peak_rss_mb %.0f failed %ld slowest_ms %.0f %.0f cold_cpu_ms "
          "%.2f cached_cpu_us %.1f cold_kb %.1f\n",
          cold.ok / cold.seconds, cached.ok / cached.seconds, server.peak_rss_mb(),
          cold.failed + cached.failed, cold.slowest_ms, cached.slowest_ms, cold_cpu_ms,
          cached_cpu_us, cold.bytes / 1024.0 / std::max(1l, cold.ok));
      status = cold.failed + cached.failed > 0;
    } else {
      const std::vector<std::string> zip_files = read_list(a.zip_list);
      std::atomic<std::uint64_t> zip_bytes{0};
      int zip_status = 0;
      const auto start = Clock::now();
      std::thread zip([&] {
        httplib::Client cli("127.0.0.1", server.port());
        cli.set_read_timeout(600);
        httplib::Request req;
        req.method = "POST";
        req.path = "/tolvane/zip";
        req.set_header("Content-Type", "application/json");
        req.body = nlohmann::json{{"paths", zip_files}}.dump();
        req.content_receiver = [&](const char*, size_t n, uint64_t, uint64_t) {
          zip_bytes += n;
          return true;
        };
        auto r = cli.send(req);
        zip_status = r ? r->status : -1;
      });
      const Pass thumbs = run_thumbnails(server.port(), files, a.clients, a.size);
      zip.join();
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      std::printf(
          "peak_rss_mb %.0f thumbnails %ld zip_mb %.0f zip_status %d seconds %.1f failed %ld\n",
          server.peak_rss_mb(), thumbs.ok, zip_bytes / 1048576.0, zip_status, seconds,
          thumbs.failed);
      status = thumbs.failed > 0 || zip_status != 200;
    }
  }
  fs::remove_all(data);
  return status;
}
