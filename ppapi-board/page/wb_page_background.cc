// Building a page: its identity, the background drawn into the page
// bitmap, the background cache file beside the journal, and the show
// rectangle.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/record/journal_file.h"
#include "ppapi-board/record/tool_path_serialize.h"
#include "ppapi-board/record/util.h"
#include "ppapi-board/sync/data_tool_manager.h"
#include "ppapi/cpp/var.h"

namespace {

// Holds a 64-bit sum to the int32 range before it becomes a float, so the callers can add two ints
// without signed overflow. A sum of 3000000000 comes out as the int32 maximum, which the float
// rounds to 2147483648.
float Clamped(int64_t value) {
  value = std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::max());
  return static_cast<float>(value);
}

}  // namespace

// The edges are added in 64 bits because x + width may pass the int range. A letterbox at (280, 0)
// sized 720 by 720 gives left 280, top 0, right 1000, bottom 720.
SkRect WBPage::DocRectOf(const pp::Rect& letter) {
  return SkRect::MakeLTRB(static_cast<float>(letter.x()),
                          static_cast<float>(letter.y()),
                          Clamped(int64_t{letter.x()} + letter.width()),
                          Clamped(int64_t{letter.y()} + letter.height()));
}

pp::Rect WBPage::LetterBoxOf(float a,
                             int32_t width,
                             int32_t height,
                             SkISize page) {
  const float b =
      static_cast<float>(page.width()) / static_cast<float>(page.height());
  const pp::Rect whole(0, 0, std::max(page.width(), 0),
                       std::max(page.height(), 0));
  if (std::fabs(a - b) < 0.05f)
    return whole;
  return LetterBoxRect(pp::Rect(0, 0, std::max(width, 0), std::max(height, 0)),
                       whole);
}

// Sets up the page's identity and journal path but no pixels: the canvas and bitmap stay empty
// until Init runs with `immediate` true. The journal path must be set here, since the background
// cache name is built from it.
WBPage::WBPage(WBInstance* instance,
               const std::string& classId,
               int32_t docId,
               int32_t pageIndex,
               SkISize viewSize,
               SkISize pageSize,
               const std::string& idPrefix)
    : _classId(classId),
      _docId(docId),
      _pageIndex(pageIndex),
      _journalPath(ToolPathSerialize::Instance()
                       ->GetToolPathFileName(classId, "", docId, pageIndex)),
      _instance(instance),
      _viewSize(viewSize),
      _pageSize(pageSize),
      _idPrefix(idPrefix) {
  _deviceInfo =
      vexo::VideoCaptureFactory::CreateDeviceInfo(vexo::Api::kPlatform);
}

WBPage::~WBPage() {
  WB_LOG("%s", "");
  // The camera, then the snapshot thread; the members follow.
  if (_deviceInfo)
    vexo::VideoCaptureFactory::FreeDeviceInfo(_deviceInfo);
  EndCamera(false);
  // Joined before the members are destroyed: destroying a std::thread that is still joinable ends
  // the process.
  JoinSnapshotThread();
}

// Takes the lock because DetachInstance may clear the pointer while another thread logs. The
// result is 0 once the page is detached. The mutex is not recursive, so don't call this while
// holding _instanceLock.
int WBPage::InstanceNumber() const {
  std::lock_guard<std::mutex> hold(_instanceLock);
  return _instance ? _instance->pp_instance() : 0;
}

sk_sp<SkTypeface> WBPage::TextTypeface() const {
  return _instance ? _instance->_textFont : nullptr;
}

// A plain page keeps no background image, so its flag has to count as complete too. Otherwise
// InitIfNeeded would rebuild such a page on every call.
bool WBPage::IsComplete() {
  std::lock_guard<std::mutex> hold(_imageLock);
  return _backgroundImage != nullptr || _plainBackground;
}

bool WBPage::Init(sk_sp<SkData> background, bool isPdf, bool immediate) {
  WB_LOG("%s", "");
  _isPdf = isPdf;
  if (immediate) {
    // A missing cache is no failure: the load then answers true and leaves `background` null,
    // which CreateContext turns into a plain page. An existing but empty cache file does fail the
    // page.
    if (!background && !TryLoadBgFromDisk(background, isPdf)) {
      PostPageLoadFailed();
      return false;
    }
    if (!CreateContext(background, true, isPdf)) {
      PostPageLoadFailed();
      return false;
    }
    // The journal steps need a shared owner, so a page not yet held by a shared pointer gets its
    // pixels but neither restores nor opens its journal. They come after CreateContext so that
    // restored objects find a canvas.
    if (std::shared_ptr<WBPage> self = weak_from_this().lock()) {
      ToolPathSerialize::Instance()->RestorePage(self, true);
      ToolPathSerialize::Instance()->OpenToolPathFile(self);
    }
  } else {
    // A deferred page keeps its encoded data in memory for InitIfNeeded and writes it to the cache
    // now. Setting _bgCached stops CreateContext from writing the same bytes again later.
    _backgroundData = background;
    TryWriteBgToDisk(background, isPdf);
    _bgCached = true;
  }
  WB_LOG("exit");
  return true;
}

// `complete` reports the state before the call, while the return value tells whether the page is
// usable now. A page already complete is not rebuilt; its objects just get their anchors reset
// from their present geometry.
bool WBPage::InitIfNeeded(bool& complete) {
  if (IsComplete()) {
    for (ToolPathPtr& object : _toolPaths) {
      if (object->type == PATH_RECT || object->type == PATH_OVAL ||
          object->type == PATH_IMAGE) {
        const SkRect& r = object->bounds;
        // The centre of the bounds, halving each edge before adding so that large values don't
        // overflow. Edges 100 and 300 give 50 + 150 = 200.
        object->anchorX = r.fLeft * 0.5f + r.fRight * 0.5f;
        object->anchorY = r.fTop * 0.5f + r.fBottom * 0.5f;
      } else {
        // Other kinds are anchored at the first point of their path, or at (0, 0) when the path
        // has no points.
        std::vector<SkPoint> points = GetPoints(object->path);
        SkPoint first = points.empty() ? SkPoint::Make(0, 0) : points[0];
        object->anchorX = first.fX;
        object->anchorY = first.fY;
      }
    }
    complete = true;
    return true;
  }
  complete = false;
  return Init(_backgroundData, _isPdf, true);
}

std::string WBPage::BgCacheName(bool isPdf) const {
  // Without a journal path the name would land in the working folder.
  if (_journalPath.empty())
    return std::string();
  // The suffix keeps the two background kinds in separate files, so a page must be loaded with the
  // same `isPdf` it was cached with.
  return _journalPath + (isPdf ? ".PDF" : ".PIC");
}

std::string WBPage::BgCachePath(bool isPdf) {
  std::string name = BgCacheName(isPdf);
  if (name.empty()) {
    WB_LOG("no journal path, no background cache");
    return name;
  }
  _bgCachePath = name;
  return name;
}

bool WBPage::TryLoadBgFromDisk(sk_sp<SkData>& background, bool isPdf) {
  WB_LOG("%s", "");
  const std::string name = BgCachePath(isPdf);
  if (name.empty())
    return true;
  // A FIFO or device here is refused (logged): the page is plain.
  std::string bytes;
  if (!ReadRegularFile(name, &bytes)) {
    WB_LOG("open file failed, errno:%d, path:%s", errno, name.c_str());
    return true;  // no cache: a plain page
  }
  sk_sp<SkData> data = bytes.empty()
                           ? nullptr
                           : SkData::MakeWithCopy(bytes.data(), bytes.size());
  if (!data) {
    WB_LOG("backGroundData is null");
    return false;
  }
  background = data;
  return true;
}

// The cache is optional, so a missing background, an empty name or a failed write still answers
// true and the page goes on without it.
bool WBPage::TryWriteBgToDisk(sk_sp<SkData>& background, bool isPdf) {
  WB_LOG("%s", "");
  if (!background) {
    WB_LOG("backGroundData is null");
    return true;
  }
  WB_LOG("backGroundData size:%d", static_cast<int>(background->size()));
  const std::string name = BgCachePath(isPdf);
  if (name.empty())
    return true;
  if (!WriteRegularFile(name, background->data(), background->size())) {
    // A partial file would rebuild the page as a broken picture or a PDF
    // that fails on every turn; without it the page is plain. What is not
    // a regular file stays as it is.
    int error = errno;
    // The error_code overloads keep filesystem failures from throwing. The write's errno was saved
    // first because these calls may change it.
    std::error_code ignored;
    if (std::filesystem::is_regular_file(name, ignored))
      std::filesystem::remove(name, ignored);
    WB_LOG("short write, errno:%d, removed:%s", error, name.c_str());
  }
  return true;
}

bool WBPage::CreateContext(sk_sp<SkData> background, bool bind, bool isPdf) {
  WB_LOG("%s", "");
  // A page that cannot be shown is a failed page, whatever memory it lacks.
  if (_instance &&
      (!_instance->CreateContext(_viewSize.width(), _viewSize.height(), bind) ||
       (bind &&
        !_instance->MakeFlushImage(_pageSize.width(), _pageSize.height())))) {
    WB_LOG("%d, no surface for the page, width:%d, height:%d", InstanceNumber(),
           _pageSize.width(), _pageSize.height());
    return false;
  }
  WB_LOG("1");
  _paintedWhole.valid = false;
  // The old canvas draws into the bitmap's pixels, so it goes before they are allocated anew.
  _canvas.reset();
  SkImageInfo info =
      SkImageInfo::Make(_pageSize.width(), _pageSize.height(),
                        kBGRA_8888_SkColorType, kOpaque_SkAlphaType);
  if (info.isEmpty() || !_bitmap.tryAllocPixels(info)) {
    // A page without pixels would count as complete yet show nothing.
    WB_LOG("%d, page bitmap allocation failed, width:%d, height:%d",
           InstanceNumber(), _pageSize.width(), _pageSize.height());
    _bitmap.reset();
    return false;
  }
  _canvas = std::make_unique<SkCanvas>(_bitmap);
  _canvas->drawColor(_backgroundColor, SkBlendMode::kSrc);
  if (background) {
    if (isPdf) {
      if (!LoadPDFView(background))
        return false;
    } else {
      DrawPicture(background);
    }
    if (!_bgCached) {
      TryWriteBgToDisk(background, isPdf);
      _bgCached = true;
    }
  } else {
    _canvas->drawColor(_backgroundColor, SkBlendMode::kSrc);
  }
  WB_LOG("2");
  {
    std::lock_guard<std::mutex> hold(_imageLock);
    _backgroundImage.reset();
    _plainBackground = !background;
    // The copy is taken after the background is drawn and before any object is, so it holds the
    // background alone. A picture that could not be decoded also lands here: its copy is just the
    // background colour.
    if (!_plainBackground) {
      _backgroundImage = SkImage::MakeRasterCopy(_bitmap.pixmap());
      if (!_backgroundImage) {
        WB_LOG("%d, background copy failed, width:%d, height:%d",
               InstanceNumber(), _pageSize.width(), _pageSize.height());
        _canvas.reset();
        _bitmap.reset();
        return false;
      }
    }
  }
  _backgroundRect = _frameCropRect =
      SkRect::MakeWH(static_cast<float>(_pageSize.width()),
                     static_cast<float>(_pageSize.height()));
  // A running snapshot thread reads the slot.
  JoinSnapshotThread();
  _snapshotPage = -1;
  _snapshotBitmap.reset();
  WB_LOG("exit");
  return true;
}

void WBPage::DrawPicture(const sk_sp<SkData>& background) {
  // Data that does not decode leaves the page in its background colour and does not fail it.
  // _docRect then keeps its earlier value.
  sk_sp<SkImage> picture = SkImage::MakeFromEncoded(background);
  if (!picture || picture->width() == 0 || picture->height() == 0)
    return;
  const float shape = static_cast<float>(picture->width()) /
                      static_cast<float>(picture->height());
  pp::Rect letter =
      LetterBoxOf(shape, picture->width(), picture->height(), _pageSize);
  WB_LOG(
      "%d, bg_width:%d, bg_height:%d, canvas_width:%d, canvas_height:%d, "
      "letter_x:%d, letter_y:%d, letter_width:%d, letter_height:%d, "
      "color_type:%d",
      InstanceNumber(), picture->width(), picture->height(), _pageSize.width(),
      _pageSize.height(), letter.x(), letter.y(), letter.width(),
      letter.height(), static_cast<int>(picture->colorType()));
  // Set before ClipToDocIfAsked, which clips to this rectangle.
  _docRect = DocRectOf(letter);
  SkPaint paint;
  paint.setAntiAlias(true);
  paint.setFilterQuality(kHigh_SkFilterQuality);
  _canvas->drawImageRect(picture, _docRect, &paint);
  ClipToDocIfAsked();
}

void WBPage::ClipToDocIfAsked() {
  // The clip stays for all later drawing on this canvas.
  if (_instance && _instance->_clipFitDoc)
    _canvas->clipRect(_docRect, SkClipOp::kIntersect, false);
}

// Once the page is detached there is no board to post to, and the failure is just logged.
void WBPage::PostPageLoadFailed() {
  pp::VarDictionary params;
  params.Set("docId", pp::Var(_docId));
  params.Set("pageIndex", pp::Var(_pageIndex));
  pp::VarDictionary message;
  message.Set("funcName", pp::Var("pptPageLoadFailed"));
  message.Set("params", params);
  if (_instance)
    _instance->PostMessage(message);
  WB_LOG("pptPageLoadFailed, docId:%d, pageIndex:%d", _docId, _pageIndex);
}

// Slides a band that runs past the bottom back up, keeping its height. On a page 720 high, top 600
// and height 300 give rows 420 to 720. A height above the page's is cut to 720 first, so any
// positive top then becomes 0.
SkRect WBPage::ShowRectFor(int32_t top, int32_t height) const {
  const int32_t pageHeight = _pageSize.height();
  const int32_t h = std::min(height, pageHeight);
  int32_t t = top;
  if (int64_t{top} + h > pageHeight)
    t = pageHeight - h;
  return SkRect::MakeLTRB(0, static_cast<float>(t),
                          static_cast<float>(_pageSize.width()),
                          Clamped(int64_t{t} + h));
}

void WBPage::SetShowRect(int32_t top, int32_t height) {
  _showRect = ShowRectFor(top, height);
  DataToolManager::Instance()->UpdatePageShowRect(_docId, _pageIndex, _showRect,
                                                  _pageSyncTag);
}

// While the board is attached, the rectangle is worked out afresh from its capture values and
// replaces what SetShowRect stored. After a detach the last one stays.
SkRect WBPage::GetShowRect() {
  if (_instance)
    _showRect = ShowRectFor(_instance->_captureTop, _instance->_captureHeight);
  return _showRect;
}

// Returns the low 32 bits of the 64-bit counter, so 4294967301 reads as 5.
int32_t WBPage::GetToolId() const {
  return static_cast<int32_t>(static_cast<uint32_t>(_toolId));
}

// Sign-extends the id, so a negative one survives the round trip: -1 sets all 64 bits and
// GetToolId reads -1 again.
void WBPage::SetToolId(int32_t id) {
  _toolId = static_cast<uint64_t>(static_cast<int64_t>(id));
}
