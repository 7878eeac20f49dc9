// .env parsing for the server's start-up configuration; see dotenv.h.
#include "config/dotenv.h"

#include <tlv/text.h>

#include <fstream>
#include <string_view>

namespace tlv::server {

namespace {

// A .env line's white space: blanks, tabs and the CR of a file with CR LF line ends.
constexpr std::string_view kLineSpace = " \t\r";

std::string unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
    const char quote = value.front();
    const auto end = value.find(quote, 1);
    if (end != std::string_view::npos) return std::string(value.substr(1, end - 1));
  }
  if (const auto comment = value.find(" #"); comment != std::string_view::npos) {
    value = tlv::trim(value.substr(0, comment), kLineSpace);
  }
  return std::string(value);
}

}  // namespace

std::map<std::string, std::string> read_env_file(const std::filesystem::path& file) {
  std::map<std::string, std::string> vars;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::string_view text = tlv::trim(line, kLineSpace);
    if (text.empty() || text.front() == '#') continue;
    if (text.substr(0, 7) == "export ") text = tlv::trim(text.substr(7), kLineSpace);
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    vars[std::string(tlv::trim(text.substr(0, eq), kLineSpace))] =
        unquote(tlv::trim(text.substr(eq + 1), kLineSpace));
  }
  return vars;
}

}  // namespace tlv::server
