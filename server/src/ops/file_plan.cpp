// The checking half of the file operations: everything that can be known to fail is found here,
// all of it at once, so that one answer names every clash and nothing has been touched yet.
#include "ops/file_plan.h"

#include <tlv/text.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <string_view>
#include <system_error>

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
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

bool is_real_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

bool writable_folder(const fs::path& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

// True when `inner` is `outer` or lies below it.
bool within(const fs::path& inner, const fs::path& outer) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

// `path` normalised, "/a/b/" as "/a/b"; a root stays as it is.
fs::path without_trailing_separator(const fs::path& path) {
  fs::path p = path.lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// Repeated sources count once; so do entries of a listed folder (whichever comes first), since
// whatever happens to the folder happens to them. Sets, not pairwise compares: a selection of a
// whole folder of pictures is thousands of paths.
std::vector<fs::path> distinct(const std::vector<fs::path>& sources, bool fold_nested) {
  std::vector<fs::path> cleaned;
  cleaned.reserve(sources.size());
  for (const fs::path& given : sources) cleaned.push_back(entry_path(given));
  const std::set<fs::path> all(cleaned.begin(), cleaned.end());
  std::set<fs::path> seen;
  std::vector<fs::path> out;
  for (const fs::path& s : cleaned) {
    if (!seen.insert(s).second) continue;
    bool inside_listed_folder = false;
    for (fs::path up = s.parent_path(); fold_nested && up.has_relative_path();
         up = up.parent_path()) {
      if (all.count(up) != 0) {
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
  std::set<fs::path> seen;
  std::vector<fs::path> out;
  for (const fs::path& p : paths) {
    if (seen.insert(p).second) out.push_back(p);
  }
  return out;
}

// The sources with each picture's caption after it, unless the caption is listed itself.
std::vector<Step> with_captions(const std::vector<fs::path>& sources) {
  std::set<fs::path> listed(sources.begin(), sources.end());
  std::vector<Step> steps;
  for (const fs::path& s : sources) {
    steps.push_back({s, {}, false});
    fs::path caption = caption_of(s);
    if (caption.empty() || listed.count(caption) != 0) continue;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(caption, ec))) continue;
    listed.insert(caption);
    steps.push_back({caption, {}, true});
  }
  return steps;
}

void require_existing(const std::vector<fs::path>& sources) {
  std::vector<fs::path> missing;
  for (const fs::path& s : sources) {
    if (!exists_no_follow(s)) missing.push_back(s);
  }
  throw_if_missing(missing);
}

// Every folder of a tree that is to be emptied must let us remove its entries.
void require_removable_tree(const fs::path& root, std::vector<fs::path>& refused) {
  if (!is_real_folder(root)) return;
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

}  // namespace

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
                   const fs::path& requested_dest, bool create_dest) {
  Plan plan;
  plan.dest = without_trailing_separator(requested_dest);
  const fs::path& dest = plan.dest;
  std::vector<fs::path> unique = distinct(sources, false);
  require_existing(unique);

  std::error_code ec;
  auto dest_status = fs::status(dest, ec);
  if (!fs::exists(dest_status)) {
    if (!create_dest)
      throw not_found("The destination folder " + dest.generic_string() + " does not exist.");
    plan.create_dest = true;
  } else if (!fs::is_directory(dest_status)) {
    throw bad_request("The destination " + dest.generic_string() + " is not a folder.");
  }
  for (const fs::path& s : unique) {
    if (is_real_folder(s) && within(dest, s)) {
      throw bad_request("Cannot put the folder " + s.generic_string() + " inside itself.");
    }
  }

  plan.steps = with_captions(unique);
  std::vector<fs::path> clashes;
  std::set<fs::path> targets;
  for (Step& step : plan.steps) {
    step.to = dest / step.from.filename();
    bool taken =
        !targets.insert(step.to).second || (!plan.create_dest && exists_no_follow(step.to));
    if (taken) clashes.push_back(step.to);
  }
  clashes = once_each(clashes);
  if (clashes.size() == 1) {
    throw conflict(clashes[0].generic_string() + " already exists; nothing was changed.");
  }
  if (!clashes.empty()) {
    throw conflict("These already exist: " + name_paths(clashes) + "; nothing was changed.");
  }

  std::vector<fs::path> refused;
  fs::path writable_dest = dest;
  while (plan.create_dest && !exists_no_follow(writable_dest)) {
    writable_dest = writable_dest.parent_path();
  }
  if (!writable_folder(writable_dest)) refused.push_back(writable_dest);
  if (kind == Transfer::kMove) {
    // Asked once per folder: a selection is mostly many files of few folders.
    std::set<fs::path> parents;
    for (const Step& step : plan.steps) {
      fs::path parent = step.from.parent_path();
      if (parents.insert(parent).second && !writable_folder(parent)) refused.push_back(parent);
      // Across file systems a folder is copied and then removed, tree and all.
      if (is_real_folder(step.from) && !same_file_system(step.from, dest)) {
        require_removable_tree(step.from, refused);
      }
    }
  }
  throw_refused(once_each(refused));
  return plan;
}

Plan plan_delete(const std::vector<fs::path>& sources) {
  Plan plan;
  std::vector<fs::path> unique = distinct(sources, true);
  require_existing(unique);
  plan.steps = with_captions(unique);
  std::vector<fs::path> refused;
  std::set<fs::path> parents;
  for (const Step& step : plan.steps) {
    fs::path parent = step.from.parent_path();
    if (parents.insert(parent).second && !writable_folder(parent)) refused.push_back(parent);
    require_removable_tree(step.from, refused);
  }
  throw_refused(once_each(refused));
  return plan;
}

}  // namespace tlv::server::ops
