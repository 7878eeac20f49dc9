// The hard caps of the metadata readers. Every length field in a picture is checked against
// these before anything is read, allocated or inflated; the readers never trust a file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tlv::server::meta {

// The largest text one PNG chunk, one EXIF field or one stealth payload may give once inflated.
// Real infotext is a few KiB; a ComfyUI graph with hundreds of nodes stays well under this.
inline constexpr std::size_t kMaxTextBytes = 1 << 20;

// All inflated text of one file together: bounds the memory a file of many chunks can take.
inline constexpr std::size_t kMaxTextBytesPerFile = 8 << 20;

// Text chunks looked at in one PNG; generators write fewer than ten.
inline constexpr int kMaxTextChunks = 64;

// Chunks walked in one PNG before giving up: a 100-megapixel picture written in 8 KiB IDAT
// chunks has about 50,000, so this only stops files built to keep the walker busy.
inline constexpr int kMaxPngChunks = 1 << 20;

// Segments walked in a JPEG before the scan data; real files have a few dozen.
inline constexpr int kMaxJpegSegments = 4096;

// RIFF chunks walked in a WebP; an animation has one per frame.
inline constexpr int kMaxWebpChunks = 1 << 16;

// An EXIF block (TIFF structure) larger than this is skipped; JPEG caps its own at 64 KiB.
inline constexpr std::size_t kMaxExifBytes = 4 << 20;

// Entries read from one IFD and IFDs visited in one EXIF block (IFD0, Exif, IFD1 and a few
// more): enough for every camera, and it ends offset loops.
inline constexpr int kMaxIfdEntries = 1024;
inline constexpr int kMaxIfds = 8;

// JSON nesting the generators' readers accept; their data is at most five levels deep.
inline constexpr int kMaxJsonDepth = 64;

// Nodes visited while following one chain of a ComfyUI graph (prompt, model, size).
inline constexpr int kMaxGraphSteps = 256;

// The `.txt` beside a picture is read only up to this size; captions are a few lines.
inline constexpr std::size_t kMaxSidecarBytes = 1 << 20;

// Pixels of a PNG decoded to look for stealth data: the server refuses larger pictures anyway.
inline constexpr std::uint64_t kMaxStealthPixels = 100'000'000;
// Width of such a PNG: wider than any generator writes, and it bounds the decoded row buffer.
inline constexpr int kMaxStealthWidth = 1 << 16;

}  // namespace tlv::server::meta
