/*
 * Checks the notification rules and the message builders as plain functions, with no player or
 * browser involved. A table covers the types where the messages and the canplay count tell the
 * whole result; the tests after it take trace lines, flags, screenshots, reports and seeks. Types
 * are written as numbers instead of enum names, so renumbering the enum makes these tests fail.
 * Each call gets its own facts, so no test depends on an earlier notification.
 */
#include "player/plugin/page_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace player {
namespace {

// The expected trace lines spell this id out as 417, so the two have to change together.
constexpr int32_t kId = 417;

// The id is always set, so this fits only messages in the common form. Those without an id are
// compared with their builders instead.
PageMessage Msg(const char* event, PageValue code, PageValue data = {}) {
  PageMessage m;
  m.event = event;
  m.code = std::move(code);
  m.id = kId;
  m.data = std::move(data);
  return m;
}

// Stands for a code that the rules leave unset. That is empty text in the message, which differs
// from the number 0.
const std::string kEmpty;

// The facts are filled by position: id, canplay count before the call, has_video. The last member
// is the count expected after it. For example, {kId, 1} with 2 at the end means the notification
// raised the count by one.
struct RuleCase {
  const char* what;
  int32_t type;
  int32_t code;
  NoticeFacts facts;
  std::vector<PageMessage> messages;
  int32_t canplay_count;
};

TEST(NoticeRulesTest, Table) {
  const std::vector<RuleCase> cases = {
      {"loadedmetadata: data is the code, code stays empty",
       1,
       2,
       {kId},
       {Msg("loadedmetadata", kEmpty, 2)},
       0},
      {"canplay with video waits for the first picture",
       5,
       0,
       {kId, 0, true},
       {},
       1},
      {"canplay without video", 5, 0, {kId, 0, false}, {Msg("canplay", 0)}, 2},
      {"first picture", 6, 1, {kId, 1}, {Msg("canplay", 1)}, 2},
      {"other render start", 6, 0, {kId, 1}, {Msg("renderStart", 0)}, 1},
      {"waiting after a seek",
       7,
       257,
       {kId},
       {Msg("waiting", kEmpty, std::string("SEEK_OCCUR_BUFFERING"))},
       0},
      {"playing without a seek", 8, 1, {kId}, {Msg("playing", kEmpty)}, 0},
      {"waiting at the end of the seek range",
       7,
       511,
       {kId},
       {Msg("waiting", kEmpty, std::string("SEEK_OCCUR_BUFFERING"))},
       0},
      // 0x300 has the 0x100 bit but is past the range.
      {"waiting past the seek range",
       7,
       768,
       {kId},
       {Msg("waiting", kEmpty)},
       0},
      {"playing below the seek range",
       8,
       255,
       {kId},
       {Msg("playing", kEmpty)},
       0},
      {"ended with a stream announced but no picture",
       15,
       -541478725,
       {kId, 1},
       {Msg("canplay", -541478725), Msg("ended", -541478725)},
       1},
      {"ended after a picture", 15, 0, {kId, 2}, {Msg("ended", 0)}, 2},
      {"gpustatus 0",
       24,
       0,
       {kId},
       {Msg("gpustatus", kEmpty, std::string("on"))},
       0},
      {"gpustatus 1",
       24,
       1,
       {kId},
       {Msg("gpustatus", kEmpty, std::string("off"))},
       0},
      {"pause", 9, 0, {kId}, {Msg("pause", 0)}, 0},
      {"seeking", 12, 4, {kId}, {Msg("seeking", 4)}, 0},
      {"canplaythrough", 16, 0, {kId}, {Msg("canplaythrough", 0)}, 0},
      {"ratechange", 17, 20, {kId}, {Msg("ratechange", 20)}, 0},
      {"volumechange", 18, 50, {kId}, {Msg("volumechange", 50)}, 0},
      {"suspend", 19, -5, {kId}, {Msg("suspend", -5)}, 0},
      {"progress", 20, 0, {kId}, {Msg("progress", 0)}, 0},
      {"abort", 21, 0, {kId}, {Msg("abort", 0)}, 0},
      {"canplay from buffering", 22, 0, {kId}, {Msg("canplay", 0)}, 0},
      {"outside the table", 27, 0, {kId}, {}, 0},
  };
  for (const RuleCase& c : cases) {
    // Names the row in a failure message, since all rows share the same two checks.
    SCOPED_TRACE(c.what);
    NoticeOutcome out = NoticeRules(c.type, c.code, c.facts);
    EXPECT_EQ(out.messages, c.messages);
    // Checked on every row, so a type that should not touch the count is caught if it does.
    EXPECT_EQ(out.canplay_count, c.canplay_count);
  }
}

TEST(NoticeRulesTest, TraceAndConsoleLines) {
  NoticeFacts seen{kId};
  NoticeFacts four_seconds{kId};
  four_seconds.duration_ms = 4000;
  NoticeFacts announced{kId, 1};
  // The rows refer to the facts above instead of copying them, so those must outlive the loop. In
  // the row with 0x1302 the low byte gives 2, and 0x1300 is printed unshifted as 4864. The empty
  // strings are checked as well: a type that begins to trace by accident fails here.
  const struct {
    int32_t type, code;
    const NoticeFacts& facts;
    const char* trace;
    const char* console;
  } cases[] = {
      {3, 0, four_seconds, "id:417,duration:4.000000", ""},
      {6, 1, seen, "id:417,video render start", ""},
      {6, 0, seen, "", ""},
      // Low byte, then the code with only its second byte kept.
      {7, 0x1302, seen, "id:417,buffering:2,stream:4864,type:7", ""},
      {8, 257, seen, "id:417,buffering:1,stream:256,type:8", ""},
      {13, 0, seen, "id:417,seek complete", ""},
      {14, -5, seen, "id:417,player error:-5", ""},
      {15, 0, announced, "id:417,play complete", "reissue can play"},
      {15, 0, seen, "id:417,play complete", ""},
      {24, 1, seen, "id:417,device type:1", ""},
      {9, 0, seen, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << "/" << c.code);
    NoticeOutcome out = NoticeRules(c.type, c.code, c.facts);
    // The text is built in the rules from the id, code and type, so these lines fix both the
    // wording and the order of the values.
    EXPECT_EQ(out.trace, c.trace);
    EXPECT_EQ(out.console, c.console);
  }
}

TEST(NoticeRulesTest, DurationIsInSeconds) {
  NoticeFacts facts{kId};
  // The fact is in milliseconds and the page gets seconds: 4000 becomes 4.0, a floating point
  // value.
  facts.duration_ms = 4000;
  NoticeOutcome out = NoticeRules(3, 0, facts);
  ASSERT_EQ(out.messages.size(), 1u);
  PageMessage want = Msg("durationchange", 0);
  want.data = PageFields{{"time", 4.0}};
  EXPECT_EQ(out.messages[0], want);
}

TEST(NoticeRulesTest, ScreenshotResults) {
  NoticeFacts facts{kId};
  // An unreadable file: status 0 with an empty picture.
  NoticeOutcome out = NoticeRules(23, 0, facts);
  ASSERT_EQ(out.messages.size(), 1u);
  // The message is compared with the builder's and then with fields written out below, so a
  // mistake inside the builder can't hide.
  EXPECT_EQ(out.messages[0], ScreenshotedMessage(0));
  // The instance id was in the facts, yet a screenshot message must not carry it.
  EXPECT_FALSE(out.messages[0].id);
  EXPECT_EQ(std::get<PageFields>(out.messages[0].data),
            (PageFields{{"picture", PageBytes{}}, {"status", 0}}));

  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G'};
  // The facts hold only a pointer, so png has to stay alive for the calls below.
  facts.picture = &png;
  out = NoticeRules(23, 0, facts);
  EXPECT_EQ(std::get<PageFields>(out.messages.at(0).data),
            (PageFields{{"picture", PageBytes{png}}, {"status", 0}}));
  EXPECT_EQ(out.messages[0].code, PageValue(0));

  // The picture is still set from the call before. The failure must drop it and send an empty one.
  out = NoticeRules(23, -1, facts);
  EXPECT_EQ(std::get<PageFields>(out.messages.at(0).data),
            (PageFields{{"picture", PageBytes{}}, {"status", -1}}));
  EXPECT_EQ(out.messages[0].code, PageValue(-1));
}

TEST(NoticeRulesTest, ReportsPassUnchanged) {
  // The report has no id of its own. Comparing whole messages shows that the rules don't add the
  // one from the facts.
  PageMessage report;
  report.event = "report";
  report.code = 21;
  report.msg = "acodec";
  report.data = PageValue(std::string("aac"));
  NoticeFacts facts{kId};
  facts.report = &report;
  EXPECT_EQ(NoticeRules(25, 0, facts).messages,
            std::vector<PageMessage>{report});
}

TEST(NoticeRulesTest, PlayErrorAndEndedSetTheFlags) {
  NoticeOutcome play = NoticeRules(10, 0, {kId});
  EXPECT_TRUE(play.arm_timer);
  // Both flags are needed: playing has an effect only together with set_playing.
  EXPECT_TRUE(play.set_playing && play.playing);
  EXPECT_EQ(play.messages, std::vector<PageMessage>{Msg("play", 0)});
  // Type 11, the resume, must arm the timer just as type 10 does.
  EXPECT_TRUE(NoticeRules(11, 0, {kId}).arm_timer);

  NoticeOutcome error = NoticeRules(14, -5, {kId});
  EXPECT_TRUE(error.error_seen);
  EXPECT_TRUE(error.set_playing && !error.playing);
  EXPECT_EQ(error.messages, std::vector<PageMessage>{Msg("error", -5)});

  // A count of 2 means "canplay" is already out, so the end takes its plain path here.
  NoticeOutcome ended = NoticeRules(15, 0, {kId, 2});
  EXPECT_TRUE(ended.set_playing && !ended.playing);
  EXPECT_FALSE(ended.error_seen || ended.arm_timer);
}

// The three calls share one set of facts and cover paused, playing, and playing with a failed
// seek. The order inside each list matters, because the page must know the time before it hears
// "seeked".
TEST(NoticeRulesTest, SeekedWhilePausedOrFailedForcesATimeUpdateFirst) {
  NoticeFacts facts{kId};
  facts.paused = true;
  facts.position_ms = 1500;
  EXPECT_EQ(
      NoticeRules(13, 0, facts).messages,
      (std::vector<PageMessage>{TimeUpdateMessage(1500), Msg("seeked", 0)}));
  // The position is still 1500 from the call before, but a playing page gets no forced update, so
  // only "seeked" may appear.
  facts.paused = false;
  EXPECT_EQ(NoticeRules(13, 0, facts).messages,
            std::vector<PageMessage>{Msg("seeked", 0)});
  // A seek that did not land, playing: the time it left, then the error.
  facts.position_ms = 250;
  EXPECT_EQ(
      NoticeRules(13, -5, facts).messages,
      (std::vector<PageMessage>{TimeUpdateMessage(250), Msg("seeked", -5)}));
}

TEST(PageMessagesTest, FormsWithoutId) {
  PageMessage click = ClickMessage();
  // The click's code is the text "0". A number 0 would not compare equal.
  EXPECT_EQ(click.code, PageValue(std::string("0")));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(click.data));
  EXPECT_FALSE(click.id);
  EXPECT_FALSE(ReadyMessage().id);
  EXPECT_FALSE(TimeUpdateMessage(0).id);
  EXPECT_EQ(std::get<PageFields>(TimeUpdateMessage(2500).data),
            (PageFields{{"time", 2.5}}));
  // The id is optional, so this holds only if it is set and equals kId.
  EXPECT_EQ(PlayerInfosMessage(kId).id, kId);
  // Both messages describe the player with the same fields, and the page may read them from either
  // one.
  EXPECT_EQ(PlayerInfosMessage(kId).data, ReadyMessage().data);
  EXPECT_EQ(SetOptionReply(0).msg, "setOption success");
  EXPECT_EQ(SetOptionReply(-1).msg, "setOption falied");
  EXPECT_EQ(SetOptionReply(-1).code, PageValue(-1));
  // The reply leaves its data as a new message has it, unlike the click, which clears it.
  EXPECT_EQ(SetOptionReply(-1).data, PageMessage().data);
}

}  // namespace
}  // namespace player
