// Where a download is saved: a plain file name from what the server or the page suggests, and
// a name in the chosen folder that no existing file has. The window backend calls these when
// WebKit asks for a destination; an existing file is never replaced.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tlv::host {

//! The last path component of `suggested` with control characters dropped; "download" when
//! nothing usable is left (empty, ".", ".."). Never contains a "/" or "\".
std::string safe_download_name(std::string_view suggested);

//! Creates an empty file for the download and returns its path: `folder / name` when no file
//! of that name exists there, else the first free "stem (1).ext", "stem (2).ext", ...
//! ("archive.tar (1).gz": the last extension only). Created exclusively, so a file that
//! appears meanwhile is never taken over. Throws std::system_error when the folder is not
//! writable.
std::filesystem::path reserve_download_path(const std::filesystem::path& folder,
                                            const std::string& name);

}  // namespace tlv::host
