// The host's own per-user settings: the window's last size, position and maximised state, the
// page zoom, and whether downloads skip the save dialog. One JSON file in the user's config
// folder; read once at start-up, written when the window closes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tlv::host {

inline constexpr char kHostSettingsFile[] = "host.json";

// The zoom steps of Ctrl+plus / Ctrl+minus and their limits; beyond these the page is unusable.
inline constexpr double kZoomStep = 0.1;
inline constexpr double kMinZoom = 0.3;
inline constexpr double kMaxZoom = 3.0;

struct WindowGeometry {
  int width = 800;  // inner size in logical pixels
  int height = 600;
  std::optional<int> x, y;  // the last position; none lets the system place the window
  bool maximized = false;
};

struct HostSettings {
  WindowGeometry window;
  double zoom = 1.0;
  bool save_downloads_directly = false;  // true: into the download folder without a dialog
};

//! Reads the settings from JSON text; members that are missing or of the wrong kind, sizes
//! below 200 px and zooms outside the limits keep their defaults. Never throws.
HostSettings parse_host_settings(std::string_view text);
std::string host_settings_json(const HostSettings& settings);

//! The zoom one step in or out (`direction` +1 or -1) from `zoom`, within the limits.
double step_zoom(double zoom, int direction);

//! `$XDG_CONFIG_HOME/tolvane/host.json`, or under `$HOME/.config` when that is not set.
std::filesystem::path host_settings_path();
HostSettings read_host_settings(const std::filesystem::path& path);
//! Replaces the file through a temporary one, so a crash leaves the old or the new file.
//! Returns false (and writes a line to standard error) when it cannot be written.
bool write_host_settings(const std::filesystem::path& path, const HostSettings& settings);

}  // namespace tlv::host
