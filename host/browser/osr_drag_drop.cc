/*
 * Moves drag data between the desktop and the browser's drag object. PopulateDropData copies in
 * text that is valid UTF-8 and the paths of existing regular files. WritePromisedFile goes the
 * other way: it streams the object's file contents through a CefStreamWriter into a newly created
 * file and returns its path, or an empty string when no complete file was made. The folder is
 * opened once, and the file is created and, on failure, removed relative to that descriptor.
 */
#include "host/browser/osr_drag_drop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_util.h"
#include "platform/desktop/file_uri.h"

namespace client {

const char kDragDummyType[] = "org.CEF.drag-dummy-type";

namespace {

bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits tell how many bytes follow: 0xE3 >> 4 is 14, so か (E3 81 8B) has
    // two more. A stray continuation byte, or 0xF8 and above, gives -1.
    int extra = c < 0x80         ? 0
                : (c >> 5) == 6  ? 1
                : (c >> 4) == 14 ? 2
                : (c >> 3) == 30 ? 3
                                 : -1;
    if (extra < 0 || i + extra >= s.size())
      return false;
    // Keeps the lead byte's payload bits. With two bytes to follow the mask is 0x3F >> 2 = 0x0F,
    // so E3 gives 3, and adding 81 and 8B ends at 0x304B.
    uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not text.
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

// Writes into a file descriptor (not owned).
class FdWriteHandler : public CefWriteHandler {
 public:
  explicit FdWriteHandler(int fd) : fd_(fd) {}
  // Reports n on full success and 0 otherwise, so a partial write does not count as written items.
  size_t Write(const void* ptr, size_t size, size_t n) override {
    return size && lorvan::WriteFully(
                       fd_, std::string_view(static_cast<const char*>(ptr),
                                             size * n))
               ? n
               : 0;
  }
  int Seek(int64_t offset, int whence) override {
    return lseek(fd_, offset, whence) < 0 ? -1 : 0;
  }
  int64_t Tell() override { return lseek(fd_, 0, SEEK_CUR); }
  int Flush() override { return 0; }
  bool MayBlock() override { return true; }

 private:
  IMPLEMENT_REFCOUNTING(FdWriteHandler);
  int fd_;
};

}  // namespace

void PopulateDropData(CefRefPtr<CefDragData> data,
                      const std::vector<std::string>& uris,
                      const std::string& text) {
  if (!text.empty() && ValidUtf8(text))
    data->SetFragmentText(text);
  for (const std::string& uri : uris) {
    std::string path;
    struct stat st;
    if (lorvan::desktop::PathFromFileUri(uri, &path) &&
        stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      data->AddFile(path, "");
  }
}

std::string PromisedFileMimeType(const std::string& file_name) {
  size_t dot = file_name.rfind('.');
  std::string extension =
      dot == std::string::npos ? file_name : file_name.substr(dot + 1);
  return CefGetMimeType(extension).ToString();
}

std::string WritePromisedFile(const std::string& folder,
                              CefRefPtr<CefDragData> data) {
  if (!data || folder.empty())
    return "";
  // Without a writer the call just returns the size, which is compared with the bytes written at
  // the end.
  const size_t size = data->GetFileContents(nullptr);
  if (size == 0)
    return "";
  // The name is the page's: only its last part counts.
  std::string name = data->GetFileName().ToString();
  size_t slash = name.rfind('/');
  if (slash != std::string::npos)
    name = name.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." ||
      name.find('\0') != std::string::npos)
    return "";
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    return "";
  // "name.ext" becomes "name (1).ext"; a leading dot is part of the name.
  size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string::npos)
    dot = name.size();
  // "archive.tar.gz" splits into "archive.tar" and ".gz"; ".profile" gets an empty ext and becomes
  // ".profile (1)".
  const std::string stem = name.substr(0, dot), ext = name.substr(dot);
  std::string chosen;
  int fd = -1;
  // O_EXCL makes openat fail with EEXIST for a taken name, a symbolic link included, so nothing
  // existing is overwritten. Numbers up to 999 are tried; a different error ends the loop.
  for (int n = 0; n < 1000 && fd < 0; ++n) {
    chosen = n == 0 ? name : stem + " (" + std::to_string(n) + ")" + ext;
    fd = openat(dir, chosen.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST)
      break;
  }
  if (fd < 0) {
    close(dir);
    return "";
  }
  CefRefPtr<CefStreamWriter> writer =
      CefStreamWriter::CreateForHandler(new FdWriteHandler(fd));
  const size_t written = data->GetFileContents(writer);
  // The writer is let go before its descriptor is closed. close can report a delayed write error,
  // so its result counts too.
  writer = nullptr;
  const bool closed = close(fd) == 0;
  const bool ok = written == size && closed;
  if (!ok) {
    // A short file is no file: the destination must not take it.
    unlinkat(dir, chosen.c_str(), 0);
    close(dir);
    return "";
  }
  close(dir);
  std::string path = folder;
  if (path.back() != '/')
    path += '/';
  return path + chosen;
}

}  // namespace client
