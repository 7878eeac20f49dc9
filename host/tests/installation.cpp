// The temporary host installation of the window tests: setting it up, running the host from
// it, reading what the stand-in server and the page script left, and taking it down.
#include "installation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

#include "x11_windows.h"

// POSIX leaves the declaration of this variable to the program. spawn() copies the test process's
// own environment from it.
extern "C" char** environ;

namespace tlv::host::test {

namespace fs = std::filesystem;
using nlohmann::json;

// A file that cannot be opened reads as empty text, so the polling waits can begin before the host
// or its server has written anything.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool has_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

Installation::Installation(const char* server, InstallationOptions options)
    : options_(std::move(options)) {
  // The test info is null outside a running test, so an Installation has to be created inside a
  // test or its fixture.
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info->name();  // "Test/case" for the cases of a table
  // A slash would make the name a nested path: "Test/case" becomes "Test-case", one folder
  // directly under the temporary one.
  std::replace(name.begin(), name.end(), '/', '-');
  root_ =
      fs::temp_directory_path() / (options_.name_prefix + std::to_string(getpid()) + "-" + name);
  std::error_code ignored;
  // A failed test leaves its folder behind, and a later run can get the same name. It has to go
  // first, because copy_file throws when its target exists.
  fs::remove_all(root_, ignored);
  fs::create_directories(root_ / "bin");
  fs::create_directories(root_ / "work");
  fs::copy_file(TLV_HOST_EXE, root_ / "bin" / "tolvane");
  if (server != nullptr) fs::copy_file(server, root_ / "bin" / "tlv_api_server");
}

Installation::~Installation() {
  // Reads the record file, so it has to come before the folder is removed. The check on the id
  // matters because kill() takes 0 as the caller's process group and -1 as every process it may
  // signal.
  for (pid_t pid : hosts())
    if (pid > 0) kill(pid, SIGKILL);
  // A positive pid_ means the host has not been reaped yet. Waiting after the kill leaves no
  // zombie and ensures that the host has stopped writing before its folder is removed.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (testing::Test::HasFailure()) return;  // kept for a look at the host's output
  // WebKit's helper processes may still write their caches for a moment after the host.
  std::error_code ec;
  // The comma expression yields the error of the removal just tried, so the loop ends at the first
  // success. After 50 failures with 100 ms between them, about 5 s, the folder is left where it
  // is.
  for (int i = 0; i < 50 && (fs::remove_all(root_, ec), ec); ++i)
    std::this_thread::sleep_for(100ms);
}

void Installation::start(std::vector<std::string> extra_env) {
  if (options_.output == Output::kPerStart) {
    fs::remove(path("stdout.txt"));
    fs::remove(path("stderr.txt"));
  }
  pid_ = spawn(std::move(extra_env));
  // A failed fork gives -1, which is recorded as a fatal failure. ASSERT leaves only start(), so
  // the calling test runs on unless it checks for that.
  ASSERT_GE(pid_, 0);
}

pid_t Installation::spawn(std::vector<std::string> extra_env) {
  // Adding "=" makes the whole name count: "-DISPLAY" drops "DISPLAY=:0" but keeps
  // "DISPLAY_MODE=1".
  auto dropped = [&](const std::string& entry) {
    for (auto& e : extra_env)
      if (e.starts_with('-') && entry.starts_with(e.substr(1) + "=")) return true;
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (!dropped(*e)) env.emplace_back(*e);
  // Only after the copy above, since dropped() reads these entries through its reference to
  // extra_env.
  std::erase_if(extra_env, [](const std::string& e) { return e.starts_with('-'); });
  env.push_back("XDG_DATA_HOME=" + path("data").string());
  env.push_back("XDG_CACHE_HOME=" + path("cache").string());
  env.push_back("XDG_CONFIG_HOME=" + path("config").string());
  // Nothing a test does may start a browser or a picture viewer.
  env.push_back("TLV_TEST_EXTERNAL_OPEN=1");
  env.push_back("TLV_FAKE_SERVER_RECORD=" + path("record.jsonl").string());
  env.push_back("TLV_E2E_MARKER=inherited");
  // In sanitizer builds: GTK, fontconfig and WebKit keep caches for the life of the process,
  // which the leak check at exit would count as leaks of the host.
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  for (auto& e : extra_env) env.push_back(e);
  // execve wants a null-terminated array of pointers. They point into the strings of env, so env
  // must not change from here on.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // All strings are built before the fork. If another thread held the allocator's lock at that
  // moment, an allocation in the child could hang, so the child makes only plain system calls.
  std::string exe = path("bin/tolvane").string();
  std::string work = path("work").string();
  std::string out = path("stdout.txt").string();
  std::string err = path("stderr.txt").string();
  // Appending: what start() emptied, and what another instance writes beside it.
  int mode = O_WRONLY | O_CREAT | O_APPEND;
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), mode, 0644);
    int e = open(err.c_str(), mode, 0644);
    dup2(o, 1);
    dup2(e, 2);
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // process. wait_exit() reports 126 when work/ could not be entered and 127 when the program
    // could not be run.
    if (chdir(work.c_str()) != 0) _exit(126);
    char* argv[] = {exe.data(), nullptr};
    execve(exe.c_str(), argv, envp.data());
    _exit(127);
  }
  return pid;
}

std::optional<int> Installation::wait_exit() {
  auto deadline = std::chrono::steady_clock::now() + kExitTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // With WNOHANG the call returns 0 while the host still runs, which leads to another round.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Marks the host as reaped, so the destructor does not signal an id that the system may have
      // given to another process.
      pid_ = -1;
      // A host ended by a signal is reported as a shell would do it: SIGKILL, signal 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// The file is read afresh on each call, so a repeated call sees what was recorded in the meantime.
std::vector<json> Installation::records() const {
  std::vector<json> out;
  std::istringstream lines(read_text(path("record.jsonl")));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(json::parse(line));
  return out;
}

std::vector<json> Installation::records(const char* event) const {
  std::vector<json> out;
  for (auto& r : records())
    if (r["event"] == event) out.push_back(r);
  return out;
}

std::vector<json> Installation::requests(const std::string& method, const std::string& url) const {
  std::vector<json> out;
  for (auto& r : records("request"))
    if (r["method"] == method && r["path"] == url) out.push_back(r);
  return out;
}

std::size_t Installation::shutdowns() const { return requests("POST", "/tolvane/shutdown").size(); }

// The ids come from the server's "start" records, so a host is missing here until its server has
// recorded its start.
std::vector<pid_t> Installation::hosts() const {
  std::vector<pid_t> out;
  for (auto& r : records("start")) out.push_back(r["host_pid"].get<pid_t>());
  return out;
}

bool Installation::wait_request(const std::string& method, const std::string& url) {
  return wait_while_running([&] { return !requests(method, url).empty(); });
}

bool Installation::wait_stdout(const std::string& text) {
  return wait_while_running(
      [&] { return read_text(path("stdout.txt")).find(text) != std::string::npos; });
}

// Gives the first result in stdout.txt. With kAppended output that can be one from an earlier
// instance, so use results() to look at later ones.
std::optional<json> Installation::eval_result() {
  if (!wait_while_running([&] { return !results().empty(); })) return std::nullopt;
  return results().front();
}

std::vector<json> Installation::results() const {
  constexpr std::string_view kTag = "TLV_TEST_EVAL_JS ";
  std::vector<json> out;
  std::istringstream lines(read_text(path("stdout.txt")));
  // With exceptions turned off, a tagged line that is not valid JSON adds a discarded value
  // instead of throwing.
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(kTag))
      out.push_back(json::parse(line.substr(kTag.size()), nullptr, false));
  return out;
}

void Installation::close(pid_t pid) {
  // Retried because the process exists before its window does.
  ASSERT_TRUE(wait_until([&] { return request_close(pid); })) << "no window of " << pid;
  ASSERT_TRUE(wait_until([&] {
    // An ended child stays a zombie until it is reaped, and kill(pid, 0) still succeeds on a
    // zombie. The host from start() is therefore reaped here, and the comma expression clears pid_
    // and yields true.
    if (pid == pid_) return waitpid(pid_, nullptr, WNOHANG) == pid_ && (pid_ = -1, true);
    return kill(pid, 0) != 0;
  }));
}

bool Installation::wait_while_running(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + kPageTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    // With pid_ at -1, waitpid would reap any child of the test process, hence the check before
    // it.
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      // The host may have written the awaited text between the last check and its end, so the
      // condition is tested once more.
      return done();
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

}  // namespace tlv::host::test
