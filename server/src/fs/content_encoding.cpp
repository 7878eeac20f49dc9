// The compressors declared in content_encoding.h: zlib's deflate in the gzip wrapper and
// Brotli's stream encoder, both at their fastest settings (a listing is sent once, over
// loopback more often than not, so speed counts more than the last percent of size).
#include "fs/content_encoding.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tlv::server::files {
namespace {

// zlib's level 1 and Brotli's quality 1: on a listing they run at 200-400 MB/s and still shrink
// it about eight times; higher levels cost several times the time for a few percent.
constexpr int kGzipLevel = 1;
constexpr int kBrotliQuality = 1;
// Window bits 15 plus 16: zlib writes the gzip header and trailer.
constexpr int kGzipWindow = 15 + 16;
// The output buffer grows by this much per round of run(), and is cut back to what the compressor
// wrote.
constexpr std::size_t kOutStep = 64 * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values other than EOF, which a plain char above 0x7F can be;
  // hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The q value of one Accept-Encoding item ("gzip;q=0.5"); 1 without one.
double quality(std::string_view params) {
  // Walks the parameters from one ';' to the next. For the last one find() gives npos and the huge
  // length is clamped by substr, so "gzip;q=0.5" yields "q=0.5".
  for (std::size_t at = params.find(';'); at != std::string_view::npos;
       at = params.find(';', at + 1)) {
    std::string_view p = trim(params.substr(at + 1, params.find(';', at + 1) - at - 1));
    if (p.size() > 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
      try {
        return std::stod(std::string(p.substr(2)));
      } catch (const std::exception&) {
        // An unreadable q counts as a refusal, not as the default of 1.
        return 0;
      }
    }
  }
  return 1;
}

}  // namespace

Encoding pick_encoding(std::string_view accept_encoding) {
  // -1 means the header did not name the encoding, as distinct from 0, which refuses it. Only the
  // unnamed ones take the value of "*" below: "br;q=0, *" leaves br at 0, raises gzip to 1 and so
  // picks gzip.
  double br = -1, gzip = -1, any = -1;
  std::string header = lower(accept_encoding);
  std::string_view rest = header;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view item = trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    std::string_view name = trim(item.substr(0, item.find(';')));
    double q = quality(item);
    if (name == "br") br = q;
    if (name == "gzip" || name == "x-gzip") gzip = q;
    if (name == "*") any = q;
  }
  if (br < 0) br = any;
  if (gzip < 0) gzip = any;
  // A q value only decides yes or no; Brotli wins over gzip even when its q is the lower one.
  if (br > 0) return Encoding::kBrotli;
  if (gzip > 0) return Encoding::kGzip;
  return Encoding::kIdentity;
}

const char* encoding_token(Encoding e) {
  switch (e) {
    case Encoding::kGzip:
      return "gzip";
    case Encoding::kBrotli:
      return "br";
    case Encoding::kIdentity:
      break;
  }
  return "";
}

struct BodyEncoder::State {
  Encoding encoding;
  // Zeroed, which also selects zlib's default allocation functions; deflateInit2 reads those
  // fields.
  z_stream zs{};
  BrotliEncoderState* br = nullptr;

  enum class Step { kProcess, kFlush, kFinish };

  // Feeds `data` to the compressor and loops until the step is complete, returning what came out.
  // The result may be empty under kProcess, since both compressors hold input back until they have
  // enough to emit.
  std::string run(std::string_view data, Step step) {
    const bool last = step == Step::kFinish;
    std::string out;
    if (encoding == Encoding::kGzip) {
      // zlib's input pointer is not const by default, but deflate does not write through it.
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      zs.avail_in = static_cast<uInt>(data.size());
      int flush = last ? Z_FINISH : step == Step::kFlush ? Z_SYNC_FLUSH : Z_NO_FLUSH;
      for (;;) {
        std::size_t have = out.size();
        out.resize(have + kOutStep);
        // Taken anew each round because the resize may have moved the buffer.
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + have);
        zs.avail_out = static_cast<uInt>(kOutStep);
        int rc = deflate(&zs, flush);
        // avail_out is the unused rest of the step: if 1,000 bytes were written it is 64,536, and
        // the string keeps `have` + 1,000.
        out.resize(have + kOutStep - zs.avail_out);
        // Room left over means deflate has nothing more to hand out; a completely filled step may
        // hide pending output, so it runs again. Finishing waits for Z_STREAM_END instead, as only
        // that says the trailer is written.
        if (rc == Z_STREAM_END || (zs.avail_in == 0 && zs.avail_out != 0 && !last)) break;
        // Z_BUF_ERROR only means that no progress was possible, for example with no input and
        // nothing pending, and the stream stays usable.
        if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("gzip compression failed");
      }
      return out;
    }
    const auto* in = reinterpret_cast<const std::uint8_t*>(data.data());
    std::size_t avail_in = data.size();
    BrotliEncoderOperation op = last                   ? BROTLI_OPERATION_FINISH
                                : step == Step::kFlush ? BROTLI_OPERATION_FLUSH
                                                       : BROTLI_OPERATION_PROCESS;
    for (;;) {
      std::size_t have = out.size();
      out.resize(have + kOutStep);
      auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + have);
      std::size_t avail_out = kOutStep;
      // The call advances `in` and lowers avail_in, so the next round continues where this one
      // stopped. A flush or finish must be repeated with the same operation until its output is
      // drained, which this loop ensures.
      if (!BrotliEncoderCompressStream(br, op, &avail_in, &in, &avail_out, &next_out, nullptr)) {
        throw std::runtime_error("Brotli compression failed");
      }
      out.resize(have + kOutStep - avail_out);
      bool done = last ? BrotliEncoderIsFinished(br) != 0
                       : avail_in == 0 && !BrotliEncoderHasMoreOutput(br);
      if (done) break;
    }
    return out;
  }
};

// When a setup step throws, ~BodyEncoder does not run, so a step added after a successful one must
// release that one itself before failing.
BodyEncoder::BodyEncoder(Encoding e) : state_(std::make_unique<State>()) {
  state_->encoding = e;
  if (e == Encoding::kGzip) {
    if (deflateInit2(&state_->zs, kGzipLevel, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
      throw std::runtime_error("cannot set up gzip compression");
    }
  } else if (e == Encoding::kBrotli) {
    state_->br = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state_->br) throw std::runtime_error("cannot set up Brotli compression");
    // The quality has to be set before the first byte is compressed.
    BrotliEncoderSetParameter(state_->br, BROTLI_PARAM_QUALITY, kBrotliQuality);
  }
}

BodyEncoder::~BodyEncoder() {
  // deflateEnd is tied to the encoding because `zs` is initialised for gzip only.
  if (state_->encoding == Encoding::kGzip) deflateEnd(&state_->zs);
  if (state_->br) BrotliEncoderDestroyInstance(state_->br);
}

std::string BodyEncoder::feed(std::string_view data) {
  if (state_->encoding == Encoding::kIdentity) return std::string(data);
  return state_->run(data, State::Step::kProcess);
}

std::string BodyEncoder::feed_and_flush(std::string_view data) {
  if (state_->encoding == Encoding::kIdentity) return std::string(data);
  return state_->run(data, State::Step::kFlush);
}

std::string BodyEncoder::finish() {
  if (state_->encoding == Encoding::kIdentity) return {};
  // Runs with no new data to drain what is held back and write the end of the stream; without it a
  // reader sees a truncated body, even for an empty one.
  return state_->run({}, State::Step::kFinish);
}

}  // namespace tlv::server::files
