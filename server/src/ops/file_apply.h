// Carries out a checked plan (file_plan.h) whole or not at all: moves and copies that fail part
// way are undone. Called by ops_routes.cpp, which then tells the index what changed.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "common/errors.h"
#include "ops/file_plan.h"

namespace tlv::server::ops {

//! Moves or copies every step of `plan`, creating `plan.dest` first when asked. A move within one
//! file system is a rename; across file systems a copy, flushed to disk, after which the sources
//! go. On a failure everything done so far is reversed and the ApiError thrown. Returns the one
//! outcome that cannot be reversed: sources of a move across file systems that would not go
//! after every copy had succeeded (their copies stay; the caller reports them).
std::vector<std::filesystem::path> apply_transfer(Transfer kind, const Plan& plan);

//! The 500 for sources that apply_transfer copied but could not remove.
ApiError sources_left_behind(const Plan& plan, const std::vector<std::filesystem::path>& left);

//! Deletes every step of `plan`, calling `deleted` for each entry that is gone. Deletion cannot be
//! reversed: the plan's checks keep failures rare; those that still happen end in a 500 naming
//! what could not be deleted.
void apply_delete(const Plan& plan,
                  const std::function<void(const std::filesystem::path&)>& deleted);

//! Creates `folder` and any missing folders above it. 409 when it exists already (or a file holds
//! one of its names); on a failure the folders made so far are removed.
void make_folders(const std::filesystem::path& folder);

}  // namespace tlv::server::ops
