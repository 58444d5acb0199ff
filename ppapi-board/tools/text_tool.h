// Text on a page: a press asks the web page to show its input box there
// (or over the text object it hits, to edit it); the typed text comes back
// through "setText", which builds a text tool holding it and lets AddPath
// wrap it to the canvas and hand the object to the page.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_TEXT_TOOL_H_
#define LORVAN_PPAPI_BOARD_TOOLS_TEXT_TOOL_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/skia/skia.h"
#include "ppapi-board/tools/paint_tool.h"

class JournaledPage;

// The box of text lines whose first baseline starts at p: one font size
// above it, growing by the font size plus 2 pixels per further line.
SkRect GetRectOfText(SkPoint p,
                     const std::vector<std::string>& lines,
                     const SkFont& font);

class TextTool : public PaintTool {
 public:
  // Longer texts are cut at the last whole character before this.
  static constexpr size_t kMaxTextBytes = 16384;

  // `size` is the font size before the canvas scale; x, y are the web
  // page's coordinates of the first baseline.
  TextTool(float devicePixelRatio,
           float canvasScale,
           SkColor color,
           float size,
           int32_t x,
           int32_t y,
           const std::string& text);

  // A left press posts "setInputAreaPos"; true when it opened a text
  // object, or when this tool holds text (a repaint).
  bool HandleMouse(const pp::MouseInputEvent& event,
                   WBPage* page,
                   bool unscaled) override;
  bool Paint(WBPage* page, bool full) override;
  void Reset() override;

  // Wraps the text to the canvas and hands the object to the page; a
  // paragraph ending inside a UTF-8 character builds nothing.
  void AddPath(WBPage* page);

  // Splits `text` at "\n" and wraps each paragraph to `width`: each line
  // is the longest prefix of whole characters whose `measure` fits (at
  // least one character); a paragraph stays whole when `fontSize` exceeds
  // the width. False when a paragraph ends inside a character. The ink
  // width must not shrink as a text grows: prefixes are found by doubling
  // and bisection.
  static bool WrapText(const std::string& text,
                       float width,
                       float fontSize,
                       const std::function<float(const std::string&)>& measure,
                       std::vector<std::string>& lines);

  static void WritePathToString(ToolPathPtr record, std::string& out);
  static ToolPathPtr RestorePathFromString(
      const std::vector<std::string>& fields,
      SkPaint& paint,
      const std::shared_ptr<JournaledPage>& page);

  // Whether the last press that opened the input box opened an existing
  // text object, which "setText" then replaces.
  bool IsEditing() const { return _editing; }
  void SetEditing(bool editing) { _editing = editing; }
  // The id of the text object that press opened, empty when it opened
  // none: the object may have moved in the list (or gone) since, so
  // "setText" finds it by this id, not by its index.
  const std::string& OpenedTextId() const { return _openedTextId; }

  // Set by "setText" before AddPath.
  void SetPositionStamp(const std::string& stamp) { _positionStamp = stamp; }
  void SetFinished(bool finished) { _finished = finished; }
  void SetSyncKey(const std::string& key) { _syncKey = key; }
  void SetAnchor(SkPoint anchor) { _anchor = anchor; }

  const std::string& text() const { return _text; }
  SkPoint position() const { return _position; }
  SkPoint givenPosition() const { return _givenPosition; }
  const SkFont& font() const { return _font; }
  const std::string& positionStamp() const { return _positionStamp; }

 private:
  std::string _text;
  SkPoint _position{0, 0};
  SkPoint _givenPosition{0, 0};
  SkFont _font;
  float _scale;
  std::string _positionStamp;
  bool _editing = false;
  bool _finished = false;
  std::string _syncKey;
  SkPoint _anchor{0, 0};
  std::string _openedTextId;
};

#endif  // LORVAN_PPAPI_BOARD_TOOLS_TEXT_TOOL_H_
