// The save dialog of downloads: Chromium's cannot be shown over DevTools,
// so a download whose OnBeforeDownload asks for one (show_dialog) shows the
// one the program sets here, the first free name in the folder proposed.
// Without one, or when it cannot be shown, the download takes that free
// name; a cancelled dialog cancels the download.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_SAVE_DIALOG_H_
#define LORVAN_PLATFORM_CEF_BROWSER_SAVE_DIALOG_H_

#include <functional>
#include <string>

namespace lorvan::cef {

enum class SaveDialogAnswer { kChosen, kCancelled, kNotShown };

// Runs on a thread of its own and may block until the user answers;
// |proposed| is an absolute path, |chosen| gets the path the user chose.
using SaveDialog = std::function<SaveDialogAnswer(const std::string& proposed,
                                                  std::string* chosen)>;

// Any thread; null: no dialog.
void SetSaveDialog(SaveDialog dialog);

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_SAVE_DIALOG_H_
