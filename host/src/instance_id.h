// The application id a running host claims, so that a second start in the same working folder
// finds the first (which reads the same app.conf.json and web view settings) instead of racing
// it. Starts in another working folder have their own configuration and get another id.
#pragma once

#include <filesystem>
#include <string>

namespace tlv::host {

//! kIdentifier, then ".w" and 16 hexadecimal digits of a hash of `working_dir` (as given;
//! main() passes the canonical path). Valid as a D-Bus name and a GApplication id.
std::string application_id_for(const std::filesystem::path& working_dir);

}  // namespace tlv::host
