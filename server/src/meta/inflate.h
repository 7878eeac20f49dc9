// Bounded zlib and gzip inflation for zTXt, compressed iTXt and the stealth payload.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tlv::server::meta {

enum class Wrapper { kZlib, kGzip };

//! The inflated data, or nothing when the stream is broken, incomplete or would inflate to more
//! than `max_bytes` (inflation stops at the cap, so a zip bomb costs at most that much work).
std::optional<std::string> inflate_capped(std::string_view compressed, std::size_t max_bytes,
                                          Wrapper wrapper);

}  // namespace tlv::server::meta
