// What the sync manager and the pushers read of a board and of one of its
// pages. WBInstance and WBPage implement them; tests fake them. Every call
// may come from any thread; each takes the lock that guards what it reads.
#ifndef LORVAN_PPAPI_BOARD_SYNC_SYNC_BOARD_H_
#define LORVAN_PPAPI_BOARD_SYNC_SYNC_BOARD_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/skia/sk_bitmap.h"
#include "platform/skia/sk_types.h"

class JournaledPage;

class SyncBoard {
 public:
  // "openDataChannel" of "initInstance".
  virtual bool DataChannelOpen() = 0;
  // "dataChannelFactor" of "initInstance".
  virtual int32_t DataChannelFactor() = 0;
  // Canvas pixels per view pixel; coordinates sent are divided by it.
  virtual float ScaleFactor() = 0;
  // Under the cursor lock: the last mouse position in canvas pixels.
  virtual SkPoint CursorPoint() = 0;
  // Under the page lock: the ToolType of the page on show, 0 without one.
  virtual int32_t CurrentToolType() = 0;
  // Under the page lock: the canvas size of the page on show, (-1, -1)
  // without one.
  virtual SkISize GetCurPageCanvasSize() = 0;

  // What the pushers read and ask for.
  // Under the page lock: with `copy` and a page on show, copies the board's
  // send bitmap into `buffer` (resized to its byte size) and points `bitmap`
  // at it (opaque BGRA); true when it is at least 1 x 1. Without a page or
  // `copy` nothing is copied and the answer is false. The two flags are
  // never written.
  virtual bool GetBitMap(SkBitmap& bitmap,
                         std::vector<char>& buffer,
                         bool& unused_a,
                         bool& unused_b,
                         bool copy) = 0;
  // Under the page lock: the sync id of the page on show, 0 without one.
  virtual int32_t GetPageSyncId(bool alternate) = 0;
  // Posts `message` (a JSON object) to the page.
  virtual void PostToPage(const nlohmann::json& message) = 0;
  // Asks the main thread for a repaint; dropped once the board is gone.
  virtual void PostRepaint() = 0;
  // Runs SendAllDocPageInfo on the main thread, then `queued` there; both
  // are dropped once the board is gone.
  virtual void PostSendAllDocPageInfo(std::function<void()> queued) = 0;

 protected:
  virtual ~SyncBoard() = default;
};

class SyncPage {
 public:
  virtual int32_t DocId() = 0;
  virtual int32_t PageNo() = 0;
  // Canvas size in pixels.
  virtual SkISize CanvasSize() = 0;
  // Where the background picture or document page lies on the canvas.
  virtual SkRect BackgroundRect() = 0;
  virtual std::string GetPageUrl() = 0;
  virtual int32_t GetSyncId(bool alternate) = 0;
  // The visible part of the page in canvas pixels.
  virtual SkRect GetShowRect() = 0;
  // The page as its journal knows it: the journal lines, picture names and
  // the line reader go through it. Null when the page has no journal.
  virtual std::shared_ptr<JournaledPage> JournalPage() = 0;

 protected:
  virtual ~SyncPage() = default;
};

// Forgets `board` as the board whose frames are locked for pushing.
void ForgetLockedPushBoard(SyncBoard* board);
// The board whose frames are locked for pushing, or null.
SyncBoard* LockedPushBoard();

// Copies `from` into `buffer` (resized to its byte size, kept otherwise) and
// points `out` at the copy; true when it is at least 1 x 1.
bool CopyBitmapInto(const SkBitmap& from,
                    std::vector<char>& buffer,
                    SkBitmap& out);

#endif  // LORVAN_PPAPI_BOARD_SYNC_SYNC_BOARD_H_
