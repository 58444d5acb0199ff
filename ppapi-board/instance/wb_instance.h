// One whiteboard on the page: its members and life cycle, the command table
// and its handlers (one file per family of commands), and the Pepper entry
// points. Everything runs on the plug-in's main thread except the accessors
// the push threads call and the members they read (atomics here).
#ifndef LORVAN_PPAPI_BOARD_INSTANCE_WB_INSTANCE_H_
#define LORVAN_PPAPI_BOARD_INSTANCE_WB_INSTANCE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/skia/sk_bitmap.h"
#include "platform/skia/sk_font.h"
#include "platform/skia/sk_types.h"
#include "ppapi-board/instance/page_list.h"
#include "ppapi-board/sync/sync_board.h"
#include "ppapi-board/tools/base_tool.h"
#include "ppapi/cpp/completion_callback.h"
#include "ppapi/cpp/graphics_2d.h"
#include "ppapi/cpp/image_data.h"
#include "ppapi/cpp/input_event.h"
#include "ppapi/cpp/instance.h"
#include "ppapi/cpp/var.h"

class BaseTool;
class WBPage;
class WBInstanceTestPeer;

class WBInstance : public pp::Instance, public SyncBoard {
 public:
  enum WBSTATUS : int32_t { kNormal = 0, kScaled = 1 };
  using Handler = std::function<void(const pp::Var&)>;

  // The command names in the order the table is filled.
  static const std::vector<std::string>& CommandNames();

  explicit WBInstance(PP_Instance instance);
  ~WBInstance() override;

  bool Init(uint32_t argc, const char* argn[], const char* argv[]) override;
  void DidChangeView(const pp::View& view) override;
  bool HandleInputEvent(const pp::InputEvent& event) override;
  void HandleMessage(const pp::Var& message) override;

  // What the sync manager and the pushers read (channel_commands.cc).
  bool DataChannelOpen() override;
  int32_t DataChannelFactor() override;
  float ScaleFactor() override;
  SkPoint CursorPoint() override;
  int32_t CurrentToolType() override;
  SkISize GetCurPageCanvasSize() override;
  // The element's scale against the declared width (1.0 within the
  // tolerance).
  float ViewScale() const { return _viewScaleShared.load(); }
  // GetBitMap is under the page lock. Without a page on show, and when take
  // is false (nothing is copied then), false with `out` untouched.
  bool GetBitMap(SkBitmap& out,
                 std::vector<char>& buffer,
                 bool& a,
                 bool& b,
                 bool take) override;
  int32_t GetPageSyncId(bool alternate) override;
  void PostToPage(const nlohmann::json& message) override;
  void PostRepaint() override;
  void PostSendAllDocPageInfo(std::function<void()> queued) override;
  void UpdateDynamicBackground(std::vector<char>& data, bool& changed);
  std::string GetDataJson();
  // After a client logged in (the board-data pusher posts it to the main
  // thread): queues everything again; the object ids reach the page on the
  // main thread.
  void SendAllDocPageInfo();

  // The page list (page_list_commands.cc), main thread. `index` is one the
  // caller found in the list.
  void TurnToPage(size_t index);
  void DeleteDoc(int32_t docId);
  void DeletePageReal(int32_t docId, int32_t pageIndex);
  // Finishes a remote stroke in progress into the page on show.
  void DoStuPaintEnd();
  // Posts "journalNoRoom" (the page, how many changes) when a full disk
  // still refuses changes of `page` as its board ends; logged.
  void TellChangesWithoutRoom(WBPage& page);

  // View, input and the paint cycle (view_commands.cc), main thread except
  // RequestPaintWork, which any thread posts through the callback factory.
  void ChangeIntoStatus(WBSTATUS status);
  bool MouseEvent(const pp::MouseInputEvent& event);
  bool WheelEvent(const pp::WheelInputEvent& event);
  void RequestPaintWork(int32_t result, bool flag);
  void RequestPaint(bool flag);
  void DoPaint(bool flag);
  // The copy for the push threads, at most every 33 ms.
  void SwapIfDue();
  // Main-thread task of each frame the push threads send (PostRepaint).
  void PushedFrameWork(int32_t result);
  void Flush(int32_t);
  void FlushCompletionCallback(int32_t);
  // Tablet hooks' entries: a screen point and the pen's pressure.
  void TouchEvent(int id, TouchAction action, SkPoint point, float pressure);
  void SetCursorPoint(SkPoint point);
  // Set by the move tool while one object is selected: a selected picture
  // then shows its close button.
  bool CloseButtonShown() const { return _closeButton; }
  void SetCloseButtonShown(bool shown) { _closeButton = shown; }

  // Drawing context and swaps (drawing_context.cc), called by the page on
  // show: makes (and binds) the 2D graphics once; copies of the page
  // bitmap that the push threads read under the bitmap lock.
  // False when the surface cannot be had (its memory, for one).
  bool CreateContext(int width, int height, bool bind);
  // The image each flush fills, of the page's size; false when it cannot be
  // had.
  bool MakeFlushImage(int width, int height);
  void SwapBuffer(const SkBitmap& bitmap);
  void SwapSendToClientBuffer(const SkBitmap& bitmap);

  // The board whose frames "lockPushTab" chose; the pushers read it and
  // forget an instance that goes away.
  static std::atomic<WBInstance*> _lockPushInstance;
  static std::atomic<bool> _autoStroke;

 private:
  friend class WBInstanceTestPeer;
  // The page reads the view state, the bitmap lock and its bitmaps.
  friend class WBPage;
  using Method = void (WBInstance::*)(const pp::Var&);

  // command_table.cc
  static const std::vector<std::pair<const char*, Method>>& CommandRows();
  void FillCommandTable();
  bool HasPage() const { return _currentPage != nullptr; }

  // Page list helpers (page_list_commands.cc).
  // A new page object of the pair with the board's identity and sizes;
  // the board keeps a weak reference to detach it at the end.
  std::shared_ptr<WBPage> MakePage(int32_t docId, int32_t pageIndex);
  // The first entry with the pair, or -1.
  int64_t FindPage(int32_t docId, int32_t pageIndex) const;
  void ReleaseStep(size_t index);
  // The release step for the entry just added; false (logged) when it is
  // not found.
  bool ReleaseNewEntry(int32_t docId, int32_t pageIndex);
  // "switchPage" and "switchDynamicPPtPage": parse with their log lines.
  bool ReadSwitchPage(const pp::Var& params,
                      int32_t& docId,
                      int32_t& pageIndex);
  // Under the page lock.
  void ShowPage(std::shared_ptr<WBPage> page);
  // The page on show stops being shown: its tool id goes to its entry.
  void SaveShownToolId();
  // A deleted entry's drawings go: its page object's, the page on show's
  // of its pair, or else its journal file's.
  void ClearDeletedEntry(const PageInfo& entry);
  // Posts RequestPaintWork(flag) to the main thread after `delayMs`.
  void PostRequestPaintWork(int32_t delayMs, bool flag);
  // Main thread: the sync keys SendAllDocPageInfo collected.
  void ApplyIdMap(int32_t result,
                  std::map<std::string, std::string> ids,
                  std::shared_ptr<WBPage> page);

  // Identity (identity_commands.cc).
  void InitInstance(const pp::Var& params);
  void UnInitInstance(const pp::Var& params);
  void UpdateUserId(const pp::Var& params);
  // Documents and page list (page_list_commands.cc).
  void NewPage(const pp::Var& params);
  void AddPage(const pp::Var& params);
  void SwitchPage(const pp::Var& params);
  void SwitchH5PPtIndex(const pp::Var& params);
  void ClearH5DocToolPaths(const pp::Var& params);
  void DeletePage(const pp::Var& params);
  void SetReleaseMemory(const pp::Var& params);
  void SetDocUrl(const pp::Var& params);
  void SetCdnHostNames(const pp::Var& params);
  // View (view_commands.cc).
  void PositionChanged(const pp::Var& params);
  void SetForeground(const pp::Var& params);
  // Tools (tool_commands.cc).
  enum class HotSpot { kPen, kCentre, kEraser };  // (3, 1), centre, eraser
  enum class ToolPaint { kIfNeeded, kNever, kAlways };
  using MakeBrush = std::function<
      std::unique_ptr<BaseTool>(SkColor, float width, float touch, int32_t)>;
  // A custom cursor; none while the image is missing.
  void SetToolCursor(const pp::ImageData* image, HotSpot spot);
  void SetPointerCursor(bool logRefusal);
  // To the page on show (a paint as `paint` says, kIfNeeded going by what
  // SetTool answers), or else kept as the stored tool.
  void InstallTool(std::unique_ptr<BaseTool> tool, ToolPaint paint);
  // After the handler's entry line.
  void ChooseBrushFamily(const pp::Var& params,
                         int32_t mode,
                         const MakeBrush& make);
  using MakeShape =
      std::function<std::unique_ptr<BaseTool>(SkColor, float width, bool)>;
  // "chooseLine" reads "isDashed" where the others read "solid".
  void ChooseShapeFamily(const pp::Var& params,
                         bool line,
                         const MakeShape& make);
  void UnChosen(const pp::Var& params);
  void Clear(const pp::Var& params);
  void ChooseBrush(const pp::Var& params);
  void ChooseHighLighter(const pp::Var& params);
  void ChooseIntelligenceBrush(const pp::Var& params);
  void ChooseRect(const pp::Var& params);
  void ChooseArrow(const pp::Var& params);
  void ChooseLine(const pp::Var& params);
  void SetCurrentToolRegular(const pp::Var& params);
  void ChooseText(const pp::Var& params);
  void SetText(const pp::Var& params);
  void ChooseEraser(const pp::Var& params);
  void ChooseMove(const pp::Var& params);
  void ChooseIcTool(const pp::Var& params);
  void ChoosePptTool(const pp::Var& params);
  void ChooseLaser(const pp::Var& params);
  void InsertImage(const pp::Var& params);
  void ChooseOval(const pp::Var& params);
  void ChooseTriangle(const pp::Var& params);
  void ChooseScsTool(const pp::Var& params);
  void ChooseUndo(const pp::Var& params);
  void ChooseRedo(const pp::Var& params);
  // Push threads and channels (channel_commands.cc).
  void SetCapturePos(const pp::Var& params);
  void LockPushTab(const pp::Var& params);
  void OpenAutoStroke(const pp::Var& params);
  void ResetAllContents(const pp::Var& params);
  void SetWbPipeName(const pp::Var& params);
  // Main-thread task the board-data pusher posts.
  void SendAllDocPageInfoWork(int32_t result, std::function<void()> queued);
  // Remote strokes (remote_commands.cc).
  void StuShapeAddTrigger(const pp::Var& params);
  void StuShapeDelTrigger(const pp::Var& params);
  void StuPaint(const pp::Var& params);
  // Snapshots (snapshot_commands.cc).
  void RequestSnapShort(const pp::Var& params);
  // Camera (camera_commands.cc).
  void GetCameraList(const pp::Var& params);
  void StartCaptureCamera(const pp::Var& params);
  void StopCaptureCamera(const pp::Var& params);
  // Inert commands (inert_commands.cc).
  void LoadIcUrl(const pp::Var& params);
  void SendIcData(const pp::Var& params);
  void ShowIcWindow(const pp::Var& params);
  void CloseIcWindow(const pp::Var& params);
  void GetFileInfos(const pp::Var& params);
  void LoadPPT(const pp::Var& params);
  void ClosePPTWindow(const pp::Var& params);
  void RequestThumbnails(const pp::Var& params);
  void GotoPPTPage(const pp::Var& params);
  void ShowPPTWindow(const pp::Var& params);
  void PPTNextStep(const pp::Var& params);
  void PPTPrevStep(const pp::Var& params);
  void LoadScreenCapture(const pp::Var& params);
  void ShowApowerSoftWindow(const pp::Var& params);
  void SetGoodNotes(const pp::Var& params);
  void OpenMediaFile(const pp::Var& params);
  void CloseMediaFile(const pp::Var& params);
  void PlayMediaFile(const pp::Var& params);
  void PauseMediaFile(const pp::Var& params);
  void SeekMediaFile(const pp::Var& params);
  void StopMediaFile(const pp::Var& params);
  void SetMediaFileVolume(const pp::Var& params);
  void ShowProgress(const pp::Var& params);
  void TargetWnd(const pp::Var& params);
  void CloseScreenCapture(const pp::Var& params);
  void UploadFile(const pp::Var& params);
  // Hooks of the inert family that nothing calls.
  void ReLoadIcUrl(int index, std::string url, std::string partner);
  void GetFileInfosInternal(std::string file_path);
  void UploadFileCompletionCallback(int32_t result);
  // Screen snipping (snip_commands.cc).
  void ScreenSnapshot(const pp::Var& params);

  // Members in the order of their life cycle; later families add theirs in
  // place. The factory comes first so it is destroyed last: callbacks
  // already queued for the main thread then find no instance.
  pp::CompletionCallbackFactory<WBInstance, pp::ThreadSafeThreadTraits>
      _callbackFactory{this};
  std::vector<PageInfo> _pages;
  std::shared_ptr<WBPage> _currentPage;  // replaced under _pageLock
  float _devicePixelRatio = 1.0f;
  // Written on the main thread, read by the push threads' frame copies.
  std::atomic<bool> _clipFitDoc{false};
  bool _flushInFlight = false;
  bool _repaintPending = false;
  int32_t _xPos = 0;
  int32_t _yPos = 0;
  int32_t _insWidth = 0;
  int32_t _insHeight = 0;
  int32_t _elementWidth = 0;
  int32_t _elementHeight = 0;
  int32_t _declaredWidth = 0;
  SkISize _pageSize = SkISize::Make(960, 720);
  std::atomic<float> _canvasScale{1.0f};
  std::unique_ptr<pp::ImageData> _brushCursor;
  std::unique_ptr<pp::ImageData> _eraserCursor;
  std::unique_ptr<pp::ImageData> _laserCursor;
  std::unique_ptr<pp::ImageData> _lineCursor;
  SkPoint _cursorPoint{0, 0};  // under _cursorLock
  std::mutex _cursorLock;
  std::string _classId;
  std::string _idPrefix;
  // Put between the id prefix and the counter of this board's object ids:
  // the process id and the board's number in the process. Boards made in
  // the same second by one user share the prefix and count from the same
  // value, yet may write one page's journal, where a repeated id cancels.
  std::string _idTag;
  std::map<std::string, Handler> _commands;
  int32_t _captureTop = 0;
  int32_t _captureHeight = 0;
  // Held while no page holds a tool; the next page shown takes it.
  std::unique_ptr<BaseTool> _storedTool;
  bool _releaseMemory = true;
  PPTPriorityQueue _pptQueue;
  float _viewScale = 1.0f;
  std::atomic<float> _viewScaleShared{1.0f};  // _viewScale for other threads
  float _scaleTolerance = 1.0f / 4096;
  bool _viewChanged = false;
  // Written on the main thread, read by the push threads' frame copies.
  std::atomic<WBSTATUS> _status{kNormal};
  bool _closeButton = false;
  bool _foreground = true;
  sk_sp<SkTypeface> _textFont;
  std::string _clientName;
  SkBitmap _swapBitmap;  // under _bitmapLock
  SkBitmap _sendBitmap;  // under _bitmapLock
  pp::Graphics2D _graphics;
  pp::ImageData _flushImage;  // main
  // The page the last flush showed; the next flush sends the whole page
  // when it is another one, or when _flushWhole says the surface may not
  // hold what was flushed before.
  std::weak_ptr<WBPage> _flushedPage;
  bool _flushWhole = true;
  SkIRect _flushedRect = SkIRect::MakeEmpty();  // what the last flush sent
  bool _contextBound = false;
  std::mutex _bitmapLock;
  int64_t _lastSwapTime = 0;
  std::string _userId;
  std::atomic<bool> _openDataChannel{true};
  std::mutex _pageLock;
  // The remote stroke in progress (remote_commands.cc); an empty paint
  // path means none.
  struct RemoteStroke {
    std::string paintPath;
    std::string strokeId;
    int32_t kind = 0;  // 6 highlighter, else pen
    float widthRate = 1.0f;
    float heightRate = 1.0f;
    float width = 6.0f;
  };
  RemoteStroke _remoteStroke;
  int32_t _screenShareMode = 0;
  std::atomic<int32_t> _dataChannelFactor{1};
  // Every page object this board made, to detach the live ones at the end.
  std::vector<std::weak_ptr<WBPage>> _madePages;
  // Tests see (and run themselves) what would be posted to the main
  // thread: true takes the post over.
  std::function<bool(int32_t delayMs, bool flag)> _postHookForTesting;
};

// "Www Mmm dd hh:mm:ss yyyy " of the local time now (asctime's text with a
// space for its line feed).
std::string getPrefix();

#endif  // LORVAN_PPAPI_BOARD_INSTANCE_WB_INSTANCE_H_
