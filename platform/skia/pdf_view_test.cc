/*
 * Draws a small two-page PDF in memory with cairo, loads it back through the FPDF calls and checks
 * page sizes, rendered pixels and the results for bad input. Cairo hands the document over through
 * a stream callback, so the tests need no PDF on disk. The rendering test wraps part of an
 * SkBitmap as the PDF target, then reads colours inside and outside that part. The second test
 * passes malformed data, null handles and unsupported bitmap settings.
 */
#include "platform/skia/pdf_view.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <vector>

#include <gtest/gtest.h>

#include "platform/skia/sk_bitmap.h"
#include "platform/skia/sk_canvas.h"

namespace {

cairo_status_t Collect(void* closure,
                       const unsigned char* data,
                       unsigned int length) {
  // Cairo may deliver the document in several pieces, so each call must append to what is already
  // there. The closure is the vector passed when the surface was created.
  auto* v = static_cast<std::vector<unsigned char>*>(closure);
  v->insert(v->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// Page 1: 200 x 100 points, a red square left and a blue one right, the
// rest unpainted. Page 2: 300 x 300 points.
std::vector<unsigned char> MakePdf() {
  std::vector<unsigned char> bytes;
  cairo_surface_t* s =
      cairo_pdf_surface_create_for_stream(Collect, &bytes, 200, 100);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_rectangle(cr, 10, 10, 80, 80);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_rectangle(cr, 110, 10, 80, 80);
  cairo_fill(cr);
  cairo_show_page(cr);
  // The new size has to be set after the first page is shown and before anything is drawn on the
  // second.
  cairo_pdf_surface_set_size(s, 300, 300);
  cairo_set_source_rgb(cr, 0, 1, 0);
  cairo_paint(cr);
  cairo_show_page(cr);
  cairo_destroy(cr);
  // Finishing writes the end of the document through Collect, so bytes is complete only after this
  // call and must outlive it.
  cairo_surface_finish(s);
  cairo_surface_destroy(s);
  return bytes;
}

TEST(PdfViewTest, RendersFirstPageIntoLetterboxOverWhite) {
  FPDF_InitLibrary();
  std::vector<unsigned char> pdf = MakePdf();
  FPDF_DOCUMENT doc =
      FPDF_LoadMemDocument(pdf.data(), static_cast<int>(pdf.size()), nullptr);
  ASSERT_TRUE(doc);
  EXPECT_EQ(FPDF_GetLastError(), FPDF_ERR_SUCCESS);
  EXPECT_EQ(FPDF_GetPageCount(doc), 2);
  // Indexes start at 0, so 2 is the first one outside a two-page document.
  EXPECT_FALSE(FPDF_LoadPage(doc, 2));
  FPDF_PAGE second = FPDF_LoadPage(doc, 1);
  ASSERT_TRUE(second);
  EXPECT_DOUBLE_EQ(FPDF_GetPageWidth(second), 300);
  FPDF_ClosePage(second);

  FPDF_PAGE page = FPDF_LoadPage(doc, 0);
  ASSERT_TRUE(page);
  EXPECT_DOUBLE_EQ(FPDF_GetPageWidth(page), 200);
  EXPECT_DOUBLE_EQ(FPDF_GetPageHeight(page), 100);

  // A 400 x 400 page bitmap in a dark colour; the 2:1 page fits at
  // (0, 100, 400, 200).
  SkBitmap bm;
  ASSERT_TRUE(bm.tryAllocN32Pixels(400, 400, true));
  bm.eraseColor(0xFF1B1A1A);
  const int x = 0, y = 100, w = 400, h = 200;
  // The wrapped buffer starts at row 100 of bm but keeps bm's stride, so (0, 0) of the PDF bitmap
  // is (0, 100) of bm.
  FPDF_BITMAP pdf_bitmap = FPDFBitmap_CreateEx(
      w, h, FPDFBitmap_BGRA, bm.getAddr(x, y), static_cast<int>(bm.rowBytes()));
  ASSERT_TRUE(pdf_bitmap);
  FPDFBitmap_FillRect(pdf_bitmap, 0, 0, w, h, 0xFFFFFFFF);
  ASSERT_EQ(FPDFBitmap_GetBuffer(pdf_bitmap), bm.getAddr(x, y));
  FPDF_RenderPageBitmap(pdf_bitmap, page, 0, 0, w, h, 0,
                        FPDF_ANNOT | FPDF_PRINTING);
  FPDFBitmap_Destroy(pdf_bitmap);
  FPDF_ClosePage(page);
  FPDF_CloseDocument(doc);

  // The page is drawn at twice its size: (100, 200) in bm is (50, 50) on the page, inside the red
  // square.
  EXPECT_EQ(bm.getColor(100, 200), SK_ColorRED);
  EXPECT_EQ(bm.getColor(300, 200), SK_ColorBLUE);
  EXPECT_EQ(bm.getColor(200, 200), SK_ColorWHITE);  // gap between squares
  EXPECT_EQ(bm.getColor(4, 104), SK_ColorWHITE);    // page margin
  EXPECT_EQ(bm.getColor(200, 50), 0xFF1B1A1Au);     // outside the letterbox
  EXPECT_EQ(bm.getColor(200, 350), 0xFF1B1A1Au);
  // Red spans page x 10..90, so device 20..180.
  EXPECT_EQ(bm.getColor(22, 200), SK_ColorRED);
  // Pixel 17 is page x 8.5, left of the square's edge at 10, while 22 above is page x 11.
  EXPECT_EQ(bm.getColor(17, 200), SK_ColorWHITE);

  // The bitmap still works with a canvas afterwards.
  SkCanvas canvas(bm);
  canvas.drawColor(SK_ColorGREEN, SkBlendMode::kSrc);
  EXPECT_EQ(bm.getColor(100, 200), SK_ColorGREEN);
}

TEST(PdfViewTest, BadDocumentsGiveErrorCodes) {
  const char junk[] = "%PDF-1.4 this is not really a document";
  EXPECT_FALSE(FPDF_LoadMemDocument(junk, sizeof(junk), nullptr));
  EXPECT_EQ(FPDF_GetLastError(), FPDF_ERR_FORMAT);
  EXPECT_FALSE(FPDF_LoadMemDocument(junk, 0, nullptr));
  EXPECT_EQ(FPDF_GetLastError(), FPDF_ERR_FORMAT);
  std::vector<unsigned char> pdf = MakePdf();
  pdf.resize(pdf.size() / 3);  // cut short
  FPDF_DOCUMENT doc =
      FPDF_LoadMemDocument(pdf.data(), static_cast<int>(pdf.size()), nullptr);
  if (doc) {
    // Poppler may recover a cut document; it must still be usable.
    FPDF_GetPageCount(doc);
    FPDF_CloseDocument(doc);
  } else {
    EXPECT_NE(FPDF_GetLastError(), FPDF_ERR_SUCCESS);
  }
  EXPECT_EQ(FPDF_GetPageCount(nullptr), 0);
  EXPECT_FALSE(FPDF_LoadPage(nullptr, 0));
  EXPECT_FALSE(FPDFBitmap_CreateEx(10, 10, FPDFBitmap_BGR, nullptr, 0));
  EXPECT_FALSE(FPDFBitmap_CreateEx(0, 10, FPDFBitmap_BGRA, nullptr, 0));
  // Nothing is compared here; the test only needs the call to return when given null handles.
  FPDF_RenderPageBitmap(nullptr, nullptr, 0, 0, 10, 10, 0, 0);
}

}  // namespace
