// The GTK widget of a windowless browser. It owns a native X child window
// with an EGL desktop-GL compatibility context, into which the off-screen
// renderer draws, and turns GDK input into browser-host calls: positions
// from the widget's top-left points into the framework's logical pixels
// (through device pixels, with the popup's offset), modifiers from GDK
// state, keys through the input-method client. It keeps the device scale
// factor (1.0 to 4.0) and the page's accessibility tree, which it hands to
// ATK. Main thread only.
#ifndef LORVAN_HOST_BROWSER_OSR_BROWSER_OPENGL_VIEW_H_
#define LORVAN_HOST_BROWSER_OSR_BROWSER_OPENGL_VIEW_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/cef/browser/cef_browser.h"
#include "platform/cef/browser/cef_client.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkTargetList GtkTargetList;
typedef struct _GtkSelectionData GtkSelectionData;
typedef struct _GdkDragContext GdkDragContext;
typedef struct _GtkIMContext GtkIMContext;
typedef union _GdkEvent GdkEvent;
struct _GdkEventButton;
struct _GdkEventKey;
struct _GdkEventMotion;
struct _GdkEventScroll;
struct _GdkEventCrossing;
struct _GdkEventTouch;

namespace client {

class BrowserWindowOsr;
class CefTextInputClientOSR;
class OsrAccessibilityHelper;
class OsrAXAtkBridge;
class OsrRenderer;

// The framework's event flags of a GDK modifier state (caps lock 1, shift 2,
// control 4, alt 8, Super or Meta as command 128, the buttons held).
uint32_t ModifiersFromGdkState(unsigned int state);
// Whether a key value is one of the keypad's.
bool IsKeyPadKeyval(unsigned int keyval);

class BrowserOpenGLView {
 public:
  // |frame| is the widget's size request in points.
  BrowserOpenGLView(BrowserWindowOsr* window,
                    OsrRenderer* renderer,
                    const CefRect& frame);
  ~BrowserOpenGLView();
  BrowserOpenGLView(const BrowserOpenGLView&) = delete;
  BrowserOpenGLView& operator=(const BrowserOpenGLView&) = delete;

  GtkWidget* widget() const { return widget_; }
  // The view of a widget made by this class, else null.
  static BrowserOpenGLView* FromWidget(GtkWidget* widget);
  // Forgets window and renderer: the view stays, inert.
  void Detach();
  CefRefPtr<CefBrowser> GetBrowser() const;

  // The GL context of the native window; false before it exists.
  bool MakeCurrent();
  void ClearCurrent();
  void SwapBuffers();
  // Draws the renderer's texture and reads the back buffer (0xAARRGGBB,
  // top row first) at device size; empty without a context.
  std::vector<uint32_t> ReadPixels(int* width, int* height);

  // The widget's size in points.
  int width() const;
  int height() const;

  float GetDeviceScaleFactor() const { return device_scale_factor_; }
  // Ignored outside 1.0 to 4.0 or when unchanged; tells the browser.
  void SetDeviceScaleFactor(float scale);
  // The widget's GDK scale factor.
  void ResetDeviceScaleFactor();

  void ChangeCompositionRange(const CefRange& range,
                              const std::vector<CefRect>& bounds);
  void UpdateAccessibilityTree(CefRefPtr<CefValue> value);
  void UpdateAccessibilityLocation(CefRefPtr<CefValue> value);
  OsrAccessibilityHelper* accessibility_helper() const {
    return accessibility_helper_.get();
  }
  void SetCursorName(const char* css_name);
  bool accepts_touch_events() const { return accepts_touch_events_; }

  // The edit menu's commands, on the focused frame. The widget also offers
  // them as the action group "edit" (undo, redo, cut, copy, paste, delete,
  // select-all) for menus and accelerators.
  enum class EditCommand {
    kUndo,
    kRedo,
    kCut,
    kCopy,
    kPaste,
    kDelete,
    kSelectAll
  };
  void Edit(EditCommand command);

  // GDK events, as the widget's signals deliver them.
  bool OnButton(_GdkEventButton* event);
  bool OnMotion(_GdkEventMotion* event);
  bool OnCrossing(_GdkEventCrossing* event);
  bool OnScroll(_GdkEventScroll* event);
  bool OnKeyPress(_GdkEventKey* event);
  bool OnKeyRelease(_GdkEventKey* event);
  bool OnTouch(_GdkEventTouch* event);
  void OnFocus(bool in);
  void OnSizeAllocate();
  void OnRealize();
  void OnUnrealize();
  void OnDraw();

  // Drag and drop. As a source: the page's drag, offered to GTK as a link
  // (text/uri-list, _NETSCAPE_URL), text and a promised file
  // (XdndDirectSave0 with the contents' MIME type).
  bool StartDragging(CefRefPtr<CefDragData> data,
                     uint32_t allowed_ops,
                     int x,
                     int y);
  // The targets of |data| (the private one first); sets the drag state.
  GtkTargetList* PrepareDrag(CefRefPtr<CefDragData> data, uint32_t allowed_ops);
  // The bytes a target asks for; for the promised file |destination_uri|
  // names the file the destination wants, whose folder takes it: "S" when
  // written, "E" when not.
  std::string SourceData(unsigned int info, const std::string& destination_uri);
  void SetCurrentDragOp(uint32_t op) { current_drag_op_ = op; }
  // The end of the page's drag at a point in the widget.
  void DragEnded(double x, double y, uint32_t op);
  void ResetDragDrop();

  // As a destination: positions in the widget (points), the keyboard's
  // modifier state. Each answers the operation the page takes.
  uint32_t DragEntered(CefRefPtr<CefDragData> data,
                       double x,
                       double y,
                       unsigned int state,
                       uint32_t ops);
  uint32_t DragUpdated(double x, double y, unsigned int state, uint32_t ops);
  void DragExited();
  bool PerformDrop(double x, double y, unsigned int state);

  CefTextInputClientOSR* text_input_client() const {
    return text_input_client_.get();
  }
  GtkIMContext* im_context() const { return im_context_; }

 private:
  // A position in the widget (points) as the framework's mouse event.
  CefMouseEvent MouseEvent(double x, double y, unsigned int state) const;
  CefKeyEvent KeyEvent(_GdkEventKey* event) const;
  CefMouseEvent DragMouseEvent(double x, double y, unsigned int state) const;
  void ConnectDragSignals();
  bool IsOverPopup(int device_x, int device_y) const;
  void ApplyPopupOffset(int* device_x, int* device_y) const;
  void EnsureTextInputClient();
  // Touch events reach the page while caps lock is on, when the main
  // context enables them; otherwise GTK turns touches into pointer events.
  void SetAcceptsTouchEvents(bool accept);
  // A smooth-scroll gesture under way: its end is watched for in all the
  // program's widgets, so that it reaches the page once wherever the
  // pointer went.
  void WatchGestureEnd();
  void StopWatchingGestureEnd();
  void SendWheel(double x, double y, _GdkEventScroll* event);

  GtkWidget* widget_ = nullptr;
  BrowserWindowOsr* window_;
  OsrRenderer* renderer_;
  float device_scale_factor_ = 1.0f;

  bool rotating_ = false;
  bool accepts_touch_events_ = false;
  unsigned long gesture_end_hook_ = 0;
  double last_x_ = 0, last_y_ = 0;
  bool was_last_mouse_down_on_view_ = false;
  // Click counting: the last press's button, time and place.
  unsigned int last_button_ = 0;
  uint32_t last_press_time_ = 0;
  double last_press_x_ = 0, last_press_y_ = 0;
  int click_count_ = 0;

  CefRefPtr<CefDragData> current_drag_data_;
  uint32_t current_allowed_ops_ = 0;
  uint32_t current_drag_op_ = 0;
  std::string promised_mime_type_;
  // A drop from another program: entered once its data arrived.
  bool drag_entered_ = false;
  bool drag_data_requested_ = false;
  bool dropping_ = false;
  double drag_x_ = 0, drag_y_ = 0;

  GtkIMContext* im_context_ = nullptr;
  std::unique_ptr<CefTextInputClientOSR> text_input_client_;
  // Declared first: the tree's nodes tell it of their end.
  std::unique_ptr<OsrAXAtkBridge> atk_bridge_;
  std::unique_ptr<OsrAccessibilityHelper> accessibility_helper_;

  void* egl_display_ = nullptr;
  void* egl_context_ = nullptr;
  void* egl_surface_ = nullptr;
  void* egl_config_ = nullptr;
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_OSR_BROWSER_OPENGL_VIEW_H_
