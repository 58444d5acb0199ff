/*
 * Turns the JSON of a DevTools drag into a drag data object and back, and supplies the stream
 * writers and MIME lookup that go with it. FromDevTools fills the fields directly, while
 * ToDevTools reads through the CefDragData interface and so accepts other implementations too.
 * File contents held in memory leave by another path: GetFileContents pushes them into a
 * CefStreamWriter, backed either by a file descriptor or by a caller's handler. The static
 * factories at the end are how the framework's abstract classes reach these implementations.
 */
#include "platform/cef/browser/drag_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>
#include <unordered_map>

#include "base/file_util.h"
#include "base/string_util.h"

namespace lorvan::cef {

namespace {

// Owns the descriptor it is given and closes it on destruction, so the file stays open until the
// last reference to the writer is dropped.
class FileWriter : public CefStreamWriter {
 public:
  explicit FileWriter(int fd) : fd_(fd) {}
  ~FileWriter() override { close(fd_); }

  size_t Write(const void* ptr, size_t size, size_t n) override {
    // The result is all or nothing: n when WriteFully succeeds, otherwise 0, even if some bytes
    // had already reached the file. A zero size skips the write and also gives 0.
    return size && WriteFully(fd_, std::string_view(
                                       static_cast<const char*>(ptr), size * n))
               ? n
               : 0;
  }
  int Seek(int64_t offset, int whence) override {
    // lseek returns the new offset, which is reduced here to 0 for success and -1 for failure;
    // Tell is what reports the position.
    return lseek(fd_, offset, whence) < 0 ? -1 : 0;
  }
  int64_t Tell() override { return lseek(fd_, 0, SEEK_CUR); }
  int Flush() override { return fsync(fd_) == 0 ? 0 : -1; }
  bool MayBlock() override { return true; }

 private:
  IMPLEMENT_REFCOUNTING(FileWriter);
  int fd_;
};

// Passes each call straight to the handler without a null check; CreateForHandler keeps that sound
// by refusing a null one. The reference held here keeps the handler alive as long as the writer.
class HandlerWriter : public CefStreamWriter {
 public:
  explicit HandlerWriter(CefRefPtr<CefWriteHandler> handler)
      : handler_(handler) {}
  size_t Write(const void* ptr, size_t size, size_t n) override {
    return handler_->Write(ptr, size, n);
  }
  int Seek(int64_t offset, int whence) override {
    return handler_->Seek(offset, whence);
  }
  int64_t Tell() override { return handler_->Tell(); }
  int Flush() override { return handler_->Flush(); }
  bool MayBlock() override { return handler_->MayBlock(); }

 private:
  IMPLEMENT_REFCOUNTING(HandlerWriter);
  CefRefPtr<CefWriteHandler> handler_;
};

// The first URL of a text/uri-list (lines starting with '#' are comments).
std::string FirstUri(const std::string& list) {
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find('\n', pos);
    // A last line without a newline runs to the end of the list; pos then becomes size + 1, which
    // ends the loop.
    if (end == std::string::npos)
      end = list.size();
    std::string line = list.substr(pos, end - pos);
    // Lines of a uri-list end in CRLF, so the CR is still there after splitting at LF. For
    // "#c\r\nu:1\r\n" the first pass skips "#c", pos moves to 4, and the second returns "u:1".
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (!line.empty() && line[0] != '#')
      return line;
    pos = end + 1;
  }
  return "";
}

}  // namespace

CefRefPtr<DragDataImpl> DragDataImpl::FromDevTools(const Json& data) {
  // Malformed input yields an empty object, never null, so callers can use the result unchecked.
  CefRefPtr<DragDataImpl> out = new DragDataImpl();
  if (!data.is_object())
    return out;
  // A missing key or a value that is not a string reads as empty, so an odd item cannot make the
  // conversion throw.
  auto text = [](const Json& item, const char* key) {
    auto it = item.find(key);
    return it != item.end() && it->is_string() ? it->get<std::string>()
                                               : std::string();
  };
  if (data.contains("items") && data["items"].is_array()) {
    for (const Json& item : data["items"]) {
      if (!item.is_object())
        continue;
      std::string type = text(item, "mimeType");
      // Each type has one slot, so when a type occurs twice the later item replaces the earlier
      // one. Items of other types are ignored.
      if (type == "text/uri-list") {
        out->link_url_ = FirstUri(text(item, "data"));
        out->link_title_ = text(item, "title");
      } else if (type == "text/plain") {
        out->text_ = text(item, "data");
      } else if (type == "text/html") {
        out->html_ = text(item, "data");
        out->base_url_ = text(item, "baseURL");
      }
    }
  }
  if (data.contains("files") && data["files"].is_array()) {
    for (const Json& f : data["files"])
      if (f.is_string())
        out->files_.push_back(f.get<std::string>());
  }
  return out;
}

Json DragDataImpl::ToDevTools(CefRefPtr<CefDragData> data, uint32_t ops) {
  Json items = Json::array();
  Json files = Json::array();
  if (data) {
    // Link, text and HTML are tested separately, not through IsFragment, because a dragged link
    // often carries text as well and IsFragment is false whenever a link is present. A title
    // without a URL is not sent.
    if (data->IsLink()) {
      items.push_back({{"mimeType", "text/uri-list"},
                       {"data", data->GetLinkURL().ToString()},
                       {"title", data->GetLinkTitle().ToString()}});
    }
    if (!data->GetFragmentText().empty()) {
      items.push_back({{"mimeType", "text/plain"},
                       {"data", data->GetFragmentText().ToString()}});
    }
    if (!data->GetFragmentHtml().empty()) {
      items.push_back({{"mimeType", "text/html"},
                       {"data", data->GetFragmentHtml().ToString()},
                       {"baseURL", data->GetFragmentBaseURL().ToString()}});
    }
    std::vector<CefString> names;
    if (data->GetFileNames(names))
      for (const CefString& n : names)
        files.push_back(n.ToString());
  }
  Json out = {{"items", items}, {"dragOperationsMask", ops}};
  // The "files" key is left out altogether when there are no paths, whereas "items" is present
  // even as an empty array. Null data therefore gives just empty items and the mask.
  if (!files.empty())
    out["files"] = files;
  return out;
}

void DragDataImpl::SetFileContents(const std::string& name, std::string bytes) {
  file_name_ = name;
  file_contents_ = std::move(bytes);
}

CefRefPtr<CefDragData> DragDataImpl::Clone() {
  // Copied field by field into an object with its own reference count; a field added to the class
  // must be added here too, or clones lose it.
  CefRefPtr<DragDataImpl> copy = new DragDataImpl();
  copy->link_url_ = link_url_;
  copy->link_title_ = link_title_;
  copy->link_metadata_ = link_metadata_;
  copy->text_ = text_;
  copy->html_ = html_;
  copy->base_url_ = base_url_;
  copy->file_name_ = file_name_;
  copy->file_contents_ = file_contents_;
  copy->files_ = files_;
  return copy.get();
}

size_t DragDataImpl::GetFileContents(CefRefPtr<CefStreamWriter> writer) {
  // Without a writer the call is a size query, so a caller can learn the length before asking for
  // the bytes.
  if (!writer)
    return file_contents_.size();
  if (file_contents_.empty())
    return 0;
  // An element size of 1 makes the returned count a number of bytes: 500 bytes give 500, or 0 if a
  // FileWriter fails.
  return writer->Write(file_contents_.data(), 1, file_contents_.size());
}

bool DragDataImpl::GetFileNames(std::vector<CefString>& names) {
  // With no paths the caller's vector is left as it was; otherwise its old content is replaced.
  if (files_.empty())
    return false;
  names.assign(files_.begin(), files_.end());
  return true;
}

void DragDataImpl::ResetFileContents() {
  // Drops only the in-memory file. Paths in files_ stay, so IsFile can still be true afterwards.
  file_contents_.clear();
  file_name_.clear();
}

// The display name is ignored, and the same path added twice is listed twice.
void DragDataImpl::AddFile(const CefString& path, const CefString&) {
  files_.push_back(path);
}

}  // namespace lorvan::cef

CefRefPtr<CefDragData> CefDragData::Create() {
  return new lorvan::cef::DragDataImpl();
}

CefRefPtr<CefStreamWriter> CefStreamWriter::CreateForFile(
    const CefString& file_name) {
  // O_TRUNC empties an existing file at once, before anything is written. O_CLOEXEC keeps the
  // descriptor out of programs this process executes.
  int fd =
      open(file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return nullptr;
  return new lorvan::cef::FileWriter(fd);
}

CefRefPtr<CefStreamWriter> CefStreamWriter::CreateForHandler(
    CefRefPtr<CefWriteHandler> handler) {
  if (!handler)
    return nullptr;
  return new lorvan::cef::HandlerWriter(handler);
}

// The one table of the framework's types, by extension: dragged file
// contents and the files the resource manager serves.
CefString CefGetMimeType(const CefString& extension) {
  static const std::unordered_map<std::string_view, const char*> kTypes = {
      {"html", "text/html"},        {"htm", "text/html"},
      {"txt", "text/plain"},        {"text", "text/plain"},
      {"css", "text/css"},          {"csv", "text/csv"},
      {"xml", "text/xml"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"json", "application/json"},
      {"pdf", "application/pdf"},   {"zip", "application/zip"},
      {"gz", "application/gzip"},   {"tgz", "application/gzip"},
      {"tar", "application/x-tar"}, {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"webp", "image/webp"},
      {"bmp", "image/bmp"},         {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},         {"ogg", "audio/ogg"},
      {"mp4", "video/mp4"},         {"webm", "video/webm"},
      {"flv", "video/x-flv"},       {"doc", "application/msword"},
      {"rtf", "application/rtf"},   {"wasm", "application/wasm"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"},
  };
  // Keys have no dot and are lower case: "PNG" finds image/png, while ".png" or an unknown
  // extension gives an empty string.
  auto it = kTypes.find(lorvan::AsciiLower(extension.ToString()));
  return it == kTypes.end() ? "" : it->second;
}
