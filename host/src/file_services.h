// The page's file services fs.read_text_file, fs.write_text_file, fs.exists and
// fs.remove_file. Paths are used as given: relative ones resolve against the working directory.
// Failures throw CommandError with a text naming the path.
#pragma once

#include <string>

namespace tlv::host {

std::string read_text_file(const std::string& path);
void write_text_file(const std::string& path, const std::string& contents);
bool path_exists(const std::string& path);
void remove_file(const std::string& path);

}  // namespace tlv::host
