// .env parsing for the server's start-up configuration; see dotenv.h.
#include "config/dotenv.h"

#include <fstream>
#include <string_view>

namespace tlv::server {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::string unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
    const char quote = value.front();
    const auto end = value.find(quote, 1);
    if (end != std::string_view::npos) return std::string(value.substr(1, end - 1));
  }
  if (const auto comment = value.find(" #"); comment != std::string_view::npos) {
    value = trim(value.substr(0, comment));
  }
  return std::string(value);
}

}  // namespace

std::map<std::string, std::string> read_env_file(const std::filesystem::path& file) {
  std::map<std::string, std::string> vars;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::string_view text = trim(line);
    if (text.empty() || text.front() == '#') continue;
    if (text.substr(0, 7) == "export ") text = trim(text.substr(7));
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    vars[std::string(trim(text.substr(0, eq)))] = unquote(trim(text.substr(eq + 1)));
  }
  return vars;
}

}  // namespace tlv::server
