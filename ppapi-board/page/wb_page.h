// One document page of a board: a bitmap of the page size with a background
// (plain, a picture or a PDF page) and the drawn objects on top, the tool
// slots that route input and painting, and the copies handed to the board
// and its push threads. Records, erasing, snapshots and the camera add
// their members with their families.
#ifndef LORVAN_PPAPI_BOARD_PAGE_WB_PAGE_H_
#define LORVAN_PPAPI_BOARD_PAGE_WB_PAGE_H_

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/lensor/lensor.h"
#include "platform/skia/skia.h"
#include "ppapi-board/page/page_record.h"
#include "ppapi-board/record/journaled_page.h"
#include "ppapi-board/record/tool_path.h"
#include "ppapi-board/record/tool_path_codec.h"
#include "ppapi-board/record/tool_path_serialize.h"
#include "ppapi-board/sync/sync_board.h"
#include "ppapi-board/tools/base_tool.h"
#include "ppapi-board/tools/erase_tool.h"
#include "ppapi/cpp/graphics_2d.h"
#include "ppapi/cpp/rect.h"

class BrushObject;
class BrushTool;
class WBInstance;
struct IcMsgFeInfo;
struct PPTMsgThumbnail;

namespace pp {
class MouseInputEvent;
class WheelInputEvent;
}  // namespace pp

// Held through shared pointers only: the journal's tasks keep the page
// alive, so the destructor may run on the journal's thread. The camera
// library hands frames to it as its sink, on the capture thread.
class WBPage : public vexo::VideoSinkInterface,
               public std::enable_shared_from_this<WBPage>,
               public JournaledPage,
               public SyncPage {
 public:
  static constexpr SkColor kBackgroundColor = 0xff1b1a1a;
  // What "requestSnapShort" asks for: a listed page (1 and 3, by its
  // index) or the page on show (2, by its courseware step).
  enum PAGE_TYPE : int32_t { kListedPage = 1, kShownStep = 2, kPage = 3 };

  WBPage(WBInstance* instance,
         const std::string& classId,
         int32_t docId,
         int32_t pageIndex,
         SkISize viewSize,
         SkISize pageSize,
         const std::string& idPrefix);
  ~WBPage() override;
  WBPage(const WBPage&) = delete;
  WBPage& operator=(const WBPage&) = delete;

  // Construction and backgrounds (wb_page_background.cc, wb_page_pdf.cc).
  // immediate false keeps the background for later (a deferred page);
  // true builds the pixels and restores the journal. False: the page is
  // not usable and "pptPageLoadFailed" was posted.
  bool Init(sk_sp<SkData> background, bool isPdf, bool immediate);
  // Completes a deferred page; `complete` tells whether it already was.
  bool InitIfNeeded(bool& complete);
  bool TryLoadBgFromDisk(sk_sp<SkData>& background, bool isPdf);
  bool TryWriteBgToDisk(sk_sp<SkData>& background, bool isPdf);
  bool CreateContext(sk_sp<SkData> background, bool bind, bool isPdf);
  bool LoadPDFView(const sk_sp<SkData>& pdf);
  void SetPageUrl(const std::string& url) { _pageUrl = url; }
  void SetShowRect(int32_t top, int32_t height);
  int32_t GetToolId() const;
  void SetToolId(int32_t id);
  bool IsCurrentPage(int32_t docId, int32_t pageIndex) const {
    return docId == _docId && pageIndex == _pageIndex;
  }
  int32_t GetDocId() const { return _docId; }
  int32_t GetPageIndex() const { return _pageIndex; }
  const std::string& GetBgCachePath() const { return _bgCachePath; }
  SkRect GetDocRect() const { return _docRect; }
  SkISize GetPageSize() const { return _pageSize; }
  // The page's pixels and the canvas on them (none before the context).
  const SkBitmap& GetPageBitmap() const { return _bitmap; }
  SkCanvas* GetCanvas() const { return _canvas.get(); }
  // The pixels the canvas's draws changed since the last call (all of a
  // new canvas); empty without a canvas.
  SkIRect TakeDrawnBounds() {
    return _canvas ? _canvas->takeDrawnBounds() : SkIRect::MakeEmpty();
  }
  // Whether the page has its background image (is complete).
  bool IsComplete();

  // SyncPage: what the sync manager reads of the page.
  int32_t DocId() override { return _docId; }
  int32_t PageNo() override { return _pageIndex; }
  SkISize CanvasSize() override { return _pageSize; }
  SkRect BackgroundRect() override { return _backgroundRect; }
  std::string GetPageUrl() override { return _pageUrl; }
  int32_t GetSyncId(bool) override { return 0; }
  SkRect GetShowRect() override;
  std::shared_ptr<JournaledPage> JournalPage() override {
    return shared_from_this();
  }

  // JournaledPage.
  std::string GetToolPathFileName() const override { return _journalPath; }
  JournalFile& ToolPathFileStream() override { return _journalStream; }
  sk_sp<SkTypeface> TextTypeface() const override;

  // Objects entering and leaving the list (wb_page_objects.cc). Tools pass
  // (false, false), the undo replay (false, true), the journal's restore
  // (true, replay).
  void AddToolPath(ToolPathPtr record, bool fromJournal, bool replay) override;
  // A stroke from the page command; the two unnamed flags do nothing.
  void AddToolPath(SkPaint paint,
                   SkPath path,
                   std::vector<float> widths,
                   int mode,
                   std::string givenId,
                   bool,
                   bool,
                   bool syncFlag,
                   std::string syncText,
                   float widthScale,
                   float secondScale,
                   int highlighter);
  // Records and journals the removal of an object already out of the list.
  void DeleteToolPath(ToolPathPtr record);
  bool DeleteToolPathPublic(int index, std::string& syncKey, SkPoint& anchor);
  ToolPathPtr AddMoveToolBGImage(size_t index);
  ToolPathList AddMoveToolBGImage(const std::vector<size_t>& indexes);
  void Clear();
  void ClearH5DocToolPaths();
  void SwitchToolPaths(int step, bool h5);
  void SetDataToolIdMap(const std::map<std::string, std::string>& map);
  size_t GetToolPathSize() const { return _toolPaths.size(); }
  const ToolPathList& GetToolPaths() const { return _toolPaths; }
  int32_t GetTextEditIndex() const { return _textEditIndex; }
  void SetTextEditIndex(int32_t index) { _textEditIndex = index; }
  // Asks the web page to show its text input box (wb_page_text_message.cc):
  // at `point` (the web page's coordinates) when `index` names no object,
  // over the text object at `index` with its colour, size and text, which
  // answers true; a non-text object posts nothing.
  bool SendTextMessage(int32_t index,
                       SkPoint point,
                       float devicePixelRatio,
                       float canvasScale);
  int32_t GetPPTIndex() const { return _ppt_index; }

  // Undo records (wb_page_records.cc).
  PageRecord* GetPageRecord(int step);
  void AddToRecordList(std::string line);
  void Undo();
  void Redo() {}
  // `onTop`: ids an undo brought back, listed last as the journal has
  // them; `read`: the records' objects read already.
  void RepaintRecordList(std::map<std::string, std::string> idToSyncKey,
                         const std::vector<std::string>& onTop = {},
                         ToolPathList* read = nullptr);
  // Undo records' lines read into objects ("CLEAR" empties), as a page
  // turn reads its journal.
  ToolPathList ReadRecordLines(const std::vector<std::string>& lines);
  // The objects a clear's undo puts back (`restored`: the lines in force
  // when the clear came): those the clear kept, else read from the lines.
  ToolPathList TakenBack(RecordInfo& clear,
                         const std::vector<const std::string*>& restored);
  // Whether `taken` are the objects `restored` holds in force; those not
  // as their lines are read from them.
  bool TakenAsInForce(ToolPathList& taken,
                      const std::vector<const std::string*>& restored);
  void GetDataToolIdMap(std::map<std::string, std::string>& map);
  // Where the object may draw (non-finite when that is not known).
  static SkRect DrawnBounds(const ToolPath& object);

  // Erasing and hit tests (wb_page_erase.cc); topmost is latest in the
  // list.
  bool ErasePathIfPointIn(const SkPoint& point, EraseTool::EraseType type);
  bool ErasePathsIfRectIntersect(const SkRect& rect, EraseTool::EraseType type);
  bool ErasePathFromPath(const std::string& paintPath);
  bool ErasePathFromId(const std::string& id);
  static bool PointInPath(const ToolPath* object, const SkPoint& point);
  int PointInPath(const SkPoint& point);
  int PointInTextPath(const SkPoint& point);
  std::vector<size_t> RectIntersectPaths(const SkRect& rect);

  // Tool slots (wb_page_tools.cc). Returns what the outgoing tool's
  // NeedRepaint answered.
  bool SetTool(std::unique_ptr<BaseTool> tool);
  void SetShapeTool(std::unique_ptr<BaseTool> tool);
  void SetRemoteTool(std::unique_ptr<BaseTool> tool) {
    _remoteTool = std::move(tool);
  }
  BaseTool* GetRemoteTool() const { return _remoteTool.get(); }
  // The remote-stroke tool (wb_page_remote.cc); none empties the slot.
  void SetCurrentStuPaintTool(std::unique_ptr<BrushTool> tool);
  bool HasCurrentStuPaintTool() const { return _remoteTool != nullptr; }
  // Whether a listed object carries the id: a second one would cancel the
  // first in the journal.
  bool ListsId(const std::string& id) const;
  std::unique_ptr<BaseTool>& GetCurrentStuPaintTool() { return _remoteTool; }
  // After an object left the page: the page painted from its objects at
  // once, whatever the tool, and a gesture's frozen page taken again, with
  // the strokes in progress drawn on it as they stand.
  void RepaintAfterRemoval();
  // One step of the remote stroke; nothing without the tool.
  void StuPaint(const std::string& command,
                SkPoint point,
                float width,
                int kind);
  void RestoreOldTool();
  std::unique_ptr<BaseTool> ReleaseTool();
  BaseTool* GetCurrentTool() const { return _currentTool.get(); }
  ToolType CurrentToolType() const { return _toolType; }
  WBInstance* GetWBInstance() const { return _instance; }
  // The board is going away: the page, still held by journal tasks, stops
  // its capture and no longer reaches the board from any thread
  // (wb_page_camera.cc).
  void DetachInstance();
  bool HandleMouse(const pp::MouseInputEvent& event, bool unscaled);
  bool HandleTouch(TouchAction action, SkPoint point, float pressure);
  bool HandleMouseWheel(const pp::WheelInputEvent& event);
  void AddToolBGImage();
  void RemoveToolBGImage();
  // Dynamic courseware has no back end here.
  void UpdateDynamicBackground(std::vector<char>& data, bool& changed);

  // Drawing (wb_page_paint.cc).
  void Paint(bool final);
  void RepaintAll(bool final) override;
  // Repaints the pixels of `box` as RepaintAll paints them from the page's
  // objects; false, painting nothing, where only a whole repaint would.
  bool RepaintArea(const SkRect& box);
  // The same for the area of the object a tool's gesture just added, from
  // the page the gesture froze when it began (AddToolBGImage) where it
  // still holds: the earlier objects are not visited.
  bool RepaintAddedObjectArea(const SkRect& box);
  // Where a brush or highlighter stroke of these points may draw.
  static SkRect StrokeBounds(const SkPath& path,
                             const std::vector<float>& widths,
                             const SkPaint& paint);
  void DrawBackground();
  void PaintFinal();
  void PaintToolPath(const ToolPath* object);
  // The drawing of PaintToolPath, PaintBrush and DrawBrush on a canvas
  // given: the page's, or one of the bands of RepaintAll.
  void PaintToolPathOn(SkCanvas* canvas, const ToolPath* object);
  void PaintBrushOn(SkCanvas* canvas,
                    const SkPath& path,
                    const std::vector<float>& widths,
                    const SkPaint& paint,
                    ToolType type,
                    float widthFactor);
  static void DrawBrushOn(SkCanvas* canvas, BrushObject& builder, bool all);
  void PaintPath(const SkPath& path, const SkPaint& paint, bool repaintFirst);
  void PaintOval(const SkRect& oval,
                 const SkPaint& paint,
                 SkPoint centre,
                 float degrees,
                 bool repaintFirst);
  void PaintOval(const SkPath& path,
                 const SkPaint& paint,
                 SkPoint centre,
                 float degrees,
                 bool repaintFirst);
  void PaintBrush(const SkPath& path,
                  const std::vector<float>& widths,
                  const SkPaint& paint,
                  ToolType type,
                  float widthFactor);
  static std::unique_ptr<BrushObject> PathToBrushObject(
      const SkPath& path,
      const std::vector<float>& widths,
      const SkPaint& paint,
      float widthFactor);
  void DrawBrush(BrushObject& builder, bool all);
  void PaintLaser(const SkPath& path, SkPaint paint, size_t maxPoints);

  // Camera (wb_page_camera.cc); main thread except OnFrame, which the
  // capture thread calls.
  void GetCameraList();
  // False when the camera did not start ("startCaptureCameraFailed" was
  // posted and the page cleared).
  bool StartCaptureCamera(const std::string& guid);
  void StopCaptureCamera();
  void OnFrame(const vexo::VideoFrame& frame) override;
  // Pages play no media: whether the page shows live camera frames.
  bool MediaPlayingOrCameraRunning() const { return _cameraRunning; }

  // Copies of the page bitmap (wb_page_buffers.cc).
  // Copies into the target, reusing its pixels while its size holds; false when
  // there is no copy.
  static bool CopyIntoTarget(const SkBitmap& source,
                             SkBitmap& target,
                             bool crop,
                             SkRect area);
  static SkBitmap CopySkBitmap(const SkBitmap& source,
                               SkBitmap& target,
                               bool crop,
                               SkRect area);
  void SwapBuffer(int);
  // For the push threads: `out` shows pixels kept in `buffer`; nothing is
  // touched when take is false.
  void GetBitMap(SkBitmap& out,
                 std::vector<char>& buffer,
                 bool&,
                 bool&,
                 bool take);

  // The IC window, the PPT window, screen sharing and media files have no
  // back end on this platform: these do nothing or write a line
  // (wb_page_inert.cc).
  void LoadIcUrl(std::string url, std::string partner);
  void ShowIcWindow(bool enable);
  void CloseIcWindow();
  bool SendIcData(std::string data);
  void SendIcMouseEvent(int x, int y, int type);
  // Sees what SendIcMouseEvent would hand to the window.
  void SetIcMouseObserverForTesting(std::function<void(int, int, int)> seen) {
    _icMouseObserver = std::move(seen);
  }
  void SendIcWheelEvent(int dx, int dy);
  void LoadPPT(std::string path, unsigned int thumbnail_width);
  void ClosePPTWindow();
  void RequestThumbnails();
  void GotoPPTPage(unsigned int page_index);
  void ShowPPTWindow(bool enable);
  void SendPPTMouseClick();
  void SendPPTPrevStep();
  void LoadScreenShare(bool apowersoft,
                       bool area_share,
                       bool good_notes,
                       bool remove_label,
                       bool desktop_share,
                       bool app_share,
                       int hwnd,
                       int mode,
                       bool fix_black,
                       const std::string& name,
                       const std::string& partner);
  void CloseScreenShare();
  void SendTargetWnd(unsigned int target_wnd, bool fix_black);
  void ShowApowerSoftWindow(bool enable);
  void SetGoodNotes(bool good_notes, bool remove_label);
  void ShowProgress(bool need_big_pic);
  void OpenMediaFile(std::string file_path,
                     std::string partner,
                     sk_sp<SkData> data,
                     bool has_video,
                     bool has_audio);
  void CloseMediaFile();
  void PlayMediaFile();
  void PauseMediaFile();
  void SeekMediaFile(int position);
  void StopMediaFile();
  void SetMediaFileVolume(int volume);
  void OnHandleFeMsg(IcMsgFeInfo* info, void* user);
  void OnIcSrvError(void* user);
  void OnPPTSrvReady(void* user);
  void OnPPTSrvError(void* user);
  void OnPPTThumbnailData(PPTMsgThumbnail* thumbnail, void* user);
  void OnPPTProgress(unsigned int progress, void* user);
  void OnSCSClose(void* user);
  void OnSCSSrvError(void* user);

  // Snapshots (wb_page_snapshot.cc). The main thread copies the page and
  // a thread of its own encodes and posts it; one such thread at a time.
  void RequestSnapShort(PAGE_TYPE type, int32_t step);
  void OnRequestSnapShort(PAGE_TYPE type);
  // Waits for the snapshot thread, if one was started.
  void JoinSnapshotThread();

  // Opens the bundle's snipping program; `minimize` is not used
  // (wb_page_snip.cc).
  void ScreenSnapshot(bool minimize);

 private:
  // The board's Pepper instance number, which the page's lines start with.
  int InstanceNumber() const;
  // Ends and frees the capture module, if any (DetachSink first when
  // `detach`); never from OnFrame.
  void EndCamera(bool detach);
  // DrawBackground's camera step, under the image lock: after a new frame
  // size, clears the canvas and fits the frame into the page.
  void FitCameraFrame();
  // The shared owner the journal and sync tasks hold; none while the page
  // is not held by a shared pointer.
  std::shared_ptr<WBPage> Self() { return weak_from_this().lock(); }
  // Logs and answers true for an id that would break its line.
  bool Refused(const ToolPath& record);
  // The id prefix followed by the advanced tool id, skipping ids listed
  // already (a page rebuilt in the same second as its last session).
  std::string NewToolId();
  // Journals and records the deletion of objects whose adding lines are in
  // force, in one record group.
  void JournalDeletions(ToolPathList gone);
  // The text steps of AddToolPath; false when the object was merged into
  // a listed text (and destroyed).
  bool MergeText(ToolPathPtr& record, bool emptyText);
  // Takes an emptied text out of the list; its deletion is journalled now
  // when its box committed, else when it does.
  void TakeEmptiedText(size_t index, bool finished);
  // Takes the object at `index` out of the list and hands it to
  // DeleteToolPath.
  void RemoveAt(size_t index);
  // Removes the latest object passing `test` (its own record group, one
  // sync removal); false when none does.
  bool RemoveTopmost(const std::function<bool(const ToolPath&)>& test,
                     bool doNotQueue);
  // An undo without a replay: the objects the amends name leave, those
  // they leave present come back on top, and only the area they drew in
  // is painted again; false when the step needs a replay.
  bool UndoInPlace(const std::vector<ToolPathSerialize::Amend>& amends,
                   const std::vector<std::string>& onTop,
                   const std::map<std::string, std::string>& ids);
  // The current step's records join the current group, a new one.
  void StartJoinedGroup();
  // Destroys every object; their journal lines no longer count.
  void DropObjects();
  // Queues the object's adding line, and returns it.
  std::string JournalCopy(const ToolPath& record);
  // Posts "pptPageLoadFailed" with the page's identity.
  void PostPageLoadFailed();
  // The cache file of the background kind; empty without a journal path.
  std::string BgCacheName(bool isPdf) const;
  // The cache file's name, recorded as its path (logged when empty).
  std::string BgCachePath(bool isPdf);
  // Draws a decoded picture into the letterbox (CreateContext's step 3).
  void DrawPicture(const sk_sp<SkData>& background);
  // Clips later drawing to the document rectangle when the board asks.
  void ClipToDocIfAsked();
  SkRect ShowRectFor(int32_t top, int32_t height) const;
  // The whole page when the shapes (a, source; page) are within 0.05 of
  // each other, else the centred letterbox of the source.
  static pp::Rect LetterBoxOf(float a,
                              int32_t width,
                              int32_t height,
                              SkISize page);
  // (x, y, x + width, y + height), the sums held to the int range.
  static SkRect DocRectOf(const pp::Rect& letter);

  // The page just painted whole, as long as nothing was drawn and no object
  // entered or left since (PaintedWholeStill).
  struct PaintedWhole {
    bool valid = false;
    const SkCanvas* canvas = nullptr;
    uint64_t draws = 0;
    size_t objects = 0;
    float scale = 1.0f;
    bool closeButton = false;
  };
  void NotePaintedWhole();
  // RepaintAll's objects, in bands of rows on threads of their own when the
  // page holds many.
  void PaintObjects();
  // Whether a whole repaint now would draw what the page shows; asked once
  // per note.
  bool PaintedWholeStill();

  PaintedWhole _paintedWhole;
  std::string _classId;
  int32_t _docId;
  int32_t _pageIndex;
  JournalFile _journalStream;
  std::string _journalPath;
  std::string _bgCachePath;
  WBInstance* _instance;  // cleared by DetachInstance, under _instanceLock
  pp::Graphics2D _graphics;
  sk_sp<SkData> _backgroundData;
  bool _isPdf = false;
  bool _bgCached = false;
  SkISize _viewSize;
  SkISize _pageSize;
  SkRect _backgroundRect = SkRect::MakeEmpty();
  SkBitmap _bitmap;
  std::unique_ptr<SkCanvas> _canvas;
  SkColor _backgroundColor = kBackgroundColor;
  sk_sp<SkImage> _backgroundImage;  // under _imageLock
  // A page of the plain colour needs no copy of its pixels to redraw it.
  bool _plainBackground = false;  // under _imageLock
  std::mutex _imageLock;
  sk_sp<SkImage> _toolBGImage;
  // The list when the snapshot was taken: its size and its last object.
  size_t _toolBGObjects = 0;
  const ToolPath* _toolBGLast = nullptr;
  std::unique_ptr<BaseTool> _currentTool;
  std::unique_ptr<BaseTool> _previousTool;
  std::unique_ptr<BaseTool> _shapeTool;
  // The remote strokes' brush tool (SetCurrentStuPaintTool); tests of the
  // paint order put other tools there.
  std::unique_ptr<BaseTool> _remoteTool;
  ToolType _toolType = TOOL_NONE;
  ToolPathList _toolPaths;
  int32_t _textEditIndex = -1;
  std::string _idPrefix;
  uint64_t _toolId = 0;
  int32_t _ppt_index = -1;
  std::map<int32_t, PageRecord> _pageRecords;
  // Ids whose adding line is in force in the journal.
  std::unordered_set<std::string> _journalIds;
  // Ids of every object the page has listed, removed or not.
  std::unordered_set<std::string> _heldIds;
  // A journalled text the user emptied while its box is still open: its
  // deletion is journalled when the box commits.
  ToolPathPtr _emptiedText;
  int32_t _snapshotPage = 0;
  SkBitmap _snapshotBitmap;
  // Size of the last camera frame, and whether the next draw must fit it.
  SkISize _lastFrameSize = SkISize::Make(0, 0);  // under _imageLock
  bool _frameRefit = false;                      // under _imageLock
  // Started on the main thread; joined there or by the destructor.
  std::thread _snapshotThread;
  // Camera: the list, the open camera, OnFrame's conversion target (capture
  // thread only; grows, never shrinks) and the main thread's flag.
  vexo::VideoCaptureModule::DeviceInfo* _deviceInfo = nullptr;
  vexo::VideoCaptureModule* _captureModule = nullptr;
  std::vector<uint8_t> _frameBuffer;
  bool _cameraRunning = false;
  // Writes of _instance, and its reads off the main thread, hold it.
  mutable std::mutex _instanceLock;
  int32_t _pageSyncTag = 0;
  std::string _pageUrl;
  SkRect _docRect = SkRect::MakeEmpty();
  SkRect _showRect = SkRect::MakeEmpty();
  SkRect _frameCropRect = SkRect::MakeEmpty();
  std::function<void(int, int, int)> _icMouseObserver;
};

// A copy for the journal and the records (finished, width scale 1.0); the
// line of such a copy is LineOfToolPath (tool_path_codec.h).
ToolPathPtr CopyOfToolPath(const ToolPath& record);

// The centre mark of a shape on the page's canvas (nothing without one).
void DrawCircleCenter(WBPage* page,
                      const SkRect& box,
                      const SkPaint& shapePaint,
                      int style);

#endif  // LORVAN_PPAPI_BOARD_PAGE_WB_PAGE_H_
