// Start-up errors that end the host: a fixed text, the underlying error and a non-zero exit
// status. The start-up steps throw FatalError; main() prints it and returns kFatalExitStatus.
#pragma once

#include <stdexcept>
#include <string>

namespace tlv::host {

inline constexpr char kBindFailedText[] = "无法绑定到任何可用端口";
inline constexpr char kServerPathFailedText[] = "failed to create `tlv_api_server` binary command";
inline constexpr char kSpawnFailedText[] = "Failed to spawn sidecar";
inline constexpr char kRunFailedText[] = "error while running the application";

// Any non-zero status tells a launcher that start-up failed; 1 is the conventional one.
inline constexpr int kFatalExitStatus = 1;

class FatalError : public std::runtime_error {
 public:
  FatalError(std::string text, const std::string& detail)
      : std::runtime_error(detail.empty() ? text : text + ": " + detail), text_(std::move(text)) {}

  //! The fixed text alone, without the underlying error.
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace tlv::host
