// File operations as jobs: a batch (move, copy, trash, delete, or the reversal of the last one)
// runs on a thread of its own, readable while it runs (files and bytes done, the current name),
// cancellable at a file boundary, written ahead to a journal on disk so that a crash leaves
// every entry whole in one place (journal.h), and reported to the index one chunk at a time.
// Used by job_routes.cpp (the UI's jobs) and ops_routes.cpp (the synchronous endpoints).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "ops/file_events.h"
#include "ops/file_plan.h"
#include "ops/trash.h"

namespace tlv::server::ops {

enum class JobKind {
  kMove,    // rename, or copy + remove across file systems
  kCopy,    // copy to a temporary name in the destination folder, then rename into place
  kTrash,   // into the trash of the entry's file system
  kDelete,  // gone for good
};

struct JobStep {
  std::filesystem::path from;
  std::filesystem::path to;   // empty for trash and delete
  std::filesystem::path aux;  // a move out of the trash: the .trashinfo that goes with it
  bool caption = false;       // follows the step before it; a cancel never parts the two
  std::uint64_t bytes = 0;
};

struct JobSpec {
  JobKind kind = JobKind::kMove;
  std::string label;  // what the UI calls it: "move", "copy", "rename", "trash", "delete", "undo"
  std::vector<JobStep> steps;
  std::vector<std::filesystem::path> replaced;  // sent to the trash before the first step
  std::vector<std::filesystem::path> skipped;   // left out because their name was taken
  std::filesystem::path create_folder;          // made before the first step when not empty
  bool permanent_where_no_trash = false;        // kTrash: delete what no trash can take
  bool undoable = true;
};

enum class JobState { kRunning, kDone, kCancelled, kFailed };

struct JobStatus {
  std::uint64_t id = 0;
  std::string label;
  JobState state = JobState::kRunning;
  size_t files_total = 0;
  size_t files_done = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t bytes_done = 0;
  std::string current;      // the entry being worked on
  bool cancelling = false;  // a cancel was asked for and is honoured at the next picture
  ErrorKind error_kind = ErrorKind::kInternal;
  std::string error;
  std::vector<JobStep> done;  // the steps that happened, in order
  std::vector<std::filesystem::path> skipped;
  std::vector<std::filesystem::path> permanently_deleted;
};

//! The job that carries out a checked plan: `kind` kMove or kCopy for a transfer or rename,
//! kTrash or kDelete for a delete plan. Sizes are read here (a folder's summed).
JobSpec job_from_plan(JobKind kind, std::string label, const Plan& plan);

//! The size of an entry, a folder's being the sum of what is below it; 0 when unreadable.
std::uint64_t entry_bytes(const std::filesystem::path& path);

class FileJobs {
 public:
  //! `journal_folder` holds the journals of running batches (created when missing).
  FileJobs(std::filesystem::path journal_folder, std::vector<FileEvents*> events);
  FileJobs(const FileJobs&) = delete;
  FileJobs& operator=(const FileJobs&) = delete;
  //! Cancels a running job and waits for it.
  ~FileJobs();

  //! Cancels a running job and waits until it has stopped (at the next picture, its done part
  //! told to the index): before the index closes at shutdown.
  void stop();

  //! Brings the disk and the index to one consistent state after batches that a crash cut
  //! short; returns how many journals it settled. Call before the first job.
  size_t recover();

  //! Waits for the right to change the disk (one change at a time: requests checked against the
  //! same state of the disk must not both pass and then collide), and gives it back.
  void acquire();
  //! acquire() unless another change holds the right; false then.
  bool try_acquire();
  void release();

  //! Runs `spec` on its own thread; the caller holds the right (acquire()) and hands it over.
  std::uint64_t start(JobSpec spec);

  //! Runs `spec` in the calling thread, which holds the right and keeps it.
  JobStatus run(JobSpec spec);

  //! run() for a caller that needs all or nothing: a failure part way reverses what was done
  //! and throws the failure's ApiError. Returns the steps done.
  std::vector<JobStep> run_whole(JobSpec spec);

  std::optional<JobStatus> status(std::uint64_t id) const;
  //! False for an unknown or finished job.
  bool cancel(std::uint64_t id);
  //! The reversal of the last finished job that can be undone, taken away (one level of undo);
  //! nullopt when there is none.
  std::optional<JobSpec> take_undo();
  //! The job running now, if any.
  std::optional<std::uint64_t> running() const;

  //! Called before each step that starts a new entry (job id, step index): the seam through
  //! which tests cancel or kill a batch at a known point. TLV_FILE_JOB_STEP_PAUSE_MS in the
  //! environment installs one that pauses that long, so that end-to-end tests can watch a
  //! batch of a few thousand small files run.
  void set_step_hook(std::function<void(std::uint64_t, size_t)> hook);

 private:
  struct Job;
  void execute(Job& job);
  void finished(Job& job);

  std::filesystem::path journal_folder_;
  std::vector<FileEvents*> events_;
  mutable std::mutex mutex_;  // guards the fields below and every Job's status
  std::condition_variable gate_cv_;
  bool busy_ = false;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Job>> jobs_;
  std::optional<JobSpec> undo_;
  std::thread worker_;
  std::function<void(std::uint64_t, size_t)> step_hook_;
};

//! Holds the right to change the disk for one scope, unless handed to a job (start()).
class ChangeRight {
 public:
  explicit ChangeRight(FileJobs& jobs) : jobs_(jobs) { jobs_.acquire(); }
  ChangeRight(FileJobs& jobs, bool held) : jobs_(jobs), held_(held) {}
  ChangeRight(const ChangeRight&) = delete;
  ChangeRight& operator=(const ChangeRight&) = delete;
  ~ChangeRight() {
    if (held_) jobs_.release();
  }
  [[nodiscard]] bool held() const { return held_; }
  //! The job started with it releases it when done.
  void hand_over() { held_ = false; }

 private:
  FileJobs& jobs_;
  bool held_ = true;
};

//! `on` as the UI names it ("running", "done", "cancelled", "failed").
const char* state_name(JobState on);

}  // namespace tlv::server::ops
