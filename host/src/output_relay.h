// Copying the API server's output to the host's own standard streams, line by line, on a
// background thread (start-up step 7.3). start_api_server starts it; nobody waits for it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tlv::host {

//! Cuts a byte stream into lines. A line ends at LF, at CR, or at the pair CR LF (one end, not
//! two); the terminator is not part of the line. Bytes after the last terminator are held
//! until more arrive or finish() is called.
class LineSplitter {
 public:
  //! The lines completed by `bytes`, in order.
  std::vector<std::string> feed(std::string_view bytes);
  //! The unterminated rest at the end of the stream, if there is one.
  std::optional<std::string> finish();

 private:
  std::string pending_;
  bool after_cr_ = false;  // the previous byte ended a line with CR: a following LF belongs to it
};

//! Reads `out_fd` and `err_fd` until both reach end of stream, writing each line that is valid
//! UTF-8 to `host_out_fd` or `host_err_fd` respectively, followed by LF, with one write per
//! line. Lines that are not valid UTF-8 are dropped. Closes `out_fd` and `err_fd` at the end.
//! Returns the last non-empty line relayed from `err_fd` ("" when none), which tells why a
//! server that ended did so.
std::string relay_lines(int out_fd, int err_fd, int host_out_fd, int host_err_fd);

//! Starts relay_lines to the host's standard output and error on a detached thread; when both
//! streams have ended (the server is gone) it calls `on_end` there with that last line.
void relay_server_output(int out_fd, int err_fd, std::function<void(std::string)> on_end = {});

}  // namespace tlv::host
