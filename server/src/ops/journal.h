// The on-disk journal of one file-operation batch, written whole and flushed before the first
// step so that a crash at any point can be settled on the next start: every step's outcome is
// read back from the disk (renames are atomic, copies appear under their final name only once
// complete), and the index is told what it may not have heard yet. Used by file_jobs.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ops/file_events.h"
#include "ops/file_jobs.h"

namespace tlv::server::ops {

class BatchJournal {
 public:
  //! Writes and flushes the journal of `kind` with `steps` in `folder`. Throws ApiError 500 when
  //! it cannot (then nothing may start).
  BatchJournal(const std::filesystem::path& folder, JobKind kind,
               const std::vector<JobStep>& steps);
  BatchJournal(const BatchJournal&) = delete;
  BatchJournal& operator=(const BatchJournal&) = delete;
  //! The batch is over and the index told: the journal goes.
  void finish();

  //! The temporary name in the destination folder under which step `index` is copied.
  [[nodiscard]] std::filesystem::path temporary_for(size_t index, const JobStep& step) const;

 private:
  std::filesystem::path file_;
  std::string id_;
};

//! Settles every journal left in `folder` (see the header comment): moves are rolled forward
//! where the copy was complete and back (temporary copies removed) where it was not; the index
//! hears of every finished step through `events`. Returns how many journals it settled.
size_t settle_journals(const std::filesystem::path& folder, const std::vector<FileEvents*>& events);

}  // namespace tlv::server::ops
