/*
 * Decodes PNG, JPEG, WebP, GIF and BMP data held in memory into 32-bit bitmaps, and encodes pixels
 * as PNG. DecodeImage picks the decoder from the leading bytes, not from a name or declared type.
 * The decoders get their bitmap through AllocDecodeTarget, which refuses empty or oversized
 * pictures before pixel memory is reserved. They leave colours premultiplied or the bitmap opaque.
 * A decoder that fails can leave a partly filled bitmap behind; DecodeImage clears it, while a
 * direct caller must go by the return value.
 */
#include "platform/skia/codec.h"

#include <cstdio>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <csetjmp>
#include <cstring>

namespace skia_internal {

namespace {

// Gives a * b / 255 rounded to nearest without a division, for inputs from 0 to 255. For 200 and
// 128, t is 25728 and the result (25728 + 100) >> 8 = 100.
inline uint32_t Mul255(uint32_t a, uint32_t b) {
  uint32_t t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}

// Premultiplies unpremultiplied native pixels in place.
void PremultiplyRows(SkBitmap* bm) {
  for (int y = 0; y < bm->height(); ++y) {
    uint8_t* p = bm->getAddr8(0, y);
    for (int x = 0; x < bm->width(); ++x, p += 4) {
      uint32_t a = p[3];
      // Opaque pixels would come out unchanged, so they are skipped.
      if (a == 255)
        continue;
      p[0] = static_cast<uint8_t>(Mul255(p[0], a));
      p[1] = static_cast<uint8_t>(Mul255(p[1], a));
      p[2] = static_cast<uint8_t>(Mul255(p[2], a));
    }
  }
}

// Reads byte by byte, so the data need not be aligned and the host's byte order does not matter.
uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// The top byte is widened to unsigned first, since shifting it by 24 as an int could run into the
// sign bit.
uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

bool AllocDecodeTarget(int64_t width,
                       int64_t height,
                       bool opaque,
                       SkBitmap* out) {
  // The sides are bounded before they are multiplied, so the product fits in 64 bits.
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX ||
      width * height > kMaxDecodedPixels)
    return false;
  return out->tryAllocPixels(
      SkImageInfo::MakeN32(static_cast<int>(width), static_cast<int>(height),
                           opaque ? kOpaque_SkAlphaType : kPremul_SkAlphaType));
}

bool SniffFormat(const void* data, size_t size, SkEncodedImageFormat* format) {
  const auto* b = static_cast<const uint8_t*>(data);
  if (!b)
    return false;
  // The length is checked before the compare, so data shorter than a signature simply does not
  // match it.
  auto starts = [&](const char* sig, size_t n, size_t at = 0) {
    return size >= at + n && std::memcmp(b + at, sig, n) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n", 8))
    *format = SkEncodedImageFormat::kPNG;
  else if (starts("\xFF\xD8\xFF", 3))
    *format = SkEncodedImageFormat::kJPEG;
  else if (starts("RIFF", 4) && starts("WEBP", 4, 8))
    *format = SkEncodedImageFormat::kWEBP;
  else if (starts("GIF87a", 6) || starts("GIF89a", 6))
    *format = SkEncodedImageFormat::kGIF;
  else if (starts("BM", 2))
    *format = SkEncodedImageFormat::kBMP;
  else
    return false;
  return true;
}

bool DecodeImage(const void* data, size_t size, SkBitmap* out) {
  out->reset();
  SkEncodedImageFormat format;
  if (!SniffFormat(data, size, &format))
    return false;
  const auto* b = static_cast<const uint8_t*>(data);
  bool ok = false;
  switch (format) {
    case SkEncodedImageFormat::kPNG:
      ok = DecodePng(b, size, out);
      break;
    case SkEncodedImageFormat::kJPEG:
      ok = DecodeJpeg(b, size, out);
      break;
    case SkEncodedImageFormat::kWEBP:
      ok = DecodeWebp(b, size, out);
      break;
    case SkEncodedImageFormat::kGIF:
      ok = DecodeGif(b, size, out);
      break;
    case SkEncodedImageFormat::kBMP:
      ok = DecodeBmp(b, size, out);
      break;
    default:
      break;
  }
  // Drops pixels that a decoder wrote before it failed.
  if (!ok)
    out->reset();
  return ok;
}

bool DecodePng(const uint8_t* data, size_t size, SkBitmap* out) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size))
    return false;
  // Whether the file has alpha must be read here, since the format field is overwritten below with
  // the layout wanted for the output.
  const bool opaque = !(image.format & PNG_FORMAT_FLAG_ALPHA);
  if (!AllocDecodeTarget(image.width, image.height, opaque, out)) {
    png_image_free(&image);
    return false;
  }
  // This is the bitmap's own byte order, so libpng writes straight into it; a picture without
  // alpha gets 255 in the fourth byte.
  image.format = PNG_FORMAT_BGRA;
  if (!png_image_finish_read(&image, nullptr, out->getPixels(),
                             static_cast<png_int_32>(out->rowBytes()),
                             nullptr)) {
    png_image_free(&image);
    return false;
  }
  // The simplified libpng API returns 8-bit colour with straight alpha, while the bitmap was
  // allocated as premultiplied.
  if (!opaque)
    PremultiplyRows(out);
  return true;
}

namespace {

// The orientation tag (1 to 8) of an Exif block, 1 when absent or bad.
int ExifOrientation(const uint8_t* d, size_t n) {
  // 14 bytes are the 6-byte marker and the 8-byte TIFF header, the least that the reads up to the
  // directory offset need.
  if (n < 14 || std::memcmp(d, "Exif\0\0", 6) != 0)
    return 1;
  // Offsets inside the block count from the TIFF header, so the marker is stepped over first.
  d += 6;
  n -= 6;
  bool le;
  if (d[0] == 'I' && d[1] == 'I')
    le = true;
  else if (d[0] == 'M' && d[1] == 'M')
    le = false;
  else
    return 1;
  auto u16 = [&](size_t at) -> uint32_t {
    return le ? d[at] | (d[at + 1] << 8) : (d[at] << 8) | d[at + 1];
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return le ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
  };
  uint32_t ifd = u32(4);
  // Testing ifd > n first keeps the unsigned subtraction from wrapping; the second test leaves
  // room for the 2-byte entry count.
  if (ifd > n || n - ifd < 2)
    return 1;
  uint32_t count = u16(ifd);
  for (uint32_t i = 0; i < count; ++i) {
    size_t e = ifd + 2 + size_t{i} * 12;
    // The count comes from the file and may exceed what is there, so the walk stops at the first
    // entry that does not fit.
    if (e + 12 > n)
      break;
    // Tag 0x0112 is the orientation and type 3 a 16-bit value, which is stored in the entry itself
    // at offset 8.
    if (u16(e) == 0x0112 && u16(e + 2) == 3) {
      uint32_t v = u16(e + 8);
      return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
    }
  }
  return 1;
}

// Turns a decoded picture upright by its Exif orientation.
bool ApplyOrientation(int orientation, SkBitmap* bm) {
  if (orientation <= 1 || orientation > 8)
    return true;
  const int w = bm->width(), h = bm->height();
  // Orientations 5 to 8 exchange the axes, so the output takes the source's height as its width.
  const bool swap = orientation >= 5;
  SkBitmap out;
  if (!out.tryAllocPixels(bm->info().makeWH(swap ? h : w, swap ? w : h)))
    return false;
  for (int y = 0; y < out.height(); ++y) {
    uint32_t* row = out.getAddr32(0, y);
    for (int x = 0; x < out.width(); ++x) {
      int sx = x, sy = y;
      // Maps each output pixel back to its source, so no output pixel is missed. For orientation 6
      // with a 4 by 3 source, the output is 3 by 4 and its top left pixel comes from (0, 2), the
      // bottom left of the source.
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;
        case 3:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;
        case 4:
          sy = h - 1 - y;
          break;
        case 5:
          sx = y;
          sy = x;
          break;
        case 6:
          sx = y;
          sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;
        case 8:
          sx = w - 1 - y;
          sy = x;
          break;
      }
      row[x] = *bm->getAddr32(sx, sy);
    }
  }
  *bm = std::move(out);
  return true;
}

// mgr must stay the first member: libjpeg hands back a pointer to it, and JpegErrorExit casts that
// to the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// libjpeg requires that error_exit does not return, so control jumps back to the setjmp in
// DecodeJpeg.
void JpegErrorExit(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Replaces the default handler, which prints messages to stderr.
void JpegSilent(j_common_ptr) {}

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, SkBitmap* out) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  // Declared before setjmp so that a jump back does not leave its scope, and its memory is still
  // released on return.
  std::vector<uint8_t> cmyk_row;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.output_message = JpegSilent;
  // Errors raised by the libjpeg calls below land here as a second return, so this must come
  // before them.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  // Markers are thrown away unless saving is requested before the header is read; APP1 is the one
  // that carries Exif.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // libjpeg can turn YCCK into CMYK but neither of them into RGB, so these files are read as CMYK
  // and converted row by row below.
  const bool cmyk =
      cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  if (!AllocDecodeTarget(cinfo.image_width, cinfo.image_height, true, out)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  if (cmyk)
    cmyk_row.resize(static_cast<size_t>(cinfo.output_width) * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    uint8_t* row = out->getAddr8(0, static_cast<int>(cinfo.output_scanline));
    JSAMPROW rows[1] = {cmyk ? cmyk_row.data() : row};
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1)
      break;
    if (cmyk) {
      // Inverted CMYK as the common writers store it.
      for (JDIMENSION x = 0; x < cinfo.output_width; ++x) {
        // Stored inverted, 255 means no ink, so each colour is just its channel scaled by black:
        // 200 with black at 128 gives 100. Cyan drives red, which sits at offset 2 of a BGRA
        // pixel.
        const uint8_t* s = &cmyk_row[x * 4];
        row[x * 4 + 0] = static_cast<uint8_t>(Mul255(s[2], s[3]));
        row[x * 4 + 1] = static_cast<uint8_t>(Mul255(s[1], s[3]));
        row[x * 4 + 2] = static_cast<uint8_t>(Mul255(s[0], s[3]));
        row[x * 4 + 3] = 255;
      }
    }
  }
  int orientation = 1;
  // The saved markers belong to cinfo, so they must be read before it is destroyed.
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1) {
      orientation = ExifOrientation(m->data, m->data_length);
      break;
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  // Shown upright, as cameras mean it.
  return ApplyOrientation(orientation, out);
}

bool DecodeWebp(const uint8_t* data, size_t size, SkBitmap* out) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config))
    return false;
  if (WebPGetFeatures(data, size, &config.input) != VP8_STATUS_OK)
    return false;
  // Animated files are refused, because WebPDecode handles only still pictures.
  if (config.input.has_animation)
    return false;
  const bool opaque = !config.input.has_alpha;
  if (!AllocDecodeTarget(config.input.width, config.input.height, opaque, out))
    return false;
  // The decoder premultiplies by itself in this mode, so no PremultiplyRows pass follows.
  config.output.colorspace = MODE_bgrA;  // premultiplied
  // The output goes directly into the bitmap's memory; marking it external keeps WebPFreeDecBuffer
  // from freeing it.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = static_cast<uint8_t*>(out->getPixels());
  config.output.u.RGBA.stride = static_cast<int>(out->rowBytes());
  config.output.u.RGBA.size = out->computeByteSize();
  VP8StatusCode status = WebPDecode(data, size, &config);
  WebPFreeDecBuffer(&config.output);
  return status == VP8_STATUS_OK;
}

namespace {

// pos never passes size, which keeps the subtraction in GifRead from wrapping.
struct MemoryReader {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

// Near the end it returns fewer bytes than asked for, which giflib takes as a read error.
int GifRead(GifFileType* gif, GifByteType* buf, int len) {
  auto* r = static_cast<MemoryReader*>(gif->UserData);
  if (len <= 0)
    return 0;
  size_t n = std::min(static_cast<size_t>(len), r->size - r->pos);
  std::memcpy(buf, r->data + r->pos, n);
  r->pos += n;
  return static_cast<int>(n);
}

// Closes the decoder on each return path of DecodeGif, of which there are many.
struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    if (gif)
      DGifCloseFile(gif, nullptr);
  }
};

}  // namespace

// Walks the records until the first image, paints it on a canvas of the logical screen's size and
// stops there, so later frames are not read. Data that ends without an image fails.
bool DecodeGif(const uint8_t* data, size_t size, SkBitmap* out) {
  MemoryReader reader{data, size, 0};
  int error = 0;
  GifCloser gif{DGifOpen(&reader, GifRead, &error)};
  if (!gif.gif)
    return false;
  // -1 matches no pixel index, so nothing is transparent until a graphics control extension says
  // so.
  int transparent = -1;
  GifRecordType type;
  do {
    if (DGifGetRecordType(gif.gif, &type) != GIF_OK)
      return false;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.gif, &code, &ext) != GIF_OK)
        return false;
      // ext[0] is the block's length, bit 0 of ext[1] says that a transparent index is given, and
      // ext[4] is that index.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 &&
          (ext[1] & 0x01))
        transparent = ext[4];
      // The remaining sub-blocks must be read through, or the next record type would be taken from
      // the middle of the extension.
      while (ext) {
        if (DGifGetExtensionNext(gif.gif, &ext) != GIF_OK)
          return false;
      }
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif.gif) != GIF_OK)
        return false;
      const GifImageDesc& d = gif.gif->Image;
      int64_t cw = gif.gif->SWidth > 0 ? gif.gif->SWidth : d.Width;
      int64_t ch = gif.gif->SHeight > 0 ? gif.gif->SHeight : d.Height;
      // The frame is checked apart from the canvas, because the line buffer and row order are
      // sized by the frame, which may be larger.
      if (d.Width <= 0 || d.Height <= 0 ||
          int64_t{d.Width} * d.Height > kMaxDecodedPixels ||
          !AllocDecodeTarget(cw, ch, false, out))
        return false;
      const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif.gif->SColorMap;
      if (!map)
        return false;
      std::vector<GifPixelType> line(d.Width);
      // Rows in the order they are stored (interlaced pictures in four
      // passes).
      std::vector<int> order;
      order.reserve(d.Height);
      if (d.Interlace) {
        // A height of 10 gives rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
          for (int y = kStart[pass]; y < d.Height; y += kStep[pass])
            order.push_back(y);
        }
      } else {
        for (int y = 0; y < d.Height; ++y)
          order.push_back(y);
      }
      for (int y : order) {
        // The line is read even if it falls outside the canvas, since the compressed rows follow
        // one another in one stream.
        if (DGifGetLine(gif.gif, line.data(), d.Width) != GIF_OK)
          return false;
        int64_t dy = int64_t{d.Top} + y;
        if (dy < 0 || dy >= out->height())
          continue;
        uint32_t* row = out->getAddr32(0, static_cast<int>(dy));
        for (int x = 0; x < d.Width; ++x) {
          int64_t dx = int64_t{d.Left} + x;
          // Transparent pixels and indices beyond the colour map leave the canvas pixel as it was.
          int idx = line[x];
          if (dx < 0 || dx >= out->width() || idx == transparent ||
              idx >= map->ColorCount)
            continue;
          const GifColorType& c = map->Colors[idx];
          row[dx] = SkColorSetARGB(255, c.Red, c.Green, c.Blue);
        }
      }
      return true;
    }
  } while (type != TERMINATE_RECORD_TYPE);
  return false;
}

// Reads the header into common variables, checks them against the data's size, and then converts
// the rows. Uncompressed and bit-mask files are accepted; run-length and embedded formats are
// refused.
bool DecodeBmp(const uint8_t* data, size_t size, SkBitmap* out) {
  // 26 bytes are the 14-byte file header plus the shortest, 12-byte info header.
  if (size < 26)
    return false;
  const uint32_t offset = Le32(data + 10);
  const uint32_t header = Le32(data + 14);
  int64_t width, height;
  uint16_t bpp;
  uint32_t compression = 0, colors = 0;
  uint32_t masks[4] = {0, 0, 0, 0};
  size_t palette_at = 14 + header;
  int palette_entry = 4;
  // This old header has 16-bit sizes and palette entries of 3 bytes instead of 4.
  if (header == 12) {
    width = Le16(data + 18);
    height = static_cast<int16_t>(Le16(data + 20));
    bpp = Le16(data + 24);
    palette_entry = 3;
  } else if (header >= 40 && size >= 14 + 40) {
    width = static_cast<int32_t>(Le32(data + 18));
    height = static_cast<int32_t>(Le32(data + 22));
    bpp = Le16(data + 28);
    compression = Le32(data + 30);
    colors = Le32(data + 46);
    if (compression == 3 || compression == 6) {
      // Masks follow a 40-byte header, or sit inside a longer one.
      size_t at = 14 + 40;
      if (at + 12 > size)
        return false;
      masks[0] = Le32(data + at);
      masks[1] = Le32(data + at + 4);
      masks[2] = Le32(data + at + 8);
      if ((header >= 56 || compression == 6) && at + 16 <= size)
        masks[3] = Le32(data + at + 12);
      // Only masks placed after the header push the palette back, by 12 bytes for three masks or
      // 16 for four.
      if (header == 40)
        palette_at += compression == 6 ? 16 : 12;
    }
  } else {
    return false;
  }
  if (header > size ||
      (compression != 0 && compression != 3 && compression != 6))
    return false;
  // A negative height means that the first stored row is the top one. The 64-bit variable lets
  // even the lowest 32-bit value be negated.
  const bool top_down = height < 0;
  if (top_down)
    height = -height;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    return false;
  if ((compression == 3 || compression == 6) && bpp != 16 && bpp != 32)
    return false;
  if (compression == 0 && bpp == 16) {
    // Uncompressed 16-bit pixels have five bits for each colour.
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  }
  const bool use_masks = bpp == 16 || compression == 3 || compression == 6;
  const bool has_alpha = use_masks && masks[3] != 0;
  if (!AllocDecodeTarget(width, height, !has_alpha, out))
    return false;
  // Rows are padded to 4 bytes: 5 pixels at 24 bits are 15 bytes, stored as 16.
  const size_t stride = ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
  // Dividing the bytes that remain avoids the overflow that multiplying stride by height could
  // cause. After this check the row loop stays inside the data.
  if (offset > size || (size - offset) / stride < static_cast<size_t>(height))
    return false;

  std::vector<uint32_t> palette;
  if (bpp <= 8) {
    // A count of 0 stands for the full palette of the bit depth.
    size_t count = colors ? colors : (size_t{1} << bpp);
    count = std::min<size_t>(count, 256);
    if (palette_at + count * palette_entry > size)
      return false;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* e = data + palette_at + i * palette_entry;
      palette.push_back(SkColorSetARGB(255, e[2], e[1], e[0]));
    }
  }
  auto channel = [](uint32_t v, uint32_t mask) -> uint32_t {
    // __builtin_ctz is undefined for 0, so a missing mask must return before it.
    if (!mask)
      return 0;
    int shift = __builtin_ctz(mask);
    uint32_t max = mask >> shift;
    // Stretches the field to 0 to 255: the value 16 in a 5-bit field gives 16 * 255 / 31 = 131.
    return ((v & mask) >> shift) * 255 / max;
  };
  for (int64_t row = 0; row < height; ++row) {
    const uint8_t* s = data + offset + row * stride;
    int y = static_cast<int>(top_down ? row : height - 1 - row);
    uint32_t* d = out->getAddr32(0, y);
    for (int64_t x = 0; x < width; ++x) {
      uint32_t px;
      if (bpp <= 8) {
        size_t bit = static_cast<size_t>(x) * bpp;
        // The leftmost pixel sits in the highest bits. At 4 bits per pixel, x = 3 starts at bit
        // 12, so it is byte 1 shifted by 0, the low half.
        uint32_t idx = (s[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        px = idx < palette.size() ? palette[idx] : SK_ColorBLACK;
      } else if (bpp == 24) {
        const uint8_t* p = s + x * 3;
        px = SkColorSetARGB(255, p[2], p[1], p[0]);
      } else {
        uint32_t v = bpp == 16 ? Le16(s + x * 2) : Le32(s + x * 4);
        if (use_masks) {
          uint32_t a = has_alpha ? channel(v, masks[3]) : 255;
          // Mask files may carry alpha, and the bitmap is premultiplied, so the colour is scaled
          // here.
          px = SkPreMultiplyColor(SkColorSetARGB(a, channel(v, masks[0]),
                                                 channel(v, masks[1]),
                                                 channel(v, masks[2])));
        } else {
          // The fourth byte of a plain 32-bit pixel is not used as alpha; it is set to opaque.
          px = v | 0xFF000000u;
        }
      }
      d[x] = px;
    }
  }
  return true;
}

bool EncodePng(const SkPixmap& src, std::vector<uint8_t>* out) {
  if (src.width() <= 0 || src.height() <= 0 || !src.addr())
    return false;
  const bool opaque = src.alphaType() == kOpaque_SkAlphaType;
  // PNG stores straight alpha, so the source is first converted to unpremultiplied pixels. Despite
  // its name, rgba holds them in BGRA order.
  SkImageInfo info = SkImageInfo::Make(
      src.width(), src.height(), kBGRA_8888_SkColorType, kUnpremul_SkAlphaType);
  std::vector<uint8_t> rgba(info.computeMinByteSize());
  if (!SkConvertPixels(info, rgba.data(), info.minRowBytes(), src.info(),
                       src.addr(), src.rowBytes()))
    return false;
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(src.width());
  image.height = static_cast<png_uint_32>(src.height());
  std::vector<uint8_t> packed;
  const void* pixels = rgba.data();
  png_int_32 stride = static_cast<png_int_32>(info.minRowBytes());
  // Opaque pictures are written without an alpha channel, so each 4-byte pixel is packed into its
  // first 3 bytes.
  if (opaque) {
    image.format = PNG_FORMAT_BGR;
    packed.resize(static_cast<size_t>(src.width()) * src.height() * 3);
    for (size_t i = 0, n = packed.size() / 3; i < n; ++i)
      std::memcpy(&packed[i * 3], &rgba[i * 4], 3);
    pixels = packed.data();
    stride = src.width() * 3;
  } else {
    image.format = PNG_FORMAT_BGRA;
  }
  png_alloc_size_t bytes = 0;
  // With a null buffer this call only reports the size needed; the second call does the writing,
  // and bytes then holds the length actually used.
  if (!png_image_write_to_memory(&image, nullptr, &bytes, 0, pixels, stride,
                                 nullptr))
    return false;
  out->resize(bytes);
  if (!png_image_write_to_memory(&image, out->data(), &bytes, 0, pixels, stride,
                                 nullptr)) {
    out->clear();
    return false;
  }
  out->resize(bytes);
  return true;
}

}  // namespace skia_internal
