/*
 * Checks which report codes become page events, how their text is cleaned, and that the log macros
 * reach the page through a context's postInfo. A recording poster stands where the page would be,
 * and the collected messages are compared whole with ones built by Report.
 */
#include "player/base/reports.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "base/utf8.h"
#include "media_ext/testing/recording_app_ctx.h"
#include "player/base/app_ctx.h"
#include "player/base/player_log.h"
#include "player/testing/player_test_util.h"

namespace player {
namespace {

using player_testing::RecordingPoster;

// id is left unset, so comparing with this also proves that a posted report carries none.
PageMessage Report(int32_t code, const char* msg, const std::string& data) {
  PageMessage m;
  m.event = "report";
  m.code = code;
  m.msg = msg;
  m.data = PageValue(data);
  return m;
}

TEST(ReportsTest, OnlyCodesOfTheTablePost) {
  RecordingPoster poster;
  // 0 and 60 are the two ends of the table; 61, 203 and -1 fall outside and must post nothing.
  for (int code : {0, 35, 60, 61, 203, -1})
    RecvInfo(&poster, code, "text");
  std::vector<PageMessage> posted = poster.messages();
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0], Report(0, "respheader", "text"));
  EXPECT_EQ(posted[1], Report(35, "trace", "text"));
  EXPECT_EQ(posted[2], Report(60, "datacount", "text"));
  EXPECT_FALSE(posted[0].id.has_value());
}

TEST(ReportsTest, NamesAsThePageKnowsThem) {
  // The spelling is pinned as it stands: correcting "responesrange" in the table would fail here.
  EXPECT_STREQ(report_message[kReportResponseRange], "responesrange");
  EXPECT_STREQ(report_message[kReportStartPosition], "startPosition");
  EXPECT_STREQ(report_message[kReportTracEnd], "tracend");
  EXPECT_STREQ(report_message[kReportCodeCount], "");
  for (int code = 0; code < kReportCodeCount; ++code)
    EXPECT_NE(report_message[code][0], '\0') << code;
}

TEST(ReportsTest, TextIsValidUtf8UpToItsNul) {
  // A server's Latin-1 header byte, then a cut-off sequence.
  const char raw[] = "Server: caf\xE9 \xE2\x82";
  std::optional<PageMessage> m = ReportMessage(kReportRespHeader, raw);
  ASSERT_TRUE(m.has_value());
  const std::string& data = std::get<std::string>(std::get<PageValue>(m->data));
  // The lone E9 becomes one replacement character (EF BF BD), and the two bytes E2 82, which lack
  // their third, become a single one together.
  EXPECT_EQ(data, "Server: caf\xEF\xBF\xBD \xEF\xBF\xBD");
  // Cleaning the result again changes nothing, so it is valid UTF-8 itself.
  EXPECT_EQ(lorvan::SanitizeUtf8(data.data(), data.size()), data);

  const char with_nul[] = "abc\0def";
  m = ReportMessage(kReportTrace, with_nul);
  EXPECT_EQ(std::get<std::string>(std::get<PageValue>(m->data)), "abc");
  m = ReportMessage(kReportTrace, nullptr);
  EXPECT_EQ(std::get<std::string>(std::get<PageValue>(m->data)), "");
}

// A context whose report sink is the instance's recvInfo.
struct PostingCtx {
  // The length is ignored because RecvInfo reads up to the NUL.
  static void PostInfo(void* owner, int32_t code, const char* text, int32_t) {
    RecvInfo(static_cast<RecordingPoster*>(owner), code, text);
  }
  RecordingPoster poster;
  APPCtx ctx{};
  // owner points into this same object, so a copy would still post to the original's poster.
  PostingCtx() {
    ctx.owner = &poster;
    ctx.postInfo = PostInfo;
  }
};

// The macro call must stay directly below the line that reads __LINE__, or the expected position
// no longer matches.
TEST(ReportsTest, OutErrorReachesThePageAsTraceReport) {
  PostingCtx posting;
  // The page's text goes in as an argument, never as the format.
  int line = __LINE__ + 1;
  PLAYER_ERROR(&posting.ctx, "open failed: %s", "%s%n");
  std::vector<PageMessage> posted = posting.poster.messages();
  ASSERT_EQ(posted.size(), 1u);
  char want[256];
  snprintf(want, sizeof(want), "[%p]<reports_test.cc,TestBody,%d>%s",
           static_cast<void*>(&posting.ctx), line, "open failed: %s%n");
  EXPECT_EQ(posted[0], Report(35, "trace", want));
}

TEST(ReportsTest, OutReportSendsTheMessageWithItsCode) {
  PostingCtx posting;
  // Unlike PLAYER_ERROR, this sends the bare message, with no context address or source position
  // in front.
  PLAYER_REPORT(&posting.ctx, kReportBuffing, "fq:%d", 3);
  PLAYER_REPORT(nullptr, kReportBuffing, "fq:%d", 4);  // no context: dropped
  std::vector<PageMessage> posted = posting.poster.messages();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0], Report(kReportBuffing, "buffing", "fq:3"));
}

}  // namespace
}  // namespace player
