// libjpeg-turbo and libwebp encoders of thumbnail pixels. libjpeg reports errors through a
// callback, so its calls sit in one function that recovers with longjmp and holds no C++ objects.
#include "encode.h"

#include <webp/encode.h>

#include <csetjmp>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <cstdlib>
#include <stdexcept>

namespace tlv::server::media {
namespace {

// libjpeg keeps only a pointer to mgr, so mgr has to stay the first member: the error callback
// casts that pointer back to the whole struct to reach jump.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// Stands in for libjpeg's default handler, which ends the process. It must not return to libjpeg,
// so it jumps back to the setjmp in jpeg_compress, which then yields 1 and takes the failure
// branch.
void on_jpeg_error(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Returns false on a libjpeg error; out/out_size then hold nothing to free.
bool jpeg_compress(const Pixels& px, int quality, unsigned char** out, unsigned long* out_size) {
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_jpeg_error;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(*out);
    *out = nullptr;
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, out_size);
  cinfo.image_width = static_cast<JDIMENSION>(px.width);
  cinfo.image_height = static_cast<JDIMENSION>(px.height);
  cinfo.input_components = px.channels;
  cinfo.in_color_space = px.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on in_color_space and also reset the quality tables, so this call sits
  // after the colour space is set and before jpeg_set_quality.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // jpeg_write_scanlines advances next_scanline itself, which is what ends the loop. The
  // const_cast below is needed because JSAMPROW is not const, though the compressor only reads the
  // row.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(px.row(static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Flushes the last bytes and stores the final buffer and length through out and out_size. That
  // buffer comes from malloc, so the caller releases it with std::free.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// libwebp's imports used here take RGB or RGBA, so gray is repeated three times and an alpha byte
// is carried over: gray 90 with alpha 128 becomes 90, 90, 90, 128. Pictures with three or four
// channels come back as a plain copy.
Pixels expand_gray(const Pixels& px) {
  if (px.channels >= 3) return px;
  const int c = px.channels == 1 ? 3 : 4;
  Pixels out(px.width, px.height, c);
  const std::size_t n = static_cast<std::size_t>(px.width) * px.height;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t g = px.data[i * px.channels];
    out.data[i * c] = out.data[i * c + 1] = out.data[i * c + 2] = g;
    if (c == 4) out.data[i * c + 3] = px.data[i * px.channels + 1];
  }
  return out;
}

}  // namespace

std::string encode_jpeg(const Pixels& px, int quality) {
  if (px.channels != 1 && px.channels != 3) throw std::invalid_argument("JPEG needs gray or RGB");
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (!jpeg_compress(px, quality, &out, &size)) throw std::runtime_error("JPEG encoding failed");
  std::string bytes(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return bytes;
}

std::string encode_webp(const Pixels& in, int quality) {
  const Pixels px = expand_gray(in);
  WebPConfig config;
  WebPPicture pic;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&pic)) throw std::runtime_error("libwebp init");
  config.quality = static_cast<float>(quality);
  config.method = kWebpMethod;
  pic.width = px.width;
  pic.height = px.height;
  // Makes the import fill the ARGB plane instead of converting to YUV. Like width and height, it
  // must be set before the import, which allocates the plane from these fields.
  pic.use_argb = 1;
  const int stride = static_cast<int>(px.stride());
  const int imported = px.channels == 4 ? WebPPictureImportRGBA(&pic, px.data.data(), stride)
                                        : WebPPictureImportRGB(&pic, px.data.data(), stride);
  if (!imported) {
    WebPPictureFree(&pic);
    throw std::runtime_error("WebP import failed");
  }
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  const int ok = WebPEncode(&config, &pic);
  // The picture is released on success and failure alike; the encoded bytes live in writer, not in
  // pic.
  WebPPictureFree(&pic);
  std::string bytes;
  if (ok) bytes.assign(reinterpret_cast<const char*>(writer.mem), writer.size);
  // Cleared after the bytes are copied out but before the throw, so a failed encode also gives
  // back its partial output.
  WebPMemoryWriterClear(&writer);
  if (!ok) throw std::runtime_error("WebP encoding failed");
  return bytes;
}

// The alpha band is scanned only when there is one. An RGBA picture whose alpha is 255 throughout
// therefore still ends as JPEG, after without_alpha has brought it to a channel count encode_jpeg
// accepts.
Encoded encode_thumbnail(const Pixels& px) {
  if (!px.has_alpha()) return {encode_jpeg(px), "image/jpeg"};  // no copy without an alpha band
  if (has_transparency(px)) return {encode_webp(px), "image/webp"};
  return {encode_jpeg(without_alpha(px)), "image/jpeg"};
}

}  // namespace tlv::server::media
