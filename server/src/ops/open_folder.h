// Shows a folder in the desktop's file manager for /open_folder. The program is started with an
// argument list (posix_spawn), never through a shell, so no path can become a command.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tlv::server::ops {

//! Starts `argv[0]` (looked up in PATH) with `argv` and does not wait for it; the child keeps no
//! descriptor of the server (sockets, database) and reads and writes /dev/null. Throws ApiError
//! 500 when the program cannot be started.
void spawn_detached(const std::vector<std::string>& argv);

//! Opens `path` in the file manager: a folder itself, a file through the folder that holds it.
//! Throws ApiError 400 when the path does not exist.
void open_in_file_manager(const std::filesystem::path& path);

}  // namespace tlv::server::ops
