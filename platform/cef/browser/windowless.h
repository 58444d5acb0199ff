// Internal: the DevTools side of a windowless browser. Its pixels come from
// the page's screencast and reach the render handler's OnPaint; its size and
// scale are device-metrics overrides; its input, focus, input-method and
// drag calls become Input and Emulation commands; the cursor and the
// accessibility tree are read from the page. UI thread throughout.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_WINDOWLESS_H_
#define LORVAN_PLATFORM_CEF_BROWSER_WINDOWLESS_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/cef/browser/cef_browser.h"
#include "platform/cef/browser/cef_client.h"
#include "platform/cef/browser/devtools_transport.h"
#include "platform/cef/browser/windowless_ax.h"

namespace lorvan::cef {

class BrowserImpl;

// A decoded frame: BGRA rows top to bottom.
struct WindowlessFrame {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
};

// The screencast's picture format for browsers made afterwards: "png" (the
// default, lossless) or "jpeg"; for measurements.
void SetScreencastFormatForTesting(const std::string& format);

// Decodes a PNG or JPEG picture into BGRA; false when it is neither.
bool DecodeScreencastFrame(const std::string& bytes, WindowlessFrame* frame);
// The smallest rectangle holding every pixel that differs between two frames
// of the same size; empty when they are equal.
CefRect ChangedBounds(const WindowlessFrame& before,
                      const WindowlessFrame& after);
// The framework's cursor for a CSS cursor value.
cef_cursor_type_t CursorTypeFromCss(const std::string& css);

class WindowlessView {
 public:
  explicit WindowlessView(BrowserImpl* browser);
  ~WindowlessView();

  // Once the browser's session is attached: sizes, focus emulation, drag
  // interception, screencast, accessibility. Runs as setup commands.
  void Start();
  // Page and Input events of the session; true when taken.
  bool HandleEvent(const std::string& method, const Json& params);

  void WasResized();
  void WasHidden(bool hidden);
  void NotifyScreenInfoChanged();
  void Invalidate(cef_paint_element_type_t type);

  void NoteMousePosition(int x, int y) { mouse_x_ = x, mouse_y_ = y; }
  void SendMouseMove(const CefMouseEvent& event, bool leave);
  void SendMouseWheel(const CefMouseEvent& event, int dx, int dy);
  void SendKey(const CefKeyEvent& event);
  void SendTouch(const CefTouchEvent& event);
  void SendFocus(bool focus);

  void ImeSetComposition(const std::string& text,
                         const CefRange& replacement,
                         const CefRange& selection);
  void ImeCommitText(const std::string& text, const CefRange& replacement);
  void ImeFinishComposingText(bool keep_selection);
  void ImeCancelComposition();

  void DragEnter(CefRefPtr<CefDragData> data,
                 const CefMouseEvent& event,
                 uint32_t ops);
  void DragOver(const CefMouseEvent& event, uint32_t ops);
  void DragLeave();
  void Drop(const CefMouseEvent& event);
  void DragSourceEnded();

 private:
  CefRefPtr<CefRenderHandler> render_handler();
  // False when the metrics are those last sent.
  bool SendMetrics(bool setup);
  void StartScreencast(bool setup);
  void OnScreencastFrame(const Json& params);
  // Decodes a picture and paints what changed.
  void ShowFrame(const std::string& base64_png);
  void Paint(const CefRect& dirty);
  void QueryCursor();
  // Sends an input method command (none when |method| is empty), then
  // reports the composition's range and character bounds.
  void SendImeAndMeasure(const std::string& method, Json params);
  static void MeasureComposition(CefRefPtr<BrowserImpl> browser,
                                 int generation,
                                 std::string expression);
  void FetchAccessibility();

  BrowserImpl* const browser_;
  bool hidden_ = false;
  bool force_full_ = true;
  WindowlessFrame frame_;
  CefRect view_rect_;
  Json metrics_;
  float scale_ = 1;

  int mouse_x_ = 0, mouse_y_ = 0;
  bool cursor_query_running_ = false;
  bool cursor_query_again_ = false;
  cef_cursor_type_t cursor_ = CT_POINTER;

  // The composition as last set, and where its selection started in it.
  std::string composition_;
  int composition_selection_ = 0;
  int measure_generation_ = 0;

  Json drag_data_;
  std::map<int, Json> touches_;

  bool ax_enabled_ = false;
  bool ax_running_ = false;
  bool ax_again_ = false;
  std::unique_ptr<AXSnapshot> ax_sent_;
};

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_WINDOWLESS_H_
