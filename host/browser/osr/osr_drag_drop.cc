#include "host/browser/osr/osr_drag_drop.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_util.h"
#include "host/browser/osr/browser_opengl_view.h"
#include "host/shared/geometry_util.h"
#include "platform/desktop/file_uri.h"

namespace client {

const char kDragDummyType[] = "org.CEF.drag-dummy-type";

namespace {

bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int extra = c < 0x80         ? 0
                : (c >> 5) == 6  ? 1
                : (c >> 4) == 14 ? 2
                : (c >> 3) == 30 ? 3
                                 : -1;
    if (extra < 0 || i + extra >= s.size())
      return false;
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
  const std::string stem = name.substr(0, dot), ext = name.substr(dot);
  std::string chosen;
  int fd = -1;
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

// The view's drag and drop on GTK: its signals, its drags as a source and
// the page's side of drops.

namespace {

// The page's drag operations and GDK's actions, bit for bit.
struct OpAction {
  uint32_t op;
  unsigned int action;
};
constexpr OpAction kOpActions[] = {
    {DRAG_OPERATION_COPY, GDK_ACTION_COPY},
    {DRAG_OPERATION_LINK, GDK_ACTION_LINK},
    {DRAG_OPERATION_MOVE, GDK_ACTION_MOVE},
    {DRAG_OPERATION_PRIVATE, GDK_ACTION_PRIVATE},
};

}  // namespace

unsigned int GdkActionsFromDragOps(uint32_t ops) {
  unsigned int actions = 0;
  for (const OpAction& pair : kOpActions) {
    if (ops & pair.op)
      actions |= pair.action;
  }
  return actions;
}

uint32_t DragOpsFromGdkActions(unsigned int actions) {
  uint32_t ops = 0;
  for (const OpAction& pair : kOpActions) {
    if (actions & pair.action)
      ops |= pair.op;
  }
  return ops;
}

namespace {

// Target infos of the view's drags.
enum DragTarget : unsigned int {
  kTargetDummy = 0,
  kTargetUriList,
  kTargetTextUtf8,
  kTargetUtf8String,
  kTargetText,
  kTargetNetscapeUrl,
  kTargetDirectSave,
  kTargetFileContents,
};

constexpr char kDirectSave[] = "XdndDirectSave0";

BrowserOpenGLView* ViewOf(gpointer data) {
  return static_cast<BrowserOpenGLView*>(data);
}

// The keyboard's modifiers now, for a drag event over `widget`.
GdkModifierType ModifierState(GtkWidget* widget) {
  return static_cast<GdkModifierType>(gdk_keymap_get_modifier_state(
      gdk_keymap_get_for_display(gtk_widget_get_display(widget))));
}

}  // namespace

void BrowserOpenGLView::ConnectDragSignals() {
  static const GtkTargetEntry kDropTargets[] = {
      {const_cast<char*>(kDragDummyType), GTK_TARGET_SAME_APP, kTargetDummy},
      {const_cast<char*>("text/uri-list"), 0, kTargetUriList},
      {const_cast<char*>("text/plain;charset=utf-8"), 0, kTargetTextUtf8},
      {const_cast<char*>("UTF8_STRING"), 0, kTargetUtf8String},
      {const_cast<char*>("text/plain"), 0, kTargetText},
  };
  gtk_drag_dest_set(widget_, static_cast<GtkDestDefaults>(0), kDropTargets,
                    G_N_ELEMENTS(kDropTargets),
                    static_cast<GdkDragAction>(
                        GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
  g_signal_connect(
      widget_, "drag-motion",
      G_CALLBACK(+[](GtkWidget* w, GdkDragContext* context, gint x, gint y,
                     guint time, gpointer d) -> gboolean {
        BrowserOpenGLView* self = ViewOf(d);
        self->drag_x_ = x;
        self->drag_y_ = y;
        const uint32_t ops =
            DragOpsFromGdkActions(gdk_drag_context_get_actions(context));
        if (!self->drag_entered_) {
          if (!self->drag_data_requested_) {
            GdkAtom target = gtk_drag_dest_find_target(w, context, nullptr);
            if (target == GDK_NONE)
              return FALSE;
            self->drag_data_requested_ = true;
            gtk_drag_get_data(w, context, target, time);
          }
          return TRUE;
        }
        uint32_t op = self->DragUpdated(x, y, ModifierState(w), ops);
        gdk_drag_status(context,
                        static_cast<GdkDragAction>(GdkActionsFromDragOps(
                            op & DRAG_OPERATION_COPY   ? DRAG_OPERATION_COPY
                            : op & DRAG_OPERATION_MOVE ? DRAG_OPERATION_MOVE
                            : op & DRAG_OPERATION_LINK ? DRAG_OPERATION_LINK
                                                       : DRAG_OPERATION_NONE)),
                        time);
        return TRUE;
      }),
      this);
  g_signal_connect(
      widget_, "drag-data-received",
      G_CALLBACK(+[](GtkWidget* w, GdkDragContext* context, gint x, gint y,
                     GtkSelectionData* selection, guint info, guint time,
                     gpointer d) {
        BrowserOpenGLView* self = ViewOf(d);
        if (self->drag_entered_)
          return;
        CefRefPtr<CefDragData> data;
        if (self->current_drag_data_) {
          // The page's own drag: a copy without the file contents.
          data = self->current_drag_data_->Clone();
          data->ResetFileContents();
        } else {
          data = CefDragData::Create();
          std::vector<std::string> uris;
          std::string text;
          if (info == kTargetUriList) {
            if (gchar** list = gtk_selection_data_get_uris(selection)) {
              for (gchar** u = list; *u; ++u)
                uris.push_back(*u);
              g_strfreev(list);
            }
          } else if (guchar* t = gtk_selection_data_get_text(selection)) {
            text = reinterpret_cast<char*>(t);
            g_free(t);
          }
          PopulateDropData(data, uris, text);
        }
        uint32_t op = self->DragEntered(
            data, self->drag_x_, self->drag_y_, ModifierState(w),
            DragOpsFromGdkActions(gdk_drag_context_get_actions(context)));
        gdk_drag_status(context,
                        static_cast<GdkDragAction>(GdkActionsFromDragOps(op)),
                        time);
      }),
      this);
  g_signal_connect(
      widget_, "drag-leave",
      G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer d) {
        // GTK leaves before it drops; a leave is real only when no drop
        // follows at once.
        g_idle_add(
            [](gpointer d) -> gboolean {
              BrowserOpenGLView* self = ViewOf(d);
              if (!self->dropping_)
                self->DragExited();
              return G_SOURCE_REMOVE;
            },
            d);
      }),
      this);
  g_signal_connect(widget_, "drag-drop",
                   G_CALLBACK(+[](GtkWidget* w, GdkDragContext* context, gint x,
                                  gint y, guint time, gpointer d) -> gboolean {
                     BrowserOpenGLView* self = ViewOf(d);
                     self->dropping_ = true;
                     bool ok = self->PerformDrop(x, y, ModifierState(w));
                     gtk_drag_finish(context, ok, FALSE, time);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(
      widget_, "drag-begin",
      G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gpointer d) {
        BrowserOpenGLView* self = ViewOf(d);
        if (!self->current_drag_data_ || self->promised_mime_type_.empty())
          return;
        // The file's name, offered to the destination, which answers with
        // the place it wants it.
        std::string name = self->current_drag_data_->GetFileName();
        gdk_property_change(gdk_drag_context_get_source_window(context),
                            gdk_atom_intern_static_string(kDirectSave),
                            gdk_atom_intern_static_string("text/plain"), 8,
                            GDK_PROP_MODE_REPLACE,
                            reinterpret_cast<const guchar*>(name.data()),
                            static_cast<gint>(name.size()));
      }),
      this);
  g_signal_connect(
      widget_, "drag-data-get",
      G_CALLBACK(+[](GtkWidget*, GdkDragContext* context,
                     GtkSelectionData* selection, guint info, guint,
                     gpointer d) {
        BrowserOpenGLView* self = ViewOf(d);
        std::string destination;
        if (info == kTargetDirectSave) {
          guchar* value = nullptr;
          gint length = 0;
          if (gdk_property_get(gdk_drag_context_get_source_window(context),
                               gdk_atom_intern_static_string(kDirectSave),
                               gdk_atom_intern_static_string("text/plain"), 0,
                               4096, FALSE, nullptr, nullptr, &length,
                               &value)) {
            destination.assign(reinterpret_cast<char*>(value), length);
            g_free(value);
          }
        }
        std::string bytes = self->SourceData(info, destination);
        if (info == kTargetTextUtf8 || info == kTargetUtf8String) {
          gtk_selection_data_set_text(selection, bytes.data(),
                                      static_cast<gint>(bytes.size()));
        } else {
          gtk_selection_data_set(selection,
                                 gtk_selection_data_get_target(selection), 8,
                                 reinterpret_cast<const guchar*>(bytes.data()),
                                 static_cast<gint>(bytes.size()));
        }
      }),
      this);
  g_signal_connect(
      widget_, "drag-end",
      G_CALLBACK(+[](GtkWidget* w, GdkDragContext* context, gpointer d) {
        BrowserOpenGLView* self = ViewOf(d);
        gint x = 0;
        gint y = 0;
        if (GdkWindow* window = gtk_widget_get_window(w)) {
          GdkSeat* seat =
              gdk_display_get_default_seat(gtk_widget_get_display(w));
          gdk_window_get_device_position(window, gdk_seat_get_pointer(seat), &x,
                                         &y, nullptr);
        }
        self->DragEnded(x, y,
                        DragOpsFromGdkActions(
                            gdk_drag_context_get_selected_action(context)));
      }),
      this);
}

void BrowserOpenGLView::ResetDragDrop() {
  current_drag_op_ = 0;
  current_allowed_ops_ = 0;
  current_drag_data_ = nullptr;
  promised_mime_type_.clear();
}

GtkTargetList* BrowserOpenGLView::PrepareDrag(CefRefPtr<CefDragData> data,
                                              uint32_t allowed_ops) {
  ResetDragDrop();
  current_allowed_ops_ = allowed_ops;
  current_drag_data_ = data;
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add(list, gdk_atom_intern_static_string(kDragDummyType),
                      GTK_TARGET_SAME_APP, kTargetDummy);
  if (data->IsLink()) {
    gtk_target_list_add(list, gdk_atom_intern_static_string("text/uri-list"), 0,
                        kTargetUriList);
    gtk_target_list_add(list, gdk_atom_intern_static_string("_NETSCAPE_URL"), 0,
                        kTargetNetscapeUrl);
  }
  if (data->GetFileContents(nullptr) > 0) {
    promised_mime_type_ = PromisedFileMimeType(data->GetFileName());
    if (!promised_mime_type_.empty()) {
      gtk_target_list_add(list, gdk_atom_intern_static_string(kDirectSave), 0,
                          kTargetDirectSave);
      gtk_target_list_add(list,
                          gdk_atom_intern(promised_mime_type_.c_str(), FALSE),
                          0, kTargetFileContents);
    }
  }
  if (!data->GetFragmentText().empty()) {
    gtk_target_list_add(
        list, gdk_atom_intern_static_string("text/plain;charset=utf-8"), 0,
        kTargetTextUtf8);
    gtk_target_list_add(list, gdk_atom_intern_static_string("UTF8_STRING"), 0,
                        kTargetUtf8String);
  }
  return list;
}

bool BrowserOpenGLView::StartDragging(CefRefPtr<CefDragData> data,
                                      uint32_t allowed_ops,
                                      int x,
                                      int y) {
  GtkTargetList* list = PrepareDrag(data, allowed_ops);
  // The page's point: logical pixels to device pixels to the widget's.
  const double px = LogicalToDevice(x, device_scale_factor_) /
                    static_cast<double>(device_scale_factor_);
  const double py = LogicalToDevice(y, device_scale_factor_) /
                    static_cast<double>(device_scale_factor_);
  GdkDragContext* context = gtk_drag_begin_with_coordinates(
      widget_, list,
      static_cast<GdkDragAction>(GdkActionsFromDragOps(allowed_ops)), 1,
      nullptr, static_cast<int>(px), static_cast<int>(py));
  gtk_target_list_unref(list);
  if (!context) {
    ResetDragDrop();
    return false;
  }
  return true;
}

std::string BrowserOpenGLView::SourceData(unsigned int info,
                                          const std::string& destination_uri) {
  if (!current_drag_data_)
    return "";
  switch (info) {
    case kTargetUriList:
      return current_drag_data_->GetLinkURL().ToString() + "\r\n";
    case kTargetNetscapeUrl:
      return current_drag_data_->GetLinkURL().ToString() + "\n" +
             current_drag_data_->GetLinkTitle().ToString();
    case kTargetTextUtf8:
    case kTargetUtf8String:
      return current_drag_data_->GetFragmentText();
    case kTargetFileContents: {
      std::string bytes;
      class StringHandler : public CefWriteHandler {
       public:
        explicit StringHandler(std::string* out) : out_(out) {}
        size_t Write(const void* p, size_t size, size_t n) override {
          out_->append(static_cast<const char*>(p), size * n);
          return n;
        }
        int Seek(int64_t, int) override { return -1; }
        int64_t Tell() override { return static_cast<int64_t>(out_->size()); }
        int Flush() override { return 0; }
        bool MayBlock() override { return false; }

       private:
        IMPLEMENT_REFCOUNTING(StringHandler);
        std::string* out_;
      };
      current_drag_data_->GetFileContents(
          CefStreamWriter::CreateForHandler(new StringHandler(&bytes)));
      return bytes;
    }
    case kTargetDirectSave: {
      // The destination names a file; its folder takes the page's file.
      std::string path;
      if (!lorvan::desktop::PathFromFileUri(destination_uri, &path))
        return "E";
      size_t slash = path.rfind('/');
      std::string folder = slash == std::string::npos || slash == 0
                               ? std::string("/")
                               : path.substr(0, slash);
      return WritePromisedFile(folder, current_drag_data_).empty() ? "E" : "S";
    }
    default:
      return "";
  }
}

void BrowserOpenGLView::DragEnded(double x, double y, uint32_t op) {
  CefRefPtr<CefBrowser> browser = GetBrowser();
  if (browser) {
    if (op == (DRAG_OPERATION_COPY | DRAG_OPERATION_MOVE))
      op = DRAG_OPERATION_COPY;
    CefMouseEvent at = DragMouseEvent(x, y, 0);
    browser->GetHost()->DragSourceEndedAt(
        at.x, at.y, static_cast<cef_drag_operations_mask_t>(op));
    browser->GetHost()->DragSourceSystemDragEnded();
  }
  ResetDragDrop();
}

CefMouseEvent BrowserOpenGLView::DragMouseEvent(double x,
                                                double y,
                                                unsigned int state) const {
  CefMouseEvent event;
  event.x = DeviceToLogical(static_cast<int>(x * device_scale_factor_),
                            device_scale_factor_);
  event.y = DeviceToLogical(static_cast<int>(y * device_scale_factor_),
                            device_scale_factor_);
  // The keyboard's modifiers only, without the popup's offset.
  event.modifiers =
      ModifiersFromGdkState(state) &
      (EVENTFLAG_CAPS_LOCK_ON | EVENTFLAG_SHIFT_DOWN | EVENTFLAG_CONTROL_DOWN |
       EVENTFLAG_ALT_DOWN | EVENTFLAG_COMMAND_DOWN);
  return event;
}

uint32_t BrowserOpenGLView::DragEntered(CefRefPtr<CefDragData> data,
                                        double x,
                                        double y,
                                        unsigned int state,
                                        uint32_t ops) {
  CefRefPtr<CefBrowser> browser = GetBrowser();
  if (!browser)
    return 0;
  drag_entered_ = true;
  dropping_ = false;
  CefMouseEvent event = DragMouseEvent(x, y, state);
  auto mask = static_cast<cef_drag_operations_mask_t>(ops);
  browser->GetHost()->DragTargetDragEnter(data, event, mask);
  browser->GetHost()->DragTargetDragOver(event, mask);
  current_drag_op_ = DRAG_OPERATION_COPY;
  return current_drag_op_;
}

uint32_t BrowserOpenGLView::DragUpdated(double x,
                                        double y,
                                        unsigned int state,
                                        uint32_t ops) {
  CefRefPtr<CefBrowser> browser = GetBrowser();
  if (!browser)
    return 0;
  browser->GetHost()->DragTargetDragOver(
      DragMouseEvent(x, y, state),
      static_cast<cef_drag_operations_mask_t>(ops));
  return current_drag_op_;
}

void BrowserOpenGLView::DragExited() {
  if (!drag_entered_)
    return;
  drag_entered_ = false;
  drag_data_requested_ = false;
  if (CefRefPtr<CefBrowser> browser = GetBrowser())
    browser->GetHost()->DragTargetDragLeave();
}

bool BrowserOpenGLView::PerformDrop(double x, double y, unsigned int state) {
  drag_entered_ = false;
  drag_data_requested_ = false;
  CefRefPtr<CefBrowser> browser = GetBrowser();
  if (!browser)
    return false;
  browser->GetHost()->DragTargetDrop(DragMouseEvent(x, y, state));
  return true;
}

}  // namespace client
