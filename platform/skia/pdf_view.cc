/*
 * Loads PDF documents from memory and draws their pages into 32-bit pixel buffers, with Poppler
 * parsing and cairo painting. Callers load a document, then a page, create and usually fill a
 * bitmap, render into it, read its buffer and close the handles. Handles are heap objects that the
 * matching close or destroy call deletes. One mutex serialises the Poppler work of all threads,
 * while the last load error is kept per thread.
 */
#include "platform/skia/pdf_view.h"

#include <cairo.h>
#include <poppler.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

// Owns one reference to the Poppler object, dropped by FPDF_CloseDocument.
struct PdfDocument {
  PopplerDocument* doc = nullptr;
};

struct PdfPage {
  PopplerPage* page = nullptr;
};

// Four bytes per pixel, with stride in bytes.
struct PdfBitmap {
  unsigned char* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  // True only for memory from calloc, which FPDFBitmap_Destroy must free.
  bool owned = false;
};

namespace {

// Written only by FPDF_LoadMemDocument, on success too, so it must be read on the thread that
// loaded.
thread_local unsigned long g_last_error = FPDF_ERR_SUCCESS;

// Poppler's global state is shared by all documents.
std::mutex& PopplerMutex() {
  // Not recursive: code already holding it must not call PageSize, which is why
  // FPDF_RenderPageBitmap asks Poppler for the size itself.
  static std::mutex m;
  return m;
}

// Width and height in points; zeros without a page.
std::pair<double, double> PageSize(FPDF_PAGE page) {
  double w = 0, h = 0;
  if (page) {
    std::lock_guard<std::mutex> lock(PopplerMutex());
    poppler_page_get_size(page->page, &w, &h);
  }
  return {w, h};
}

}  // namespace

void FPDF_InitLibrary() {}
void FPDF_DestroyLibrary() {}

unsigned long FPDF_GetLastError() {
  return g_last_error;
}

FPDF_DOCUMENT FPDF_LoadMemDocument(const void* data_buf,
                                   int size,
                                   FPDF_BYTESTRING password) {
  if (!data_buf || size <= 0) {
    g_last_error = FPDF_ERR_FORMAT;
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(PopplerMutex());
  // Copies the data, so the caller may release its buffer once this returns.
  GBytes* bytes = g_bytes_new(data_buf, static_cast<gsize>(size));
  GError* error = nullptr;
  PopplerDocument* doc =
      poppler_document_new_from_bytes(bytes, password, &error);
  // Drops only our reference; a loaded document keeps its own.
  g_bytes_unref(bytes);
  if (!doc) {
    // The fallback when the error is absent or matches neither case below.
    g_last_error = FPDF_ERR_FORMAT;
    if (error && error->domain == POPPLER_ERROR &&
        error->code == POPPLER_ERROR_ENCRYPTED)
      g_last_error = FPDF_ERR_PASSWORD;
    else if (error && error->domain == G_FILE_ERROR)
      g_last_error = FPDF_ERR_FILE;
    if (error)
      g_error_free(error);
    return nullptr;
  }
  g_last_error = FPDF_ERR_SUCCESS;
  return new PdfDocument{doc};
}

int FPDF_GetPageCount(FPDF_DOCUMENT document) {
  if (!document)
    return 0;
  std::lock_guard<std::mutex> lock(PopplerMutex());
  return poppler_document_get_n_pages(document->doc);
}

FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index) {
  if (!document || page_index < 0)
    return nullptr;
  std::lock_guard<std::mutex> lock(PopplerMutex());
  // Indices start at 0, so the page count itself is already out of range.
  if (page_index >= poppler_document_get_n_pages(document->doc))
    return nullptr;
  PopplerPage* page = poppler_document_get_page(document->doc, page_index);
  if (!page)
    return nullptr;
  return new PdfPage{page};
}

double FPDF_GetPageWidth(FPDF_PAGE page) {
  return PageSize(page).first;
}

double FPDF_GetPageHeight(FPDF_PAGE page) {
  return PageSize(page).second;
}

void FPDF_ClosePage(FPDF_PAGE page) {
  if (!page)
    return;
  // Dropping the last reference can run Poppler's clean-up, so it needs the lock as well.
  std::lock_guard<std::mutex> lock(PopplerMutex());
  g_object_unref(page->page);
  delete page;
}

void FPDF_CloseDocument(FPDF_DOCUMENT document) {
  if (!document)
    return;
  std::lock_guard<std::mutex> lock(PopplerMutex());
  g_object_unref(document->doc);
  delete document;
}

FPDF_BITMAP FPDFBitmap_CreateEx(int width,
                                int height,
                                int format,
                                void* first_scan,
                                int stride) {
  if (format != FPDFBitmap_BGRA && format != FPDFBitmap_BGRx)
    return nullptr;
  // 32767 is cairo's limit for image surfaces. It also keeps width * 4 well within int.
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767)
    return nullptr;
  const int min_stride = width * 4;
  auto* bm = new PdfBitmap;
  bm->width = width;
  bm->height = height;
  if (first_scan) {
    // Cairo needs ARGB32 rows aligned to four bytes. For width 10 a stride of 40 or 44 passes,
    // while 36 and 42 are refused.
    if (stride < min_stride || stride % 4 != 0) {
      delete bm;
      return nullptr;
    }
    // The caller keeps ownership and must keep this memory alive as long as the bitmap.
    bm->data = static_cast<unsigned char*>(first_scan);
    bm->stride = stride;
  } else {
    bm->stride = min_stride;
    // Widened before multiplying, since the largest bitmap takes 4,294,705,156 bytes, too many for
    // int. The pixels start as transparent black.
    bm->data = static_cast<unsigned char*>(
        std::calloc(static_cast<size_t>(min_stride) * height, 1));
    bm->owned = true;
    if (!bm->data) {
      delete bm;
      return nullptr;
    }
  }
  return bm;
}

FPDF_BITMAP FPDFBitmap_Create(int width, int height, int alpha) {
  return FPDFBitmap_CreateEx(
      width, height, alpha ? FPDFBitmap_BGRA : FPDFBitmap_BGRx, nullptr, 0);
}

void FPDFBitmap_FillRect(FPDF_BITMAP bitmap,
                         int left,
                         int top,
                         int width,
                         int height,
                         FPDF_DWORD color) {
  if (!bitmap || width <= 0 || height <= 0)
    return;
  // Clips to the bitmap: left -5 with width 20 on a 10-pixel-wide bitmap fills columns 0 to 9. A
  // rectangle wholly outside leaves an empty range, and the loops do nothing.
  long l = std::max(0, left), t = std::max(0, top);
  long r = std::min<long>(bitmap->width, long{left} + width);
  long b = std::min<long>(bitmap->height, long{top} + height);
  // The colour is 0xAARRGGBB, stored low byte first as B, G, R, A: 0xFFFF0000 becomes 00 00 FF FF,
  // opaque red. Pixels are replaced, not blended.
  const unsigned char px[4] = {
      static_cast<unsigned char>(color & 0xFF),
      static_cast<unsigned char>((color >> 8) & 0xFF),
      static_cast<unsigned char>((color >> 16) & 0xFF),
      static_cast<unsigned char>((color >> 24) & 0xFF)};
  for (long y = t; y < b; ++y) {
    unsigned char* row = bitmap->data + y * bitmap->stride;
    for (long x = l; x < r; ++x)
      std::memcpy(row + x * 4, px, 4);
  }
}

// The buffer still belongs to the bitmap or its creator; callers must not free it through this
// pointer.
void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap) {
  return bitmap ? bitmap->data : nullptr;
}
int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap) {
  return bitmap ? bitmap->width : 0;
}
int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap) {
  return bitmap ? bitmap->height : 0;
}
int FPDFBitmap_GetStride(FPDF_BITMAP bitmap) {
  return bitmap ? bitmap->stride : 0;
}

void FPDFBitmap_Destroy(FPDF_BITMAP bitmap) {
  if (!bitmap)
    return;
  if (bitmap->owned)
    std::free(bitmap->data);
  delete bitmap;
}

void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap,
                           FPDF_PAGE page,
                           int start_x,
                           int start_y,
                           int size_x,
                           int size_y,
                           int rotate,
                           int flags) {
  if (!bitmap || !page || size_x <= 0 || size_y <= 0)
    return;
  std::lock_guard<std::mutex> lock(PopplerMutex());
  double w = 0, h = 0;
  poppler_page_get_size(page->page, &w, &h);
  // Written as negations so that NaN is rejected too; the scales below divide by both values.
  if (!(w > 0) || !(h > 0))
    return;
  // The surface draws straight into the bitmap's memory, over whatever is already there.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      bitmap->data, CAIRO_FORMAT_ARGB32, bitmap->width, bitmap->height,
      bitmap->stride);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return;
  }
  cairo_t* cr = cairo_create(surface);
  // Clipped before any transform, so the rectangle is in bitmap pixels and the page cannot paint
  // outside it.
  cairo_rectangle(cr, start_x, start_y, size_x, size_y);
  cairo_clip(cr);
  cairo_translate(cr, start_x, start_y);
  // Brings negative and large turns into 0 to 3: -1 becomes 3 and 5 becomes 1.
  rotate = ((rotate % 4) + 4) % 4;
  // Map the page's (w, h) points onto the rectangle, turned clockwise.
  switch (rotate) {
    case 0:
      cairo_scale(cr, size_x / w, size_y / h);
      break;
    case 1:
      // Points are scaled first, then turned, then shifted, the reverse of the call order. The
      // page's top left corner lands at the top right, and its width runs down the rectangle, so w
      // pairs with size_y.
      cairo_translate(cr, size_x, 0);
      cairo_rotate(cr, M_PI / 2);
      cairo_scale(cr, size_y / w, size_x / h);
      break;
    case 2:
      cairo_translate(cr, size_x, size_y);
      cairo_rotate(cr, M_PI);
      cairo_scale(cr, size_x / w, size_y / h);
      break;
    case 3:
      // The page's top left corner lands at the bottom left, and its width runs upwards.
      cairo_translate(cr, 0, size_y);
      cairo_rotate(cr, -M_PI / 2);
      cairo_scale(cr, size_y / w, size_x / h);
      break;
  }
  if (flags & FPDF_PRINTING) {
    poppler_page_render_for_printing_with_options(
        page->page, cr,
        (flags & FPDF_ANNOT) ? POPPLER_PRINT_ALL : POPPLER_PRINT_DOCUMENT);
  } else if (flags & FPDF_ANNOT) {
    poppler_page_render(page->page, cr);
  } else {
    // poppler_page_render would draw annotations, so a view without them goes through the printing
    // call as well.
    poppler_page_render_for_printing_with_options(page->page, cr,
                                                  POPPLER_PRINT_DOCUMENT);
  }
  cairo_destroy(cr);
  // Finishes pending drawing before the caller reads the pixels. Destroying the surface leaves the
  // bitmap's memory in place.
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}
