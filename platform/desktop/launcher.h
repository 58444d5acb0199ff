// Showing things to the user with other programs: a file in the file
// manager, a picture in the picture viewer. Programs are started by
// argument vector, never through a shell, and not waited for.
#ifndef LORVAN_PLATFORM_DESKTOP_LAUNCHER_H_
#define LORVAN_PLATFORM_DESKTOP_LAUNCHER_H_

#include <filesystem>
#include <string>

namespace lorvan::desktop {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Shows `path` selected in the file manager (org.freedesktop.FileManager1
  // on the session bus), else opens its folder with xdg-open. False when
  // neither could be done.
  virtual bool RevealInFileManager(const std::string& path) = 0;
  // Opens an existing regular picture file in the picture viewer (the
  // picture_viewer setting). Anything else is refused (false) and nothing
  // is started.
  virtual bool OpenPicture(const std::string& path) = 0;

  // The process-wide launcher: a DesktopLauncher unless a test replaced it.
  static Launcher& Get();
  // Null goes back to the desktop launcher. Not owned.
  static void SetForTesting(Launcher* launcher);
};

class DesktopLauncher : public Launcher {
 public:
  bool RevealInFileManager(const std::string& path) override;
  bool OpenPicture(const std::string& path) override;
};

// A regular file (symbolic links followed) whose first bytes are those of a
// PNG, JPEG, GIF, BMP, WebP, TIFF or HEIF/AVIF picture.
bool IsPictureFile(const std::filesystem::path& path);

}  // namespace lorvan::desktop

#endif  // LORVAN_PLATFORM_DESKTOP_LAUNCHER_H_
