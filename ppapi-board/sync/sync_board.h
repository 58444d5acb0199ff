// What the sync manager and the pushers read of a board and of one of its
// pages. WBInstance and WBPage implement them; tests fake them. Every call
// may come from any thread; each takes the lock that guards what it reads.
#ifndef LORVAN_PPAPI_BOARD_SYNC_SYNC_BOARD_H_
#define LORVAN_PPAPI_BOARD_SYNC_SYNC_BOARD_H_

#include <cstdint>
#include <memory>
#include <string>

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

#endif  // LORVAN_PPAPI_BOARD_SYNC_SYNC_BOARD_H_
