// The job runner. A batch goes in chunks: each step of a chunk is carried out (renames at once,
// copies to a temporary name), then the chunk's copies are renamed into place (those of a move
// across file systems flushed first, with one syncfs), the sources of those moves go, and the
// index hears of the chunk in one call. Progress is readable between any two steps; a cancel is
// seen before the next picture.
#include "ops/file_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include "common/errors.h"
#include "ops/fs_copy.h"
#include "ops/journal.h"

namespace tlv::server::ops {
namespace fs = std::filesystem;
namespace {

// Steps per chunk: one index transaction and one flush of the destination per chunk. Large
// enough that neither shows in the time of a big batch, small enough that the index and the
// progress of a cancelled or crashed batch are never far behind the disk.
constexpr size_t kChunkSteps = 256;
// Finished jobs kept for their status, so that a UI polling late still reads the outcome.
constexpr size_t kFinishedJobsKept = 16;

struct ApiFailure {
  int status;
  std::string detail;
};

void flush_file_system(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

}  // namespace

const char* state_name(JobState on) {
  switch (on) {
    case JobState::kRunning:
      return "running";
    case JobState::kDone:
      return "done";
    case JobState::kCancelled:
      return "cancelled";
    case JobState::kFailed:
      return "failed";
  }
  return "failed";
}

std::uint64_t entry_bytes(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
  std::uint64_t sum = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    if (::lstat(it->path().c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) sum += st.st_size;
  }
  return sum;
}

JobSpec job_from_plan(JobKind kind, std::string label, const Plan& plan) {
  JobSpec spec;
  spec.kind = kind;
  spec.label = std::move(label);
  if (plan.create_dest) spec.create_folder = plan.dest;
  spec.replaced = plan.replaced;
  spec.skipped = plan.skipped;
  spec.steps.reserve(plan.steps.size());
  for (const Step& s : plan.steps) {
    // The plan has looked at each entry already: only a folder's size needs a walk.
    spec.steps.push_back({s.from, s.to, {}, s.caption, s.folder ? entry_bytes(s.from) : s.bytes});
  }
  return spec;
}

struct FileJobs::Job {
  JobSpec spec;
  JobStatus status;
  std::atomic<bool> cancel{false};
  std::vector<TrashedEntry> trashed;         // kTrash steps and replaced entries, for the undo
  std::vector<std::uint64_t> trashed_bytes;  // the size of each, for the undo's progress
};

FileJobs::FileJobs(fs::path journal_folder, std::vector<FileEvents*> events)
    : journal_folder_(std::move(journal_folder)), events_(std::move(events)) {
  std::error_code ec;
  fs::create_directories(journal_folder_, ec);
  ::chmod(journal_folder_.c_str(), 0700);
  if (const char* pause = std::getenv("TLV_FILE_JOB_STEP_PAUSE_MS")) {
    const auto ms = std::chrono::milliseconds(std::atoi(pause));
    step_hook_ = [ms](std::uint64_t, size_t) { std::this_thread::sleep_for(ms); };
  }
}

void FileJobs::set_step_hook(std::function<void(std::uint64_t, size_t)> hook) {
  std::lock_guard lock(mutex_);
  step_hook_ = std::move(hook);
}

FileJobs::~FileJobs() { stop(); }

void FileJobs::stop() {
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, job] : jobs_) job->cancel = true;
  }
  // Whoever holds the right (a worker, or a request running a batch) gives it back when done.
  acquire();
  if (worker_.joinable()) worker_.join();
  release();
}

size_t FileJobs::recover() { return settle_journals(journal_folder_, events_); }

void FileJobs::acquire() {
  std::unique_lock lock(mutex_);
  gate_cv_.wait(lock, [this] { return !busy_; });
  busy_ = true;
}

bool FileJobs::try_acquire() {
  std::lock_guard lock(mutex_);
  if (busy_) return false;
  busy_ = true;
  return true;
}

void FileJobs::release() {
  {
    std::lock_guard lock(mutex_);
    busy_ = false;
  }
  gate_cv_.notify_all();
}

std::uint64_t FileJobs::start(JobSpec spec) {
  auto job = std::make_shared<Job>();
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    job->spec = std::move(spec);
    job->status.id = id;
    job->status.label = job->spec.label;
    job->status.files_total = job->spec.steps.size();
    for (const JobStep& s : job->spec.steps) job->status.bytes_total += s.bytes;
    jobs_[id] = job;
    while (jobs_.size() > kFinishedJobsKept) {
      auto oldest = jobs_.begin();
      if (oldest->second->status.state == JobState::kRunning) break;
      jobs_.erase(oldest);
    }
  }
  // The previous worker has handed the right back, so it is finishing or done.
  if (worker_.joinable()) worker_.join();
  worker_ = std::thread([this, job] {
    execute(*job);
    finished(*job);
    release();
  });
  return id;
}

JobStatus FileJobs::run(JobSpec spec) {
  Job job;
  job.spec = std::move(spec);
  job.status.label = job.spec.label;
  job.status.files_total = job.spec.steps.size();
  for (const JobStep& s : job.spec.steps) job.status.bytes_total += s.bytes;
  execute(job);
  finished(job);
  return job.status;
}

std::vector<JobStep> FileJobs::run_whole(JobSpec spec) {
  JobStatus status = run(std::move(spec));
  if (status.state != JobState::kFailed) return std::move(status.done);
  if (!status.done.empty()) {
    if (auto undo = take_undo()) run(std::move(*undo));
  }
  throw ApiError(status.error_kind, status.error);
}

std::optional<JobStatus> FileJobs::status(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  const JobStatus& s = it->second->status;
  if (s.state != JobState::kRunning) return s;
  // A poll while it runs reads the counters only: the list of done steps grows to thousands.
  JobStatus counters;
  counters.cancelling = it->second->cancel;
  counters.id = s.id;
  counters.label = s.label;
  counters.files_total = s.files_total;
  counters.files_done = s.files_done;
  counters.bytes_total = s.bytes_total;
  counters.bytes_done = s.bytes_done;
  counters.current = s.current;
  return counters;
}

bool FileJobs::cancel(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end() || it->second->status.state != JobState::kRunning) return false;
  it->second->cancel = true;
  return true;
}

std::optional<JobSpec> FileJobs::take_undo() {
  std::lock_guard lock(mutex_);
  std::optional<JobSpec> out = std::move(undo_);
  undo_.reset();
  return out;
}

std::optional<std::uint64_t> FileJobs::running() const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, job] : jobs_) {
    if (job->status.state == JobState::kRunning) return id;
  }
  return std::nullopt;
}

void FileJobs::execute(Job& job) {
  const JobSpec& spec = job.spec;
  std::vector<FileChange> changes;
  auto tell_index = [&] {
    if (changes.empty()) return;
    for (FileEvents* e : events_) e->applied(changes);
    changes.clear();
  };
  auto fail = [&](ErrorKind kind, std::string detail) {
    std::lock_guard lock(mutex_);
    if (job.status.error.empty()) {
      job.status.error_kind = kind;
      job.status.error = std::move(detail);
    }
  };
  std::map<dev_t, std::optional<TrashDir>> trash_by_device;
  auto trash_of = [&](const fs::path& p) -> const std::optional<TrashDir>& {
    struct stat st {};
    dev_t dev = ::lstat(p.c_str(), &st) == 0 ? st.st_dev : 0;
    auto it = trash_by_device.find(dev);
    if (it == trash_by_device.end()) it = trash_by_device.emplace(dev, trash_for(p)).first;
    return it->second;
  };

  try {
    if (!spec.create_folder.empty()) {
      std::error_code ec;
      fs::create_directories(spec.create_folder, ec);
      if (ec) throw_system_error(ec.value(), "create", spec.create_folder);
    }
    // Entries a "replace" takes the place of: in the trash before the journal starts, so a crash
    // can never leave a source and an old entry both counting as the destination.
    for (const fs::path& old : spec.replaced) {
      const auto& trash = trash_of(old);
      if (!trash) {
        throw conflict("There is no trash for " + old.generic_string() +
                       ", so it cannot be replaced.");
      }
      const std::uint64_t bytes = entry_bytes(old);
      job.trashed.push_back(move_to_trash(old, *trash));
      job.trashed_bytes.push_back(bytes);
      changes.push_back({FileChange::kTrashed, old, job.trashed.back().file});
    }
    tell_index();
  } catch (const ApiError& e) {
    fail(e.kind(), e.what());
    tell_index();
    return;
  }

  BatchJournal journal(journal_folder_, spec.kind, spec.steps);
  OpenFolders folders;
  struct Pending {
    size_t index;
    fs::path temporary;
  };
  std::vector<Pending> pending;  // copied to a temporary name in this chunk
  bool stop = false;

  // Counts a step as done; a copy is counted once its bytes are written (counted_ahead), so
  // that the progress moves file by file and not by chunks.
  auto count = [&](const JobStep& step, int sign) {
    std::lock_guard lock(mutex_);
    job.status.files_done += sign;
    job.status.bytes_done += sign * static_cast<std::int64_t>(step.bytes);
  };
  auto done = [&](const JobStep& step, bool counted_ahead = false) {
    if (!counted_ahead) count(step, 1);
    std::lock_guard lock(mutex_);
    job.status.done.push_back(step);
  };
  // Flushes the chunk's copies, renames them into place, removes the sources of moves.
  auto settle_chunk = [&] {
    if (!pending.empty()) {
      // A move removes its sources below: their copies must be on the disk first, or a power
      // cut could lose both. A copy leaves its source, so it is not flushed (as cp does not).
      if (spec.kind == JobKind::kMove) {
        flush_file_system(spec.steps[pending.front().index].to.parent_path());
      }
      for (const Pending& p : pending) {
        const JobStep& step = spec.steps[p.index];
        try {
          if (!rename_exclusive(p.temporary, step.to, &folders))
            throw internal_error("rename failed");
        } catch (const ApiError& e) {
          std::error_code ec;
          fs::remove_all(p.temporary, ec);
          fail(e.kind(), e.what());
          count(step, -1);
          stop = true;
          continue;
        }
        if (spec.kind == JobKind::kMove) {
          std::error_code ec;
          remove_entry(step.from, ec, &folders);
          if (ec) {
            fail(ErrorKind::kInternal,
                 "Copied " + step.from.generic_string() + " to " + step.to.generic_string() +
                     " but could not remove it from where it was: " + ec.message() + ".");
            changes.push_back({FileChange::kCopied, step.from, step.to});
            count(step, -1);
            stop = true;
            continue;
          }
          changes.push_back({FileChange::kMoved, step.from, step.to});
        } else {
          changes.push_back({FileChange::kCopied, step.from, step.to});
        }
        done(step, true);
      }
      pending.clear();
    }
    tell_index();
  };

  std::vector<fs::path> not_deleted;
  for (size_t i = 0; i < spec.steps.size() && !stop; ++i) {
    const JobStep& step = spec.steps[i];
    if (!step.caption) {
      std::function<void(std::uint64_t, size_t)> hook;
      {
        std::lock_guard lock(mutex_);
        hook = step_hook_;
      }
      if (hook) hook(job.status.id, i);
      if (job.cancel) break;
    }
    {
      std::lock_guard lock(mutex_);
      job.status.current = step.from.filename().string();
    }
    try {
      switch (spec.kind) {
        case JobKind::kMove:
          if (!step.aux.empty()) {
            // Out of the trash: its folder may have gone since.
            std::error_code ec;
            fs::create_directories(step.to.parent_path(), ec);
          }
          if (rename_exclusive(step.from, step.to, &folders)) {
            if (!step.aux.empty()) ::unlink(step.aux.c_str());
            changes.push_back({FileChange::kMoved, step.from, step.to});
            done(step);
            break;
          }
          if (!step.aux.empty()) throw internal_error("The trash is on another drive.");
          [[fallthrough]];
        case JobKind::kCopy: {
          fs::path temporary = journal.temporary_for(i, step);
          copy_unflushed(step.from, temporary);
          pending.push_back({i, std::move(temporary)});
          count(step, 1);
          break;
        }
        case JobKind::kTrash: {
          const auto& trash = trash_of(step.from);
          if (trash) {
            job.trashed.push_back(move_to_trash(step.from, *trash));
            job.trashed_bytes.push_back(step.bytes);
            changes.push_back({FileChange::kTrashed, step.from, job.trashed.back().file});
          } else if (spec.permanent_where_no_trash) {
            std::error_code ec;
            remove_entry(step.from, ec, &folders);
            if (ec) throw_system_error(ec.value(), "delete", step.from);
            std::lock_guard lock(mutex_);
            job.status.permanently_deleted.push_back(step.from);
            changes.push_back({FileChange::kDeleted, step.from, {}});
          } else {
            throw conflict("There is no trash for " + step.from.generic_string() + ".");
          }
          done(step);
          break;
        }
        case JobKind::kDelete: {
          std::error_code ec;
          remove_entry(step.from, ec, &folders);
          if (ec) {
            // A delete goes on past what it cannot remove and names all of it at the end.
            not_deleted.push_back(step.from);
            fail(ErrorKind::kInternal, "These could not be deleted (" + ec.message() + "): ");
            break;
          }
          changes.push_back({FileChange::kDeleted, step.from, {}});
          done(step);
          break;
        }
      }
    } catch (const ApiError& e) {
      fail(e.kind(), e.what());
      stop = true;
    }
    if ((i + 1) % kChunkSteps == 0) settle_chunk();
  }
  settle_chunk();
  journal.finish();
  std::lock_guard lock(mutex_);
  if (!not_deleted.empty()) job.status.error += name_paths(not_deleted) + ".";
  job.status.current.clear();
  job.status.skipped = spec.skipped;
  if (!job.status.error.empty()) {
    job.status.state = JobState::kFailed;
  } else if (job.status.files_done < job.status.files_total) {
    job.status.state = JobState::kCancelled;
  } else {
    job.status.state = JobState::kDone;
  }
}

// Keeps the reversal of what the job did as the one undo: moves go back, copies go, and what
// went to the trash (trashed or replaced) comes back after the moves have freed its name.
void FileJobs::finished(Job& job) {
  const JobSpec& spec = job.spec;
  if (!spec.undoable || spec.kind == JobKind::kDelete) return;
  std::lock_guard lock(mutex_);
  const std::vector<JobStep>& done = job.status.done;
  if (done.empty() && job.trashed.empty()) return;
  JobSpec undo;
  undo.label = "undo";
  undo.undoable = false;
  undo.kind = spec.kind == JobKind::kCopy ? JobKind::kDelete : JobKind::kMove;
  if (spec.kind == JobKind::kMove) {
    for (const JobStep& s : done) undo.steps.push_back({s.to, s.from, {}, s.caption, s.bytes});
  } else if (spec.kind == JobKind::kCopy) {
    for (const JobStep& s : done) undo.steps.push_back({s.to, {}, {}, s.caption, s.bytes});
  }
  if (undo.kind == JobKind::kMove) {
    for (size_t i = 0; i < job.trashed.size(); ++i) {
      const TrashedEntry& t = job.trashed[i];
      undo.steps.push_back({t.file, t.original, t.info, false, job.trashed_bytes[i]});
    }
  }
  undo_ = std::move(undo);
}

}  // namespace tlv::server::ops
