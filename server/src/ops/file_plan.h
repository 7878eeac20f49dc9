// Checks a move, copy or delete before anything on disk changes: every source exists, every
// destination name is free, and the caption text beside each picture joins its picture. Called by
// ops_routes.cpp with paths the access check has passed; file_apply.cpp carries the plan out.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tlv::server::ops {

enum class Transfer { kMove, kCopy };

struct Step {
  std::filesystem::path from;
  std::filesystem::path to;  // empty in a delete
  bool caption = false;      // the .txt beside a picture, added by the plan
};

struct Plan {
  std::vector<Step> steps;     // in request order, each caption right after its picture
  std::filesystem::path dest;  // empty in a delete
  bool create_dest = false;    // dest is missing and is made before the first step
};

//! Plans moving or copying `sources` into the folder `dest` (absolute, normalised paths).
//! Repeated sources count once. Throws ApiError: 404 naming every missing source, or a missing
//! dest unless `create_dest`; 400 for a dest that is not a folder or lies inside a source folder;
//! 409 naming every destination name that is taken (including two sources of one name); 403 when
//! the system would refuse to write where the plan must write.
Plan plan_transfer(Transfer kind, const std::vector<std::filesystem::path>& sources,
                   const std::filesystem::path& dest, bool create_dest);

//! Plans deleting `sources`; entries inside a listed folder are left to that folder.
//! Throws ApiError 404 naming every missing source, 403 when a deletion would be refused.
Plan plan_delete(const std::vector<std::filesystem::path>& sources);

//! `path` without a trailing separator ("/a/b/" is "/a/b"): the entry a request names. Throws
//! ApiError 400 for the root of a file system, which no operation takes as a whole.
std::filesystem::path entry_path(const std::filesystem::path& path);

//! The caption beside a picture (`<stem>.txt` in its folder); empty when the name is no picture's.
std::filesystem::path caption_of(const std::filesystem::path& path);

//! "a, b and 3 more": the paths a message names, cut short after a readable number.
std::string name_paths(const std::vector<std::filesystem::path>& paths);

//! Throws ApiError 404 naming the paths of `missing` (found missing by the caller's own test of
//! existence); returns when there are none.
void throw_if_missing(const std::vector<std::filesystem::path>& missing);

}  // namespace tlv::server::ops
