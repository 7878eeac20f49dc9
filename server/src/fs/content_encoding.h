// Compression of the answers that are large and compress well (the /files listing: JSON of
// 100,000 entries is 24 MB, a tenth of that compressed). HTTP-free: the route picks the
// encoding from the request's Accept-Encoding and feeds the body through a BodyEncoder as it is
// written, so the first bytes leave before the last entry is serialised.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tlv::server::files {

enum class Encoding { kIdentity, kGzip, kBrotli };

//! The encoding to answer with for an Accept-Encoding value: Brotli when accepted, else gzip,
//! else none ("q=0" refuses one; "*" accepts both).
Encoding pick_encoding(std::string_view accept_encoding);

//! The Content-Encoding token of an encoding ("" for kIdentity).
const char* encoding_token(Encoding e);

//! A streaming compressor. feed() and finish() return the compressed bytes ready so far.
class BodyEncoder {
 public:
  //! Throws std::runtime_error when the compressor cannot be set up (out of memory).
  explicit BodyEncoder(Encoding e);
  ~BodyEncoder();
  BodyEncoder(const BodyEncoder&) = delete;
  BodyEncoder& operator=(const BodyEncoder&) = delete;

  std::string feed(std::string_view data);
  //! feed() that also pushes out everything fed so far, so a reader can decode it before the
  //! rest arrives (a few bytes of overhead per call).
  std::string feed_and_flush(std::string_view data);
  //! The end of the stream; feed() must not be called after it.
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tlv::server::files
