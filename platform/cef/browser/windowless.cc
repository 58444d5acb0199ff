/*
 * Drives a browser view without a window by turning host calls into DevTools commands and DevTools
 * events back into CefRenderHandler calls. Pictures arrive as screencast frames or screenshots,
 * are decoded to BGRA, compared with the last frame and painted as one dirty rectangle. Start must
 * send the metrics before it starts the screencast, as a screencast keeps the size it began with.
 * Answers come back asynchronously: the callbacks hold a reference to the browser, hop through
 * RunOnUI and look the view up again before they touch its state. Cursor, accessibility and
 * composition queries overlap in time, so flags or a generation number keep old answers from
 * piling up.
 */
#include "platform/cef/browser/windowless.h"

#include <jpeglib.h>
#include <png.h>
#include <setjmp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/base64.h"
#include "platform/cef/browser/browser_impl.h"
#include "platform/cef/browser/drag_data.h"
#include "platform/cef/browser/windowless_keys.h"

namespace lorvan::cef {

namespace {

// The composition inside the focused element: its range and one box per
// character, in the view's logical pixels. Text fields are measured on a
// hidden copy with the field's text styles; other editable elements on the
// selection's own text.
constexpr char kMeasureComposition[] = R"JS(
(function(len, selOff) {
  var e = document.activeElement;
  var out = {start: 0, end: 0, rects: []};
  if (!e) return out;
  function box(r) {
    return [Math.round(r.left), Math.round(r.top), Math.round(r.width),
            Math.round(r.height)];
  }
  if (e.tagName === 'INPUT' || e.tagName === 'TEXTAREA') {
    var caret = e.selectionStart || 0;
    var start = Math.max(0, caret - selOff);
    var end = Math.min(e.value.length, start + len);
    out.start = start; out.end = end;
    var cs = getComputedStyle(e), b = e.getBoundingClientRect();
    var m = document.createElement('div');
    ['fontFamily','fontSize','fontWeight','fontStyle','letterSpacing',
     'paddingLeft','paddingTop','paddingRight','paddingBottom','borderLeftWidth',
     'borderTopWidth','borderRightWidth','borderBottomWidth','borderStyle',
     'lineHeight','textIndent','boxSizing','wordSpacing'].forEach(
        function(p) { m.style[p] = cs[p]; });
    m.style.position = 'fixed'; m.style.visibility = 'hidden';
    m.style.left = b.left + 'px'; m.style.top = b.top + 'px';
    m.style.width = b.width + 'px';
    m.style.whiteSpace = e.tagName === 'INPUT' ? 'pre' : 'pre-wrap';
    m.appendChild(document.createTextNode(e.value.substring(0, start)));
    var spans = [];
    for (var i = start; i < end; ++i) {
      var s = document.createElement('span');
      s.textContent = e.value[i];
      m.appendChild(s); spans.push(s);
    }
    document.documentElement.appendChild(m);
    var dy = e.tagName === 'INPUT' && spans.length ?
        (b.height - spans[0].getBoundingClientRect().height) / 2 -
        (spans[0].getBoundingClientRect().top - b.top) : 0;
    spans.forEach(function(s) {
      var r = s.getBoundingClientRect();
      out.rects.push([Math.round(r.left - e.scrollLeft),
                      Math.round(r.top + dy - e.scrollTop),
                      Math.round(r.width), Math.round(r.height)]);
    });
    m.remove();
    return out;
  }
  var sel = getSelection();
  if (!sel.rangeCount) return out;
  var r = sel.getRangeAt(0), node = r.startContainer;
  if (node.nodeType !== 3) return out;
  var begin = Math.max(0, r.startOffset - selOff);
  var stop = Math.min(node.length, begin + len);
  out.start = begin; out.end = stop;
  for (var j = begin; j < stop; ++j) {
    var cr = document.createRange();
    cr.setStart(node, j); cr.setEnd(node, j + 1);
    out.rects.push(box(cr.getBoundingClientRect()));
  }
  return out;
})
)JS";

// The CSS cursor under a point, with "auto" resolved as a browser would.
constexpr char kCursorAt[] = R"JS(
(function(x, y) {
  var e = document.elementFromPoint(x, y);
  if (!e) return 'default';
  var c = getComputedStyle(e).cursor;
  if (c !== 'auto') return c;
  if (e.isContentEditable) return 'text';
  if (e.tagName === 'TEXTAREA') return 'text';
  if (e.tagName === 'INPUT' &&
      !/^(button|submit|reset|checkbox|radio|range|color|file|image)$/.test(
          e.type)) return 'text';
  if (e.closest('a[href]')) return 'pointer';
  var r = document.caretRangeFromPoint && document.caretRangeFromPoint(x, y);
  if (r && r.startContainer.nodeType === 3) {
    var t = document.createRange();
    t.selectNodeContents(r.startContainer);
    var rects = t.getClientRects();
    for (var i = 0; i < rects.length; ++i) {
      var b = rects[i];
      if (x >= b.left && x < b.right && y >= b.top && y < b.bottom)
        return 'text';
    }
  }
  return 'default';
})
)JS";

// Names a single button even when several are held, in the order left, middle, right. MouseButtons
// carries the full set beside it.
const char* MouseButton(uint32_t flags) {
  if (flags & EVENTFLAG_LEFT_MOUSE_BUTTON)
    return "left";
  if (flags & EVENTFLAG_MIDDLE_MOUSE_BUTTON)
    return "middle";
  if (flags & EVENTFLAG_RIGHT_MOUSE_BUTTON)
    return "right";
  return "none";
}

// Builds the bit set of held buttons in the DOM's order, where right is 2 and middle is 4. With
// left and middle held this gives 1 | 4 = 5, while MouseButton says "left".
int MouseButtons(uint32_t flags) {
  return ((flags & EVENTFLAG_LEFT_MOUSE_BUTTON) ? 1 : 0) |
         ((flags & EVENTFLAG_RIGHT_MOUSE_BUTTON) ? 2 : 0) |
         ((flags & EVENTFLAG_MIDDLE_MOUSE_BUTTON) ? 4 : 0);
}

// Shared base for moves and wheel turns; SendMouseWheel adds its deltas to the object returned
// here.
Json MouseParams(const char* type, const CefMouseEvent& e) {
  return {{"type", type},
          {"x", e.x},
          {"y", e.y},
          {"button", MouseButton(e.modifiers)},
          {"buttons", MouseButtons(e.modifiers)},
          {"modifiers", DevToolsModifiers(e.modifiers)}};
}

// A Runtime.evaluate answer nests the value as result.value inside the reply. A failed command, a
// missing value or one that is not a string gives an empty string, which QueryCursor takes as "no
// answer" and leaves the cursor alone.
std::string EvaluatedString(const DevToolsResult& r) {
  auto it = r.result.find("result");
  if (!r.ok || it == r.result.end() || !it->contains("value") ||
      !(*it)["value"].is_string())
    return "";
  return (*it)["value"].get<std::string>();
}

}  // namespace

namespace {

// One format for the whole process, read each time a screencast is started or a screenshot is
// asked for. A change therefore reaches a running screencast only when it is started again.
std::string& ScreencastFormat() {
  static std::string format = "png";
  return format;
}

// The manager must stay the first member: libjpeg hands back only a pointer to it, and the error
// handler casts that pointer to the whole struct to reach the jump buffer.
struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

// Decodes into BGRA rows without padding, four bytes a pixel, the same layout the PNG path
// produces, so ChangedBounds and Paint need not know which format came in.
bool DecodeJpeg(const std::string& bytes, WindowlessFrame* frame) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  // libjpeg's own error_exit ends the process, and a replacement must not return to the library.
  // This one jumps back to the setjmp below, which turns a broken picture into a false result.
  error.manager.error_exit = [](j_common_ptr c) {
    longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
  };
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // The colour space has to be set between reading the header, which fills in defaults, and
  // starting the decompression, which fixes the output. This libjpeg-turbo layout writes an opaque
  // alpha byte.
  info.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  std::vector<unsigned char> pixels(static_cast<size_t>(info.output_width) *
                                    info.output_height * 4);
  // The library advances output_scanline by the rows it has delivered, so it serves as both loop
  // counter and row index. In a picture 100 pixels wide, row 3 starts at byte 3 * 100 * 4 = 1200.
  while (info.output_scanline < info.output_height) {
    unsigned char* row =
        pixels.data() +
        static_cast<size_t>(info.output_scanline) * info.output_width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  frame->width = static_cast<int>(info.output_width);
  frame->height = static_cast<int>(info.output_height);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  frame->pixels = std::move(pixels);
  return true;
}

}  // namespace

// Anything but "jpeg" selects PNG, so an unknown name cannot reach DevTools as a format.
void SetScreencastFormatForTesting(const std::string& format) {
  ScreencastFormat() = format == "jpeg" ? "jpeg" : "png";
}

// Chooses the decoder by the leading bytes, not by the format last asked for, so a frame requested
// before a format change still decodes. FF D8 is the JPEG start marker; all other input goes to
// libpng, which rejects what is not a PNG.
bool DecodeScreencastFrame(const std::string& bytes, WindowlessFrame* frame) {
  if (bytes.size() > 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xD8)
    return DecodeJpeg(bytes, frame);
  png_image image;
  // The simplified libpng interface requires a zeroed struct with only the version filled in
  // before the first call.
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return false;
  // Must be set before PNG_IMAGE_SIZE, which works out the buffer size from the format as well as
  // from width and height. libpng converts whatever the file holds, such as grey or palette
  // pixels, to this layout.
  image.format = PNG_FORMAT_BGRA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for rows without padding, which the stride of width * 4 in
  // ChangedBounds relies on. The frame is filled in only after this succeeds, so a bad PNG leaves
  // the caller's frame as it was.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  frame->width = static_cast<int>(image.width);
  frame->height = static_cast<int>(image.height);
  frame->pixels = std::move(pixels);
  return true;
}

// Finds the smallest rectangle that holds every differing pixel, in the coordinates of b. Frames
// of different size cannot be compared and count as wholly changed; equal frames give an empty
// rectangle, on which ShowFrame paints nothing. Example: row 2 differs in columns 10 to 12 and row
// 5 in columns 8 to 9, so left is 8, right is 12, and the result is x 8, y 2, width 5, height 4.
CefRect ChangedBounds(const WindowlessFrame& a, const WindowlessFrame& b) {
  if (a.width != b.width || a.height != b.height ||
      a.pixels.size() != b.pixels.size())
    return CefRect(0, 0, b.width, b.height);
  const size_t stride = static_cast<size_t>(b.width) * 4;
  int top = -1, bottom = -1, left = b.width, right = -1;
  for (int y = 0; y < b.height; ++y) {
    const unsigned char* ra = a.pixels.data() + y * stride;
    const unsigned char* rb = b.pixels.data() + y * stride;
    // Most of the work is skipped here: an equal row is dismissed with one memcmp, and single
    // pixels are looked at only in rows that differ.
    if (std::memcmp(ra, rb, stride) == 0)
      continue;
    if (top < 0)
      top = y;
    bottom = y;
    const uint32_t* pa = reinterpret_cast<const uint32_t*>(ra);
    const uint32_t* pb = reinterpret_cast<const uint32_t*>(rb);
    int x = 0;
    // The scan stops at the left edge found so far, since pixels beyond it cannot widen the
    // rectangle. The scan from the right below stops at the right edge in the same way.
    while (x < left && pa[x] == pb[x])
      ++x;
    left = std::min(left, x);
    int xr = b.width - 1;
    while (xr > right && pa[xr] == pb[xr])
      --xr;
    right = std::max(right, xr);
  }
  if (top < 0)
    return CefRect();
  // Both edges are inclusive, hence the + 1 for width and height.
  return CefRect(left, top, right - left + 1, bottom - top + 1);
}

// Maps a computed CSS cursor value to the framework's type. For "url(a.png) 4 4, pointer" the text
// after the last comma is " pointer", which is trimmed to "pointer" and gives CT_HAND. Unknown
// keywords fall back to the arrow, CT_POINTER; the CSS keyword "pointer" is the hand, not that
// arrow.
cef_cursor_type_t CursorTypeFromCss(const std::string& value) {
  static const std::unordered_map<std::string_view, cef_cursor_type_t> kTypes =
      {{"auto", CT_POINTER},
       {"default", CT_POINTER},
       {"pointer", CT_HAND},
       {"text", CT_IBEAM},
       {"vertical-text", CT_VERTICALTEXT},
       {"crosshair", CT_CROSS},
       {"wait", CT_WAIT},
       {"progress", CT_PROGRESS},
       {"help", CT_HELP},
       {"move", CT_MOVE},
       {"all-scroll", CT_MOVE},
       {"not-allowed", CT_NOTALLOWED},
       {"no-drop", CT_NODROP},
       {"grab", CT_GRAB},
       {"grabbing", CT_GRABBING},
       {"copy", CT_COPY},
       {"alias", CT_ALIAS},
       {"cell", CT_CELL},
       {"context-menu", CT_CONTEXTMENU},
       {"none", CT_NONE},
       {"zoom-in", CT_ZOOMIN},
       {"zoom-out", CT_ZOOMOUT},
       {"e-resize", CT_EASTRESIZE},
       {"n-resize", CT_NORTHRESIZE},
       {"ne-resize", CT_NORTHEASTRESIZE},
       {"nw-resize", CT_NORTHWESTRESIZE},
       {"s-resize", CT_SOUTHRESIZE},
       {"se-resize", CT_SOUTHEASTRESIZE},
       {"sw-resize", CT_SOUTHWESTRESIZE},
       {"w-resize", CT_WESTRESIZE},
       {"ns-resize", CT_NORTHSOUTHRESIZE},
       {"ew-resize", CT_EASTWESTRESIZE},
       {"nesw-resize", CT_NORTHEASTSOUTHWESTRESIZE},
       {"nwse-resize", CT_NORTHWESTSOUTHEASTRESIZE},
       {"col-resize", CT_COLUMNRESIZE},
       {"row-resize", CT_ROWRESIZE}};
  // A custom image's fallback is the last keyword of the list.
  std::string css = value;
  size_t comma = css.rfind(',');
  if (comma != std::string::npos)
    css = css.substr(comma + 1);
  css.erase(0, css.find_first_not_of(' '));
  // For a blank string find_last_not_of gives npos, and npos + 1 wraps to 0, so the erase covers
  // the whole string and stays in range.
  css.erase(css.find_last_not_of(' ') + 1);
  auto it = kTypes.find(css);
  return it == kTypes.end() ? CT_POINTER : it->second;
}

WindowlessView::WindowlessView(BrowserImpl* browser) : browser_(browser) {}
WindowlessView::~WindowlessView() = default;

// Asks the client anew each time instead of caching the handler. The result is null without a
// client or when the client has no render handler, so callers have to check it.
CefRefPtr<CefRenderHandler> WindowlessView::render_handler() {
  CefRefPtr<CefClient> client = browser_->GetClient();
  return client ? client->GetRenderHandler() : nullptr;
}

// Sends the opening commands through SendSetup, where later changes use Send. Intercepted drags
// are what make the page report its own drags as Input.dragIntercepted, which HandleEvent passes
// to the host.
void WindowlessView::Start() {
  SendMetrics(true);
  browser_->SendSetup("Emulation.setFocusEmulationEnabled",
                      {{"enabled", true}});
  browser_->SendSetup("Input.setInterceptDrags", {{"enabled", true}});
  StartScreencast(true);
  CefRefPtr<CefRenderHandler> handler = render_handler();
  // Accessibility is turned on only if the host offers a handler for it at this point;
  // FetchAccessibility returns at once while ax_enabled_ is false.
  if (handler && handler->GetAccessibilityHandler()) {
    ax_enabled_ = true;
    browser_->SendSetup("Accessibility.enable", Json::object());
  }
}

// Reads size and scale from the host and overrides the page's metrics with them. Returns true only
// if something was sent, which WasResized uses to decide whether the screencast must start again.
// Without a render handler the view is 1 by 1 at scale 1.
bool WindowlessView::SendMetrics(bool setup) {
  CefRefPtr<CefRenderHandler> handler = render_handler();
  CefRect rect(0, 0, 1, 1);
  CefScreenInfo info;
  if (handler) {
    handler->GetViewRect(browser_, rect);
    // An answer of false means the host did not supply the screen info, so whatever it may have
    // written there is thrown away.
    if (!handler->GetScreenInfo(browser_, info))
      info = CefScreenInfo();
  }
  // DevTools reads a width or height of 0 as "no override", so an empty view is sent as 1 by 1 to
  // keep the override in force.
  rect.width = std::max(1, rect.width);
  rect.height = std::max(1, rect.height);
  float scale = info.device_scale_factor > 0 ? info.device_scale_factor : 1;
  Json params = {{"width", rect.width},
                 {"height", rect.height},
                 {"deviceScaleFactor", scale},
                 {"mobile", false}};
  if (!info.rect.IsEmpty()) {
    params["screenWidth"] = info.rect.width;
    params["screenHeight"] = info.rect.height;
  }
  // The same metrics again change nothing (a scale change is announced
  // twice, as a screen change and a resize).
  if (params == metrics_)
    return false;
  metrics_ = params;
  view_rect_ = rect;
  scale_ = scale;
  // The host's picture has the old size or scale, so the next accepted frame is painted whole and
  // not just where it differs.
  force_full_ = true;
  if (setup)
    browser_->SendSetup("Emulation.setDeviceMetricsOverride", params);
  else
    browser_->Send("Emulation.setDeviceMetricsOverride", params);
  return true;
}

void WindowlessView::StartScreencast(bool setup) {
  // Every frame, at the view's size in device pixels.
  Json params = {{"format", ScreencastFormat()}, {"everyNthFrame", 1}};
  if (setup)
    browser_->SendSetup("Page.startScreencast", params);
  else
    browser_->Send("Page.startScreencast", params);
}

// Returns true for the events this view consumes and false for the rest, so the caller can tell
// which ones are still unhandled.
bool WindowlessView::HandleEvent(const std::string& method,
                                 const Json& params) {
  if (method == "Page.screencastFrame") {
    OnScreencastFrame(params);
    return true;
  }
  if (method == "Input.dragIntercepted") {
    CefRefPtr<CefRenderHandler> handler = render_handler();
    const Json& data = params.value("data", Json::object());
    uint32_t ops = data.value("dragOperationsMask", 0u);
    CefRefPtr<DragDataImpl> drag = DragDataImpl::FromDevTools(data);
    // Stored before StartDragging, so that a host calling back into DragOver, Drop or DragLeave
    // from within that call finds the drag in progress.
    drag_data_ = data;
    if (!handler ||
        !handler->StartDragging(browser_, drag.get(),
                                static_cast<cef_drag_operations_mask_t>(ops),
                                mouse_x_, mouse_y_)) {
      // Nobody took up the drag: the page is told that it was cancelled, or it would stay in its
      // dragging state. Clearing the data then makes later DragOver, DragLeave and Drop calls do
      // nothing.
      browser_->Send("Input.dispatchDragEvent", {{"type", "dragCancel"},
                                                 {"x", mouse_x_},
                                                 {"y", mouse_y_},
                                                 {"data", data}});
      drag_data_ = nullptr;
    }
    return true;
  }
  if (method == "Accessibility.nodesUpdated" ||
      method == "Accessibility.loadComplete") {
    FetchAccessibility();
    return true;
  }
  return false;
}

// Each frame has to be acknowledged on every path, also when it is dropped, because Chromium holds
// back further frames until the ack arrives.
void WindowlessView::OnScreencastFrame(const Json& params) {
  const int session = params.value("sessionId", 0);
  const Json& meta = params.value("metadata", Json::object());
  // Frames of another size come from before the last size change.
  const bool current = meta.value("deviceWidth", 0.0) == view_rect_.width &&
                       meta.value("deviceHeight", 0.0) == view_rect_.height;
  if (hidden_ || !current) {
    browser_->Send("Page.screencastFrameAck", {{"sessionId", session}});
    return;
  }
  // At scale 1 logical and device pixels are the same, so the frame's own picture is used. At
  // other scales the frame serves only as a signal that something changed, and the picture comes
  // from a screenshot.
  if (scale_ == 1) {
    ShowFrame(params.value("data", ""));
    browser_->Send("Page.screencastFrameAck", {{"sessionId", session}});
    return;
  }
  // The screencast's pictures are at most the view's logical size; a
  // screenshot has the device pixels. The next frame waits for the ack.
  CefRefPtr<BrowserImpl> browser(browser_);
  browser_->Send(
      "Page.captureScreenshot",
      {{"format", ScreencastFormat()}, {"fromSurface", true}},
      [browser, session](const DevToolsResult& r) {
        std::string data = r.ok ? r.result.value("data", "") : "";
        RunOnUI([browser, session, data] {
          WindowlessView* self = browser->windowless();
          if (!self || browser->closed())
            return;
          // The view may have been hidden while the screenshot was on its way. The picture is then
          // dropped, but the ack below is still sent, as it is when the screenshot failed.
          if (!self->hidden_)
            self->ShowFrame(data);
          browser->Send("Page.screencastFrameAck", {{"sessionId", session}});
        });
      });
}

// Common end of the screencast and screenshot paths. Data that does not decode is dropped silently
// and the last good frame stays in place.
void WindowlessView::ShowFrame(const std::string& base64_png) {
  std::string png;
  WindowlessFrame frame;
  if (!Base64Decode(base64_png, &png) || !DecodeScreencastFrame(png, &frame))
    return;
  // A picture of another size was taken before the last size change.
  const int width = static_cast<int>(view_rect_.width * scale_);
  const int height = static_cast<int>(view_rect_.height * scale_);
  // One pixel of slack allows for a different rounding of fractional sizes. A view 333 wide at
  // scale 1.5 is 499.5, cut to 499 here, so pictures 498 to 500 pixels wide pass.
  if (std::abs(frame.width - width) > 1 || std::abs(frame.height - height) > 1)
    return;
  CefRect dirty = force_full_ ? CefRect(0, 0, frame.width, frame.height)
                              : ChangedBounds(frame_, frame);
  // The comparison above needs the old frame, and Paint reads its pixels from frame_, so the move
  // has to stand between the two.
  frame_ = std::move(frame);
  if (!dirty.IsEmpty()) {
    force_full_ = false;
    Paint(dirty);
  }
}

// Hands the host a pointer into frame_, whose pixels are replaced by the next accepted picture.
// Before the first frame there is nothing to paint and the call is ignored.
void WindowlessView::Paint(const CefRect& dirty) {
  CefRefPtr<CefRenderHandler> handler = render_handler();
  if (!handler || frame_.pixels.empty())
    return;
  handler->OnPaint(browser_, PET_VIEW, {dirty}, frame_.pixels.data(),
                   frame_.width, frame_.height);
}

void WindowlessView::WasResized() {
  // SendMetrics comes first in the condition so that a hidden view still passes on its new size.
  // Its screencast is stopped anyway, and WasHidden(false) starts one with the size that holds by
  // then.
  if (SendMetrics(false) && !hidden_) {
    // The screencast keeps the size it started with.
    browser_->Send("Page.stopScreencast", Json::object());
    StartScreencast(false);
  }
}

void WindowlessView::NotifyScreenInfoChanged() {
  WasResized();
}

// Repeated calls with the same state return early, so a screencast is not started or stopped
// twice.
void WindowlessView::WasHidden(bool hidden) {
  if (hidden == hidden_)
    return;
  hidden_ = hidden;
  if (hidden) {
    browser_->Send("Page.stopScreencast", Json::object());
  } else {
    // The host may have let go of its picture meanwhile, and an unchanged page would otherwise
    // compare equal to frame_ and not be painted at all.
    force_full_ = true;
    StartScreencast(false);
    // The screencast sends only changes: the page as it is now comes from
    // a screenshot.
    CefRefPtr<BrowserImpl> browser(browser_);
    browser_->Send("Page.captureScreenshot",
                   {{"format", ScreencastFormat()}, {"fromSurface", true}},
                   [browser](const DevToolsResult& r) {
                     std::string data = r.ok ? r.result.value("data", "") : "";
                     RunOnUI([browser, data] {
                       WindowlessView* self = browser->windowless();
                       // The view can be hidden again before the screenshot arrives, so the state
                       // is checked now and not when it was requested.
                       if (self && !browser->closed() && !self->hidden_)
                         self->ShowFrame(data);
                     });
                   });
  }
}

void WindowlessView::Invalidate(cef_paint_element_type_t type) {
  // Headless Chromium shows no popup widgets; the page is painted again.
  if (type == PET_VIEW && !hidden_)
    Paint(CefRect(0, 0, frame_.width, frame_.height));
}

// A leave is sent as a move to -1, -1. It neither notes the position nor asks for a cursor, so
// mouse_x_ and mouse_y_ keep the last point inside the page, which DragLeave sends.
void WindowlessView::SendMouseMove(const CefMouseEvent& event, bool leave) {
  CefMouseEvent e = event;
  if (leave)
    e.x = e.y = -1;  // a move outside the page
  else
    NoteMousePosition(e.x, e.y);
  browser_->Send("Input.dispatchMouseEvent", MouseParams("mouseMoved", e));
  if (!leave)
    QueryCursor();
}

void WindowlessView::SendMouseWheel(const CefMouseEvent& event,
                                    int dx,
                                    int dy) {
  Json params = MouseParams("mouseWheel", event);
  // The framework's deltas scroll up and left when positive; DevTools'
  // scroll down and right.
  params["deltaX"] = -dx;
  params["deltaY"] = -dy;
  browser_->Send("Input.dispatchMouseEvent", params);
}

// KeyEventParams gives null for an event that has no DevTools counterpart to send, and the event
// is then dropped.
void WindowlessView::SendKey(const CefKeyEvent& event) {
  Json params = KeyEventParams(event);
  if (!params.is_null())
    browser_->Send("Input.dispatchKeyEvent", params);
}

// The host reports one finger at a time, while DevTools takes the list of touching points.
// touches_ therefore keeps the latest point for each id: with fingers 1 and 2 down, a move of
// finger 1 sends both, finger 2 where it was last.
void WindowlessView::SendTouch(const CefTouchEvent& event) {
  Json point = {{"x", event.x},
                {"y", event.y},
                {"id", event.id},
                {"radiusX", event.radius_x},
                {"radiusY", event.radius_y},
                {"rotationAngle", event.rotation_angle},
                {"force", event.pressure}};
  const char* type = "touchMove";
  switch (event.type) {
    case CEF_TET_PRESSED:
      type = "touchStart";
      touches_[event.id] = point;
      break;
    case CEF_TET_MOVED:
      // A move for an id that was not pressed, or that a cancel has already cleared, would add a
      // finger the page never saw go down.
      if (!touches_.count(event.id))
        return;
      touches_[event.id] = point;
      break;
    case CEF_TET_RELEASED:
      type = "touchEnd";
      if (!touches_.erase(event.id))
        return;
      break;
    case CEF_TET_CANCELLED:
      type = "touchCancel";
      // A cancel ends the whole gesture, not just the finger named in the event, so the list sent
      // is empty.
      touches_.clear();
      break;
  }
  Json points = Json::array();
  for (const auto& [id, p] : touches_)
    points.push_back(p);
  browser_->Send("Input.dispatchTouchEvent",
                 {{"type", type},
                  {"touchPoints", points},
                  {"modifiers", DevToolsModifiers(event.modifiers)}});
}

void WindowlessView::SendFocus(bool focus) {
  browser_->Send("Emulation.setFocusEmulationEnabled", {{"enabled", focus}});
}

// Asks the page for the CSS cursor under the last noted mouse position and reports it to the host
// only if its type changed.
void WindowlessView::QueryCursor() {
  // One question at a time; moves meanwhile ask once more afterwards.
  if (cursor_query_running_) {
    cursor_query_again_ = true;
    return;
  }
  cursor_query_running_ = true;
  CefRefPtr<BrowserImpl> browser(browser_);
  std::string expression = std::string(kCursorAt) + "(" +
                           std::to_string(mouse_x_) + "," +
                           std::to_string(mouse_y_) + ")";
  browser_->Send(
      "Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}},
      [browser](const DevToolsResult& r) {
        std::string css = EvaluatedString(r);
        RunOnUI([browser, css] {
          WindowlessView* self = browser->windowless();
          if (!self || browser->closed())
            return;
          // Reset before the follow-up below, which would otherwise see a query still running and
          // only set the flag again. It is also reset after a failed answer, so one error does not
          // stop cursor updates.
          self->cursor_query_running_ = false;
          if (!css.empty()) {
            cef_cursor_type_t type = CursorTypeFromCss(css);
            CefRefPtr<CefRenderHandler> handler = self->render_handler();
            if (type != self->cursor_ && handler &&
                !browser->IsMouseCursorChangeDisabled()) {
              // Remembered only when the host is really told. While cursor changes are disabled
              // cursor_ keeps the old type, so the first query after they are enabled again can
              // still report the difference.
              self->cursor_ = type;
              handler->OnCursorChange(browser.get(), 0, type, CefCursorInfo());
            }
          }
          // However many moves came in during the query, one more is enough, as it reads the
          // newest position. Five moves in that time lead to a single extra query.
          if (self->cursor_query_again_) {
            self->cursor_query_again_ = false;
            self->QueryCursor();
          }
        });
      });
}

// Negative selection ends are raised to 0, and the replacement range is sent only when it is
// valid, with a start of at least 0 and an end not before it.
void WindowlessView::ImeSetComposition(const std::string& text,
                                       const CefRange& replacement,
                                       const CefRange& selection) {
  Json params = {{"text", text},
                 {"selectionStart", std::max(0, selection.from)},
                 {"selectionEnd", std::max(0, selection.to)}};
  if (replacement.from >= 0 && replacement.to >= replacement.from) {
    params["replacementStart"] = replacement.from;
    params["replacementEnd"] = replacement.to;
  }
  // Both fields must be set before SendImeAndMeasure, which builds the measuring script from them.
  // The script finds the start by going back from the caret: with the caret at 8 and a selection
  // offset of 3, a three-letter composition covers 5 to 8.
  composition_ = text;
  composition_selection_ = std::max(0, selection.from);
  SendImeAndMeasure("Input.imeSetComposition", std::move(params));
}

// With the composition cleared, the measure has length 0 and offset 0, so the host gets an empty
// range at the caret and no boxes: 8 to 8 for a caret at 8. Empty text sends no input command and
// only measures.
void WindowlessView::ImeCommitText(const std::string& text,
                                   const CefRange& replacement) {
  composition_.clear();
  composition_selection_ = 0;
  if (text.empty())
    SendImeAndMeasure("", {});
  else
    SendImeAndMeasure("Input.insertText", {{"text", text}});
}

void WindowlessView::ImeFinishComposingText(bool keep_selection) {
  const std::string text = std::move(composition_);
  // A moved-from string may hold anything, so it is cleared explicitly; its length goes into the
  // measure that follows.
  composition_.clear();
  composition_selection_ = 0;
  if (text.empty())
    SendImeAndMeasure("", {});
  else
    SendImeAndMeasure("Input.insertText", {{"text", text}});
}

// Setting an empty composition removes the unfinished text from the field, where
// ImeFinishComposingText would insert it for good.
void WindowlessView::ImeCancelComposition() {
  composition_.clear();
  composition_selection_ = 0;
  SendImeAndMeasure("Input.imeSetComposition",
                    {{"text", ""}, {"selectionStart", 0}, {"selectionEnd", 0}});
}

// Sends an input command and then measures where the composition lies, so the host can place its
// candidate window. An empty method name skips the command and measures at once.
void WindowlessView::SendImeAndMeasure(const std::string& method, Json params) {
  // UTF-16 length of the composition, as the page counts.
  int length = 0;
  for (unsigned char c : composition_) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. A lead byte from F0 up
    // starts a four-byte character, which takes two UTF-16 units. An ASCII letter, a three-byte
    // character and a four-byte one give 1 + 1 + 2 = 4.
    if ((c & 0xC0) != 0x80)
      length += c >= 0xF0 ? 2 : 1;
  }
  // Each new call makes the earlier measures stale. With fast typing, answers for an older text
  // are dropped by the generation checks in MeasureComposition and do not move the host's window
  // back.
  const int generation = ++measure_generation_;
  std::string expression = std::string(kMeasureComposition) + "(" +
                           std::to_string(length) + "," +
                           std::to_string(composition_selection_) + ")";
  CefRefPtr<BrowserImpl> browser(browser_);
  if (method.empty()) {
    MeasureComposition(browser, generation, std::move(expression));
    return;
  }
  // The renderer takes the text after the command's answer: a measure sent
  // beside it can run first and find the field as it was.
  browser_->Send(method, std::move(params),
                 [browser, generation, expression](const DevToolsResult&) {
                   RunOnUI([browser, generation, expression] {
                     MeasureComposition(browser, generation, expression);
                   });
                 });
}

// static
void WindowlessView::MeasureComposition(CefRefPtr<BrowserImpl> browser,
                                        int generation,
                                        std::string expression) {
  WindowlessView* self = browser->windowless();
  // Checked here to save a useless evaluation when newer input has come in since, and once more
  // when the answer arrives, as input can also come in between.
  if (!self || browser->closed() || generation != self->measure_generation_)
    return;
  browser->Send(
      "Runtime.evaluate",
      {{"expression", std::move(expression)}, {"returnByValue", true}},
      [browser, generation](const DevToolsResult& r) {
        auto it = r.result.find("result");
        // The order matters: the iterator may be looked into only after the comparison with end().
        // A script that failed or returned no object leaves the host with the range it last heard
        // of.
        if (!r.ok || it == r.result.end() || !it->contains("value") ||
            !(*it)["value"].is_object())
          return;
        Json value = (*it)["value"];
        RunOnUI([browser, generation, value] {
          WindowlessView* self = browser->windowless();
          if (!self || browser->closed() ||
              generation != self->measure_generation_)
            return;
          CefRefPtr<CefRenderHandler> handler = self->render_handler();
          if (!handler)
            return;
          CefRange range(value.value("start", 0), value.value("end", 0));
          CefRenderHandler::RectList rects;
          if (value.contains("rects") && value["rects"].is_array()) {
            for (const Json& b : value["rects"]) {
              // The boxes come from the page, so each is checked before conversion, as get<int>
              // throws on a value that is not a number. A malformed box is left out, and the list
              // can then be shorter than the range.
              if (b.is_array() && b.size() == 4 && b[0].is_number() &&
                  b[1].is_number() && b[2].is_number() && b[3].is_number())
                rects.emplace_back(b[0].get<int>(), b[1].get<int>(),
                                   b[2].get<int>(), b[3].get<int>());
            }
          }
          handler->OnImeCompositionRangeChanged(browser.get(), range, rects);
        });
      });
}

// Converts the host's drag data once and keeps it, since each later drag event has to carry the
// same data again.
void WindowlessView::DragEnter(CefRefPtr<CefDragData> data,
                               const CefMouseEvent& event,
                               uint32_t ops) {
  drag_data_ = DragDataImpl::ToDevTools(data, ops);
  Json params = {{"type", "dragEnter"},
                 {"x", event.x},
                 {"y", event.y},
                 {"data", drag_data_},
                 {"modifiers", DevToolsModifiers(event.modifiers)}};
  browser_->Send("Input.dispatchDragEvent", params);
}

void WindowlessView::DragOver(const CefMouseEvent& event, uint32_t ops) {
  if (drag_data_.is_null())
    return;
  // The allowed operations can change while dragging, for instance with a modifier key, so the
  // stored copy is updated and a later Drop sends the latest mask.
  drag_data_["dragOperationsMask"] = ops;
  browser_->Send("Input.dispatchDragEvent",
                 {{"type", "dragOver"},
                  {"x", event.x},
                  {"y", event.y},
                  {"data", drag_data_},
                  {"modifiers", DevToolsModifiers(event.modifiers)}});
}

// Has no event of its own to take a position from, so it uses the last noted mouse position.
// Without a drag in progress, as after a Drop, it does nothing, which lets DragSourceEnded call it
// at the end of any drag.
void WindowlessView::DragLeave() {
  if (drag_data_.is_null())
    return;
  browser_->Send("Input.dispatchDragEvent", {{"type", "dragCancel"},
                                             {"x", mouse_x_},
                                             {"y", mouse_y_},
                                             {"data", drag_data_}});
  drag_data_ = nullptr;
}

void WindowlessView::Drop(const CefMouseEvent& event) {
  if (drag_data_.is_null())
    return;
  browser_->Send("Input.dispatchDragEvent",
                 {{"type", "drop"},
                  {"x", event.x},
                  {"y", event.y},
                  {"data", drag_data_},
                  {"modifiers", DevToolsModifiers(event.modifiers)}});
  drag_data_ = nullptr;
}

void WindowlessView::DragSourceEnded() {
  // A drag of the page that ended outside its view: the page's drag ends
  // without a drop.
  DragLeave();
}

// Fetches the accessibility tree and then a DOM snapshot for the bounds, and sends the host the
// difference from the last update. Events during a fetch set ax_again_, so a burst of them costs
// one more fetch and not one each.
void WindowlessView::FetchAccessibility() {
  if (!ax_enabled_)
    return;
  if (ax_running_) {
    ax_again_ = true;
    return;
  }
  ax_running_ = true;
  CefRefPtr<BrowserImpl> browser(browser_);
  // Runs after both answers are in. The two commands follow one another, so the tree and the
  // layout may come from slightly different moments.
  auto finish = [browser](Json ax_nodes, Json snapshot) {
    RunOnUI([browser, ax_nodes, snapshot] {
      WindowlessView* self = browser->windowless();
      if (!self || browser->closed())
        return;
      self->ax_running_ = false;
      AXSnapshot now = BuildAXSnapshot(ax_nodes, SnapshotBounds(snapshot));
      CefRefPtr<CefValue> update =
          AXTreeUpdate(browser->GetIdentifier(), self->ax_sent_.get(), now);
      // ax_sent_ changes only together with an update, so that the next difference starts from the
      // tree last turned into one. On the first run it is null and there is nothing to compare
      // with.
      if (update) {
        self->ax_sent_ = std::make_unique<AXSnapshot>(std::move(now));
        CefRefPtr<CefRenderHandler> handler = self->render_handler();
        CefRefPtr<CefAccessibilityHandler> ax =
            handler ? handler->GetAccessibilityHandler() : nullptr;
        if (ax)
          ax->OnAccessibilityTreeChange(update);
      }
      if (self->ax_again_) {
        self->ax_again_ = false;
        self->FetchAccessibility();
      }
    });
  };
  browser_->Send(
      "Accessibility.getFullAXTree", Json::object(),
      [browser, finish](const DevToolsResult& tree) {
        Json nodes =
            tree.ok ? tree.result.value("nodes", Json::array()) : Json::array();
        browser->Send("DOMSnapshot.captureSnapshot",
                      {{"computedStyles", Json::array()}},
                      [finish, nodes](const DevToolsResult& snap) {
                        // Failed commands are replaced by empty values and not by an early return:
                        // finish has to run in any case, or ax_running_ would stay set and block
                        // all later fetches.
                        finish(nodes, snap.ok ? snap.result : Json::object());
                      });
      });
}

}  // namespace lorvan::cef
