// The host's per-user settings file (see host_settings.h).
#include "host_settings.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "text_file.h"

namespace tlv::host {

namespace {

using nlohmann::json;

// Smaller than this the window cannot show the page; a saved size like that is a glitch.
constexpr int kMinWindowSide = 200;

// A number written as 1280.0 is a float to the parser and gives nullopt, as a missing member does.
// The bounds also keep the cast to int in range.
std::optional<int> int_member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  auto value = it->get<long long>();
  if (value < -100'000 || value > 100'000) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

// Reads each setting on its own: one that is missing, mistyped or out of range keeps its
// HostSettings default while the rest still apply. Text that is not a JSON object gives all
// defaults.
HostSettings parse_host_settings(std::string_view text) {
  HostSettings out;
  json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!root.is_object()) return out;
  if (auto it = root.find("window"); it != root.end() && it->is_object()) {
    auto width = int_member(*it, "width"), height = int_member(*it, "height");
    // Width and height count only as a pair: 1200 by 150 fails the minimum and leaves both at
    // their defaults.
    if (width && height && *width >= kMinWindowSide && *height >= kMinWindowSide) {
      out.window.width = *width;
      out.window.height = *height;
    }
    auto x = int_member(*it, "x"), y = int_member(*it, "y");
    // The position also needs both halves, but has no minimum, since negative coordinates are
    // accepted.
    if (x && y) {
      out.window.x = x;
      out.window.y = y;
    }
    if (auto m = it->find("maximized"); m != it->end() && m->is_boolean())
      out.window.maximized = m->get<bool>();
  }
  if (auto it = root.find("zoom"); it != root.end() && it->is_number()) {
    double zoom = it->get<double>();
    // The tolerance admits a limit that rounding has moved slightly. The value is stored as read,
    // not clamped.
    if (std::isfinite(zoom) && zoom >= kMinZoom - 1e-9 && zoom <= kMaxZoom + 1e-9) out.zoom = zoom;
  }
  if (auto it = root.find("save_downloads_directly"); it != root.end() && it->is_boolean())
    out.save_downloads_directly = it->get<bool>();
  return out;
}

std::string host_settings_json(const HostSettings& s) {
  json window{
      {"width", s.window.width}, {"height", s.window.height}, {"maximized", s.window.maximized}};
  // Written only as a pair, matching what parse_host_settings accepts.
  if (s.window.x && s.window.y) {
    window["x"] = *s.window.x;
    window["y"] = *s.window.y;
  }
  json root{
      {"window", window}, {"zoom", s.zoom}, {"save_downloads_directly", s.save_downloads_directly}};
  return root.dump(4) + "\n";
}

double step_zoom(double zoom, int direction) {
  // Rounded to the step so that in and out again lands where it started.
  double next = std::round((zoom + direction * kZoomStep) / kZoomStep) * kZoomStep;
  // Clamping comes after rounding, so the result stays within the limits even if a limit is not a
  // multiple of the step.
  return std::clamp(next, kMinZoom, kMaxZoom);
}

std::filesystem::path host_settings_path() {
  std::filesystem::path base;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative, empty or unset XDG_CONFIG_HOME falls back to .config under HOME.
  if (config != nullptr && *config == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home != nullptr ? home : "/") / ".config";
  }
  return base / "tolvane" / kHostSettingsFile;
}

HostSettings read_host_settings(const std::filesystem::path& path) {
  std::string error;
  auto bytes = read_file(path.string(), error);
  // A file that cannot be read, as on a first start, means defaults rather than an error.
  return bytes ? parse_host_settings(*bytes) : HostSettings{};
}

bool write_host_settings(const std::filesystem::path& path, const HostSettings& settings) {
  std::error_code ec;
  // The error code is not examined here: if the folder is still missing, opening the temporary
  // file fails and is reported below.
  std::filesystem::create_directories(path.parent_path(), ec);
  auto temp = path;
  // The temporary file sits beside the target, so the rename stays on one file system. The process
  // id keeps two running hosts from sharing one.
  temp += ".tmp-" + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << host_settings_json(settings);
    // Flushing before the test brings out errors still hidden in the buffer, such as a full disk,
    // while the old settings file is untouched.
    out.flush();
    if (!out) {
      std::cerr << "cannot write " << temp.string() << std::endl;
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  // The block above has closed the stream, so the complete file takes the old one's place in one
  // step.
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::cerr << "cannot replace " << path.string() << ": " << ec.message() << std::endl;
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace tlv::host
