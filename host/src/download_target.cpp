// Download names (see download_target.h).
#include "download_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tlv::host {

// Reduces a suggested name to a plain file name, and claims an unused path for a name inside a
// folder. The cleaning belongs first, because reserve_download_path joins the name to the folder
// as given.
std::string safe_download_name(std::string_view suggested) {
  auto cut = suggested.find_last_of("/\\");
  if (cut != std::string_view::npos) suggested.remove_prefix(cut + 1);
  std::string name;
  // Control characters go before the check for dots, so a name like ".", 0x01, "." is caught as
  // "..".
  for (char c : suggested)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name += c;
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

std::filesystem::path reserve_download_path(const std::filesystem::path& folder,
                                            const std::string& name) {
  std::filesystem::path plain(name);
  const std::string stem = plain.stem().string();
  const std::string ext = plain.extension().string();
  for (int n = 0;; ++n) {
    std::filesystem::path candidate =
        folder / (n == 0 ? name : stem + " (" + std::to_string(n) + ")" + ext);
    // O_EXCL makes the existence test and the creation one step. Only EEXIST tries the next
    // number; another error would otherwise repeat forever.
    int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      close(fd);
      return candidate;
    }
    if (errno != EEXIST)
      throw std::system_error(errno, std::generic_category(),
                              "cannot create " + candidate.string());
  }
}

}  // namespace tlv::host
