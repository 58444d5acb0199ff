// Modal file and folder panels: the desktop portal's file chooser on the
// session bus, else zenity. A panel blocks the calling thread until the user
// answers; the engine runs them on the main queue.
#ifndef LORVAN_PLATFORM_DESKTOP_FILE_PANEL_H_
#define LORVAN_PLATFORM_DESKTOP_FILE_PANEL_H_

#include <string>
#include <vector>

namespace lorvan::desktop {

struct PanelResult {
  bool chosen = false;  // false: cancelled, or no panel could be shown
  std::string path;     // absolute path of the chosen file or folder
};

enum class PanelOutcome { kChosen, kCancelled, kUnavailable };

class FilePanel {
 public:
  virtual ~FilePanel() = default;
  // One existing file whose name ends in "." and one of `extensions`
  // (without the dot; empty: any file).
  virtual PanelResult ChooseFile(
      const std::vector<std::string>& extensions) = 0;
  // One folder.
  virtual PanelResult ChooseFolder() = 0;
  // Where to save a file, `proposed` (an absolute path) offered first.
  // kUnavailable when no panel could be shown.
  virtual PanelOutcome SaveFile(const std::string& proposed, std::string* path);

  // The process-wide panel: portal, then zenity, unless a test replaced it.
  static FilePanel& Get();
  // Null goes back to the desktop panel. Not owned.
  static void SetForTesting(FilePanel* panel);
};

// The portal's FileChooser.OpenFile. kUnavailable when there is no session
// bus or no portal, or the portal could not show a chooser.
PanelOutcome RunPortalPanel(bool folder,
                            const std::vector<std::string>& extensions,
                            std::string* path);

// The portal's FileChooser.SaveFile, offering `proposed`'s folder and name.
PanelOutcome RunPortalSavePanel(const std::string& proposed, std::string* path);

// `zenity --file-selection`. kUnavailable when the program cannot be started.
PanelOutcome RunZenityPanel(const std::string& program,
                            bool folder,
                            const std::vector<std::string>& extensions,
                            std::string* path);

// `zenity --file-selection --save`, offering `proposed`.
PanelOutcome RunZenitySavePanel(const std::string& program,
                                const std::string& proposed,
                                std::string* path);

// Tries the portal, then zenity (found on PATH).
class DesktopFilePanel : public FilePanel {
 public:
  PanelResult ChooseFile(const std::vector<std::string>& extensions) override;
  PanelResult ChooseFolder() override;
  PanelOutcome SaveFile(const std::string& proposed,
                        std::string* path) override;

 private:
  PanelResult Run(bool folder, const std::vector<std::string>& extensions);
};

}  // namespace lorvan::desktop

#endif  // LORVAN_PLATFORM_DESKTOP_FILE_PANEL_H_
