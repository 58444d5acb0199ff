// PDF documents rendered into 32-bit pixel buffers, with the handle-based
// calls the whiteboard's page backgrounds use; Poppler does the work.
#ifndef PLATFORM_SKIA_PDF_VIEW_H_
#define PLATFORM_SKIA_PDF_VIEW_H_

struct PdfDocument;
struct PdfPage;
struct PdfBitmap;
using FPDF_DOCUMENT = PdfDocument*;
using FPDF_PAGE = PdfPage*;
using FPDF_BITMAP = PdfBitmap*;
using FPDF_BYTESTRING = const char*;
using FPDF_DWORD = unsigned int;

// Reasons a document did not load (FPDF_GetLastError).
constexpr unsigned long FPDF_ERR_SUCCESS = 0;
constexpr unsigned long FPDF_ERR_UNKNOWN = 1;
constexpr unsigned long FPDF_ERR_FILE = 2;
constexpr unsigned long FPDF_ERR_FORMAT = 3;
constexpr unsigned long FPDF_ERR_PASSWORD = 4;
constexpr unsigned long FPDF_ERR_SECURITY = 5;
constexpr unsigned long FPDF_ERR_PAGE = 6;

// Render flags.
constexpr int FPDF_ANNOT = 0x01;
constexpr int FPDF_PRINTING = 0x800;

// Bitmap formats (only the 4-byte ones are supported).
constexpr int FPDFBitmap_Unknown = 0;
constexpr int FPDFBitmap_Gray = 1;
constexpr int FPDFBitmap_BGR = 2;
constexpr int FPDFBitmap_BGRx = 3;
constexpr int FPDFBitmap_BGRA = 4;

void FPDF_InitLibrary();
void FPDF_DestroyLibrary();

// Loads a document from bytes (copied). Null on failure, with the reason
// in FPDF_GetLastError of the same thread.
FPDF_DOCUMENT FPDF_LoadMemDocument(const void* data_buf,
                                   int size,
                                   FPDF_BYTESTRING password);
unsigned long FPDF_GetLastError();
int FPDF_GetPageCount(FPDF_DOCUMENT document);
// Null for an index outside the document.
FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index);
// Size in points (1/72 inch), the page's own rotation applied.
double FPDF_GetPageWidth(FPDF_PAGE page);
double FPDF_GetPageHeight(FPDF_PAGE page);
void FPDF_ClosePage(FPDF_PAGE page);
void FPDF_CloseDocument(FPDF_DOCUMENT document);

// Wraps caller-owned rows (first_scan null: allocates them, zeroed). Null
// for unsupported formats or bad sizes.
FPDF_BITMAP FPDFBitmap_CreateEx(int width,
                                int height,
                                int format,
                                void* first_scan,
                                int stride);
FPDF_BITMAP FPDFBitmap_Create(int width, int height, int alpha);
// Fills a rectangle with an ARGB colour stored unpremultiplied.
void FPDFBitmap_FillRect(FPDF_BITMAP bitmap,
                         int left,
                         int top,
                         int width,
                         int height,
                         FPDF_DWORD color);
void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap);
int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap);
int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap);
int FPDFBitmap_GetStride(FPDF_BITMAP bitmap);
void FPDFBitmap_Destroy(FPDF_BITMAP bitmap);

// Draws the page scaled into (start_x, start_y, size_x, size_y) of the
// bitmap, turned by rotate quarter turns clockwise, over what the bitmap
// holds (fill it first). FPDF_PRINTING renders as for print (with
// printable annotations when FPDF_ANNOT is set too).
void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap,
                           FPDF_PAGE page,
                           int start_x,
                           int start_y,
                           int size_x,
                           int size_y,
                           int rotate,
                           int flags);

#endif  // PLATFORM_SKIA_PDF_VIEW_H_
