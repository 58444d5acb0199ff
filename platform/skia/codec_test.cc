/*
 * Builds tiny 16 x 8 pictures in memory, red on the left and blue on the right, and checks what
 * SkImage makes of them. The makers call the encoding libraries directly or write the bytes by
 * hand, except for PNG, whose fixture comes from SkEncodeBitmap and so tests encoder and decoder
 * together. Decode turns the bytes into an image, and ExpectTwoColours probes one pixel in each
 * half. Other tests damage or resize the fixtures, or look at raster copies, file streams and
 * bitmap subsets.
 */
#include <cstdio>

#include <gif_lib.h>
#include <jpeglib.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "platform/skia/sk_image.h"

namespace {

// 16 x 8: left half red, right half blue.
SkBitmap TwoColours(bool with_alpha = false) {
  SkBitmap bm;
  EXPECT_TRUE(bm.tryAllocN32Pixels(16, 8, !with_alpha));
  bm.eraseColor(SK_ColorBLUE);
  bm.erase(with_alpha ? SkColorSetARGB(128, 255, 0, 0) : SK_ColorRED,
           SkIRect::MakeLTRB(0, 0, 8, 8));
  return bm;
}

// The tolerance is inclusive and applies to each channel separately, alpha too, so 0 demands an
// exact match.
bool Near(SkColor a, SkColor b, int tol) {
  auto d = [](int x, int y) { return std::abs(x - y); };
  return d(SkColorGetA(a), SkColorGetA(b)) <= tol &&
         d(SkColorGetR(a), SkColorGetR(b)) <= tol &&
         d(SkColorGetG(a), SkColorGetG(b)) <= tol &&
         d(SkColorGetB(a), SkColorGetB(b)) <= tol;
}

// Copies the bytes, so the image does not depend on the vector's lifetime. Null means the picture
// was refused.
sk_sp<SkImage> Decode(const std::vector<uint8_t>& bytes) {
  return SkImage::MakeFromEncoded(
      SkData::MakeWithCopy(bytes.data(), bytes.size()));
}

std::vector<uint8_t> ToVector(const sk_sp<SkData>& d) {
  return std::vector<uint8_t>(d->bytes(), d->bytes() + d->size());
}

// orientation 0 writes no Exif block.
std::vector<uint8_t> MakeJpeg(int orientation = 0) {
  SkBitmap bm = TwoColours();
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  // The error manager must be in place before jpeg_create_compress, which already reports failures
  // through it.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // The library allocates the buffer. Both out and size are final only after jpeg_finish_compress,
  // and the buffer is released with free.
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = bm.width();
  cinfo.image_height = bm.height();
  cinfo.input_components = 4;
  // Takes the native rows as they are; the fourth byte is ignored. This must be set before
  // jpeg_set_defaults, which picks the file's colour space from it.
  cinfo.in_color_space = JCS_EXT_BGRA;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // A marker has to go after jpeg_start_compress and before the first scanline. The SHORT value
  // fills the first two of the entry's four value bytes, so orientation 6 is written as 0, 6, 0,
  // 0.
  if (orientation) {
    // "Exif", big-endian TIFF header, one IFD entry: 0x0112 SHORT.
    const uint8_t exif[] = {'E',  'x',
                            'i',  'f',
                            0,    0,
                            'M',  'M',
                            0,    42,
                            0,    0,
                            0,    8,
                            0,    1,
                            0x01, 0x12,
                            0,    3,
                            0,    0,
                            0,    1,
                            0,    static_cast<uint8_t>(orientation),
                            0,    0,
                            0,    0,
                            0,    0};
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif, sizeof(exif));
  }
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = bm.getAddr8(0, static_cast<int>(cinfo.next_scanline));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> v(out, out + size);
  free(out);
  return v;
}

std::vector<uint8_t> MakeWebp() {
  SkBitmap bm = TwoColours();
  uint8_t* out = nullptr;
  // Lossless encoding lets the test ask for exact colours. A failure returns size 0 and so an
  // empty vector, which the fixture test asserts against.
  size_t size =
      WebPEncodeLosslessBGRA(bm.getAddr8(0, 0), bm.width(), bm.height(),
                             static_cast<int>(bm.rowBytes()), &out);
  std::vector<uint8_t> v(out, out + size);
  WebPFree(out);
  return v;
}

// Output callback for giflib: UserData is the first argument given to EGifOpen. Returning less
// than len would count as a write error.
int GifWrite(GifFileType* gif, const GifByteType* buf, int len) {
  auto* v = static_cast<std::vector<uint8_t>*>(gif->UserData);
  v->insert(v->end(), buf, buf + len);
  return len;
}

// 16 x 8 picture: left red, right blue, with the last column transparent.
std::vector<uint8_t> MakeGif() {
  std::vector<uint8_t> v;
  int err = 0;
  GifFileType* gif = EGifOpen(&v, GifWrite, &err);
  // GIF colour tables hold a power of two entries, so the three indices in use are padded to four.
  GifColorType colors[4] = {{255, 0, 0}, {0, 0, 255}, {0, 0, 0}, {0, 0, 0}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  // Transparency needs the GIF89a header, and the version must be chosen before EGifPutScreenDesc
  // writes it.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, 16, 8, 2, 0, map);
  GraphicsControlBlock gcb{};
  gcb.TransparentColor = 2;
  GifByteType ext[4];
  size_t n = EGifGCBToExtension(&gcb, ext);
  // A graphics control block applies to the image that follows, so it must precede the image
  // descriptor.
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
  EGifPutImageDesc(gif, 0, 0, 16, 8, false, nullptr);
  for (int y = 0; y < 8; ++y) {
    GifPixelType line[16];
    for (int x = 0; x < 16; ++x)
      line[x] = x == 15 ? 2 : (x < 8 ? 0 : 1);
    EGifPutLine(gif, line, 16);
  }
  // Closing writes the trailer through GifWrite, so v must still be alive here and is complete
  // only afterwards.
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return v;
}

// Low byte first, whatever the host's byte order, as BMP requires.
void Put16(std::vector<uint8_t>* v, uint16_t x) {
  v->push_back(x & 0xFF);
  v->push_back(x >> 8);
}
void Put32(std::vector<uint8_t>* v, uint32_t x) {
  for (int i = 0; i < 4; ++i)
    v->push_back((x >> (8 * i)) & 0xFF);
}

// bpp 24 or 8 (two-entry palette), bottom-up rows, 16 x 8.
std::vector<uint8_t> MakeBmp(int bpp) {
  const int w = 16, h = 8;
  // Rows are padded to a multiple of four bytes. Here 24 bpp gives (384 + 31) / 32 * 4 = 48 and 8
  // bpp gives (128 + 31) / 32 * 4 = 16.
  const int stride = ((w * bpp + 31) / 32) * 4;
  const int palette = bpp == 8 ? 2 * 4 : 0;
  std::vector<uint8_t> v = {'B', 'M'};
  Put32(&v, 14 + 40 + palette + stride * h);
  Put32(&v, 0);
  // Offset of the pixels: 54 for 24 bpp, 62 with the eight palette bytes.
  Put32(&v, 14 + 40 + palette);
  Put32(&v, 40);
  Put32(&v, w);
  // A positive height means bottom-up rows. The rows are all alike, so the loop below needs no
  // reversal.
  Put32(&v, h);
  Put16(&v, 1);
  Put16(&v, bpp);
  Put32(&v, 0);  // uncompressed
  Put32(&v, stride * h);
  Put32(&v, 2835);
  Put32(&v, 2835);
  // Zero would mean a full 256-entry palette at 8 bpp, so the two entries are stated.
  Put32(&v, bpp == 8 ? 2 : 0);
  Put32(&v, 0);
  if (bpp == 8) {
    for (uint8_t c : {0, 0, 255, 0, 255, 0, 0, 0})  // red, blue as B,G,R,0
      v.push_back(c);
  }
  for (int y = 0; y < h; ++y) {
    std::vector<uint8_t> row(stride, 0);
    for (int x = 0; x < w; ++x) {
      bool red = x < 8;
      if (bpp == 8) {
        row[x] = red ? 0 : 1;
      } else {
        row[x * 3 + 0] = red ? 0 : 255;
        row[x * 3 + 2] = red ? 255 : 0;
      }
    }
    v.insert(v.end(), row.begin(), row.end());
  }
  return v;
}

// A failed ASSERT leaves only this helper, so callers must check the image again before using it.
// The probes at x = 2 and 13 stay clear of the edge at 8, where JPEG may blend colours, and of the
// GIF's transparent column 15.
void ExpectTwoColours(const sk_sp<SkImage>& image, int tol) {
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 16);
  EXPECT_EQ(image->height(), 8);
  SkBitmap bm;
  ASSERT_TRUE(image->asLegacyBitmap(&bm));
  EXPECT_TRUE(Near(bm.getColor(2, 4), SK_ColorRED, tol))
      << std::hex << bm.getColor(2, 4);
  EXPECT_TRUE(Near(bm.getColor(13, 4), SK_ColorBLUE, tol))
      << std::hex << bm.getColor(13, 4);
}

TEST(CodecTest, EachFormatDecodesItsFixture) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    // Zero for the lossless fixtures; JPEG shifts colours slightly and gets 12.
    int tolerance;
  } cases[] = {
      {"png",
       ToVector(SkEncodeBitmap(TwoColours(), SkEncodedImageFormat::kPNG, 100)),
       0},
      {"jpeg", MakeJpeg(), 12},
      {"webp", MakeWebp(), 0},
      {"gif", MakeGif(), 0},
      {"bmp24", MakeBmp(24), 0},
      {"bmp8", MakeBmp(8), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    sk_sp<SkImage> image = Decode(c.bytes);
    ExpectTwoColours(image, c.tolerance);
    if (!image)
      continue;
    // The original bytes are kept and handed back.
    EXPECT_EQ(ToVector(image->encodeToData()), c.bytes);
  }
  sk_sp<SkImage> gif = Decode(MakeGif());
  ASSERT_TRUE(gif);
  SkBitmap bm;
  gif->asLegacyBitmap(&bm);
  EXPECT_EQ(bm.getColor(15, 3), SK_ColorTRANSPARENT);
}

// Orientation 6 asks for a quarter turn clockwise: the stored 16 x 8 becomes 8 x 16 and the red
// left half ends on top, hence red at (4, 2) and blue at (4, 13). Orientation 8 turns the other
// way and puts red at the bottom. Both 2 (mirrored) and 3 (half turn) move red to the right.
TEST(CodecTest, JpegTurnsUprightByExifOrientation) {
  struct Case {
    int orientation;
    int w, h;
    int red_x, red_y, blue_x, blue_y;  // probes in the shown picture
  } cases[] = {
      {1, 16, 8, 2, 4, 13, 4}, {3, 16, 8, 13, 4, 2, 4}, {6, 8, 16, 4, 2, 4, 13},
      {8, 8, 16, 4, 13, 4, 2}, {2, 16, 8, 13, 4, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    sk_sp<SkImage> image = Decode(MakeJpeg(c.orientation));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), c.w);
    EXPECT_EQ(image->height(), c.h);
    SkBitmap bm;
    image->asLegacyBitmap(&bm);
    EXPECT_TRUE(Near(bm.getColor(c.red_x, c.red_y), SK_ColorRED, 12));
    EXPECT_TRUE(Near(bm.getColor(c.blue_x, c.blue_y), SK_ColorBLUE, 12));
  }
}

TEST(CodecTest, CorruptBytesFailCleanly) {
  std::vector<std::vector<uint8_t>> fixtures = {
      ToVector(SkEncodeBitmap(TwoColours(), SkEncodedImageFormat::kPNG, 100)),
      MakeJpeg(), MakeWebp(), MakeGif(), MakeBmp(24)};
  for (const auto& good : fixtures) {
    // Cut short after the signature.
    std::vector<uint8_t> cut(good.begin(), good.begin() + 20);
    // Twenty bytes are enough to recognise the format but not to hold a picture; the PNG, for
    // example, ends right after the width in its IHDR.
    EXPECT_FALSE(Decode(cut));
    // Body overwritten with noise.
    std::vector<uint8_t> noisy = good;
    // The first 12 bytes stay, enough for the longest signature here (RIFF, size, WEBP), so the
    // noise reaches the decoder rather than failing at format detection. Values wrap at 256: index
    // 12 gives 455, stored as 199.
    for (size_t i = 12; i < noisy.size(); ++i)
      noisy[i] = static_cast<uint8_t>(i * 37 + 11);
    Decode(noisy);  // must not crash; any result is acceptable
  }
  EXPECT_FALSE(Decode({'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'g'}));
  EXPECT_FALSE(SkImage::MakeFromEncoded(nullptr));
  EXPECT_FALSE(SkImage::MakeFromEncoded(SkData::MakeEmpty()));
}

TEST(CodecTest, OversizedPictureIsRefused) {
  std::vector<uint8_t> png =
      ToVector(SkEncodeBitmap(TwoColours(), SkEncodedImageFormat::kPNG, 100));
  // IHDR width and height sit at bytes 16..23, its CRC at 29..32.
  auto put = [&](size_t at, uint32_t v) {
    // PNG integers are big-endian: 20000 becomes 00 00 4E 20 in hex.
    for (int i = 0; i < 4; ++i)
      png[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  // 20000 x 20000 is 400 million pixels, four times kMaxDecodedPixels.
  put(16, 20000);
  put(20, 20000);
  // The CRC covers the four type bytes and 13 data bytes from offset 12. Recomputing it keeps the
  // header valid, so a checksum error cannot be the reason for the refusal.
  put(29, static_cast<uint32_t>(crc32(0, &png[12], 17)));
  EXPECT_FALSE(Decode(png));
}

TEST(CodecTest, PngKeepsTranslucencyAndRasterCopySwapsOrder) {
  sk_sp<SkData> png =
      SkEncodeBitmap(TwoColours(true), SkEncodedImageFormat::kPNG, 100);
  ASSERT_TRUE(png);
  sk_sp<SkImage> image = SkImage::MakeFromEncoded(png);
  ASSERT_TRUE(image);
  EXPECT_FALSE(image->isOpaque());
  SkBitmap bm;
  image->asLegacyBitmap(&bm);
  // Leaves room for rounding when colours are premultiplied and converted back.
  EXPECT_TRUE(Near(bm.getColor(1, 1), SkColorSetARGB(128, 255, 0, 0), 2));

  // R, G, B, A bytes as camera frames come.
  const uint8_t rgba[8] = {255, 0, 0, 255, 0, 0, 255, 255};
  sk_sp<SkImage> copy = SkImage::MakeRasterCopy(SkPixmap(
      SkImageInfo::Make(2, 1, kRGBA_8888_SkColorType, kOpaque_SkAlphaType),
      rgba, 8));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->colorType(), kRGBA_8888_SkColorType);
  copy->asLegacyBitmap(&bm);
  EXPECT_EQ(bm.getColor(0, 0), SK_ColorRED);
  EXPECT_EQ(bm.getColor(1, 0), SK_ColorBLUE);
  // A raster copy has no encoded bytes to hand back, so this must produce a fresh PNG.
  sk_sp<SkData> encoded = copy->encodeToData();
  ASSERT_TRUE(encoded);
  EXPECT_EQ(std::memcmp(encoded->data(), "\x89PNG", 4), 0);

  // Reading back as RGBA swaps red and blue again.
  uint8_t back[8];
  ASSERT_TRUE(bm.readPixels(
      SkImageInfo::Make(2, 1, kRGBA_8888_SkColorType, kOpaque_SkAlphaType),
      back, 8));
  EXPECT_EQ(std::memcmp(back, rgba, 8), 0);
  EXPECT_FALSE(SkEncodeBitmap(SkBitmap(), SkEncodedImageFormat::kPNG, 100));
}

TEST(CodecTest, EncodeToFileStreamReadsBack) {
  lorvan::TempDir temp("skia_stream");
  ASSERT_FALSE(temp.path().empty());
  const std::string dir = temp.str();
  std::string path = dir + "/page.png";
  {
    // The inner scope destroys the stream before the file is read back.
    SkFILEWStream out(path.c_str());
    ASSERT_TRUE(out.isValid());
    EXPECT_TRUE(
        SkEncodeImage(&out, TwoColours(), SkEncodedImageFormat::kPNG, 100));
    out.flush();
    // More than the eight signature bytes must have been written.
    EXPECT_GT(out.bytesWritten(), 8u);
  }
  ExpectTwoColours(
      SkImage::MakeFromEncoded(SkData::MakeFromFileName(path.c_str())), 0);
  SkFILEWStream bad((dir + "/no/such/dir.png").c_str());
  EXPECT_FALSE(bad.isValid());
  EXPECT_FALSE(bad.write("x", 1));
}

TEST(SkBitmapTest, SubsetSharesPixels) {
  SkBitmap bm = TwoColours();
  SkBitmap part;
  // The right edge 40 is cut to 16, giving 16 - 6 = 10 columns. Column 0 of the part is column 6
  // of bm (red) and column 9 is column 15 (blue).
  ASSERT_TRUE(bm.extractSubset(&part, SkIRect::MakeLTRB(6, 2, 40, 6)));
  EXPECT_EQ(part.width(), 10);  // clipped to the bitmap
  EXPECT_EQ(part.height(), 4);
  EXPECT_EQ(part.getColor(0, 0), SK_ColorRED);
  EXPECT_EQ(part.getColor(9, 0), SK_ColorBLUE);
  // Painting the part must show through in bm at (6, 2), while (5, 2), just outside the subset,
  // stays red.
  part.eraseColor(SK_ColorGREEN);
  EXPECT_EQ(bm.getColor(6, 2), SK_ColorGREEN);
  EXPECT_EQ(bm.getColor(5, 2), SK_ColorRED);
  // Starts right of the last column, so nothing is left after clipping.
  EXPECT_FALSE(bm.extractSubset(&part, SkIRect::MakeLTRB(20, 0, 30, 4)));
  SkBitmap huge;
  EXPECT_FALSE(huge.tryAllocN32Pixels(100000, 100000));
  EXPECT_TRUE(huge.isNull());
}

}  // namespace
