// PathGuard: the check that every path in a request goes through before the server touches the
// disk. Built once by the app from the options; endpoint groups call check() on each path they
// are given and then work only with the path it returns.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tlv::server {

class PathGuard {
 public:
  //! `allowed` is the list of folders that access control admits (used only when `enabled`);
  //! the server's own files and folders are refused in every case.
  PathGuard(bool enabled, std::vector<std::filesystem::path> allowed);

  //! Checks one path of a request (already percent-decoded once by the transport) and returns
  //! the path to work with: absolute, normalised, its parent folders resolved through symbolic
  //! links (a link itself is kept as the link, so deleting it removes the link, not its target).
  //! 400 when the path is empty, holds a NUL or is relative ("path must be absolute"); 403 when
  //! the path or what it points to lies outside every allowed folder, or is one of the server's
  //! own files. Paths that do not exist yet are checked through their longest existing prefix.
  std::filesystem::path check(const std::string& path) const;

  //! check() of every path of one request, in order: a folder that many of them share (a
  //! selection is mostly many files of a few folders) is resolved once, not once per path.
  std::vector<std::filesystem::path> check_all(const std::vector<std::string>& paths) const;

  //! How a folder may be listed: whole, only the children leading to allowed folders (a folder
  //! above them, so the UI can walk from "/" down), or not at all (throws like check()).
  enum class Listing { kWhole, kLeadingOnly };
  struct ListingCheck {
    std::filesystem::path folder;
    Listing listing;
  };
  ListingCheck check_listing(const std::string& path) const;

  //! check() without the exception: whether the path would be admitted.
  bool admits(const std::string& path) const noexcept;

  //! True when access control limits paths to the allowed folders.
  bool enabled() const { return enabled_; }

  //! True when `resolved` (a result of check() or of listing a checked folder) is inside an
  //! allowed folder, or access control is off. Never true for the server's own files.
  bool inside_allowed(const std::filesystem::path& resolved) const;

  //! True when `resolved` is a folder above an allowed folder: its listing may show only the
  //! children leading to allowed folders (so the UI can walk from "/" down to them).
  bool leads_to_allowed(const std::filesystem::path& resolved) const;

  //! True when `folder` (resolved) may directly hold one of the server's own files, or lies in a
  //! protected folder: only then must a listing of it look at each child.
  bool may_hold_protected(const std::filesystem::path& folder) const;

  //! The allowed folders, resolved.
  const std::vector<std::filesystem::path>& allowed_folders() const { return allowed_; }

  //! Marks one of the server's own files (or, with `subtree`, a folder and everything in it,
  //! or with `prefix`, every file whose path starts with it, such as a database and its -wal
  //! and -shm companions) as never served or changed. Called at start-up only.
  void protect(const std::filesystem::path& path, bool subtree = false, bool prefix = false);

 private:
  struct Protected {
    std::filesystem::path path;
    bool subtree;
    bool prefix;
  };
  //! Resolved parent folders of one request, by the parent's text as given.
  struct ResolvedFolders;
  bool is_protected(const std::filesystem::path& resolved) const;
  //! The request path made absolute and resolved: `location` keeps a final symbolic link,
  //! `target` is where it leads. Throws 400 for empty, NUL and relative paths.
  void resolve_request_path(const std::string& path, std::filesystem::path& location,
                            std::filesystem::path& target, ResolvedFolders* folders) const;
  std::filesystem::path check_one(const std::string& path, ResolvedFolders* folders) const;
  void admit_or_throw(const std::filesystem::path& resolved, const std::string& shown) const;

  bool enabled_;
  std::vector<std::filesystem::path> allowed_;  // resolved at construction
  std::vector<Protected> protected_;            // resolved when added
};

}  // namespace tlv::server
