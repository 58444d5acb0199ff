// A PDF background: the document's first page rendered straight into the
// letterbox of the page bitmap, over white.
#include <climits>
#include <cmath>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "platform/skia/pdf_view.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/page/wb_page.h"

// Draws the first page of an in-memory PDF as the page background and reports whether that worked.
// The page's size in points gives the letterbox, and a PDFium bitmap laid over that part of the
// page bitmap receives the white fill and the rendering, with no copy in between. Any step that
// fails breaks out of the one-pass loop to the shared cleanup, which releases only what was
// opened.
bool WBPage::LoadPDFView(const sk_sp<SkData>& pdf) {
  WB_LOG("%s", "");
  bool success = false;
  FPDF_DOCUMENT document = nullptr;
  FPDF_PAGE page = nullptr;
  FPDF_BITMAP bitmap = nullptr;
  do {
    if (!pdf || pdf->size() > INT_MAX) {
      WB_LOG("error code:%u", static_cast<unsigned>(FPDF_ERR_FILE));
      break;
    }
    // PDFium reads from this buffer for as long as the document is open, so the data must outlive
    // FPDF_CloseDocument below.
    document = FPDF_LoadMemDocument(pdf->data(), static_cast<int>(pdf->size()),
                                    nullptr);
    if (!document) {
      WB_LOG("error code:%u", static_cast<unsigned>(FPDF_GetLastError()));
      break;
    }
    WB_LOG("1");
    if (FPDF_GetPageCount(document) == 0)
      break;
    WB_LOG("2");
    // Always the first page, whatever the page's index.
    page = FPDF_LoadPage(document, 0);
    if (!page)
      break;
    WB_LOG("3");
    const double width = FPDF_GetPageWidth(page);
    const double height = FPDF_GetPageHeight(page);
    // Under one point a side truncates to 0, which no letterbox can hold.
    if (!(width >= 1 && height >= 1) || !std::isfinite(width) ||
        !std::isfinite(height) || width > INT_MAX || height > INT_MAX) {
      WB_LOG("pdf page size unusable, width:%.2f, height:%.2f", width, height);
      break;
    }
    // Width over height: a page of 600 by 800 points gives 0.75.
    const float a = static_cast<float>(static_cast<float>(width) / height);
    pp::Rect letter = LetterBoxOf(a, static_cast<int32_t>(width),
                                  static_cast<int32_t>(height), _pageSize);
    WB_LOG(
        "4, pdf width:%.2f, pdf height:%.2f, canvase width:%d, canvase "
        "height:%d",
        width, height, _pageSize.width(), _pageSize.height());
    WB_LOG("letter.x:%d, letter.y:%d, letter.width:%d, letter.height:%d",
           letter.x(), letter.y(), letter.width(), letter.height());
    // Set before the bitmap exists, so a later failure returns false with the new rectangle
    // already in place.
    _docRect = DocRectOf(letter);
    // The stride is that of the whole page bitmap, so each row of the letterbox starts one full
    // page row further on.
    bitmap =
        FPDFBitmap_CreateEx(letter.width(), letter.height(), FPDFBitmap_BGRA,
                            _bitmap.getAddr(letter.x(), letter.y()),
                            static_cast<int>(_bitmap.rowBytes()));
    if (!bitmap)
      break;
    WB_LOG("5");
    // Coordinates count from the letterbox corner, not the page's. PDFium paints no paper of its
    // own, so the white has to come first.
    FPDFBitmap_FillRect(bitmap, 0, 0, letter.width(), letter.height(),
                        0xffffffff);
    if (!FPDFBitmap_GetBuffer(bitmap))
      break;
    WB_LOG("6");
    FPDF_RenderPageBitmap(bitmap, page, 0, 0, letter.width(), letter.height(),
                          0, FPDF_ANNOT | FPDF_PRINTING);
    success = true;
    ClipToDocIfAsked();
  } while (false);
  WB_LOG("7");
  // The handle only wraps the page bitmap's rows.
  if (bitmap)
    FPDFBitmap_Destroy(bitmap);
  WB_LOG("8");
  // The page belongs to the document and has to be closed before it.
  if (page)
    FPDF_ClosePage(page);
  WB_LOG("9");
  if (document)
    FPDF_CloseDocument(document);
  WB_LOG("exit, success:%d", success ? 1 : 0);
  return success;
}
