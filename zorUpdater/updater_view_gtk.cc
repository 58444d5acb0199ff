#include "zorUpdater/updater_view_gtk.h"

namespace zor {

GtkUpdaterView::GtkUpdaterView(std::function<void(int)> quit)
    : quit_(std::move(quit)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "zorUpdater");
  gtk_window_set_default_size(GTK_WINDOW(window_), 380, 140);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  // Stays above ordinary windows, as a main-menu level window would.
  gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 16);
  label_ = gtk_label_new("");
  // A long text (a failure naming a full path) wraps, anywhere in a word
  // when it must, and is cut after a few lines: the window keeps its width.
  // The whole text is in the log.
  gtk_label_set_line_wrap(GTK_LABEL(label_), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label_), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label_), kTextWidthChars);
  gtk_label_set_lines(GTK_LABEL(label_), kTextLines);
  gtk_label_set_ellipsize(GTK_LABEL(label_), PANGO_ELLIPSIZE_END);
  bar_ = gtk_progress_bar_new();
  button_ = gtk_button_new_with_label("");
  gtk_widget_set_no_show_all(button_, TRUE);
  gtk_widget_set_halign(button_, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(box), label_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), bar_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), button_, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
  g_signal_connect(button_, "clicked", G_CALLBACK(OnButton), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
}

GtkUpdaterView::~GtkUpdaterView() {
  StopTimer();
  gtk_widget_destroy(window_);
}

void GtkUpdaterView::Attach(UpdaterWin* win) {
  win_ = win;
  gtk_widget_show_all(window_);
}

void GtkUpdaterView::SetText(const std::string& text) {
  gtk_label_set_text(GTK_LABEL(label_), text.c_str());
}

void GtkUpdaterView::SetProgress(int percent) {
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), percent / 100.0);
}

void GtkUpdaterView::ShowButton(const std::string& title) {
  gtk_button_set_label(GTK_BUTTON(button_), title.c_str());
  gtk_widget_show(button_);
}

void GtkUpdaterView::StartTimer(double seconds) {
  StopTimer();
  timer_ = g_timeout_add(static_cast<guint>(seconds * 1000), OnTimer, this);
}

void GtkUpdaterView::StopTimer() {
  if (timer_) {
    g_source_remove(timer_);
    timer_ = 0;
  }
}

void GtkUpdaterView::Quit(int status) {
  quit_(status);
}

gboolean GtkUpdaterView::OnTimer(gpointer self) {
  auto* view = static_cast<GtkUpdaterView*>(self);
  const guint id = view->timer_;
  if (view->win_)
    view->win_->onUpdateTimer();
  // The tick may have stopped (and removed) this very timer.
  return view->timer_ == id && id != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void GtkUpdaterView::OnButton(GtkButton*, gpointer self) {
  auto* view = static_cast<GtkUpdaterView*>(self);
  if (view->win_)
    view->win_->btnPress();
}

gboolean GtkUpdaterView::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkUpdaterView*>(self)->Quit(0);
  return TRUE;
}

}  // namespace zor
