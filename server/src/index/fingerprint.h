// Content fingerprints of pictures: what lets the index recognise a picture that was moved or
// renamed outside the app, and find exact copies. Computed by the scanner's reading threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tlv::server::meta {
class Source;
}

namespace tlv::server::index {

//! Bytes hashed at each end of a file: a picture's header and its tail differ between any two
//! generated pictures, and reading 128 KiB costs a fraction of reading its metadata.
inline constexpr std::size_t kFingerprintEdgeBytes = 64 * 1024;

//! A 64-bit hash of the file's size, its first and its last kFingerprintEdgeBytes (the whole
//! file when it is smaller than both). Never 0, which the index keeps for "not read yet".
//! Returns 0 when the file cannot be read.
std::int64_t file_fingerprint(const std::filesystem::path& path);

//! The same hash, read through a source the picture's reader has open: a small file its
//! reader read whole costs no read of its own.
std::int64_t source_fingerprint(meta::Source& source);

//! The same hash over bytes in memory (the whole content of a file of that size).
std::int64_t content_fingerprint(std::string_view content);

}  // namespace tlv::server::index
