/*
 * Shows files and pictures through other programs. A path is first made absolute. Revealing asks
 * the file manager over the session bus and falls back to opening the folder with xdg-open;
 * opening a picture first checks the file's leading bytes, then starts the configured viewer.
 * Launcher::Get hands out the test override if one is set, else one shared DesktopLauncher.
 */
#include "platform/desktop/launcher.h"

#include <cstring>
#include <fstream>
#include <mutex>

#include "base/settings.h"
#include "base/spawn.h"
#include "platform/desktop/bus_connection.h"
#include "platform/desktop/file_uri.h"

namespace lorvan::desktop {

namespace {

std::mutex& OverrideMutex() {
  static std::mutex m;
  return m;
}
Launcher*& Override() {
  static Launcher* launcher = nullptr;
  return launcher;
}

// Absolute and normalised, so it can never be read as an option.
std::filesystem::path Absolute(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  return ec ? std::filesystem::path() : abs.lexically_normal();
}

// True means only that the program started; a later failure, such as xdg-open finding no handler,
// is not seen here.
bool Launch(const std::vector<std::string>& argv) {
  SpawnOptions options;
  options.detach = true;  // viewers and file managers may keep running
  return Spawn(argv, options).started;
}

bool ShowItems(const std::string& uri) {
  std::unique_ptr<BusConnection> bus = BusConnection::Open(BusKind::kSession);
  if (!bus)
    return false;
  DBusMessage* call = dbus_message_new_method_call(
      "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems");
  if (!call)
    return false;
  // libdbus takes an array argument as the address of a pointer to its first element, hence the
  // extra level for a single string.
  const char* item = uri.c_str();
  const char** items = &item;
  const char* startup_id = "";
  dbus_message_append_args(call, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &items, 1,
                           DBUS_TYPE_STRING, &startup_id, DBUS_TYPE_INVALID);
  // The file manager may have to be started first.
  MessagePtr reply(bus->Call(call, 10000));
  return reply != nullptr;
}

}  // namespace

Launcher& Launcher::Get() {
  {
    std::lock_guard<std::mutex> lock(OverrideMutex());
    if (Override())
      return *Override();
  }
  // Never deleted, so the reference stays valid while static destructors run.
  static DesktopLauncher* launcher = new DesktopLauncher;
  return *launcher;
}

void Launcher::SetForTesting(Launcher* launcher) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  Override() = launcher;
}

bool DesktopLauncher::RevealInFileManager(const std::string& path) {
  std::filesystem::path abs = Absolute(path);
  if (abs.empty())
    return false;
  if (ShowItems(FileUriFromPath(abs.string())))
    return true;
  // A path ending in "/" has no filename and is opened itself: "/a/b/" gives "/a/b/", while
  // "/a/b.mp4" gives "/a". Only the folder has to exist.
  std::filesystem::path folder = abs.has_filename() ? abs.parent_path() : abs;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec))
    return false;
  return Launch({"xdg-open", folder.string()});
}

bool DesktopLauncher::OpenPicture(const std::string& path) {
  std::filesystem::path abs = Absolute(path);
  if (abs.empty() || !IsPictureFile(abs))
    return false;
  std::string viewer = settings::Get("picture_viewer");
  if (viewer.empty())
    viewer = "xdg-open";
  return Launch({viewer, abs.string()});
}

bool IsPictureFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    return false;
  unsigned char b[32] = {};
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(b), sizeof(b));
  size_t n = static_cast<size_t>(in.gcount());
  // Compares only when enough bytes were read, so a short file cannot match on the buffer's zero
  // fill. The length is explicit because some signatures contain NULs.
  auto starts = [&](size_t at, const char* magic, size_t len) {
    return n >= at + len && std::memcmp(b + at, magic, len) == 0;
  };
  // "BM" alone could begin ordinary text, so a BMP must also have a known header size in the
  // little-endian field at offset 14. "BMW is a car maker" fails there, as its byte 15 is "k", not
  // 0.
  return starts(0, "\x89PNG\r\n\x1a\n", 8) || starts(0, "\xff\xd8\xff", 3) ||
         starts(0, "GIF87a", 6) || starts(0, "GIF89a", 6) ||
         (starts(0, "BM", 2) && n >= 18 && b[15] == 0 && b[16] == 0 &&
          b[17] == 0 &&
          (b[14] == 12 || b[14] == 40 || b[14] == 52 || b[14] == 56 ||
           b[14] == 64 || b[14] == 108 || b[14] == 124)) ||
         (starts(0, "RIFF", 4) && starts(8, "WEBP", 4)) ||
         starts(0, "II*\0", 4) || starts(0, "MM\0*", 4) ||
         (starts(4, "ftyp", 4) &&
          (starts(8, "heic", 4) || starts(8, "heix", 4) ||
           starts(8, "mif1", 4) || starts(8, "avif", 4)));
}

}  // namespace lorvan::desktop
