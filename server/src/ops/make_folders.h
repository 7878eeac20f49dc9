// Creates a folder and the missing folders above it, whole or not at all (/mkdirs). Moves,
// copies and deletes run as batches of file_jobs.h.
#pragma once

#include <filesystem>

namespace tlv::server::ops {

//! Creates `folder` and any missing folders above it. 409 when it exists already (or a file holds
//! one of its names); on a failure the folders made so far are removed.
void make_folders(const std::filesystem::path& folder);

}  // namespace tlv::server::ops
