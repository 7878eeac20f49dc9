// Line splitting and the relay thread of the API server's output (see output_relay.h).
// One thread polls both pipes, so every line is written from the same task, whole.
#include "output_relay.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "tlv/utf8.h"

namespace tlv::host {

// State carries over between calls, so the cuts between reads do not matter: "a\r" yields "a",
// then "\nb" yields nothing and holds "b". Two LFs in a row yield an empty line.
std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  for (char c : bytes) {
    if (c == '\n' && after_cr_) {
      after_cr_ = false;
      continue;
    }
    after_cr_ = c == '\r';
    if (c == '\n' || c == '\r') {
      lines.push_back(std::move(pending_));
      // A moved-from string has unspecified contents, so it is cleared before the next line is
      // collected.
      pending_.clear();
    } else {
      pending_.push_back(c);
    }
  }
  return lines;
}

std::optional<std::string> LineSplitter::finish() {
  after_cr_ = false;
  if (pending_.empty()) return std::nullopt;
  std::string rest = std::move(pending_);
  pending_.clear();
  return rest;
}

namespace {

// Writes the line; false when it was dropped for not being UTF-8.
bool write_line(int fd, std::string line) {
  if (!is_valid_utf8(line)) return false;
  // The LF is appended before writing so that text and terminator normally leave in one write; the
  // loop only finishes partial ones.
  line.push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;  // the host's stream is gone: nothing else to do with the line
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string relay_lines(int out_fd, int err_fd, int host_out_fd, int host_err_fd) {
  struct Stream {
    int fd;
    int host_fd;
    LineSplitter splitter;
  };
  Stream streams[2] = {{out_fd, host_out_fd, {}}, {err_fd, host_err_fd, {}}};
  char buf[16384];
  std::string last_error_line;
  auto relay = [&](Stream& s, std::string line) {
    bool is_error = &s == &streams[1];
    // Copied beforehand, because the line itself is moved into write_line. It is kept even if the
    // host's stream is gone, since write_line returns true then.
    std::string copy = is_error && !line.empty() ? line : std::string();
    if (write_line(s.host_fd, std::move(line)) && !copy.empty()) last_error_line = std::move(copy);
  };
  for (;;) {
    pollfd fds[2];
    nfds_t count = 0;
    Stream* polled[2];
    for (auto& s : streams) {
      // An ended stream is left out, so `polled` records which stream each entry of `fds` belongs
      // to: once output has ended, errors sit at index 0.
      if (s.fd < 0) continue;
      fds[count] = {s.fd, POLLIN, 0};
      polled[count++] = &s;
    }
    if (count == 0) return last_error_line;
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return last_error_line;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // Any event leads to a read, a hang-up included: remaining bytes are drained first, and the
      // end then shows as a read of 0.
      if (fds[i].revents == 0) continue;
      Stream& s = *polled[i];
      ssize_t n = read(s.fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        // A last line without a terminator would otherwise be lost, and with it perhaps the reason
        // the server ended.
        if (auto rest = s.splitter.finish()) relay(s, std::move(*rest));
        close(s.fd);
        s.fd = -1;
        continue;
      }
      for (auto& line : s.splitter.feed({buf, static_cast<std::size_t>(n)}))
        relay(s, std::move(line));
    }
  }
}

// `on_end` runs on the detached thread, so whatever it captures must outlive the caller and be
// guarded against other threads; run_host shares a mutex-protected notice for this.
void relay_server_output(int out_fd, int err_fd, std::function<void(std::string)> on_end) {
  std::thread([out_fd, err_fd, on_end = std::move(on_end)] {
    std::string last = relay_lines(out_fd, err_fd, STDOUT_FILENO, STDERR_FILENO);
    if (on_end) on_end(std::move(last));
  }).detach();
}

}  // namespace tlv::host
