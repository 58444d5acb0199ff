// Drag data of windowless browsers, the stream writer the drag data's file
// contents go through, and MIME types of file extensions.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_CEF_DRAG_DATA_H_
#define LORVAN_PLATFORM_CEF_BROWSER_CEF_DRAG_DATA_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/cef/runtime/cef_ref_counted.h"
#include "platform/cef/runtime/cef_stream.h"
#include "platform/cef/runtime/cef_string.h"

typedef enum {
  DRAG_OPERATION_NONE = 0,
  DRAG_OPERATION_COPY = 1,
  DRAG_OPERATION_LINK = 2,
  DRAG_OPERATION_GENERIC = 4,
  DRAG_OPERATION_PRIVATE = 8,
  DRAG_OPERATION_MOVE = 16,
  DRAG_OPERATION_DELETE = 32,
  DRAG_OPERATION_EVERY = 0xFFFFFFFF,
} cef_drag_operations_mask_t;

// A write target: a file or a host's write handler.
class CefStreamWriter : public virtual CefBaseRefCounted {
 public:
  // Creates or truncates |file_name|; null when it cannot be opened.
  static CefRefPtr<CefStreamWriter> CreateForFile(const CefString& file_name);
  // Null for a null handler.
  static CefRefPtr<CefStreamWriter> CreateForHandler(
      CefRefPtr<CefWriteHandler> handler);

  // Writes size * n bytes; answers the number of items written.
  virtual size_t Write(const void* ptr, size_t size, size_t n) = 0;
  virtual int Seek(int64_t offset, int whence) = 0;
  virtual int64_t Tell() = 0;
  virtual int Flush() = 0;
  virtual bool MayBlock() = 0;
};

class CefDragData : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefDragData> Create();

  // A copy that can be changed.
  virtual CefRefPtr<CefDragData> Clone() = 0;
  virtual bool IsReadOnly() = 0;
  virtual bool IsLink() = 0;
  virtual bool IsFragment() = 0;
  virtual bool IsFile() = 0;
  virtual CefString GetLinkURL() = 0;
  virtual CefString GetLinkTitle() = 0;
  virtual CefString GetLinkMetadata() = 0;
  virtual CefString GetFragmentText() = 0;
  virtual CefString GetFragmentHtml() = 0;
  virtual CefString GetFragmentBaseURL() = 0;
  // The name of the dragged file contents (for example "image.png").
  virtual CefString GetFileName() = 0;
  // Writes the file contents to |writer| and answers the number of bytes
  // written; without a writer answers their size.
  virtual size_t GetFileContents(CefRefPtr<CefStreamWriter> writer) = 0;
  // The paths of the dragged files; false when there are none.
  virtual bool GetFileNames(std::vector<CefString>& names) = 0;
  virtual void SetLinkURL(const CefString& url) = 0;
  virtual void SetLinkTitle(const CefString& title) = 0;
  virtual void SetLinkMetadata(const CefString& data) = 0;
  virtual void SetFragmentText(const CefString& text) = 0;
  virtual void SetFragmentHtml(const CefString& html) = 0;
  virtual void SetFragmentBaseURL(const CefString& base_url) = 0;
  // Drops the file contents and their name.
  virtual void ResetFileContents() = 0;
  virtual void AddFile(const CefString& path,
                       const CefString& display_name) = 0;
};

// The MIME type of a file extension (without the dot, any case), empty when
// unknown.
CefString CefGetMimeType(const CefString& extension);

#endif  // LORVAN_PLATFORM_CEF_BROWSER_CEF_DRAG_DATA_H_
