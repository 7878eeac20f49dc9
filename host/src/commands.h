// The page-to-host bridge's one table: command and service names mapped to handlers. The
// window layer passes each message {id, cmd, args} from the page to dispatch_message and
// delivers the reply {id, ok, result | error} back to the page.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app_state.h"

namespace tlv::host {

// The test seam of the folder picker: when set, dialog.pick_folder answers its value without
// showing a dialog, and an empty value counts as a cancelled dialog (null).
inline constexpr char kTestPickFolderEnv[] = "TLV_TEST_PICK_FOLDER";

//! What a handler throws for a bad argument or a failed service; its text reaches the page.
class CommandError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

//! The services that need the window system; the GTK backend provides them.
class HostPlatform {
 public:
  virtual ~HostPlatform() = default;
  //! The operating system's folder dialog: an absolute path, or nullopt when cancelled.
  virtual std::optional<std::string> pick_folder() = 0;
  //! Ends the event loop so that main() relaunches the host; the caller gets no reply.
  virtual void request_relaunch() = 0;
  //! The page can take the host's events now (it has installed its listener): the ones held
  //! back since it loaded go out.
  virtual void page_ready_for_events() = 0;
};

struct CommandContext {
  const AppState& state;
  HostPlatform& platform;
  std::chrono::milliseconds shutdown_limit;
};

// A handler's result; nullopt means no reply is sent (relaunch never comes back).
using CommandHandler =
    std::function<std::optional<nlohmann::json>(const nlohmann::json& args, CommandContext&)>;

//! Every name the page may call: greet, get_tauri_conf, shutdown_api_server_command and the
//! services fs.*, dialog.pick_folder, process.relaunch, events.ready.
const std::map<std::string, CommandHandler, std::less<>>& command_table();

//! Runs the named command. Returns the reply object for `id`, or nullopt when none is due.
std::optional<nlohmann::json> dispatch(const nlohmann::json& id, std::string_view cmd,
                                       const nlohmann::json& args, CommandContext& context);

//! Parses one raw message from the page and dispatches it. Returns the reply as JavaScript
//! source text of a JSON object (non-ASCII escaped), or "" when nothing is to be sent: the
//! message was unreadable (reported on standard error) or the command sends no reply.
std::string dispatch_message(std::string_view message, CommandContext& context);

}  // namespace tlv::host
