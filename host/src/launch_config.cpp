// Strict reading of app.conf.json (see launch_config.h). nlohmann-json's SAX interface is
// used so that a second `sdwebui_dir` is refused instead of silently replacing the first.
#include "launch_config.h"

#include <nlohmann/json.hpp>

#include "text_file.h"
#include "tlv/utf8.h"

namespace tlv::host {

namespace {

// Accepts only a top-level object; remembers its one string member `sdwebui_dir`.
class ConfigSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::string sdwebui_dir;
  bool seen = false;

  bool null() override { return scalar(false); }
  bool boolean(bool) override { return scalar(false); }
  bool number_integer(number_integer_t) override { return scalar(false); }
  bool number_unsigned(number_unsigned_t) override { return scalar(false); }
  bool number_float(number_float_t, const string_t&) override { return scalar(false); }
  bool string(string_t& value) override {
    if (depth_ == 1 && expecting_dir_) sdwebui_dir = value;
    return scalar(true);
  }
  bool binary(binary_t&) override { return scalar(false); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return depth_ > 0 && open(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    expecting_dir_ = name == "sdwebui_dir";
    if (expecting_dir_) {
      if (seen) return false;
      seen = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // A scalar at the top level is no object; `sdwebui_dir` must be a string.
  bool scalar(bool is_string) {
    if (depth_ == 0) return false;
    bool ok = !(depth_ == 1 && expecting_dir_ && !is_string);
    expecting_dir_ = false;
    return ok;
  }
  bool open() {
    if (depth_ == 1 && expecting_dir_) return false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    expecting_dir_ = false;
    return true;
  }

  int depth_ = 0;
  bool expecting_dir_ = false;
};

}  // namespace

Config parse_launch_config(std::string_view text) {
  // JSON text has no byte order mark; the reader would otherwise skip one.
  if (text.starts_with("\xef\xbb\xbf")) return {};
  ConfigSax sax;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &sax, nlohmann::json::input_format_t::json,
                                   /*strict=*/true);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  if (!ok || !sax.seen) return {};
  return {sax.sdwebui_dir};
}

Config read_launch_config(const std::filesystem::path& path) {
  std::string error;
  auto bytes = read_file(path.string(), error);
  if (!bytes || !is_valid_utf8(*bytes)) return {};
  return parse_launch_config(*bytes);
}

}  // namespace tlv::host

namespace tlv::host {

std::optional<std::string> launch_config_problem(const Config& config) {
  if (config.sdwebui_dir.empty()) return std::nullopt;
  std::error_code ec;
  if (std::filesystem::is_directory(config.sdwebui_dir, ec)) return std::nullopt;
  return "The Stable Diffusion web UI folder in " + std::string(kLaunchConfigFile) +
         " is missing: " + config.sdwebui_dir;
}

}  // namespace tlv::host
