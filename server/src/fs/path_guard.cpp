// The access-control check of request paths; see path_guard.h. Every endpoint that takes a
// path calls PathGuard::check first; the file listing filters children with inside_allowed.
#include "fs/path_guard.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "common/errors.h"
#include "common/name_bytes.h"

namespace tlv::server {

namespace fs = std::filesystem;

namespace {

//! True when the absolute path `p` exists and none of its parts is a symbolic link: the kernel
//! walks it once and refuses at the first link. Its real path is then `p` normalised as text.
bool exists_without_links(const fs::path& p) {
  ::open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, p.c_str(), &how, sizeof how);
  if (fd < 0) return false;  // a link on the way, missing, or no openat2: realpath() decides
  ::close(static_cast<int>(fd));
  return true;
}

//! Resolves symbolic links of the longest existing prefix; the rest is normalised lexically.
bool resolve(const fs::path& p, fs::path& out) {
  // Mostly the whole path exists and holds no link: one walk of the kernel's, where realpath()
  // asks readlink() of every prefix, each walked from the root again.
  if (p.is_absolute() && exists_without_links(p)) {
    out = p.lexically_normal();
    std::string text = std::move(out).native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    out = std::move(text);
    return true;
  }
  // Otherwise, when it exists, it is its realpath(): one walk per prefix, where
  // weakly_canonical first stats every prefix to find the longest existing one.
  if (char* real = ::realpath(p.c_str(), nullptr)) {
    out = real;
    std::free(real);
    return true;
  }
  std::error_code ec;
  out = fs::weakly_canonical(p, ec);
  if (ec) out = p.lexically_normal();
  return !ec;
}

//! `inner` equals `outer` or lies below it (component-wise: /data/out does not admit /data/outX).
bool is_within(const fs::path& inner, const fs::path& outer) {
  const std::string& in = inner.native();
  std::string out = outer.native();
  if (in == out) return true;
  if (out.empty() || out.back() != '/') out += '/';
  return in.starts_with(out);
}

//! Where `location` leads: through its symbolic links, dangling ones included (a dangling link
//! written through would create its target, so the target is what must be allowed).
//! `location` is a resolved folder and a name other than "." or "..".
bool resolve_target(const fs::path& location, fs::path& out) {
  // Mostly the name is no link (or does not exist yet): then it leads to itself, and resolving
  // the whole path again would only repeat the work done for its folder.
  struct stat st {};
  if (::lstat(location.c_str(), &st) == 0 ? !S_ISLNK(st.st_mode)
                                          : errno == ENOENT || errno == ENOTDIR) {
    out = location;
    return true;
  }
  constexpr int kMaxLinkHops = 40;  // the kernel's own limit on nested symbolic links
  fs::path current = location;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(current, ec))) return resolve(current, out);
    const fs::path link = fs::read_symlink(current, ec);
    if (ec) return resolve(current, out);
    fs::path parent;
    resolve(current.parent_path(), parent);
    current = link.is_absolute() ? link : parent / link;
  }
  out = current.lexically_normal();
  return false;
}

}  // namespace

struct PathGuard::ResolvedFolders {
  struct Folder {
    fs::path resolved;
    bool ok;
  };
  std::unordered_map<std::string, Folder> by_text;
};

PathGuard::PathGuard(bool enabled, std::vector<fs::path> allowed) : enabled_(enabled) {
  for (const auto& folder : allowed) {
    if (folder.empty()) continue;
    fs::path resolved;
    resolve(fs::absolute(folder), resolved);
    allowed_.push_back(std::move(resolved));
  }
}

void PathGuard::protect(const fs::path& path, bool subtree, bool prefix) {
  fs::path resolved;
  resolve(fs::absolute(path), resolved);
  protected_.push_back({std::move(resolved), subtree, prefix});
}

bool PathGuard::is_protected(const fs::path& resolved) const {
  // By text: every path here is resolved and normalised, and this runs for each path of a
  // request, where building parent paths and comparing them part by part is what costs.
  std::string_view text = resolved.native();
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  const std::string_view parent = text.substr(0, text.rfind('/') + 1);
  for (const auto& p : protected_) {
    const std::string& own = p.path.native();
    if (text == own) return true;
    if (p.subtree && is_within(resolved, p.path)) return true;
    if (p.prefix && text.starts_with(own) &&
        parent == std::string_view(own).substr(0, own.rfind('/') + 1)) {
      return true;
    }
  }
  return false;
}

bool PathGuard::may_hold_protected(const fs::path& folder) const {
  for (const auto& p : protected_) {
    if (p.path.parent_path() == folder || (p.subtree && is_within(folder, p.path))) return true;
  }
  return false;
}

bool PathGuard::inside_allowed(const fs::path& resolved) const {
  if (is_protected(resolved)) return false;
  if (!enabled_) return true;
  for (const auto& folder : allowed_) {
    if (is_within(resolved, folder)) return true;
  }
  return false;
}

bool PathGuard::leads_to_allowed(const fs::path& resolved) const {
  if (!enabled_) return false;
  for (const auto& folder : allowed_) {
    if (folder != resolved && is_within(folder, resolved)) return true;
  }
  return false;
}

void PathGuard::admit_or_throw(const fs::path& resolved, const std::string& shown) const {
  if (is_protected(resolved)) {
    throw forbidden("This path belongs to the server's own data and cannot be used: " + shown);
  }
  if (!inside_allowed(resolved)) {
    throw forbidden("This path is outside the folders the server allows: " + shown);
  }
}

void PathGuard::resolve_request_path(const std::string& text, fs::path& location, fs::path& target,
                                     ResolvedFolders* folders) const {
  // Names that are not UTF-8 arrive in the form the listing gave them.
  const std::string path = name_bytes(text);
  if (path.empty()) throw bad_request("The path is empty.");
  if (path.find('\0') != std::string::npos) {
    throw bad_request("The path contains a NUL character.");
  }
  const fs::path raw(path);
  if (!raw.is_absolute()) throw bad_request("The path must be absolute: " + path);

  const fs::path name = raw.filename();
  bool resolved = true;
  if (name.empty() || name == "." || name == "..") {
    resolved = resolve(raw, location);
    target = location;
  } else {
    fs::path given_parent = raw.parent_path();
    fs::path parent;
    if (folders == nullptr) {
      resolved = resolve(given_parent, parent);
    } else {
      auto [it, added] = folders->by_text.try_emplace(given_parent.native());
      if (added) it->second.ok = resolve(given_parent, it->second.resolved);
      parent = it->second.resolved;
      resolved = it->second.ok;
    }
    location = parent / name;
    resolved = resolve_target(location, target) && resolved;
  }
  if (!resolved && enabled_) {
    throw forbidden("This path cannot be resolved, so the server cannot allow it: " + path);
  }
}

fs::path PathGuard::check(const std::string& path) const { return check_one(path, nullptr); }

std::vector<fs::path> PathGuard::check_all(const std::vector<std::string>& paths) const {
  ResolvedFolders folders;
  std::vector<fs::path> out;
  out.reserve(paths.size());
  for (const std::string& p : paths) out.push_back(check_one(p, &folders));
  return out;
}

fs::path PathGuard::check_one(const std::string& path, ResolvedFolders* folders) const {
  fs::path location;
  fs::path target;
  resolve_request_path(path, location, target, folders);
  admit_or_throw(location, path);
  if (target != location) admit_or_throw(target, path);
  return location;
}

PathGuard::ListingCheck PathGuard::check_listing(const std::string& path) const {
  fs::path location;
  fs::path target;
  resolve_request_path(path, location, target, nullptr);
  if (!is_protected(location) && !is_protected(target) && leads_to_allowed(target) &&
      !inside_allowed(target)) {
    return {target, Listing::kLeadingOnly};
  }
  admit_or_throw(location, path);
  if (target != location) admit_or_throw(target, path);
  return {location, Listing::kWhole};
}

bool PathGuard::admits(const std::string& path) const noexcept {
  try {
    check(path);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tlv::server
