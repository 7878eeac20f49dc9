// Whole-file text reads and writes shared by the launch configuration and the page's file
// services. Errors come back as a description, never as an exception.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tlv::host {

//! The file's bytes, or nullopt with `error` set to what went wrong.
std::optional<std::string> read_file(const std::string& path, std::string& error);

//! Creates `path` or replaces its content with `bytes`; false with `error` set on failure.
bool write_file(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace tlv::host
