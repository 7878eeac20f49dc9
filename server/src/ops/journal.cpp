// The journal's format is length-prefixed so that any file name (newlines, bytes that are no
// UTF-8) survives: a header line "tlv-batch <kind> <steps>", then per step
// "<from bytes> <to bytes> <aux bytes> <caption>\n" followed by the three names, then "end\n".
// A journal without its "end" was cut short before the first step and only has to go.
#include "ops/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>

#include "common/errors.h"
#include "ops/fs_copy.h"

namespace tlv::server::ops {
namespace fs = std::filesystem;
namespace {

constexpr const char* kMagic = "tlv-batch";
constexpr const char* kSuffix = ".journal";
// Index events are sent in chunks of this many steps, as during a batch.
constexpr size_t kRecoveryChunk = 512;

std::string unique_id() {
  static std::atomic<unsigned> counter{0};
  auto now = std::chrono::system_clock::now().time_since_epoch().count();
  std::ostringstream id;
  id << std::hex << now << '-' << ::getpid() << '-' << counter++;
  return id.str();
}

fs::path temporary_name(const std::string& id, size_t index, const JobStep& step) {
  return step.to.parent_path() / (".tlv-" + id + "-" + std::to_string(index) + ".part");
}

bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

struct Parsed {
  std::string id;
  JobKind kind = JobKind::kMove;
  std::vector<JobStep> steps;
  bool complete = false;
};

bool read_name(std::istream& in, size_t size, fs::path& out) {
  std::string bytes(size, '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return false;
  out = bytes;
  return true;
}

Parsed parse(const fs::path& file) {
  Parsed parsed;
  parsed.id = file.stem().string();
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int kind = 0;
  size_t count = 0;
  if (!(in >> magic >> kind >> count) || magic != kMagic || in.get() != '\n') return parsed;
  parsed.kind = static_cast<JobKind>(kind);
  for (size_t i = 0; i < count; ++i) {
    size_t from = 0, to = 0, aux = 0;
    int caption = 0;
    if (!(in >> from >> to >> aux >> caption) || in.get() != '\n') return parsed;
    JobStep step;
    step.caption = caption != 0;
    if (!read_name(in, from, step.from) || !read_name(in, to, step.to) ||
        !read_name(in, aux, step.aux)) {
      return parsed;
    }
    parsed.steps.push_back(std::move(step));
  }
  std::string end;
  parsed.complete = static_cast<bool>(in >> end) && end == "end";
  return parsed;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Settles one step from what the disk shows; returns the change the index must hear of, if any.
std::optional<FileChange> settle_step(const Parsed& journal, size_t index, const JobStep& step) {
  switch (journal.kind) {
    case JobKind::kMove:
    case JobKind::kCopy: {
      remove_quietly(temporary_name(journal.id, index, step));
      if (!exists_no_follow(step.to)) return std::nullopt;  // not reached: stays where it was
      if (journal.kind == JobKind::kCopy)
        return FileChange{FileChange::kCopied, step.from, step.to};
      if (!step.aux.empty()) ::unlink(step.aux.c_str());  // out of the trash
      // The destination appears only whole (renamed into place), so a source still there is
      // the remainder of a move across file systems: finish it. Within one file system a move
      // is one rename, and both names present means the destination is someone else's.
      if (exists_no_follow(step.from)) {
        if (same_file_system(step.from, step.to.parent_path())) return std::nullopt;
        remove_quietly(step.from);
      }
      return FileChange{FileChange::kMoved, step.from, step.to};
    }
    case JobKind::kTrash:
    case JobKind::kDelete:
      if (exists_no_follow(step.from)) return std::nullopt;
      return FileChange{FileChange::kDeleted, step.from, {}};
  }
  return std::nullopt;
}

void tell(const std::vector<FileEvents*>& events, std::vector<FileChange>& changes) {
  if (changes.empty()) return;
  for (FileEvents* e : events) e->applied(changes);
  changes.clear();
}

}  // namespace

BatchJournal::BatchJournal(const fs::path& folder, JobKind kind, const std::vector<JobStep>& steps)
    : id_(unique_id()) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  file_ = folder / (id_ + kSuffix);
  std::string text = std::string(kMagic) + " " + std::to_string(static_cast<int>(kind)) + " " +
                     std::to_string(steps.size()) + "\n";
  for (const JobStep& s : steps) {
    text += std::to_string(s.from.native().size()) + " " + std::to_string(s.to.native().size()) +
            " " + std::to_string(s.aux.native().size()) + " " + (s.caption ? "1" : "0") + "\n";
    text += s.from.native();
    text += s.to.native();
    text += s.aux.native();
  }
  text += "end\n";
  int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw_system_error(errno, "create the journal", file_);
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      ::unlink(file_.c_str());
      throw_system_error(err, "write the journal", file_);
    }
    done += static_cast<size_t>(n);
  }
  int synced = ::fsync(fd);
  ::close(fd);
  if (synced != 0) {
    ::unlink(file_.c_str());
    throw_system_error(errno, "flush the journal", file_);
  }
  sync_folder(folder);
}

void BatchJournal::finish() { ::unlink(file_.c_str()); }

fs::path BatchJournal::temporary_for(size_t index, const JobStep& step) const {
  return temporary_name(id_, index, step);
}

size_t settle_journals(const fs::path& folder, const std::vector<FileEvents*>& events) {
  size_t settled = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != kSuffix) continue;
    Parsed journal = parse(it->path());
    if (journal.complete) {
      std::vector<FileChange> changes;
      for (size_t i = 0; i < journal.steps.size(); ++i) {
        if (auto change = settle_step(journal, i, journal.steps[i])) changes.push_back(*change);
        if (changes.size() >= kRecoveryChunk) tell(events, changes);
      }
      tell(events, changes);
      std::cerr << "tlv_api_server: settled an interrupted file operation of "
                << journal.steps.size() << " entries\n";
    }
    ::unlink(it->path().c_str());
    ++settled;
  }
  return settled;
}

}  // namespace tlv::server::ops
