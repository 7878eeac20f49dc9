// The checking half of the file operations: everything that can be known to fail is found here,
// all of it at once, so that one answer names every clash and nothing has been touched yet.
#include "ops/file_plan.h"

#include <sys/stat.h>
#include <tlv/text.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "common/errors.h"
#include "ops/fs_copy.h"

namespace tlv::server::ops {
namespace fs = std::filesystem;
namespace {

// How many paths an error message lists before "and N more": enough to recognise a selection,
// short enough to read in the UI's one-line message.
constexpr size_t kNamedPathsInMessage = 10;

// Extensions of the pictures whose caption follows them (the UI's picture kinds).
constexpr std::array<std::string_view, 6> kPictureExtensions{".png",  ".jpg", ".jpeg",
                                                             ".webp", ".gif", ".bmp"};

bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_real_folder(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writable_folder(const fs::path& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

// True when `inner` is `outer` or lies below it.
bool within(const fs::path& inner, const fs::path& outer) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

// True when `text` is an absolute path that normalising would leave as it is: no empty, "."
// or ".." component and no trailing separator. Paths from the access check are, and taking
// them as they are spares building each path anew.
bool already_normal(const std::string& text) {
  if (text.size() < 2 || text[0] != '/' || text.back() == '/') return false;
  for (size_t start = 1; start <= text.size();) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view part(text.data() + start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// `path` normalised, "/a/b/" as "/a/b"; a root stays as it is.
fs::path without_trailing_separator(const fs::path& path) {
  if (already_normal(path.native())) return path;
  fs::path p = path.lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// Paths by their text: every path here is normalised (entry_path), so equal texts are equal
// paths, and hashing text is far cheaper than comparing std::filesystem::path component-wise.
using PathSet = std::unordered_set<std::string>;

// Repeated sources count once; so do entries of a listed folder (whichever comes first), since
// whatever happens to the folder happens to them. Sets, not pairwise compares: a selection of a
// whole folder of pictures is thousands of paths.
std::vector<fs::path> distinct(const std::vector<fs::path>& sources, bool fold_nested) {
  std::vector<fs::path> cleaned;
  cleaned.reserve(sources.size());
  for (const fs::path& given : sources) cleaned.push_back(entry_path(given));
  PathSet all;
  for (const fs::path& p : cleaned) all.insert(p.native());
  PathSet seen;
  std::vector<fs::path> out;
  for (const fs::path& s : cleaned) {
    if (!seen.insert(s.native()).second) continue;
    bool inside_listed_folder = false;
    // Every folder above it, by its text: "/a/b/c" is below "/a/b" and "/a".
    const std::string& text = s.native();
    for (size_t cut = text.rfind('/'); fold_nested && cut != std::string::npos && cut > 0;
         cut = text.rfind('/', cut - 1)) {
      if (all.count(text.substr(0, cut)) != 0) {
        inside_listed_folder = true;
        break;
      }
    }
    if (!inside_listed_folder) out.push_back(s);
  }
  return out;
}

// Each path once, in first-seen order.
std::vector<fs::path> once_each(const std::vector<fs::path>& paths) {
  PathSet seen;
  std::vector<fs::path> out;
  for (const fs::path& p : paths) {
    if (seen.insert(p.native()).second) out.push_back(p);
  }
  return out;
}

// The sources with each picture's caption after it, unless the caption is listed itself; one
// look at each (kept in the step) tells whether it exists, is a folder, and its size. Throws
// 404 naming every missing source.
std::vector<Step> with_captions(const std::vector<fs::path>& sources) {
  PathSet listed;
  for (const fs::path& p : sources) listed.insert(p.native());
  std::vector<Step> steps;
  steps.reserve(sources.size());
  std::vector<fs::path> missing;
  for (const fs::path& s : sources) {
    struct stat st {};
    if (::lstat(s.c_str(), &st) != 0) {
      missing.push_back(s);
      continue;
    }
    const bool folder = S_ISDIR(st.st_mode);
    steps.push_back({s, {}, false, folder, folder ? 0 : static_cast<std::uint64_t>(st.st_size)});
    fs::path caption = caption_of(s);
    if (caption.empty() || listed.count(caption.native()) != 0) continue;
    if (::lstat(caption.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    listed.insert(caption.native());
    steps.push_back({std::move(caption), {}, true, false, static_cast<std::uint64_t>(st.st_size)});
  }
  throw_if_missing(missing);
  return steps;
}

// Every folder of a tree that is to be emptied must let us remove its entries.
void require_removable_tree(const fs::path& root, std::vector<fs::path>& refused) {
  std::error_code ec;
  if (!writable_folder(root)) refused.push_back(root);
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec) && !writable_folder(it->path())) {
      refused.push_back(it->path());
    }
  }
}

void throw_refused(const std::vector<fs::path>& refused) {
  if (refused.empty()) return;
  throw forbidden("Permission denied: cannot change the contents of " + name_paths(refused) + ".");
}

// The folders that entries are taken out of, each asked once whether we may change it: a
// selection is mostly many files of few folders.
class Parents {
 public:
  void require_writable(const fs::path& entry, std::vector<fs::path>& refused) {
    const std::string& text = entry.native();
    const size_t cut = text.rfind('/');
    std::string parent = cut == 0 ? std::string("/") : text.substr(0, cut);
    if (parent == last_) return;
    last_ = parent;
    if (!seen_.insert(parent).second) return;
    if (!writable_folder(parent)) refused.emplace_back(parent);
  }

 private:
  std::string last_;
  PathSet seen_;
};

// `entry`'s name in `folder`: dest / entry.filename() for normalised paths, by their text.
fs::path in_folder(const fs::path& folder, const fs::path& entry) {
  const std::string& from = entry.native();
  std::string out = folder.native();
  if (out.empty() || out.back() != '/') out += '/';
  out.append(from, from.rfind('/') + 1);
  return out;
}

// A picture's step with its caption's step after it: the two take one decision on a clash.
size_t unit_size(const std::vector<Step>& steps, size_t i) {
  return i + 1 < steps.size() && steps[i + 1].caption ? 2 : 1;
}

// "a.png" -> "a (2).png"; the caption of a unit gets the same number ("a (2).txt").
fs::path numbered_name(const fs::path& name, int n) {
  return name.stem().string() + " (" + std::to_string(n) + ")" + name.extension().string();
}

void throw_clashes(const std::vector<fs::path>& clashes) {
  if (clashes.size() == 1) {
    throw conflict(clashes[0].generic_string() + " already exists; nothing was changed.");
  }
  if (!clashes.empty()) {
    throw conflict("These already exist: " + name_paths(clashes) + "; nothing was changed.");
  }
}

// Gives every step its destination (`name_for`) and settles the taken names by `on_clash`.
template <typename NameFor>
void assign_destinations(Plan& plan, NameFor name_for, OnClash on_clash) {
  std::vector<Step> kept;
  std::vector<fs::path> clashes;
  PathSet targets;
  auto taken_on_disk = [&](const fs::path& p) { return !plan.create_dest && exists_no_follow(p); };
  kept.reserve(plan.steps.size());
  targets.reserve(plan.steps.size());
  for (size_t i = 0; i < plan.steps.size();) {
    const size_t n = unit_size(plan.steps, i);
    // The unit's steps in place: each is moved into `kept` at most once, at the end.
    const std::span<Step> unit(plan.steps.data() + i, n);
    i += n;
    bool in_request = false;
    bool on_disk = false;
    bool onto_itself = false;
    for (Step& step : unit) {
      step.to = name_for(step);
      in_request = in_request || targets.count(step.to.native()) != 0;
      on_disk = on_disk || taken_on_disk(step.to);
      onto_itself = onto_itself || step.to == step.from;
    }
    if (in_request || on_disk) {
      if (on_clash == OnClash::kFail) {
        for (const Step& step : unit) {
          if (targets.count(step.to.native()) != 0 || taken_on_disk(step.to)) {
            clashes.push_back(step.to);
          }
        }
        continue;
      }
      if (on_clash == OnClash::kSkip || (on_clash == OnClash::kReplace && onto_itself)) {
        plan.skipped.push_back(unit[0].from);
        continue;
      }
      if (on_clash == OnClash::kReplace && !in_request) {
        for (const Step& step : unit) {
          if (taken_on_disk(step.to)) plan.replaced.push_back(step.to);
        }
      } else {
        // Keep both (or a second source of the same name under replace): the first free number.
        const fs::path picture_name = name_for(unit[0]).filename();
        for (int number = 2;; ++number) {
          bool free = true;
          for (Step& step : unit) {
            fs::path name = step.caption
                                ? numbered_name(picture_name, number).replace_extension(".txt")
                                : numbered_name(picture_name, number);
            step.to = step.to.parent_path() / name;
            free = free && targets.count(step.to.native()) == 0 && !taken_on_disk(step.to);
          }
          if (free) break;
        }
      }
    }
    for (Step& step : unit) {
      targets.insert(step.to.native());
      kept.push_back(std::move(step));
    }
  }
  throw_clashes(once_each(clashes));
  plan.steps = std::move(kept);
}

}  // namespace

OnClash parse_on_clash(const std::string& text) {
  if (text == "fail") return OnClash::kFail;
  if (text == "skip") return OnClash::kSkip;
  if (text == "keep_both") return OnClash::kKeepBoth;
  if (text == "replace") return OnClash::kReplace;
  throw bad_request("on_clash must be fail, skip, keep_both or replace, not '" + text + "'.");
}

fs::path entry_path(const fs::path& path) {
  const fs::path p = without_trailing_separator(path);
  if (!p.has_relative_path()) {
    throw bad_request(p.generic_string() + " is the root of a file system; name what is in it.");
  }
  return p;
}

fs::path caption_of(const fs::path& path) {
  std::string ext = tlv::ascii_lower(path.extension().string());
  if (std::find(kPictureExtensions.begin(), kPictureExtensions.end(), ext) ==
      kPictureExtensions.end()) {
    return {};
  }
  fs::path caption = path;
  caption.replace_extension(".txt");
  return caption;
}

std::string name_paths(const std::vector<fs::path>& paths) {
  std::string text;
  size_t shown = std::min(paths.size(), kNamedPathsInMessage);
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) text += (i + 1 == shown && shown == paths.size()) ? " and " : ", ";
    text += paths[i].generic_string();
  }
  if (shown < paths.size()) text += " and " + std::to_string(paths.size() - shown) + " more";
  return text;
}

void throw_if_missing(const std::vector<fs::path>& missing) {
  if (missing.size() == 1) throw not_found(missing[0].generic_string() + " does not exist.");
  if (!missing.empty()) throw not_found("These do not exist: " + name_paths(missing) + ".");
}

Plan plan_transfer(Transfer kind, const std::vector<fs::path>& sources,
                   const fs::path& requested_dest, bool create_dest, OnClash on_clash) {
  Plan plan;
  plan.dest = without_trailing_separator(requested_dest);
  const fs::path& dest = plan.dest;
  plan.steps = with_captions(distinct(sources, false));

  std::error_code ec;
  auto dest_status = fs::status(dest, ec);
  if (!fs::exists(dest_status)) {
    if (!create_dest)
      throw not_found("The destination folder " + dest.generic_string() + " does not exist.");
    plan.create_dest = true;
  } else if (!fs::is_directory(dest_status)) {
    throw bad_request("The destination " + dest.generic_string() + " is not a folder.");
  }
  for (const Step& step : plan.steps) {
    if (step.folder && within(dest, step.from)) {
      throw bad_request("Cannot put the folder " + step.from.generic_string() + " inside itself.");
    }
  }

  assign_destinations(
      plan, [&](const Step& step) { return in_folder(dest, step.from); }, on_clash);

  std::vector<fs::path> refused;
  fs::path writable_dest = dest;
  while (plan.create_dest && !exists_no_follow(writable_dest)) {
    writable_dest = writable_dest.parent_path();
  }
  if (!writable_folder(writable_dest)) refused.push_back(writable_dest);
  if (kind == Transfer::kMove) {
    // Asked once per folder: a selection is mostly many files of few folders.
    Parents parents;
    for (const Step& step : plan.steps) {
      parents.require_writable(step.from, refused);
      // Across file systems a folder is copied and then removed, tree and all.
      if (step.folder && !same_file_system(step.from, dest)) {
        require_removable_tree(step.from, refused);
      }
    }
  }
  throw_refused(once_each(refused));
  return plan;
}

Plan plan_delete(const std::vector<fs::path>& sources) {
  Plan plan;
  plan.steps = with_captions(distinct(sources, true));
  std::vector<fs::path> refused;
  Parents parents;
  for (const Step& step : plan.steps) {
    parents.require_writable(step.from, refused);
    if (step.folder) require_removable_tree(step.from, refused);
  }
  throw_refused(once_each(refused));
  return plan;
}

}  // namespace tlv::server::ops

namespace tlv::server::ops {

Plan plan_rename(const fs::path& path, const std::string& new_name, OnClash on_clash) {
  if (new_name.empty() || new_name == "." || new_name == ".." ||
      new_name.find('/') != std::string::npos || new_name.find('\0') != std::string::npos) {
    throw bad_request("'" + new_name + "' cannot be a file name.");
  }
  Plan plan;
  const fs::path from = entry_path(path);
  plan.steps = with_captions({from});
  if (from.filename() == new_name)
    throw bad_request(from.generic_string() + " has that name already.");
  plan.dest = from.parent_path();
  const fs::path renamed = plan.dest / new_name;
  assign_destinations(
      plan,
      [&](const Step& step) {
        return step.caption ? fs::path(renamed).replace_extension(".txt") : renamed;
      },
      on_clash);
  if (!writable_folder(plan.dest)) throw_refused({plan.dest});
  return plan;
}

}  // namespace tlv::server::ops
