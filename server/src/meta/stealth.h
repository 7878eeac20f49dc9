// The "stealth" form some web UI extensions write: the infotext hidden in the least-significant
// bits of a PNG's alpha channel. Called by the probe only when the PNG carries nothing else,
// since it is the one reader that decodes pixels.
#pragma once

#include <string>

#include "png_reader.h"
#include "source.h"

namespace tlv::server::meta {

//! The hidden text, or "" when the first bits do not hold the signature. The bits run down each
//! column, left to right: the signature "stealth_pnginfo" (plain) or "stealth_pngcomp" (gzip),
//! a 32-bit big-endian payload length in bits, then the payload. Only 8-bit, non-interlaced
//! pictures with an alpha channel of at most kMaxStealthPixels are looked at; the rows after
//! the header bits are decoded only once the signature matched.
std::string read_stealth(Source& source, const PngInfo& png);

}  // namespace tlv::server::meta
