// Checks a move, copy or delete before anything on disk changes: every source exists, every
// destination name is free, and the caption text beside each picture joins its picture. Called by
// ops_routes.cpp with paths the access check has passed; file_jobs.cpp carries the plan out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tlv::server::ops {

enum class Transfer { kMove, kCopy };

//! What to do when a destination name is taken: refuse the whole request (409), leave that
//! entry where it is, give the new one a free numbered name ("a (2).png"), or send the old one
//! to the trash first.
enum class OnClash { kFail, kSkip, kKeepBoth, kReplace };

//! "fail", "skip", "keep_both", "replace"; throws ApiError 400 for anything else.
OnClash parse_on_clash(const std::string& text);

struct Step {
  std::filesystem::path from;
  std::filesystem::path to;  // empty in a delete
  bool caption = false;      // the .txt beside a picture, added by the plan
  bool folder = false;       // a real folder (no link to one) when the plan looked
  std::uint64_t bytes = 0;   // the size of what is no folder, when the plan looked
};

struct Plan {
  std::vector<Step> steps;     // in request order, each caption right after its picture
  std::filesystem::path dest;  // empty in a delete
  bool create_dest = false;    // dest is missing and is made before the first step
  std::vector<std::filesystem::path> replaced;  // taken names whose entries go to the trash first
  std::vector<std::filesystem::path> skipped;   // sources left alone because their name is taken
};

//! Plans moving or copying `sources` into the folder `dest` (absolute, normalised paths).
//! Repeated sources count once. Throws ApiError: 404 naming every missing source, or a missing
//! dest unless `create_dest`; 400 for a dest that is not a folder or lies inside a source folder;
//! 409 naming every destination name that is taken (including two sources of one name); 403 when
//! the system would refuse to write where the plan must write.
Plan plan_transfer(Transfer kind, const std::vector<std::filesystem::path>& sources,
                   const std::filesystem::path& dest, bool create_dest,
                   OnClash on_clash = OnClash::kFail);

//! Plans renaming `path` to `new_name` in its folder, the caption of a picture following to the
//! new stem. Throws ApiError 400 for a name that is empty, "." or "..", holds "/" or NUL, or is
//! the old name; 404 for a missing `path`; 409 for a taken name under OnClash::kFail.
Plan plan_rename(const std::filesystem::path& path, const std::string& new_name, OnClash on_clash);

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
