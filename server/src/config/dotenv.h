// Reads a .env file (KEY=VALUE lines) for load_environment in options.cpp.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace tlv::server {

//! The variables of a .env file: `KEY=VALUE` lines, an optional `export ` prefix, values in
//! single or double quotes or bare (a bare value ends at " #"), blank lines and # comments
//! skipped. A missing or unreadable file gives an empty map.
std::map<std::string, std::string> read_env_file(const std::filesystem::path& file);

}  // namespace tlv::server
