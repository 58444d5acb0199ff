/*
 * Checks the text tool in two layers. The wrapping is tested without a page, first on a table with
 * a made-up measure whose results can be worked out by hand, then on random texts against a slow
 * walk that measures after every character. The fixture tests then send presses and place texts on
 * a real page, and compare the posted messages, the stored objects and the log. Fetching the
 * messages empties them, so bare calls to Messages() discard what earlier steps posted.
 */
#include "ppapi-board/tools/text_tool.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "ppapi-board/record/util.h"
#include "ppapi-board/tools/rect_tool.h"
#include "ppapi-board/tools/testing/tool_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// 10 pixels per UTF-8 character, 80 for "W".
float TenPixels(const std::string& text) {
  float width = 0;
  // Continuation bytes (10xxxxxx) add nothing, so a two-byte character is 10 wide, not 20.
  for (unsigned char c : text) {
    if ((c & 0xc0) != 0x80)
      width += c == 'W' ? 80 : 10;
  }
  return width;
}

// The plain walk: one measurement per character.
Lines Walk(const std::string& text, float width, const SkFont& font) {
  // The reference for the random test: it adds characters until the next one is too wide, with no
  // doubling or bisection. A cut last character is simply taken as it is, so it suits texts made
  // of whole characters.
  Lines out;
  for (const std::string& paragraph : StrSplit(text, "\n")) {
    if (font.getSize() > width || paragraph.empty()) {
      out.push_back(paragraph);
      continue;
    }
    std::string line;
    for (size_t at = 0; at < paragraph.size();) {
      const unsigned char lead = static_cast<unsigned char>(paragraph[at]);
      size_t n = 0;
      while (n < 8 && (lead & (0x80u >> n)))
        ++n;
      n = std::max<size_t>(n, 1);
      const std::string c = paragraph.substr(at, n);
      at += n;
      // An empty line takes its first character whatever the width, which matches WrapText's
      // minimum of one.
      if (GetLengthOfText(line + c, font) > width && !line.empty()) {
        out.push_back(line);
        line = c;
      } else {
        line += c;
      }
    }
    out.push_back(line);
  }
  return out;
}

// In "abWcd" the 80-pixel W fits neither after "ab" nor within 50 by itself, so it gets its own
// line, and "c" cannot join it. The last two rows differ by the width: 5 is below the font size
// 10, so the paragraph stays whole and its cut character passes.
TEST(TextWrapTest, Table) {
  const struct {
    const char* name;
    std::string text;
    float width, size;
    bool ok;
    Lines lines;
  } cases[] = {
      {"fits", "abc", 100, 10, true, {"abc"}},
      {"exact fit", "abcde", 50, 10, true, {"abcde"}},
      {"breaks", "abcdefghijkl", 50, 10, true, {"abcde", "fghij", "kl"}},
      {"font wider than the space",
       "abcdefghijkl",
       50,
       60,
       true,
       {"abcdefghijkl"}},
      {"x past the edge", "abcdefghijkl", -20, 10, true, {"abcdefghijkl"}},
      {"empty", "", 50, 10, true, {""}},
      {"empty paragraph", "ab\n\ncd", 50, 10, true, {"ab", "", "cd"}},
      {"wide glyph", "abWcd", 50, 10, true, {"ab", "W", "cd"}},
      {"wide glyph first and last", "WabW", 50, 10, true, {"W", "ab", "W"}},
      {"characters, not bytes",
       "\xc3\xa4\xc3\xb6\xc3\xbc",
       20,
       10,
       true,
       {"\xc3\xa4\xc3\xb6", "\xc3\xbc"}},
      {"cut character", "ab\xe4\xb8", 50, 10, false, {}},
      {"cut character in a whole paragraph", "ab\xe4", 5, 10, true, {"ab\xe4"}},
  };
  for (const auto& c : cases) {
    Lines lines;
    EXPECT_EQ(TextTool::WrapText(c.text, c.width, c.size, TenPixels, lines),
              c.ok)
        << c.name;
    if (c.ok) {
      EXPECT_EQ(lines, c.lines) << c.name;
    }
  }
}

TEST(TextWrapTest, RandomTextsMatchTheCharacterWalk) {
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 random(23);
  const std::vector<std::string> alphabet = {
      "a", "i", "W", "m", " ", ".", "\n", "\xc3\xa4", "\xe2\x82\xac"};
  for (float size : {6.0f, 24.0f}) {
    SkFont font(nullptr, size);
    for (int round = 0; round < 200; ++round) {
      std::string text;
      const int length = random() % 120;
      for (int i = 0; i < length; ++i)
        text += alphabet[random() % alphabet.size()];
      // Widths run from 0 to 299, so some fall below the font size and take the branch that keeps
      // paragraphs whole.
      const float width = static_cast<float>(random() % 300);
      Lines lines;
      ASSERT_TRUE(TextTool::WrapText(
          text, width, size,
          [&](const std::string& s) { return GetLengthOfText(s, font); },
          lines));
      EXPECT_EQ(lines, Walk(text, width, font)) << text << " @" << width;
    }
  }
}

class TextToolTest : public ToolFixture {
 protected:
  // Takes all waiting messages and keeps the last, or gives a null value when there are none.
  nlohmann::json LastMessage() {
    std::vector<std::string> messages = Messages();
    return messages.empty() ? nlohmann::json()
                            : nlohmann::json::parse(messages.back());
  }
  void Place(TextTool& tool) {
    OnMain([&](WBInstanceTestPeer&) { tool.AddPath(page_.get()); });
  }
};

TEST_F(TextToolTest, ScalesSizeAndPosition) {
  TextTool tool(2, 1.5f, kInk, 10, 20, 30, "hi");
  EXPECT_EQ(tool.font().getSize(), 15);
  EXPECT_EQ(tool.position(), SkPoint::Make(60, 90));
  EXPECT_EQ(tool.givenPosition(), SkPoint::Make(20, 30));
  EXPECT_EQ(tool.GetToolType(), TOOL_TEXT);
  // A size that is not a number must not reach the layout: the font is expected to hold 0.
  TextTool huge(1, 1, kInk, std::numeric_limits<float>::quiet_NaN(), 0, 0, "");
  EXPECT_EQ(huge.font().getSize(), 0);
}

TEST_F(TextToolTest, PressMessages) {
  // Empty canvas: the raw position, and a fresh tool asks no repaint.
  TextTool fresh(2, 1, kInk, 10, 0, 0, "");
  Messages();
  // At ratio 2 the message still says (30, 40), not (60, 80).
  EXPECT_FALSE(Press(fresh, 30, 40));
  EXPECT_EQ(LastMessage(), nlohmann::json::parse(R"({"funcName":
      "setInputAreaPos","nIndex":-1,"xPos":30.0,"yPos":40.0})"));
  EXPECT_EQ(fresh.OpenedTextId(), "");
  // Other buttons post nothing.
  EXPECT_FALSE(Press(fresh, 30, 40, PP_INPUTEVENT_MOUSEBUTTON_RIGHT));
  EXPECT_TRUE(Messages().empty());

  // Three lines at ratio 2: size and position halved back.
  TextTool placed(2, 1, 0x80ff0000, 40, 10, 30, "a\nb\nc");
  Place(placed);
  ASSERT_EQ(Objects(), 1u);
  std::string id;
  SkRect bounds;
  OnMain([&](WBInstanceTestPeer&) {
    id = page_->GetToolPaths()[0]->id;
    bounds = page_->GetToolPaths()[0]->bounds;
  });
  EXPECT_EQ(bounds.fTop, 20);
  Messages();
  // At ratio 2 this is canvas point (24, 50), inside the box whose corner is (20, 20).
  EXPECT_TRUE(Press(fresh, 12, 25));
  EXPECT_TRUE(fresh.IsEditing());
  EXPECT_EQ(fresh.OpenedTextId(), id);
  const nlohmann::json message = LastMessage();
  EXPECT_EQ(message["funcName"], "setInputAreaPos");
  EXPECT_EQ(message["nIndex"], 0);
  EXPECT_EQ(message["color"], "#ff0000");
  // The stored 40 is divided by the ratio of 2, and the colour above has lost its alpha of 0x80.
  EXPECT_EQ(message["size"], 20.0);
  EXPECT_EQ(message["xPos"], 10.0);
  // Taken from the box's top, 20 / 2, and not from the baseline, which would give 30.
  EXPECT_EQ(message["yPos"], 10.0);
  EXPECT_EQ(message["text"], "a\nb\nc");
  // The seven fields checked above are the whole message.
  EXPECT_EQ(message.size(), 7u);
  // A tool holding text asks a repaint even when the press opened none.
  EXPECT_TRUE(Press(placed, 150, 140));
  EXPECT_EQ(placed.OpenedTextId(), "");

  // A non-text object posts nothing.
  OnMain([&](WBInstanceTestPeer&) { page_->Clear(); });
  RectTool rect(1, 1, kInk, 2, false);
  Press(rect, 20, 20);
  Move(rect, 60, 60);
  Release(rect, 60, 60);
  Messages();
  // Starts as true so that the check fails unless the page really answers false.
  bool ok = true;
  OnMain([&](WBInstanceTestPeer&) {
    ok = page_->SendTextMessage(0, {1, 2}, 1, 1);
  });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(TextToolTest, AddPathWrapsToTheCanvas) {
  // The 200-pixel page from x 150: 50 pixels.
  TextTool tool(1, 1, kInk, 12, 150, 40, "iiiiiiiiiiiiiiiiiiiiiiiiiiiiii");
  tool.SetPositionStamp("150.0040.00");
  tool.SetFinished(true);
  Place(tool);
  ASSERT_EQ(Objects(), 1u);
  OnMain([&](WBInstanceTestPeer&) {
    const ToolPath& object = *page_->GetToolPaths()[0];
    EXPECT_GT(object.textLines.size(), 1u);
    for (const std::string& line : object.textLines)
      EXPECT_LE(GetLengthOfText(line, object.font), 50);
    EXPECT_EQ(object.positionStamp, "150.0040.00");
    // The box begins one font size above the baseline at y 40.
    EXPECT_EQ(object.bounds.fTop, 40 - 12);
    EXPECT_EQ(object.path.getPoint(0), SkPoint::Make(150, 40));
  });
  // A cut character builds nothing.
  TextTool cut(1, 1, kInk, 12, 10, 40, "ab\xe4\xb8");
  // From x 10 there are 190 pixels, more than the font size, so the paragraph does get split and
  // the cut character is noticed. The count stays at the one object placed before.
  Place(cut);
  EXPECT_EQ(Objects(), 1u);
}

TEST_F(TextToolTest, LongTextsAreCutAtAWholeCharacter) {
  // 20,000 bytes with a two-byte character across the limit.
  std::string text(TextTool::kMaxTextBytes - 1, 'a');
  // The two bytes take the text to 16,385, one past the limit. Keeping 16,384 would split the
  // character, so the cut falls back to 16,383.
  text += "\xc3\xa4";
  text += std::string(20000 - text.size(), 'b');
  board_.TakeLog();
  TextTool tool(1, 1, kInk, 12, 0, 20, text);
  EXPECT_EQ(tool.text(), std::string(TextTool::kMaxTextBytes - 1, 'a'));
  EXPECT_TRUE(
      HasLogMessage(board_.TakeLog(), "text of 20000 bytes cut to 16383"));
}

}  // namespace
