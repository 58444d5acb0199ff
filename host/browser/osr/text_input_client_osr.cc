/*
 * Carries text from a GTK input method to a windowless browser. The context's signals end in
 * InsertText, SetMarkedText or UnmarkText, which call the browser host at once, unless a key event
 * is being handled. HandleKeyEventBeforeTextInputClient and HandleKeyEventAfterTextInputClient
 * bracket such a key: between them the same methods only record what arrived, and the closing call
 * turns the record into key events, a commit or a composition change. In the other direction,
 * ChangeCompositionRange stores where the composition's characters are drawn and moves the input
 * method's cursor area there.
 */
#include "host/browser/osr/text_input_client_osr.h"

#include <gtk/gtk.h>

#include <cmath>

namespace client {

namespace {

// UTF-16 units in the first |bytes| bytes of UTF-8 |text|.
int Utf16Length(const std::string& text, size_t bytes) {
  // Continuation bytes add nothing, and a four-byte character adds two units for its surrogate
  // pair. A text of one-, two- and four-byte characters has 7 bytes and 4 units; its first 3 bytes
  // give 2.
  int units = 0;
  for (size_t i = 0; i < bytes && i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80)
      units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Byte offset of the |chars|-th character of UTF-8 |text|.
size_t ByteOfChar(const std::string& text, int chars) {
  // For characters of one, two and four bytes, index 2 gives offset 3. An index past the end, or a
  // negative one, gives the text's size.
  size_t i = 0;
  int seen = 0;
  for (; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80 && seen++ == chars)
      return i;
  }
  return text.size();
}

int Channel(uint16_t value) {
  // Scales 16 bits to 8 with rounding: 65535 gives 255 and 32768 gives 128.
  return static_cast<int>(std::lround(value * 255.0 / 65535.0));
}

}  // namespace

CefRange ToCefRange(const TextRange& range) {
  if (range.location == TextRange::kNotFound)
    return CefRange(-1, -1);
  // The second value is an end, not a length: location 5 with length 3 becomes (5, 8).
  return CefRange(static_cast<int32_t>(range.location),
                  static_cast<int32_t>(range.location + range.length));
}

cef_color_t UnderlineColor(uint16_t red, uint16_t green, uint16_t blue) {
  return CefColorSetARGB(0xFF, Channel(red), Channel(green), Channel(blue));
}

CefTextInputClientOSR::CefTextInputClientOSR(CefRefPtr<CefBrowser> browser)
    : browser_(browser) {}

CefTextInputClientOSR::~CefTextInputClientOSR() {
  if (context_)
    g_signal_handlers_disconnect_by_data(context_, this);
}

void CefTextInputClientOSR::AttachContext(GtkIMContext* context) {
  context_ = context;
  g_signal_connect(context, "commit", G_CALLBACK(OnCommit), this);
  g_signal_connect(context, "preedit-changed", G_CALLBACK(OnPreeditChanged),
                   this);
  g_signal_connect(context, "preedit-end", G_CALLBACK(OnPreeditEnd), this);
}

CefRefPtr<CefBrowserHost> CefTextInputClientOSR::host() const {
  // Null without a browser, so callers test the result before using it.
  return browser_ ? browser_->GetHost() : nullptr;
}

void CefTextInputClientOSR::OnCommit(GtkIMContext*,
                                     const char* text,
                                     void* self) {
  static_cast<CefTextInputClientOSR*>(self)->InsertText(text ? text : "",
                                                        TextRange());
}

void CefTextInputClientOSR::OnPreeditChanged(GtkIMContext* context,
                                             void* data) {
  auto* self = static_cast<CefTextInputClientOSR*>(data);
  gchar* text = nullptr;
  PangoAttrList* attributes = nullptr;
  gint cursor = 0;
  gtk_im_context_get_preedit_string(context, &text, &attributes, &cursor);
  std::string preedit = text ? text : "";
  TextRange selected;
  // Three units meet here: GTK counts the cursor in characters, Pango's attributes count UTF-8
  // bytes, and the browser's ranges count UTF-16 units. The cursor goes from characters to bytes
  // to units.
  selected.location =
      static_cast<uint64_t>(Utf16Length(preedit, ByteOfChar(preedit, cursor)));
  selected.length = 0;
  std::vector<CefCompositionUnderline> underlines =
      UnderlinesFromPango(preedit, attributes);
  if (attributes)
    pango_attr_list_unref(attributes);
  g_free(text);
  self->SetMarkedText(preedit, selected, TextRange(), std::move(underlines));
}

void CefTextInputClientOSR::OnPreeditEnd(GtkIMContext*, void* data) {
  auto* self = static_cast<CefTextInputClientOSR*>(data);
  // Ended without its text committed: the composition stays as it is.
  if (self->has_marked_text_)
    self->UnmarkText();
}

std::vector<CefCompositionUnderline> CefTextInputClientOSR::UnderlinesFromPango(
    const std::string& text,
    PangoAttrList* attributes) {
  std::vector<CefCompositionUnderline> out;
  if (!attributes)
    return out;
  PangoAttrIterator* it = pango_attr_list_get_iterator(attributes);
  do {
    gint start = 0, end = 0;
    pango_attr_iterator_range(it, &start, &end);
    // The last attribute range can end at the largest int, so it is cut to the text. The continue
    // statements still advance the iterator, because in a do-while loop they jump to the
    // condition.
    end = std::min<gint>(end, static_cast<gint>(text.size()));
    if (start >= end)
      continue;
    auto* style = reinterpret_cast<PangoAttrInt*>(
        pango_attr_iterator_get(it, PANGO_ATTR_UNDERLINE));
    if (!style || style->value == PANGO_UNDERLINE_NONE)
      continue;
    CefCompositionUnderline u;
    u.range = CefRange(Utf16Length(text, start), Utf16Length(text, end));
    u.color = 0xFF000000;
    if (auto* colour = reinterpret_cast<PangoAttrColor*>(
            pango_attr_iterator_get(it, PANGO_ATTR_UNDERLINE_COLOR))) {
      u.color = UnderlineColor(colour->color.red, colour->color.green,
                               colour->color.blue);
    }
    u.background_color = 0;
    // Each style numbered above single, such as double or error, is shown as a thick line.
    u.thick = style->value > PANGO_UNDERLINE_SINGLE;
    out.push_back(u);
  } while (pango_attr_iterator_next(it));
  pango_attr_iterator_destroy(it);
  return out;
}

void CefTextInputClientOSR::InsertText(const std::string& text,
                                       const TextRange& replacement) {
  // During a key the text is appended, since one key may cause several commits;
  // HandleKeyEventAfterTextInputClient sends them together.
  if (handling_key_down_) {
    delivered_in_bracket_ = true;
    text_to_be_inserted_ += text;
  } else if (CefRefPtr<CefBrowserHost> h = host()) {
    h->ImeCommitText(text, ToCefRange(replacement), 0);
  }
  has_marked_text_ = false;
}

void CefTextInputClientOSR::SetMarkedText(
    const std::string& text,
    const TextRange& selected,
    const TextRange& replacement,
    std::vector<CefCompositionUnderline> underlines) {
  const int length = Utf16Length(text, text.size());
  selected_range_ = selected;
  marked_text_ = text;
  // An empty preedit counts as the end of the composition: a later preedit-end finds nothing to
  // unmark, and a key that had a composition before it then cancels that composition.
  has_marked_text_ = length > 0;
  underlines_ = std::move(underlines);
  // Without underlines from the input method, the whole text gets a single black one.
  if (underlines_.empty()) {
    CefCompositionUnderline u;
    u.range = CefRange(0, length);
    u.color = 0xFF000000;
    underlines_.push_back(u);
  }
  const CefRange selection(
      static_cast<int>(selected.location),
      static_cast<int>(selected.location + selected.length));
  if (handling_key_down_) {
    delivered_in_bracket_ = true;
    set_marked_text_replacement_range_ = ToCefRange(replacement);
  } else if (CefRefPtr<CefBrowserHost> h = host()) {
    h->ImeSetComposition(marked_text_, underlines_, ToCefRange(replacement),
                         selection);
  }
}

void CefTextInputClientOSR::UnmarkText() {
  has_marked_text_ = false;
  marked_text_.clear();
  underlines_.clear();
  if (handling_key_down_) {
    delivered_in_bracket_ = true;
    unmark_text_called_ = true;
  } else if (CefRefPtr<CefBrowserHost> h = host()) {
    h->ImeFinishComposingText(false);
  }
}

TextRange CefTextInputClientOSR::SelectedRange() const {
  // A bare cursor has length 0 and is reported as no selection, which is the case for each preedit
  // from OnPreeditChanged.
  if (selected_range_.location == TextRange::kNotFound ||
      selected_range_.length == 0)
    return TextRange();
  return selected_range_;
}

TextRange CefTextInputClientOSR::MarkedRange() const {
  return has_marked_text_ ? marked_range_ : TextRange();
}

void CefTextInputClientOSR::HandleKeyEventBeforeTextInputClient() {
  // Saved before the input method sees the key, because its signals change has_marked_text_ and
  // the closing call compares both states.
  old_has_marked_text_ = has_marked_text_;
  handling_key_down_ = true;
  delivered_in_bracket_ = false;
  text_to_be_inserted_.clear();
  marked_text_.clear();
  underlines_.clear();
  set_marked_text_replacement_range_ = CefRange(-1, -1);
  unmark_text_called_ = false;
}

void CefTextInputClientOSR::HandleKeyEventAfterTextInputClient(
    CefKeyEvent key_event,
    bool context_took_key) {
  handling_key_down_ = false;
  CefRefPtr<CefBrowserHost> h = host();
  // A key that the input method took without delivering anything, such as the first key of a
  // sequence, must not reach the page as typing.
  if (!h || (context_took_key && !delivered_in_bracket_)) {
    set_marked_text_replacement_range_ = CefRange(-1, -1);
    return;
  }

  // Plain typing goes out as key events, so the page sees an ordinary key press. The size is in
  // bytes: "a" passes here, while a single two-byte letter is committed as text below.
  if (!has_marked_text_ && !old_has_marked_text_ &&
      text_to_be_inserted_.size() <= 1) {
    key_event.type = KEYEVENT_KEYDOWN;
    h->SendKeyEvent(key_event);
    // The keypad's clear key sends no character.
    if ((key_event.modifiers & EVENTFLAG_IS_KEY_PAD) &&
        key_event.native_key_code == 71) {
      return;
    }
    key_event.type = KEYEVENT_CHAR;
    h->SendKeyEvent(key_event);
  }

  const bool composing = has_marked_text_ || old_has_marked_text_;
  // With no composition, one byte was already sent as a character event, and committing it too
  // would type it twice. During a composition no key events were sent, so even one byte is
  // committed.
  if (text_to_be_inserted_.size() > (composing ? 0u : 1u)) {
    h->ImeCommitText(text_to_be_inserted_, CefRange(-1, -1), 0);
    text_to_be_inserted_.clear();
  }

  // The opening call emptied marked_text_, so an empty one here means that this key brought no new
  // preedit and the composition is left alone. The commit above comes first because one key can
  // finish a text and start the next composition.
  if (has_marked_text_ && !marked_text_.empty()) {
    h->ImeSetComposition(marked_text_, underlines_,
                         set_marked_text_replacement_range_,
                         CefRange(static_cast<int>(selected_range_.location),
                                  static_cast<int>(selected_range_.location +
                                                   selected_range_.length)));
  } else if (old_has_marked_text_ && !has_marked_text_) {
    // An explicit unmark keeps the composed text in the page; otherwise the composition is
    // dropped.
    if (unmark_text_called_)
      h->ImeFinishComposingText(false);
    else
      h->ImeCancelComposition();
  }
  set_marked_text_replacement_range_ = CefRange(-1, -1);
}

void CefTextInputClientOSR::ChangeCompositionRange(
    const CefRange& range,
    const std::vector<CefRect>& bounds) {
  composition_range_ = range;
  // Negative ends are raised to 0, so (-1, -1) gives location 0 and length 0. The range and bounds
  // must both be stored before the rectangle lookup below, which reads them.
  marked_range_.location = static_cast<uint64_t>(std::max(0, range.from));
  marked_range_.length =
      static_cast<uint64_t>(std::max(0, range.to - range.from));
  composition_bounds_ = bounds;
  if (!context_)
    return;
  // The input method's candidates go where the composition's cursor is.
  TextRange at;
  // The selection is relative to the composition: with a marked range starting at 10 and the
  // cursor at 2, this is 12, which the lookup turns back into index 2.
  at.location =
      marked_range_.location + (selected_range_.location == TextRange::kNotFound
                                    ? 0
                                    : selected_range_.location);
  CefRect r = FirstViewRectForCharacterRange(at, nullptr);
  GdkRectangle area = {r.x, r.y, r.width, r.height};
  gtk_im_context_set_cursor_location(context_, &area);
}

CefRect CefTextInputClientOSR::FirstViewRectForCharacterRange(
    const TextRange& range,
    TextRange* actual) const {
  uint64_t location = range.location == TextRange::kNotFound
                          ? marked_range_.location
                          : range.location;
  // The values are unsigned, so subtracting a larger start would wrap round to a huge index.
  if (location >= marked_range_.location)
    location -= marked_range_.location;
  CefRect rect;
  if (location < composition_bounds_.size()) {
    rect = composition_bounds_[location];
  } else if (!composition_bounds_.empty()) {
    // A position past the last character, as when the cursor stands at the end, gives a zero-width
    // rectangle at that character's right edge. With no bounds at all the result stays empty.
    const CefRect& last = composition_bounds_.back();
    rect = CefRect(last.x + last.width, last.y, 0, last.height);
  }
  if (actual) {
    actual->location = location;
    actual->length = range.length;
  }
  return rect;
}

}  // namespace client
