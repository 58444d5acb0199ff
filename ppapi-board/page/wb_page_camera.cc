// A camera picture as the page's background: the camera list, starting and
// stopping a capture, and the frames the capture thread hands over. The
// capture thread only swaps the background image (and notes a new frame
// size) under the image lock; the main thread's DrawBackground fits the
// frame into the page, so the canvas is touched on the main thread only.
#include <libyuv/convert_argb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/page/camera_frame.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/record/util.h"
#include "ppapi/cpp/var.h"

namespace {

// What DescribeDevice writes into each buffer, read no further than it.
constexpr uint32_t kDescribeSize = 512;

std::string TextOf(const char* buffer) {
  return std::string(buffer, strnlen(buffer, kDescribeSize));
}

// A quarter turn: the pixel of row i, column j goes to place `to(i, j)`;
// width and height are exchanged.
template <typename Place>
void TurnQuarter(const uint32_t* source,
                 int32_t& width,
                 int32_t& height,
                 uint32_t* destination,
                 Place to) {
  for (int64_t i = 0; i < height; ++i) {
    for (int64_t j = 0; j < width; ++j)
      destination[to(i, j)] = source[i * width + j];
  }
  std::swap(width, height);
}

}  // namespace

void CameraLogCallback(const char* text) {
  WB_LOG("%s", text ? text : "");
}

void WBPage::GetCameraList() {
  pp::VarDictionary message;
  message.Set("funcName", pp::Var("getCameraList"));
  const uint32_t count = _deviceInfo ? _deviceInfo->DeviceCount() : 0;
  pp::VarArray cameras;
  cameras.SetLength(count);
  for (uint32_t i = 0; i < count; ++i) {
    char name[kDescribeSize] = {};
    char id[kDescribeSize] = {};
    _deviceInfo->DescribeDevice(i, name, kDescribeSize, id, kDescribeSize,
                                nullptr, 0);
    pp::VarDictionary camera;
    camera.Set("guid", pp::Var(TextOf(id)));
    camera.Set("name", pp::Var(TextOf(name)));
    cameras.Set(i, camera);
  }
  message.Set("paramsVar", cameras);
  if (_instance)
    _instance->PostMessage(message);
}

bool WBPage::StartCaptureCamera(const std::string& guid) {
  WB_LOG("%s", guid.c_str());
  // A failed start that replaced a running capture leaves none running.
  EndCamera(false);
  _captureModule =
      vexo::VideoCaptureFactory::Create(guid.c_str(), vexo::Api::kPlatform);
  if (_captureModule) {
    _captureModule->AttachSink(this);
    const vexo::CaptureFormat format{_pageSize.width(), _pageSize.height(), 30,
                                     0, false};
    if (_captureModule->BeginCapture(format, CameraLogCallback) != -1) {
      _cameraRunning = true;
      return true;
    }
  }
  WB_LOG("StartCapture failed");
  pp::VarDictionary message;
  message.Set("funcName", pp::Var("startCaptureCameraFailed"));
  message.Set("params", pp::VarDictionary());
  if (_instance)
    _instance->PostMessage(message);
  // Snapshots taken over the last camera's picture would bring it back.
  _toolBGImage.reset();
  if (_canvas) {
    _canvas->drawColor(_backgroundColor, SkBlendMode::kSrc);
    sk_sp<SkImage> plain;
    {
      std::lock_guard<std::mutex> hold(_imageLock);
      std::swap(_backgroundImage, plain);
      _plainBackground = true;
    }
  }
  return false;
}

void WBPage::StopCaptureCamera() {
  WB_LOG("%s", "");
  EndCamera(true);
}

void WBPage::EndCamera(bool detach) {
  if (_captureModule) {
    if (detach)
      _captureModule->DetachSink();
    _captureModule->EndCapture();
    vexo::VideoCaptureFactory::FreeVideoCapture(_captureModule);
    _captureModule = nullptr;
  }
  // A snapshot taken while the camera ran holds its picture, not the
  // page's.
  if (_cameraRunning)
    _toolBGImage.reset();
  _cameraRunning = false;
  // The last frame is drawn over the whole page from now on.
  std::lock_guard<std::mutex> hold(_imageLock);
  _backgroundRect = SkRect::MakeWH(static_cast<float>(_pageSize.width()),
                                   static_cast<float>(_pageSize.height()));
  _lastFrameSize = SkISize::Make(0, 0);
  _frameRefit = false;
}

void WBPage::DetachInstance() {
  // No frame may post through the board once it is gone: end the capture
  // before letting go of the board.
  EndCamera(true);
  std::lock_guard<std::mutex> hold(_instanceLock);
  _instance = nullptr;
}

void WBPage::OnFrame(const vexo::VideoFrame& frame) {
  const int32_t width = frame.width;
  const int32_t height = frame.height;
  if (width <= 0 || height <= 0)
    return;
  const int64_t rowBytes = int64_t{width} * 4;
  const int64_t bytes = rowBytes * height;
  if (bytes > static_cast<int64_t>(kSkMaxBitmapBytes))
    return;
  SkPixmap pixels;
  if (frame.kind == vexo::kFrameI420) {
    if (!frame.plane_y || !frame.plane_u || !frame.plane_v ||
        frame.stride_y < width || frame.stride_uv < (int64_t{width} + 1) / 2)
      return;
    if (_frameBuffer.size() < static_cast<size_t>(bytes))
      _frameBuffer.resize(static_cast<size_t>(bytes));
    // libyuv's ARGB is B, G, R, A in memory: the canvas's own order.
    libyuv::I420ToARGB(frame.plane_y, frame.stride_y, frame.plane_u,
                       frame.stride_uv, frame.plane_v, frame.stride_uv,
                       _frameBuffer.data(), static_cast<int>(rowBytes), width,
                       height);
    pixels.reset(SkImageInfo::Make(width, height, kBGRA_8888_SkColorType,
                                   kOpaque_SkAlphaType),
                 _frameBuffer.data(), static_cast<size_t>(rowBytes));
  } else if (frame.kind == vexo::kFrameRgba) {
    if (!frame.plane_y || frame.stride_y < rowBytes)
      return;
    pixels.reset(SkImageInfo::Make(width, height, kRGBA_8888_SkColorType,
                                   kOpaque_SkAlphaType),
                 frame.plane_y, static_cast<size_t>(frame.stride_y));
  } else {
    return;
  }
  sk_sp<SkImage> image = SkImage::MakeRasterCopy(pixels);
  if (!image)
    return;
  bool newSize = false;
  {
    std::lock_guard<std::mutex> hold(_imageLock);
    std::swap(_backgroundImage, image);
    if (_lastFrameSize != SkISize::Make(width, height)) {
      _lastFrameSize = SkISize::Make(width, height);
      _frameRefit = true;
      newSize = true;
    }
  }
  image.reset();  // the previous frame, outside the lock
  if (newSize)
    WB_LOG("frame(w:%d, h:%d)", width, height);
  std::lock_guard<std::mutex> hold(_instanceLock);
  if (_instance)
    _instance->PostRequestPaintWork(0, true);
}

void WBPage::FitCameraFrame() {
  if (!_frameRefit || !_canvas)
    return;
  _frameRefit = false;
  _canvas->drawColor(_backgroundColor, SkBlendMode::kSrc);
  const int32_t width = _lastFrameSize.width();
  const int32_t height = _lastFrameSize.height();
  const float a = static_cast<float>(width) / static_cast<float>(height);
  const float b = static_cast<float>(_pageSize.width()) /
                  static_cast<float>(_pageSize.height());
  const pp::Rect source(0, 0, std::max(width, 0), std::max(height, 0));
  const pp::Rect page(0, 0, std::max(_pageSize.width(), 0),
                      std::max(_pageSize.height(), 0));
  if (!(std::fabs(a - b) > 0.01f)) {
    // Also after a letterboxed size: a frame of the page's shape fills it.
    _backgroundRect = DocRectOf(page);
    return;
  }
  const pp::Rect letter = LetterBoxRect(source, page);
  WB_LOG("srcRect(x:%d, y:%d, w:%d, h:%d)", source.x(), source.y(),
         source.width(), source.height());
  WB_LOG("dstRect(x:%d, y:%d, w:%d, h:%d)", page.x(), page.y(), page.width(),
         page.height());
  WB_LOG("letterBoxRect(x:%d, y:%d, w:%d, h:%d)", letter.x(), letter.y(),
         letter.width(), letter.height());
  _backgroundRect = DocRectOf(letter);
}

void Rotate0(uint32_t* source,
             int32_t& width,
             int32_t& height,
             uint32_t*& destination) {
  destination = source;
}

void Rotate90(uint32_t* source,
              int32_t& width,
              int32_t& height,
              uint32_t*& destination) {
  // Row i, column j goes to row j, column (height - 1 - i).
  const int64_t h = height;
  TurnQuarter(source, width, height, destination,
              [h](int64_t i, int64_t j) { return j * h + (h - 1 - i); });
}

void Rotate180(uint32_t* source,
               int32_t& width,
               int32_t& height,
               uint32_t*& destination) {
  const int64_t count = int64_t{width} * height;
  for (int64_t k = 0; k < count; ++k)
    destination[count - 1 - k] = source[k];
}

void Rotate270(uint32_t* source,
               int32_t& width,
               int32_t& height,
               uint32_t*& destination) {
  // Row i, column j goes to row (width - 1 - j), column i.
  const int64_t w = width, h = height;
  TurnQuarter(source, width, height, destination,
              [w, h](int64_t i, int64_t j) { return (w - 1 - j) * h + i; });
}
