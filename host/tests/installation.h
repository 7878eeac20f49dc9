// A temporary installation of the host for the window tests: bin/ with a copy of `tolvane`
// beside a server, work/ as the working directory, the web view's per-user folders, and the
// host run from there with its output in files. Used by host_window_test and first_start_test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tlv::host::test {

using namespace std::chrono_literals;

// Start-up of WebKit's processes under a virtual display takes a few seconds; a minute is
// far beyond it and still ends a stuck run.
constexpr auto kPageTimeout = 60s;
// A relaunch starts WebKit's processes twice.
constexpr auto kRelaunchTimeout = 90s;
constexpr auto kExitTimeout = 40s;  // the host's own shutdown limit is 30 s

// Calls through the page's raw channel as ui/core/hostBridge.ts does: `await call(id, cmd, args)`
// gives the host's reply object (and never settles when nothing forwards the message).
inline constexpr char kCallHelper[] = R"js(
  const call = (id, cmd, args) => new Promise((resolve) => {
    const previous = window.__tlvHostReply;
    window.__tlvHostReply = (reply) => {
      if (reply.id !== id) return previous && previous(reply);
      window.__tlvHostReply = previous;
      resolve(reply);
    };
    window.dispatchEvent(new CustomEvent('tlv-host-call',
        { detail: JSON.stringify({ id, cmd, args }), cancelable: true }));
  });
)js";

std::string read_text(const std::filesystem::path& path);

//! Whether a display is there for the host's window.
bool has_display();

enum class Output {
  kPerStart,  // each start empties stdout.txt and stderr.txt
  kAppended,  // each start appends, so the files hold every instance since the first
};

struct InstallationOptions {
  // The temporary folder is named <prefix><test process id>-<test name>.
  std::string name_prefix = "tlv-host-";
  Output output = Output::kPerStart;
};

class Installation {
 public:
  //! `server`: the program to install as tlv_api_server, or nullptr for none.
  explicit Installation(const char* server, InstallationOptions options = {});
  //! Kills the host and every relaunched one; the folder stays when the test failed.
  ~Installation();
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  std::filesystem::path path(const std::string& name) const { return root_ / name; }

  //! Runs the host in work/; "-NAME" in `extra_env` leaves NAME out of its environment.
  void start(std::vector<std::string> extra_env = {});
  //! Runs one more host the same way, beside the one start() ran; its output is appended.
  pid_t spawn(std::vector<std::string> extra_env = {});

  //! The host's exit status, or nullopt when it did not end within kExitTimeout.
  std::optional<int> wait_exit();

  //! What the stand-in server recorded: every line, or those of one event.
  std::vector<nlohmann::json> records() const;
  std::vector<nlohmann::json> records(const char* event) const;
  std::vector<nlohmann::json> requests(const std::string& method, const std::string& url) const;
  std::size_t shutdowns() const;
  //! The hosts that started a server, in order (the first is ours, later ones relaunches).
  std::vector<pid_t> hosts() const;

  //! Waits for the stand-in to record `method url`, or for the host to end.
  bool wait_request(const std::string& method, const std::string& url);
  //! Waits for standard output to hold `text`, or for the host to end.
  bool wait_stdout(const std::string& text);
  //! The JSON printed by the TLV_TEST_EVAL_JS seam, once it has been printed.
  std::optional<nlohmann::json> eval_result();
  //! The results the page script printed so far, in order (of every instance when appended).
  std::vector<nlohmann::json> results() const;

  //! Waits up to kRelaunchTimeout for `done`, whether or not the host still runs.
  template <typename F>
  bool wait_until(F done) const {
    for (auto end = std::chrono::steady_clock::now() + kRelaunchTimeout;
         std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  //! Closes host `pid` as a window manager would and waits until it is gone.
  void close(pid_t pid);

  pid_t pid() const { return pid_; }

 private:
  //! Waits up to kPageTimeout for `done`, and no longer than the host runs.
  bool wait_while_running(const std::function<bool()>& done);

  InstallationOptions options_;
  std::filesystem::path root_;
  pid_t pid_ = -1;
};

}  // namespace tlv::host::test
