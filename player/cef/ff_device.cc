/*
 * Chooses an output device from the factory table and ends it when its last reference goes; the
 * base classes here keep the window, bitmap and context a device works with. ff_device_open()
 * gives the caller one reference, and PresentOnMain() adds one for the main-thread work. Whoever
 * drops the last of them closes the device and deletes it, so a player may let go while a picture
 * is still on its way to the view.
 */
#include "player/cef/ff_device.h"

#include <sys/time.h>

#include <cstddef>
#include <cstdlib>

extern "C" {
#include <libavutil/mem.h>
}

#include "player/base/player_log.h"
#include "ppapi/cpp/module.h"

// The outside plug-in's devices have DeviceShape's layout and are taken
// as FFDevices: same count, state and parameters at the same places (the
// vtable pointer before them).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(selvo::DeviceShape, refCount) ==
              offsetof(FFDevice, refCount));
static_assert(offsetof(selvo::DeviceShape, mState) ==
              offsetof(FFDevice, mState));
static_assert(offsetof(selvo::DeviceShape, mParame) ==
              offsetof(FFDevice, mParame));
#pragma GCC diagnostic pop

namespace {

void FreeWindow(FFWindow* window) {
  free(window);
}

// A new device of the row, opened; a device that fails is deleted.
FFDevice* TryRow(int row, FFDeviceParam* param) {
  FFDevice* device = gCreateDevices[row].create(param);
  if (!device)
    return nullptr;
  if (device->open(param) == 0)
    return device;
  // A failed open is not followed by close(), so the destructor has to give back whatever open()
  // took.
  delete device;
  return nullptr;
}

// An excluded value of -1 rules out none of the table's ids, 0 to 3.
bool Usable(int row, uint32_t type, int64_t excluded) {
  const FFDeviceFactory& f = gCreateDevices[row];
  return f.create && f.type == type &&
         static_cast<int64_t>(static_cast<int32_t>(f.id)) != excluded;
}

}  // namespace

FFWindow* createWindow() {
  auto* window = static_cast<FFWindow*>(calloc(1, sizeof(FFWindow)));
  if (window)
    window->release = FreeWindow;
  return window;
}

bool refWindow(FFWindow** slot, int check) {
  return player_internal::RefSlot(slot, check);
}

void unrefWindow(FFWindow** slot) {
  player_internal::UnrefSlot(slot);
}

void free_ffframe(FFFrame* frame) {
  if (!frame)
    return;
  // The other planes are cleared without being freed, so they must not own memory of their own.
  av_freep(&frame->data[0]);
  for (uint8_t*& plane : frame->data)
    plane = nullptr;
}

// Covers a device deleted without close().
FFDevice::~FFDevice() {
  DropContext();
}

int32_t FFDevice::open(FFDeviceParam* param) {
  mState = kFFDeviceOpen;
  return 0;
}

void FFDevice::close() {
  mState = kFFDeviceClosed;
}

int32_t FFDevice::write(FFFrame* frame) {
  return 0;
}

int32_t FFDevice::setOption(int32_t name, void* value) {
  return 0;
}

bool FFDevice::checkInterrupt(FFPlayState* state, int32_t what) {
  return state && state->callback && state->opaque &&
         state->callback(state->opaque, what) == 1;
}

// The old reference goes first, so a second open does not leak it. The result of refAppCtx() is
// not looked at: a released context does not fail the open.
void FFDevice::TakeContext(APPCtx* ctx) {
  DropContext();
  mAppCtx = ctx;
  refAppCtx(&mAppCtx, 1);
}

void FFDevice::DropContext() {
  unrefAppCtx(&mAppCtx);
}

int32_t FFAudioDevice::open(FFDeviceParam* param) {
  mParame = *param;
  TakeContext(param->audio.appCtx);
  return FFDevice::open(param);
}

void FFAudioDevice::close() {
  FFDevice::close();
  DropContext();
}

int64_t FFAudioDevice::getCurrentTime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // Widened before multiplying, so the product is formed in 64 bits: 2 s and 5 us give 2000005.
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

FFVideoDevice::~FFVideoDevice() {
  unrefWindow(&mWindow);
  DropBitmap();
}

// The window comes first: when it is refused, the bitmap and the context have not been touched.
int32_t FFVideoDevice::open(FFDeviceParam* param) {
  mParame = *param;
  mWindow = param->video.window;
  if (!refWindow(&mWindow, 1))
    return -1;
  out_console("mParame.appCtx:%p,parame->appCtx:%p",
              static_cast<void*>(mParame.video.appCtx),
              static_cast<void*>(param->video.appCtx));
  TakeContext(param->video.appCtx);
  DropBitmap();
  mGrayBmp = param->video.grayBmp;
  if (mGrayBmp)
    incRef(mGrayBmp);
  mMaskAlpha = param->video.maskAlpha;
  for (int i = 0; i < 4; ++i)
    mLineSizes[i] = param->video.lineSizes[i];
  mPixelFormat = param->video.pixelFormat;
  mWidth = param->video.width;
  mHeight = param->video.height;
  mWindowWidth = mWindow->width;
  mWindowHeight = mWindow->height;
  return FFDevice::open(param);
}

void FFVideoDevice::close() {
  unrefWindow(&mWindow);
  DropBitmap();
  FFDevice::close();
  DropContext();
}

// The member is cleared before the count drops, so it never names a destroyed bitmap.
void FFVideoDevice::DropBitmap() {
  GrayBmp* bmp = mGrayBmp;
  mGrayBmp = nullptr;
  if (bmp && decRef(bmp) == 0)
    destroyGrayBmp(bmp);
}

// The new reference is taken before the old one is dropped. Setting the current window again thus
// goes from 1 to 2 and back, not through zero.
bool FFVideoDevice::swapWindow(int32_t name, void* value) {
  auto* window = static_cast<FFWindow*>(value);
  if (name != kFFOptionWindow || !refWindow(&window, 1))
    return false;
  FFWindow* old = mWindow;
  mWindow = window;
  unrefWindow(&old);
  return true;
}

void FFVideoDevice::PresentOnMain() {
  // Taken before the call is posted, since the main thread may run the task before this method
  // returns.
  incRef(this);
  pp::Module::Get()->core()->CallOnMainThread(
      0, pp::CompletionCallback(&FFVideoDevice::OnPresentTask, this));
}

void FFVideoDevice::present(void (*done)(void* device, int32_t result)) {
  done(this, 0);
}

void FFVideoDevice::OnPresentTask(void* device, int32_t result) {
  auto* self = static_cast<FFVideoDevice*>(device);
  if (self->DeleteIfAbandoned())
    return;
  self->present(&FFVideoDevice::OnPresented);
}

// presented() has to run first, because DropPending() may delete the device.
void FFVideoDevice::OnPresented(void* device, int32_t result) {
  auto* self = static_cast<FFVideoDevice*>(device);
  self->presented();
  self->DropPending();
}

// Nobody else can raise a count of 1 again, as the one holder is this callback. The count is not
// dropped; it ends with the device.
bool FFVideoDevice::DeleteIfAbandoned() {
  if (__atomic_load_n(&refCount, __ATOMIC_ACQUIRE) != 1)
    return false;
  out_console("will delete device:%p", static_cast<void*>(this));
  close();
  delete this;
  return true;
}

void FFVideoDevice::DropPending() {
  if (decRef(this) != 0)
    return;
  out_console("will delete device:%p", static_cast<void*>(this));
  close();
  delete this;
}

// Tries the best row for the preferred id, then the other usable rows in table order, then the
// best row once more. A video request for id 0 whose opens all fail creates rows 2, 3 and 2.
FFDevice* ff_device_open(FFDeviceParam* param) {
  if (!param)
    return nullptr;
  const uint32_t type = static_cast<uint32_t>(param->type);
  int32_t preferred = param->deviceId;
  int64_t excluded = -1;
  int candidate = -1;
  int opened = -1;
  FFDevice* device = nullptr;
  if (preferred != -1) {
    int best = 0;
    for (int row = 0; row < kFFDeviceRows; ++row) {
      if (!Usable(row, type, excluded))
        continue;
      // An equal score does not replace an earlier row: id 5 matches no video row, both score 10,
      // and row 2 is taken.
      int score =
          static_cast<int32_t>(gCreateDevices[row].id) == preferred ? 20 : 10;
      if (score > best) {
        best = score;
        candidate = row;
      }
    }
    if (candidate < 0)
      return nullptr;
    device = TryRow(candidate, param);
    if (device) {
      opened = candidate;
    } else {
      excluded = preferred;
      preferred = -1;
    }
  }
  for (int row = 0; !device && row < kFFDeviceRows; ++row) {
    if (!Usable(row, type, excluded))
      continue;
    device = TryRow(row, param);
    if (device)
      opened = row;
  }
  // Without a preference candidate is still -1, so nothing is tried twice.
  if (!device && candidate >= 0) {
    device = TryRow(candidate, param);
    if (device)
      opened = candidate;
  }
  if (!device)
    return nullptr;
  // Written only on success; after a failure the caller still has the id it asked for. The device
  // was opened with a count of 0, and the caller's reference starts here.
  param->deviceId = static_cast<int32_t>(gCreateDevices[opened].id);
  incRef(device);
  out_console("open device_type:%d device:%p", param->type,
              static_cast<void*>(device));
  return device;
}

void ff_device_close(FFDevice** slot) {
  if (!slot || !*slot)
    return;
  FFDevice* device = *slot;
  // Cleared either way: a holder that keeps a reference finishes the device.
  *slot = nullptr;
  if (decRef(device) != 0)
    return;
  device->close();
  delete device;
}

// A missing device answers 0 and not kFFWriteBusy, so the frame does not count as refused.
int32_t ff_device_write(FFDevice* device, FFFrame* frame) {
  return device ? device->write(frame) : 0;
}

int32_t ff_device_set(FFDevice* device, int32_t name, void* value) {
  return device ? device->setOption(name, value) : 0;
}
