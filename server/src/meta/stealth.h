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
//! pictures with an alpha channel within kMaxStealthPixels and kMaxStealthWidth are looked at.
//! Rows are decoded one at a time and the walk ends at the first bit that differs from both
//! signatures, so a picture without stealth data costs a row or two.
std::string read_stealth(Source& source, const PngInfo& png);

}  // namespace tlv::server::meta
