// Reads a ZIP back with libarchive's own streaming reader, for the ZIP tests (unit and HTTP):
// the entries as a user's unpacker sees them.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <utility>
#include <vector>

namespace tlv::server::ops::testing {

//! Entry name -> bytes, in archive order.
inline std::vector<std::pair<std::string, std::string>> unpack(const std::string& zip) {
  std::vector<std::pair<std::string, std::string>> out;
  // The reader hands names out in the locale's encoding: make that UTF-8, as on a desktop.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  struct archive* a = archive_read_new();
  archive_read_support_format_zip_streamable(a);
  EXPECT_EQ(archive_read_open_memory(a, zip.data(), zip.size()), ARCHIVE_OK);
  struct archive_entry* entry = nullptr;
  int rc;
  while ((rc = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
    std::string bytes(static_cast<size_t>(archive_entry_size(entry)), '\0');
    EXPECT_EQ(archive_read_data(a, bytes.data(), bytes.size()),
              static_cast<la_ssize_t>(bytes.size()));
    out.emplace_back(archive_entry_pathname_utf8(entry), bytes);
  }
  EXPECT_EQ(rc, ARCHIVE_EOF) << archive_error_string(a);
  archive_read_free(a);
  return out;
}

}  // namespace tlv::server::ops::testing
