// The windowless window's text input client: the bracket of a key press as
// the input method drives it, and the composition it hands the browser.
#include "host/browser/osr/text_input_client_osr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/browser/osr/browser_window_osr_test_util.h"

namespace client {
namespace {

using osr_testing::RecordingBrowser;

// The bracket of a key press, driven as the input method drives it.
class TextInputClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client keeps its own reference to the browser, so when a test calls SetUp again the old
    // browser lives until the old client is replaced.
    browser_ = new RecordingBrowser();
    client_ = std::make_unique<CefTextInputClientOSR>(browser_.get());
  }
  CefKeyEvent KeyA() {
    CefKeyEvent e;
    e.native_key_code = 38;
    e.character = 'a';
    return e;
  }
  TextRange Range(uint64_t location, uint64_t length) {
    TextRange r;
    r.location = location;
    r.length = length;
    return r;
  }

  CefRefPtr<RecordingBrowser> browser_;
  std::unique_ptr<CefTextInputClientOSR> client_;
};

// The cases bracket one press of KeyA and compare the whole log. The outcome turns on what was
// delivered inside the bracket, on context_took_key and on whether a composition was open before.
TEST_F(TextInputClientTest, KeyPressBracketCases) {
  struct Case {
    const char* name;
    std::function<void(CefTextInputClientOSR*)> inside;
    bool took;
    bool composing_before;
    std::vector<std::string> sent;
  };
  // In the expected strings 1 and 3 are the framework's key down and character types, 38 the
  // native code and c97 the letter a. The single byte "a" goes out as that pair, while é, two
  // bytes in UTF-8, is committed as text.
  std::vector<Case> cases = {
      {"plain letter",
       [](CefTextInputClientOSR* c) { c->InsertText("a", TextRange()); },
       true,
       false,
       {"key 1 38 c97 m0", "key 3 38 c97 m0"}},
      {"two-byte character, no composition",
       [](CefTextInputClientOSR* c) { c->InsertText("é", TextRange()); },
       true,
       false,
       {"commit é r-1,-1"}},
      {"composition ended by inserting its text",
       [](CefTextInputClientOSR* c) { c->InsertText("か", TextRange()); },
       true,
       true,
       {"commit か r-1,-1", "cancel"}},
      {"composition ended by unmarking",
       [](CefTextInputClientOSR* c) { c->UnmarkText(); },
       true,
       true,
       {"finish"}},
      {"asynchronous input method took the key",
       [](CefTextInputClientOSR*) {},
       true,
       false,
       {}},
      {"key the context left alone",
       [](CefTextInputClientOSR*) {},
       false,
       false,
       {"key 1 38 c97 m0", "key 3 38 c97 m0"}},
  };
  for (Case& c : cases) {
    // A new browser and client keep a composition left by one case from reaching the next.
    SetUp();
    if (c.composing_before)
      client_->SetMarkedText("か", Range(1, 0), TextRange(), {});
    // Opening the composition has already logged a compose entry; clearing leaves what the bracket
    // sends.
    browser_->log.clear();
    client_->HandleKeyEventBeforeTextInputClient();
    c.inside(client_.get());
    client_->HandleKeyEventAfterTextInputClient(KeyA(), c.took);
    EXPECT_EQ(c.sent, browser_->log) << c.name;
  }

  // The keypad's clear key: key down only.
  SetUp();
  // The character stays 0, hence c0 below, and m512 is EVENTFLAG_IS_KEY_PAD.
  CefKeyEvent clear;
  clear.native_key_code = 71;
  clear.modifiers = EVENTFLAG_IS_KEY_PAD;
  client_->HandleKeyEventBeforeTextInputClient();
  client_->HandleKeyEventAfterTextInputClient(clear, false);
  EXPECT_EQ((std::vector<std::string>{"key 1 71 c0 m512"}), browser_->log);
}

TEST_F(TextInputClientTest, OutsideAKeyPressSignalsReachTheBrowserAtOnce) {
  client_->SetMarkedText("ab", Range(2, 0), TextRange(), {});
  // Range(3, 2) is location and length, but the browser gets from and to: 3 and 3 + 2 = 5. An
  // absent replacement becomes -1,-1.
  client_->InsertText("ab", Range(3, 2));
  client_->InsertText("c", TextRange());
  EXPECT_EQ((std::vector<std::string>{"compose ab r-1,-1 s2,2 u0-2:FF000000",
                                      "commit ab r3,5", "commit c r-1,-1"}),
            browser_->log);
}

TEST_F(TextInputClientTest, PangoUnderlinesColoursAndThickness) {
  // 0x8000 is 32768, and 32768 * 255 / 65535 is about 127.502, which rounds to 128 or 0x80. The
  // top byte FF is the opaque alpha.
  EXPECT_EQ(0xFF800000u, UnderlineColor(0x8000, 0, 0));
  EXPECT_EQ(0xFF000000u, UnderlineColor(0, 0, 0));
  // Five characters, the last two double-underlined in red.
  PangoAttrList* list = pango_attr_list_new();
  PangoAttribute* style = pango_attr_underline_new(PANGO_UNDERLINE_DOUBLE);
  // Pango indexes count bytes and exclude the end. In this ASCII text bytes and characters agree,
  // so 3 to 5 covers d and e.
  style->start_index = 3;
  style->end_index = 5;
  // The list takes ownership of the attribute, so the unref below releases it too.
  pango_attr_list_insert(list, style);
  PangoAttribute* colour = pango_attr_underline_color_new(0xFFFF, 0, 0);
  colour->start_index = 3;
  colour->end_index = 5;
  pango_attr_list_insert(list, colour);
  std::vector<CefCompositionUnderline> u =
      CefTextInputClientOSR::UnderlinesFromPango("abcde", list);
  pango_attr_list_unref(list);
  ASSERT_EQ(1u, u.size());
  EXPECT_EQ(CefRange(3, 5), u[0].range);
  EXPECT_TRUE(u[0].thick);
  EXPECT_EQ(0xFFFF0000u, u[0].color);
}

TEST_F(TextInputClientTest, CharacterRectanglesInAndOutsideTheComposition) {
  // Four boxes for characters 10 to 13. Character 12 is box 12 - 10 = 2, and actual reports that
  // relative position, not 12.
  client_->ChangeCompositionRange(CefRange(10, 14),
                                  {CefRect(0, 0, 5, 9), CefRect(5, 0, 5, 9),
                                   CefRect(10, 0, 6, 9), CefRect(16, 0, 5, 9)});
  TextRange actual;
  EXPECT_EQ(CefRect(10, 0, 6, 9),
            client_->FirstViewRectForCharacterRange(Range(12, 1), &actual));
  EXPECT_EQ(2u, actual.location);
  EXPECT_EQ(1u, actual.length);
  // Past the boxes: the last one's right edge, zero wide.
  EXPECT_EQ(CefRect(21, 0, 0, 9),
            client_->FirstViewRectForCharacterRange(Range(30, 0), nullptr));
  client_->ChangeCompositionRange(CefRange(0, 0), {});
  EXPECT_EQ(CefRect(),
            client_->FirstViewRectForCharacterRange(Range(3, 0), nullptr));
  EXPECT_EQ(TextRange::kNotFound, client_->SelectedRange().location);
}

}  // namespace
}  // namespace client
