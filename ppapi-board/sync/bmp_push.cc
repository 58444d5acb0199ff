/*
 * Sends pictures of a board, with the tool's cursor drawn in, to readers outside through mapped
 * files and through a named pipe. The capture thread runs RunPass, which picks a board, then lets
 * SendBitmap write the files and SendRecordBitMap feed the pipe while the board's data channel is
 * open. The setters only record a name, a board or a range of rows, and the pipe itself is
 * connected during a pass. shm_lock_ guards the mapping and the user id; channel_lock_ guards the
 * pipe name, its flags and its generation.
 */
#include "ppapi-board/sync/bmp_push.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/name_check.h"
#include "name_pipe/pipe_names.h"
#include "name_pipe/wb_client_channel.h"
#include "platform/skia/sk_canvas.h"
#include "platform/skia/sk_paint.h"
#include "ppapi-board/desktop/desktop_util.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/record/util.h"
#include "ppapi-board/sync/sync_board.h"
#include "ppapi-board/sync/sync_log.h"

#define BP_LOG(format, ...) \
  SYNC_LOG("BmpPush", format __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Returned by reference, so SetFileFolderForTesting changes the folder for every path built
// afterwards. Files already mapped are not moved.
std::string& FileFolder() {
  static std::string folder = "/tmp";
  return folder;
}

// dx and dy lead from the board's cursor point to the picture's top left corner. With the eraser
// at (100, 80) the picture starts at (94, 60).
struct CursorPlace {
  int slot;  // -1: none
  int dx;
  int dy;
};

// By ToolType.
CursorPlace PlaceOfTool(int32_t tool) {
  switch (tool) {
    case 1:  // brush
      return {kCursorBrush, -3, -1};
    case 2:   // rectangle
    case 3:   // arrow
    case 7:   // line
    case 8:   // text
    case 11:  // triangle
      return {kCursorLine, -16, -16};
    case 4:   // move
    case 9:   // courseware
    case 14:  // document window
      return {kCursorPointer, -16, -16};
    case 5:  // eraser
      return {kCursorEraser, -6, -20};
    case 6:  // laser
      return {kCursorLaser, -16, -16};
    default:
      return {-1, 0, 0};
  }
}

void DrawPicture(SkCanvas& canvas, const sk_sp<SkImage>& picture, SkRect to) {
  SkPaint paint;
  paint.setFilterQuality(kMedium_SkFilterQuality);
  canvas.drawImageRect(picture, to, &paint);
}

}  // namespace

BmpPush::BmpPush() {
  // A slot number doubles as the resource id. The pictures are loaded once here so that a pass
  // need not load them, and one that failed to load stays null, which AddCursor skips.
  for (int slot :
       {kCursorBrush, kCursorEraser, kCursorLaser, kCursorPointer, kCursorLine})
    cursors_[slot] = loadImageFromResource(static_cast<TOOL_IMAGE_ID>(slot));
}

BmpPush::~BmpPush() {
  // Capture is stopped before the channel goes, because a pass uses the channel.
  StopCapture();
  DestroyChannel();
}

void BmpPush::StartCapture() {
  BP_LOG("%s", "");
  // StopCapture leaves started_ set, so a later call returns here and does not start the thread
  // again.
  if (started_)
    return;
  started_ = true;
  thread_.Start([this] { RunPass(); },
                [this] {
                  DestroyChannel();
                  BP_LOG("exit");
                });
}

void BmpPush::StopCapture() {
  BP_LOG("%s", "");
  thread_.Stop();
  {
    // UpdateUserId may map or unmap at the same time, hence the lock around the unmapping.
    std::lock_guard<std::mutex> hold(shm_lock_);
    UnInitSHM();
  }
  BP_LOG("exit");
}

void BmpPush::SetWbInstance(WBInstance* instance) {
  SetBoard(instance);
}

void BmpPush::EmptyInstance(WBInstance* instance) {
  EmptyBoard(instance);
  // RunPass prefers the locked board to the served one, so an instance that goes away has to be
  // dropped from both places.
  ForgetLockedPushInstance(instance);
}

void BmpPush::SetBoard(SyncBoard* board) {
  served_.Set(board);
}

void BmpPush::EmptyBoard(SyncBoard* board) {
  served_.Forget(board);
}

SyncBoard* BmpPush::LockedBoard() {
  return LockedPushBoard();
}

bool BmpPush::ConnectChannel(WB_ClientChannel* channel) {
  return channel->InitPipeChannel();
}

// The two values are stored separately, so a pass may see the new top with the old height.
// WindowOfRows fits whatever pair it gets into the frame.
void BmpPush::SetCapturePos(int32_t top, int32_t height) {
  capture_top_.store(top);
  capture_height_.store(height);
}

void BmpPush::UpdateUserId(const std::string& user_id) {
  // The id becomes part of two file names, so one that fails the check is ignored and the previous
  // id stays in use.
  if (!user_id.empty() && !lorvan::IsSafeName(user_id)) {
    BP_LOG("user id ignored, it cannot name a file");
    return;
  }
  std::lock_guard<std::mutex> hold(shm_lock_);
  if (user_id == user_id_)
    return;
  UnInitSHM();
  InitSHM(user_id);
  // Kept even if the mapping failed, because SendBitmap tries again with this id.
  user_id_ = user_id;
}

void BmpPush::SetWbPipeName(const std::string& name) {
  if (name.empty())
    return;
  if (!IsConnectableServerName(name)) {
    BP_LOG("pipe name ignored, it cannot name a socket");
    return;
  }
  std::lock_guard<std::mutex> hold(channel_lock_);
  pipe_name_ = name;
  // The next pass connects. Giving the same name again also counts as a change, which is how a
  // pipe that has exited is taken up again. Raising the generation makes callbacks of earlier
  // channels stale.
  pipe_name_changed_ = true;
  exit_received_ = false;
  ++name_generation_;
}

// The user id "u1" gives /tmp/u1Mp for the frame and /tmp/u1Mx for the mutex, unless the folder
// was changed.
std::string BmpPush::FrameFilePath(const std::string& user_id) {
  return FileFolder() + "/" + user_id + "Mp";
}

std::string BmpPush::MutexFilePath(const std::string& user_id) {
  return FileFolder() + "/" + user_id + "Mx";
}

void BmpPush::SetFileFolderForTesting(const std::string& folder) {
  FileFolder() = folder;
}

std::unique_ptr<pp::ImageData> BmpPush::GetCursorImage(CursorType kind,
                                                       WBInstance* instance) {
  if (kind != kCursorBrush && kind != kCursorEraser && kind != kCursorLaser &&
      kind != kCursorPointer && kind != kCursorLine)
    return nullptr;
  sk_sp<SkImage> picture =
      loadImageFromResource(static_cast<TOOL_IMAGE_ID>(kind));
  if (!picture || !instance)
    return nullptr;
  // The last argument clears the pixels, so whatever the picture leaves uncovered stays
  // transparent.
  auto image = std::make_unique<pp::ImageData>(
      instance, pp::ImageData::GetNativeImageDataFormat(),
      pp::Size(kCursorSize, kCursorSize), true);
  if (!image->data())
    return nullptr;
  SkBitmap bitmap;
  // The bitmap borrows the image's own memory, so drawing on the canvas fills the result without a
  // copy.
  if (!bitmap.installPixels(
          SkImageInfo::MakeN32Premul(kCursorSize, kCursorSize), image->data(),
          image->stride()))
    return nullptr;
  SkCanvas canvas(bitmap);
  DrawPicture(canvas, picture, SkRect::MakeWH(kCursorSize, kCursorSize));
  return image;
}

// What a channel's callbacks get: the pusher and the name it was made for.
// A callback of a channel whose name a newer one replaced is stale.
struct BmpPush::ChannelContext {
  BmpPush* push;
  uint64_t generation;
};

// Each callback logs once its change is made.
void BmpPush::OnWBClientExit(void* context) {
  if (ChannelContext* from = static_cast<ChannelContext*>(context)) {
    BmpPush* self = from->push;
    std::lock_guard<std::mutex> hold(self->channel_lock_);
    // If a channel was made for generation 3 and a new name has raised the count to 4, its late
    // exit must not stop the new connection.
    if (from->generation == self->name_generation_) {
      self->pipe_name_changed_ = false;
      self->exit_received_ = true;
    }
  }
  BP_LOG("OnWBClientExit");
}

// Unlike an exit, a data error leaves pipe_name_changed_ alone. Sending stops either way, since
// SendRecordBitMap checks exit_received_ before it connects.
void BmpPush::OnWBClientDataError(void* context) {
  if (ChannelContext* from = static_cast<ChannelContext*>(context)) {
    BmpPush* self = from->push;
    std::lock_guard<std::mutex> hold(self->channel_lock_);
    if (from->generation == self->name_generation_)
      self->exit_received_ = true;
  }
  BP_LOG("OnWBClientDataError");
}

// Call this and UnInitSHM with shm_lock_ held; neither takes it.
bool BmpPush::InitSHM(const std::string& user_id) {
  std::string frame_path = FrameFilePath(user_id);
  std::string mutex_path = MutexFilePath(user_id);
  BP_LOG("shm_data:%s, shm_mutex:%s", frame_path.c_str(), mutex_path.c_str());
  return files_.Map(frame_path, mutex_path);
}

void BmpPush::UnInitSHM() {
  files_.Unmap();
}

BmpPush::RowWindow BmpPush::WindowOfRows(int32_t height,
                                         int32_t max_rows,
                                         int32_t capture_height,
                                         std::atomic<int32_t>& capture_top) {
  RowWindow window;
  // The row count is kept even. A frame of 1080 rows with a capture height of 721 gives 720 rows,
  // and a top of 500 then moves up to 360 so that the window ends at the frame's last row.
  window.rows = RoundDownToEven(std::min({height, max_rows, capture_height}));
  if (window.rows <= 0)
    return RowWindow();
  int32_t seen = capture_top.load();
  window.top = std::max(seen, 0);
  // Added in 64 bits, because a top near INT_MAX would overflow an int.
  if (static_cast<int64_t>(window.top) + window.rows > height) {
    window.top = height - window.rows;
    // A top set meanwhile by the page wins.
    capture_top.compare_exchange_strong(seen, window.top);
  }
  return window;
}

void BmpPush::AddCursor(SyncBoard* board, SkBitmap& bitmap) {
  SkPoint point = board->CursorPoint();
  CursorPlace place = PlaceOfTool(board->CurrentToolType());
  // A cursor point of exactly (0, 0) is taken as no cursor.
  if (place.slot < 0 || (point.fX == 0 && point.fY == 0) ||
      !cursors_[place.slot])
    return;
  SkCanvas canvas(bitmap);
  // The position is in whole-frame coordinates, so this has to happen before the rows are cut out.
  // The canvas clips a cursor that hangs over the edge.
  DrawPicture(canvas, cursors_[place.slot],
              SkRect::MakeXYWH(point.fX + place.dx, point.fY + place.dy,
                               kCursorSize, kCursorSize));
}

void BmpPush::RunPass() {
  // Held for the whole pass, sending included, not just while the board is chosen.
  std::lock_guard<std::mutex> hold(served_.lock);
  SyncBoard* target = LockedBoard();
  if (!target)
    target = served_.board;
  if (!target)
    return;
  SendBitmap(target);
  SendRecordBitMap(target);
}

bool BmpPush::CopyFrame(SyncBoard* target, bool copy) {
  bool unused_a = false;
  bool unused_b = false;
  bool copied = target->GetBitMap(frame_, buffer_, unused_a, unused_b, copy);
  // The repaint is posted even when nothing was copied.
  target->PostRepaint();
  return copied && frame_.width() > 0 && frame_.height() > 0 &&
         capture_height_.load() > 0;
}

void BmpPush::SendBitmap(SyncBoard* target) {
  // With the data channel open this asks for no copy, and SendRecordBitMap makes its own call with
  // the flag set later in the same pass.
  if (!CopyFrame(target, !target->DataChannelOpen()))
    return;
  std::lock_guard<std::mutex> hold(shm_lock_);
  // Without a mapping this pass only tries to map again and drops its frame; a later pass writes.
  if (!files_.mapped()) {
    UnInitSHM();
    InitSHM(user_id_);
    return;
  }
  RowWindow window =
      WindowOfRows(frame_.height(), FrameFile::MaxRows(frame_.width()),
                   capture_height_.load(), capture_top_);
  if (window.rows <= 0)
    return;
  AddCursor(target, frame_);
  files_.Write(frame_, window.top, window.rows, target->GetPageSyncId(true));
}

void BmpPush::ConnectWhenNamed() {
  std::string name;
  auto context = std::make_unique<ChannelContext>();
  context->push = this;
  {
    // Name and generation are read under one lock so that they belong together.
    std::lock_guard<std::mutex> hold(channel_lock_);
    if (!pipe_name_changed_ || pipe_name_.empty())
      return;
    name = pipe_name_;
    context->generation = name_generation_;
  }
  // Neither this nor the connecting below holds channel_lock_, so the callbacks can take it
  // meanwhile.
  DestroyChannel();
  // Declared after the context, so on a failed connection the channel is destroyed first and its
  // context outlives it.
  auto fresh = std::make_unique<WB_ClientChannel>(
      name.c_str(), OnWBClientExit, OnWBClientDataError, context.get());
  if (!ConnectChannel(fresh.get())) {
    BP_LOG("_wbClientChannel is null or InitPipeChannel failed, pipeName=%s",
           name.c_str());
    // pipe_name_changed_ is still set at this point, so a later pass tries the same name again.
    return;
  }
  std::lock_guard<std::mutex> hold(channel_lock_);
  // A name given while connecting is connected on the next pass, unless it
  // is the one just connected.
  if (pipe_name_ == name) {
    pipe_name_changed_ = false;
    // The same name may have been given again while connecting, which raised the generation.
    // Without this update the new channel's callbacks would count as stale.
    context->generation = name_generation_;
  }
  channel_ = std::move(fresh);
  channel_context_ = std::move(context);
}

void BmpPush::DestroyChannel() {
  // The channel holds a bare pointer to the context, so it has to go first.
  channel_.reset();
  channel_context_.reset();
}

void BmpPush::SendRecordBitMap(SyncBoard* target) {
  if (!target->DataChannelOpen())
    return;
  {
    std::lock_guard<std::mutex> hold(channel_lock_);
    if (exit_received_)
      return;
  }
  ConnectWhenNamed();
  if (!channel_ || !CopyFrame(target, true))
    return;
  // The pipe has no row limit of its own, so the frame's height stands in for the maximum.
  RowWindow window = WindowOfRows(frame_.height(), frame_.height(),
                                  capture_height_.load(), capture_top_);
  if (window.rows <= 0)
    return;
  AddCursor(target, frame_);
  const uint32_t row_bytes = 4 * static_cast<uint32_t>(frame_.width());
  std::lock_guard<std::mutex> hold(channel_lock_);
  // Checked a second time because the exit may have arrived while the frame was being copied.
  if (exit_received_)
    return;
  // The pipe sends rows of 4 x width bytes back to back.
  if (frame_.rowBytes() == row_bytes) {
    channel_->SendWhiteBoardFrame(frame_.width(), window.rows,
                                  row_bytes * window.rows,
                                  frame_.getAddr(0, window.top));
    return;
  }
  // Rows with padding are packed first. For a width of 100, each row contributes 400 bytes and the
  // rest of its stride is left out. The buffer is a member, so later frames can reuse its memory.
  packed_.resize(static_cast<size_t>(row_bytes) * window.rows);
  for (int32_t row = 0; row < window.rows; ++row)
    memcpy(packed_.data() + static_cast<size_t>(row) * row_bytes,
           frame_.getAddr(0, window.top + row), row_bytes);
  channel_->SendWhiteBoardFrame(frame_.width(), window.rows, packed_.size(),
                                packed_.data());
}
