// Drag data carrying file contents, for the drag-and-drop tests.
#ifndef LORVAN_HOST_BROWSER_TESTING_FAKE_DRAG_DATA_H_
#define LORVAN_HOST_BROWSER_TESTING_FAKE_DRAG_DATA_H_

#include <string>
#include <vector>

#include "platform/cef/browser/cef_drag_data.h"

namespace client::testing {

// Drag data with file contents of a name, which may come short of the
// size they claim.
class FakeFileDragData : public CefDragData {
 public:
  // The claimed size is independent of bytes, so a test can announce more than it delivers. The
  // inner data stays empty and serves Clone alone.
  FakeFileDragData(std::string name, std::string bytes, size_t claimed)
      : inner_(CefDragData::Create()),
        name_(std::move(name)),
        bytes_(std::move(bytes)),
        claimed_(claimed) {}
  CefString GetFileName() override { return name_; }
  // Callers ask twice: without a writer for the size, then with one for the contents. With bytes
  // "abc" and 10 claimed, the first call answers 10 and the second writes 3. Writing in units of
  // one byte makes the writer's count a byte count.
  size_t GetFileContents(CefRefPtr<CefStreamWriter> writer) override {
    if (!writer)
      return claimed_;
    return writer->Write(bytes_.data(), 1, bytes_.size());
  }
  // Copies the empty inner data, so the clone has neither the name nor the contents held here.
  CefRefPtr<CefDragData> Clone() override { return inner_->Clone(); }
  bool IsReadOnly() override { return false; }
  bool IsLink() override { return false; }
  bool IsFragment() override { return false; }
  bool IsFile() override { return true; }
  CefString GetLinkURL() override { return ""; }
  CefString GetLinkTitle() override { return ""; }
  CefString GetLinkMetadata() override { return ""; }
  CefString GetFragmentText() override { return ""; }
  CefString GetFragmentHtml() override { return ""; }
  CefString GetFragmentBaseURL() override { return ""; }
  // Leaves the vector untouched although IsFile is true; the name is given by GetFileName.
  bool GetFileNames(std::vector<CefString>&) override { return false; }
  void SetLinkURL(const CefString&) override {}
  void SetLinkTitle(const CefString&) override {}
  void SetLinkMetadata(const CefString&) override {}
  void SetFragmentText(const CefString&) override {}
  void SetFragmentHtml(const CefString&) override {}
  void SetFragmentBaseURL(const CefString&) override {}
  void ResetFileContents() override {}
  void AddFile(const CefString&, const CefString&) override {}

 private:
  IMPLEMENT_REFCOUNTING(FakeFileDragData);
  CefRefPtr<CefDragData> inner_;
  std::string name_, bytes_;
  size_t claimed_;
};

}  // namespace client::testing

#endif  // LORVAN_HOST_BROWSER_TESTING_FAKE_DRAG_DATA_H_
