// Page snapshots: the main thread copies the page bitmap, a thread of the
// page encodes it as PNG and posts "requestSnapShortResult" itself.
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi/cpp/var_array_buffer.h"
#include "ppapi/cpp/var_dictionary.h"

void WBPage::JoinSnapshotThread() {
  if (_snapshotThread.joinable())
    _snapshotThread.join();
}

void WBPage::RequestSnapShort(PAGE_TYPE type, int32_t) {
  WB_LOG("Begin");
  if (_instance && _instance->_status == WBInstance::kScaled)
    return;
  // The thread reads the slot until it ends.
  JoinSnapshotThread();
  // One copy for the thread, which lets it go when it has encoded it.
  if (!CopyIntoTarget(_bitmap, _snapshotBitmap, false, SkRect::MakeEmpty()))
    _snapshotBitmap.reset();
  _snapshotPage = type == kShownStep ? _ppt_index : _pageIndex;
  _snapshotThread = std::thread([this, type] { OnRequestSnapShort(type); });
  WB_LOG("Finished");
}

void WBPage::OnRequestSnapShort(PAGE_TYPE) {
  WB_LOG("OnRequestSnapShort: WBPage: %x, docId: %d, pageIndex: %d",
         static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), _docId,
         _pageIndex);
  const int32_t page = _snapshotPage;
  SkBitmap bitmap = std::move(_snapshotBitmap);
  _snapshotBitmap.reset();
  sk_sp<SkData> png =
      bitmap.drawsNothing()
          ? nullptr
          : SkEncodeBitmap(bitmap, SkEncodedImageFormat::kPNG, 100);
  const int32_t width = bitmap.width();
  const int32_t height = bitmap.height();
  bitmap.reset();
  pp::VarDictionary params;
  params.Set("docId", pp::Var(_docId));
  params.Set("page", pp::Var(page));
  params.Set("width", pp::Var(width));
  params.Set("height", pp::Var(height));
  if (png && png->size() > 0) {
    pp::VarArrayBuffer data(static_cast<uint32_t>(png->size()));
    std::memcpy(data.Map(), png->data(), png->size());
    data.Unmap();
    params.Set("data", data);
  } else {
    WB_LOG("send data is null");
    params.Set("data", pp::VarArrayBuffer());
  }
  pp::VarDictionary message;
  message.Set("funcName", pp::Var("requestSnapShortResult"));
  message.Set("params", params);
  // The board joins this thread before it lets its pages go.
  if (_instance)
    _instance->PostMessage(message);
  WB_LOG("exit");
}
