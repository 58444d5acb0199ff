// Drives the board as the page would, in the test's own process: the
// plug-in host loads the test program's own entries (it links the board),
// so tests reach WBInstance itself. The logger writes below a temporary
// XDG_DATA_HOME; Log() waits until the writer is idle before reading.
#ifndef LORVAN_PPAPI_BOARD_TESTING_BOARD_HARNESS_H_
#define LORVAN_PPAPI_BOARD_TESTING_BOARD_HARNESS_H_

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/sync/testing/fake_sync.h"
#include "ppapi/host/plugin_host.h"

class WBPage;

// What tests read and set inside a board instance. Call on the main
// thread (BoardHarness::OnMain).
class WBInstanceTestPeer {
 public:
  explicit WBInstanceTestPeer(WBInstance* board) : board_(board) {}
  WBInstance* board() const { return board_; }
  int32_t x() const { return board_->_xPos; }
  int32_t y() const { return board_->_yPos; }
  int32_t width() const { return board_->_insWidth; }
  int32_t height() const { return board_->_insHeight; }
  int32_t declared_width() const { return board_->_declaredWidth; }
  SkISize page_size() const { return board_->_pageSize; }
  float device_pixel_ratio() const { return board_->_devicePixelRatio; }
  float canvas_scale() const { return board_->_canvasScale.load(); }
  bool open_data_channel() const { return board_->_openDataChannel.load(); }
  int32_t data_channel_factor() const {
    return board_->_dataChannelFactor.load();
  }
  bool clip_fit_doc() const { return board_->_clipFitDoc; }
  const std::string& class_id() const { return board_->_classId; }
  const std::string& user_id() const { return board_->_userId; }
  const std::string& client_name() const { return board_->_clientName; }
  const std::string& id_prefix() const { return board_->_idPrefix; }
  bool has_cursor_images() const {
    return board_->_brushCursor && board_->_eraserCursor &&
           board_->_laserCursor && board_->_lineCursor;
  }
  bool has_text_font() const { return board_->_textFont != nullptr; }
  int32_t screen_share_mode() const { return board_->_screenShareMode; }
  std::shared_ptr<WBPage>& current_page() { return board_->_currentPage; }
  size_t command_count() const { return board_->_commands.size(); }
  // View and frame state the page reads.
  void set_clip_fit_doc(bool clip) { board_->_clipFitDoc = clip; }
  void set_status(WBInstance::WBSTATUS status) { board_->_status = status; }
  void set_view_scale(float scale) { board_->_viewScale = scale; }
  void set_close_button(bool shown) { board_->_closeButton = shown; }
  void set_capture(int32_t top, int32_t height) {
    board_->_captureTop = top;
    board_->_captureHeight = height;
  }
  // Taken under the board's bitmap lock.
  SkBitmap swap_bitmap() {
    std::lock_guard<std::mutex> hold(board_->_bitmapLock);
    return board_->_swapBitmap;
  }
  SkBitmap send_bitmap() {
    std::lock_guard<std::mutex> hold(board_->_bitmapLock);
    return board_->_sendBitmap;
  }
  void set_swap_bitmap(const SkBitmap& bitmap) {
    std::lock_guard<std::mutex> hold(board_->_bitmapLock);
    board_->_swapBitmap = bitmap;
  }
  void set_send_bitmap(const SkBitmap& bitmap) {
    std::lock_guard<std::mutex> hold(board_->_bitmapLock);
    board_->_sendBitmap = bitmap;
  }
  bool context_bound() const { return board_->_contextBound; }
  // Page list, view and paint state.
  std::vector<PageInfo>& pages() { return board_->_pages; }
  PPTPriorityQueue& ppt_queue() { return board_->_pptQueue; }
  bool release_memory() const { return board_->_releaseMemory; }
  std::unique_ptr<BaseTool>& stored_tool() { return board_->_storedTool; }
  WBInstance::WBSTATUS status() const { return board_->_status; }
  float view_scale() const { return board_->_viewScale; }
  bool view_changed() const { return board_->_viewChanged; }
  bool flush_in_flight() const { return board_->_flushInFlight; }
  bool repaint_pending() const { return board_->_repaintPending; }
  // The page pixels the last flush copied onto the surface.
  SkIRect flushed_rect() const { return board_->_flushedRect; }
  bool foreground() const { return board_->_foreground; }
  int32_t capture_top() const { return board_->_captureTop; }
  int32_t capture_height() const { return board_->_captureHeight; }
  SkPoint cursor_point() {
    std::lock_guard<std::mutex> hold(board_->_cursorLock);
    return board_->_cursorPoint;
  }
  // Takes over posts of RequestPaintWork when `hook` answers true.
  void set_post_hook(std::function<bool(int32_t delayMs, bool flag)> hook) {
    board_->_postHookForTesting = std::move(hook);
  }

 private:
  WBInstance* board_;
};

class BoardHarness {
 public:
  struct Options {
    // Recording fakes for the sync services, installed before the module
    // loads.
    std::shared_ptr<SyncCallLog> sync_log;
  };

  BoardHarness();
  explicit BoardHarness(Options options);
  // Unloads the module (its teardown runs) and removes the data folder.
  ~BoardHarness();
  BoardHarness(const BoardHarness&) = delete;
  BoardHarness& operator=(const BoardHarness&) = delete;

  bool loaded() const { return loaded_; }
  const std::string& load_error() const { return load_error_; }
  lorvan::ppapi::PluginHost& host() { return *host_; }
  const std::filesystem::path& data_home() const { return data_home_; }

  // A new board instance, or 0.
  PP_Instance Create(
      const std::vector<std::pair<std::string, std::string>>& attributes = {});
  void Destroy(PP_Instance instance);
  // A page message in the var_json form.
  void Send(PP_Instance instance, const nlohmann::json& message);
  void Command(PP_Instance instance,
               const std::string& name,
               const nlohmann::json& params);
  // A new board, initialised as InitBoard does (user "1"), showing the
  // blank page 0 of document 1.
  PP_Instance CreateWithPage(int width,
                             int height,
                             double ratio,
                             const std::string& classId);
  // "initInstance" at (0, 0) with the data channel closed.
  void InitBoard(PP_Instance instance,
                 int width,
                 int height,
                 double ratio,
                 const std::string& classId,
                 const std::string& userId);
  // Runs `task` with the instance's peer on the main thread.
  void OnMain(PP_Instance instance,
              const std::function<void(WBInstanceTestPeer&)>& task);

  // The log lines written since the last call (all queued lines first).
  std::string TakeLog();
  // Runs the module's teardown now.
  void Unload();

 private:
  lorvan::TempDir temp_{"board_harness"};
  std::filesystem::path data_home_;
  std::optional<lorvan::ScopedEnv> data_home_env_;
  std::unique_ptr<lorvan::ppapi::PluginHost> host_;
  bool loaded_ = false;
  std::string load_error_;
  size_t log_offset_ = 0;
  std::filesystem::path log_path_;
};

#endif  // LORVAN_PPAPI_BOARD_TESTING_BOARD_HARNESS_H_
