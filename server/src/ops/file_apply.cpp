// The doing half of the file operations: a journal of what each step changed, replayed backwards
// when a later step fails, so that a request either applies whole or leaves the disk as it was.
#include "ops/file_apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ranges>
#include <string>
#include <system_error>

#include "common/errors.h"
#include "ops/fs_copy.h"

namespace tlv::server::ops {
namespace fs = std::filesystem;
namespace {

// What a transfer changed so far; reversed on destruction unless committed.
class Journal {
 public:
  Journal() = default;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  // Runs on any exit before commit(), including an exception. Folders go last because rmdir
  // removes only empty ones, and in reverse so that inner folders go before their parents.
  ~Journal() {
    if (committed_) return;
    std::error_code ec;
    for (const fs::path& copy : std::views::reverse(copies_)) fs::remove_all(copy, ec);
    // RENAME_NOREPLACE keeps the way back from overwriting an entry that has meanwhile appeared
    // under the old name.
    for (const Step& step : std::views::reverse(renames_)) {
      ::renameat2(AT_FDCWD, step.to.c_str(), AT_FDCWD, step.from.c_str(), RENAME_NOREPLACE);
    }
    for (const fs::path& folder : std::views::reverse(folders_)) ::rmdir(folder.c_str());
  }
  void renamed(const Step& step) { renames_.push_back(step); }
  void copied(const fs::path& to) { copies_.push_back(to); }
  void made_folder(const fs::path& folder) { folders_.push_back(folder); }
  void commit() { committed_ = true; }

 private:
  std::vector<Step> renames_;
  std::vector<fs::path> copies_;
  std::vector<fs::path> folders_;
  bool committed_ = false;
};

// Walks down from the first component and records only folders it creates itself: for /a/b/c with
// /a present, the journal gets /a/b and then /a/b/c, and a rollback leaves /a alone.
void make_missing_folders(const fs::path& folder, Journal& journal) {
  fs::path prefix;
  for (const fs::path& part : folder) {
    prefix /= part;
    struct stat st {};
    if (::lstat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        throw conflict(prefix.generic_string() + " is a file, so no folder can be made there.");
      }
      continue;
    }
    if (::mkdir(prefix.c_str(), 0777) != 0) throw_system_error(errno, "create", prefix);
    journal.made_folder(prefix);
  }
}

}  // namespace

std::vector<fs::path> apply_transfer(Transfer kind, const Plan& plan) {
  Journal journal;
  if (plan.create_dest) make_missing_folders(plan.dest, journal);
  std::vector<fs::path> copied_sources;
  for (const Step& step : plan.steps) {
    // A false result means the rename could not be done across file systems, so the step falls
    // through to a copy.
    if (kind == Transfer::kMove && rename_exclusive(step.from, step.to)) {
      journal.renamed(step);
      continue;
    }
    copy_exclusive(step.from, step.to);
    journal.copied(step.to);
    // The source stays in place for now, so undoing this step only needs the copy removed.
    if (kind == Transfer::kMove) copied_sources.push_back(step.from);
  }
  sync_folder(plan.dest);
  // From here on nothing is reversed, so a source that will not go is returned to the caller
  // instead of thrown.
  journal.commit();

  // Every copy is on disk: only now may the sources of a move across file systems go.
  std::vector<fs::path> left;
  for (const fs::path& source : copied_sources) {
    std::error_code ec;
    fs::remove_all(source, ec);
    if (ec) left.push_back(source);
  }
  return left;
}

ApiError sources_left_behind(const Plan& plan, const std::vector<fs::path>& left) {
  return ApiError(ErrorKind::kInternal,
                  "The files were copied to " + plan.dest.generic_string() +
                      ", but these could not be removed from where they were: " + name_paths(left) +
                      ".");
}

// One failure does not stop the rest: each entry is tried and the failed ones are named together
// at the end. An entry already missing counts as deleted, since remove_all reports no error for
// it.
void apply_delete(const Plan& plan, const std::function<void(const fs::path&)>& deleted) {
  std::vector<fs::path> left;
  std::string reason;
  for (const Step& step : plan.steps) {
    std::error_code ec;
    fs::remove_all(step.from, ec);
    if (ec) {
      left.push_back(step.from);
      reason = ec.message();
    } else {
      // Called straight after each removal, so the caller has heard of these entries even when the
      // function throws later.
      deleted(step.from);
    }
  }
  if (!left.empty()) {
    throw ApiError(ErrorKind::kInternal,
                   "These could not be deleted (" + reason + "): " + name_paths(left) + ".");
  }
}

void make_folders(const fs::path& folder) {
  struct stat st {};
  // Needed because make_missing_folders accepts a folder that exists and would report success
  // without making anything.
  if (::lstat(folder.c_str(), &st) == 0) {
    throw conflict(folder.generic_string() + " already exists.");
  }
  Journal journal;
  make_missing_folders(folder, journal);
  sync_folder(folder.parent_path());
  journal.commit();
}

}  // namespace tlv::server::ops
