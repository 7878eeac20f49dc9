// The request log on standard output, one line per answer, written in batches: a write() per
// line from every serving thread queued them all on the file's lock, and cost a syscall per
// request. Lines keep the order they were added in and reach the output within kFlushDelay;
// lines of the last moment are lost only if the process dies without returning from main().
#pragma once

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tlv::server {

class AccessLog {
 public:
  //! Lines wait at most this long for the write that takes them with the others.
  static constexpr std::chrono::milliseconds kFlushDelay{20};

  //! The log of the process (its standard output); flushed when the process exits.
  static AccessLog& instance();

  //! Adds the concatenation of `pieces` (ending in a newline) to the output.
  void append(std::initializer_list<std::string_view> pieces);

  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

 private:
  explicit AccessLog(int fd);
  void flush_in_turn();
  void write_out(const std::string& bytes) const;

  const int fd_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::string pending_;
  bool stopping_ = false;
  std::thread flusher_;
};

}  // namespace tlv::server
