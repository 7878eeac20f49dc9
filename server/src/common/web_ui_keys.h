// The settings of the web UI's config.json that name output folders: read by the configuration
// (the allowed folders, /global_setting) and by the index (the folders it covers).
#pragma once

namespace tlv::server {

//! The keys of config.json that name output folders (absolute or relative to the web UI's
//! working folder).
inline constexpr const char* kWebUiOutputKeys[] = {
    "outdir_txt2img_samples", "outdir_img2img_samples",
    "outdir_extras_samples",  "outdir_save",
    "outdir_grids",           "outdir_samples",
    "outdir_txt2img_grids",   "outdir_img2img_grids"};

}  // namespace tlv::server
