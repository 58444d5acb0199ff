// The input-method client of the off-screen view, over a GtkIMContext. GTK
// calls back synchronously inside gtk_im_context_filter_keypress ("commit",
// "preedit-changed", "preedit-end"), so a key press is bracketed: what the
// input method does inside the bracket is recorded and sent at its end,
// deciding whether the page sees key events, committed text or a
// composition. Outside a bracket (asynchronous input methods) the same
// signals reach the browser at once. Main thread only.
#ifndef LORVAN_HOST_BROWSER_OSR_TEXT_INPUT_CLIENT_OSR_H_
#define LORVAN_HOST_BROWSER_OSR_TEXT_INPUT_CLIENT_OSR_H_

#include <string>
#include <vector>

#include "platform/cef/browser/cef_browser.h"
#include "platform/cef/browser/cef_client.h"

typedef struct _GtkIMContext GtkIMContext;
typedef struct _PangoAttrList PangoAttrList;

namespace client {

// A platform range: location and length, NotFound as location when none.
struct TextRange {
  static constexpr uint64_t kNotFound = 0x7FFFFFFFFFFFFFFFull;
  uint64_t location = kNotFound;
  uint64_t length = 0;
};

// The framework range of a platform range: from and to as the low 32 bits,
// (-1, -1) for none.
CefRange ToCefRange(const TextRange& range);

// A composition underline colour: each 16-bit channel scaled to 0..255,
// rounded half away from zero.
cef_color_t UnderlineColor(uint16_t red, uint16_t green, uint16_t blue);

class CefTextInputClientOSR {
 public:
  // |browser| may be null; nothing reaches a browser then.
  explicit CefTextInputClientOSR(CefRefPtr<CefBrowser> browser);
  ~CefTextInputClientOSR();
  CefTextInputClientOSR(const CefTextInputClientOSR&) = delete;
  CefTextInputClientOSR& operator=(const CefTextInputClientOSR&) = delete;

  // Connects to |context|'s signals (not owned; it must outlive this).
  void AttachContext(GtkIMContext* context);
  void Detach() { browser_ = nullptr; }

  // The protocol calls the context's signals turn into.
  void InsertText(const std::string& text, const TextRange& replacement);
  // |underlines| empty: one thin black underline over the whole text.
  void SetMarkedText(const std::string& text,
                     const TextRange& selected,
                     const TextRange& replacement,
                     std::vector<CefCompositionUnderline> underlines);
  void UnmarkText();
  bool HasMarkedText() const { return has_marked_text_; }
  TextRange SelectedRange() const;
  TextRange MarkedRange() const;

  // The bracket around a key press.
  void HandleKeyEventBeforeTextInputClient();
  // |key_event| is the press as the view built it (type 0);
  // |context_took_key| what gtk_im_context_filter_keypress answered. A key
  // the context took without delivering anything inside the bracket belongs
  // to an asynchronous input method and sends nothing.
  void HandleKeyEventAfterTextInputClient(CefKeyEvent key_event,
                                          bool context_took_key);
  bool handling_key_down() const { return handling_key_down_; }

  // The page's composition range and character boxes (logical pixels).
  void ChangeCompositionRange(const CefRange& range,
                              const std::vector<CefRect>& bounds);
  // Where the character at |range| is in the view; outside the known boxes
  // the last box's right edge, zero wide, or the view's origin.
  CefRect FirstViewRectForCharacterRange(const TextRange& range,
                                         TextRange* actual) const;

  // Underlines of a preedit's Pango attributes over |text| (UTF-8).
  static std::vector<CefCompositionUnderline> UnderlinesFromPango(
      const std::string& text,
      PangoAttrList* attributes);

 private:
  static void OnCommit(GtkIMContext* context, const char* text, void* self);
  static void OnPreeditChanged(GtkIMContext* context, void* self);
  static void OnPreeditEnd(GtkIMContext* context, void* self);
  CefRefPtr<CefBrowserHost> host() const;

  CefRefPtr<CefBrowser> browser_;
  GtkIMContext* context_ = nullptr;
  TextRange selected_range_;
  bool has_marked_text_ = false;
  TextRange marked_range_;
  bool handling_key_down_ = false;
  std::string text_to_be_inserted_;
  std::string marked_text_;
  std::vector<CefCompositionUnderline> underlines_;
  CefRange set_marked_text_replacement_range_{-1, -1};
  bool unmark_text_called_ = false;
  std::vector<CefRect> composition_bounds_;
  bool old_has_marked_text_ = false;
  bool delivered_in_bracket_ = false;
  CefRange composition_range_;
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_OSR_TEXT_INPUT_CLIENT_OSR_H_
