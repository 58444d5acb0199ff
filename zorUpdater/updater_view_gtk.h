// The updater window in GTK 3: a status text, a bar from 0 to 100 and one
// button, hidden until a state shows it; kept above other windows.
#ifndef LORVAN_ZORUPDATER_UPDATER_VIEW_GTK_H_
#define LORVAN_ZORUPDATER_UPDATER_VIEW_GTK_H_

#include <gtk/gtk.h>

#include <functional>

#include "zorUpdater/updater_win.h"

namespace zor {

class GtkUpdaterView : public UpdaterView {
 public:
  // The status text wraps at this width and is cut after this many lines.
  static constexpr int kTextWidthChars = 40;
  static constexpr int kTextLines = 4;

  // `quit` ends the updater (closing the window calls it with 0).
  explicit GtkUpdaterView(std::function<void(int)> quit);
  ~GtkUpdaterView() override;

  // The controller the timer and the button drive; shows the window.
  void Attach(UpdaterWin* win);

  void SetText(const std::string& text) override;
  void SetProgress(int percent) override;
  void ShowButton(const std::string& title) override;
  void StartTimer(double seconds) override;
  void StopTimer() override;
  void Quit(int status) override;

  GtkWidget* window() const { return window_; }
  GtkWidget* label() const { return label_; }
  GtkWidget* bar() const { return bar_; }
  GtkWidget* button() const { return button_; }

 private:
  static gboolean OnTimer(gpointer self);
  static void OnButton(GtkButton*, gpointer self);
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);

  std::function<void(int)> quit_;
  UpdaterWin* win_ = nullptr;
  GtkWidget* window_;
  GtkWidget* label_;
  GtkWidget* bar_;
  GtkWidget* button_;
  guint timer_ = 0;
};

}  // namespace zor

#endif  // LORVAN_ZORUPDATER_UPDATER_VIEW_GTK_H_
