// Internal: the drag data of windowless browsers, in both directions
// (dragged from the page, or dropped onto it), and its DevTools form.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_DRAG_DATA_H_
#define LORVAN_PLATFORM_CEF_BROWSER_DRAG_DATA_H_

#include <string>
#include <vector>

#include "platform/cef/browser/cef_drag_data.h"
#include "platform/cef/browser/devtools_transport.h"

namespace lorvan::cef {

// Holds a link, a text or HTML fragment and files side by side, with no field saying which kind of
// drag it is: the Is... methods work that out from which strings are filled. Setting one kind does
// not clear another.
class DragDataImpl : public CefDragData {
 public:
  DragDataImpl() = default;

  // The page's drag (Input.dragIntercepted's "data").
  static CefRefPtr<DragDataImpl> FromDevTools(const Json& data);
  // Input.dispatchDragEvent's "data" for a drag of |data| allowing |ops|.
  static Json ToDevTools(CefRefPtr<CefDragData> data, uint32_t ops);

  // Replaces name and bytes together, so the contents never stay paired with an earlier file's
  // name.
  void SetFileContents(const std::string& name, std::string bytes);

  CefRefPtr<CefDragData> Clone() override;
  // The setters work at any time, on objects built from a page's drag as well.
  bool IsReadOnly() override { return false; }
  bool IsLink() override { return !link_url_.empty(); }
  // A link takes precedence: with a URL and text both set, IsLink is true and this is false,
  // though GetFragmentText still returns the text.
  bool IsFragment() override {
    return link_url_.empty() && (!text_.empty() || !html_.empty());
  }
  // True for paths on disk or for a named in-memory file; contents without a name do not count.
  bool IsFile() override { return !files_.empty() || !file_name_.empty(); }
  CefString GetLinkURL() override { return link_url_; }
  CefString GetLinkTitle() override { return link_title_; }
  CefString GetLinkMetadata() override { return link_metadata_; }
  CefString GetFragmentText() override { return text_; }
  CefString GetFragmentHtml() override { return html_; }
  CefString GetFragmentBaseURL() override { return base_url_; }
  CefString GetFileName() override { return file_name_; }
  size_t GetFileContents(CefRefPtr<CefStreamWriter> writer) override;
  bool GetFileNames(std::vector<CefString>& names) override;
  void SetLinkURL(const CefString& url) override { link_url_ = url; }
  void SetLinkTitle(const CefString& title) override { link_title_ = title; }
  void SetLinkMetadata(const CefString& data) override {
    link_metadata_ = data;
  }
  void SetFragmentText(const CefString& text) override { text_ = text; }
  void SetFragmentHtml(const CefString& html) override { html_ = html; }
  void SetFragmentBaseURL(const CefString& url) override { base_url_ = url; }
  void ResetFileContents() override;
  void AddFile(const CefString& path, const CefString& display_name) override;

 private:
  IMPLEMENT_REFCOUNTING(DragDataImpl);

  std::string link_url_, link_title_, link_metadata_;
  std::string text_, html_, base_url_;
  // One file carried by value, its bytes kept in memory and handed out by GetFileContents.
  std::string file_name_, file_contents_;
  // Paths of files on disk, separate from the in-memory file above; these are what GetFileNames
  // returns.
  std::vector<std::string> files_;
};

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_DRAG_DATA_H_
