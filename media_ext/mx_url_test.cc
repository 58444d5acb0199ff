#include "media_ext/mx_url.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/clock.h"
#include "media_ext/testing/recording_app_ctx.h"
#include "media_ext/testing/test_protocol.h"

namespace {

using media_ext_testing::LogCapture;
using media_ext_testing::RecordingAppCtx;
using media_ext_testing::TestProtocols;
using media_ext_testing::tp_script;
using media_ext_testing::TpPriv;

class UrlTest : public ::testing::Test {
 protected:
  // Opens with "appctx" in the options, as every opener passes it on.
  int Open(const char* url,
           const char* whitelist = nullptr,
           const char* blacklist = nullptr,
           const AVIOInterruptCB* cb = nullptr,
           std::vector<std::pair<const char*, const char*>> extra = {}) {
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "appctx", app_.option_text().c_str(), 0);
    for (auto& [k, v] : extra)
      av_dict_set(&opts, k, v, 0);
    int ret = ffurl_open_whitelist(&h_, url, AVIO_FLAG_READ, cb, &opts,
                                   whitelist, blacklist, nullptr);
    av_dict_free(&opts);
    return ret;
  }
  void TearDown() override { ffurl_closep(&h_); }

  RecordingAppCtx app_;
  URLContext* h_ = nullptr;
};

TEST(UrlRegistry, ExactListAndOnlyBuiltEntriesServed) {
  std::vector<std::string> names;
  for (const char* const* n = mx_url_protocol_names(); *n; ++n)
    names.push_back(*n);
  EXPECT_EQ(names, (std::vector<std::string>{"extp", "crypto", "data", "file",
                                             "hls", "http", "https", "rtmp",
                                             "rtmps", "tcp", "tls", "mds"}));
  const std::vector<std::string> built = {"extp", "file", "mds", "tcp", "tls"};
  for (const std::string& n : names) {
    URLContext* h = nullptr;
    std::string url = n + "://127.0.0.1/x";
    bool ours = std::find(built.begin(), built.end(), n) != built.end();
    EXPECT_EQ(ffurl_alloc(&h, url.c_str(), AVIO_FLAG_READ, nullptr),
              ours ? 0 : AVERROR_PROTOCOL_NOT_FOUND)
        << n;
    EXPECT_EQ(h != nullptr, ours) << n;
    ffurl_closep(&h);
  }
  EXPECT_TRUE(mx_url_is_framework_protocol("rtmps"));
  EXPECT_FALSE(mx_url_is_framework_protocol("https"));
}

TEST(UrlScheme, FoundAsTheFrameworkFindsIt) {
  struct {
    const char* url;
    const char* scheme;
  } cases[] = {
      {"http://a/b", "http"}, {"/tmp/x.flv", "file"},
      {"x.flv", "file"},      {"tp+nest:abc", "tp+nest"},
      {"a,b:c", "file"},      {"HTTPS://a", "HTTPS"},
      {"", "file"},
  };
  for (const auto& c : cases) {
    char s[128];
    mx_url_scheme(c.url, s, sizeof(s));
    EXPECT_STREQ(s, c.scheme) << c.url;
  }
}

TEST_F(UrlTest, UnknownSchemeRaisesOneReportOnTheNullContext) {
  EXPECT_EQ(Open("zzz://x"), AVERROR_PROTOCOL_NOT_FOUND);
  auto r = app_.reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, kReportTrace);
  EXPECT_NE(r[0].text.find(",ffurl_open_whitelist,"), std::string::npos)
      << r[0].text;
  char want[32];
  snprintf(want, sizeof(want), ">ret:%d", AVERROR_PROTOCOL_NOT_FOUND);
  EXPECT_NE(r[0].text.find(want), std::string::npos) << r[0].text;
  EXPECT_EQ(r[0].text.rfind("[0x0]", 0), 0u);  // no URL context yet
}

TEST_F(UrlTest, InlineOptionsAreRefused) {
  TestProtocols tp;
  LogCapture log;
  EXPECT_EQ(Open("file,:appctx:1:/etc/hostname"), AVERROR(EINVAL));
  EXPECT_TRUE(log.Contains("url_alloc_for_protocol"));
  EXPECT_TRUE(log.Contains("AVERROR(EINVAL)"));
  auto r = app_.reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NE(r[0].text.find("ret:-22"), std::string::npos);
}

TEST_F(UrlTest, AppCtxReachesTheProtocolAndItsReports) {
  TestProtocols tp;
  lorvan::FakeClock clock(5, 1700000000000);
  lorvan::Clock::SetForTesting(&clock);
  ASSERT_EQ(Open("tp:x"), 0);
  lorvan::Clock::SetForTesting(nullptr);
  EXPECT_EQ(h_->log_handle, 5000u);
  EXPECT_EQ(ff_url_get_app_ctx(h_), app_.ctx());
  EXPECT_EQ(mx_ctx_get_app_ctx(h_), app_.ctx());
  EXPECT_EQ(mx_ctx_get_log_handle(h_), 5000u);
  MX_TRACE(h_, "on the url");
  auto r = app_.reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].text.rfind("[0x5000]", 0), 0u);
}

TEST_F(UrlTest, WhiteBlackAndDefaultLists) {
  TestProtocols tp;
  struct {
    const char* url;
    const char* white;
    const char* black;
    int want;
  } cases[] = {
      {"tp:x", "file", nullptr, AVERROR(EINVAL)},
      {"tp:x", "file,tp", nullptr, 0},
      {"tp:x", nullptr, "tcp,tp", AVERROR(EINVAL)},
      {"tp:x", "tp", "tp", AVERROR(EINVAL)},
      {"tp:x", nullptr, "tcp", 0},
      // nest's default list lets tpd through and nothing else; lists given
      // to the outer open reach the inner one.
      {"nest:tpd:x", nullptr, nullptr, 0},
      {"nest:tp:x", nullptr, nullptr, AVERROR(EINVAL)},
      {"nest:tpd:x", "nest,tp", nullptr, AVERROR(EINVAL)},
      {"nest:tpd:x", nullptr, "tpd", AVERROR(EINVAL)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Open(c.url, c.white, c.black), c.want)
        << c.url << " " << (c.white ? c.white : "-") << " "
        << (c.black ? c.black : "-");
    ffurl_closep(&h_);
  }
  ASSERT_EQ(Open("tpd:x"), 0);
  EXPECT_STREQ(h_->protocol_whitelist, "tpd");
}

TEST_F(UrlTest, BadOptionIsReportedOnTheNullContext) {
  TestProtocols tp;
  EXPECT_LT(Open("tp:x", nullptr, nullptr, nullptr, {{"rw_timeout", "-5"}}), 0);
  auto r = app_.reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].text.rfind("[0x0]", 0), 0u);
  EXPECT_NE(r[0].text.find(",ffurl_open_whitelist,"), std::string::npos);
}

TEST_F(UrlTest, EagainPastTheTimeoutIsAnIoError) {
  TestProtocols tp;
  lorvan::FakeClock clock;
  int calls = 0;
  tp_script().read = [&](unsigned char*, int) {
    ++calls;
    clock.AdvanceUs(1000);
    return AVERROR(EAGAIN);
  };
  ASSERT_EQ(Open("tp:x", nullptr, nullptr, nullptr, {{"rw_timeout", "4000"}}),
            0);
  lorvan::Clock::SetForTesting(&clock);
  unsigned char buf[16];
  EXPECT_EQ(ffurl_read(h_, buf, sizeof(buf)), AVERROR(EIO));
  lorvan::Clock::SetForTesting(nullptr);
  // Five quick retries, then the wait starts and runs out after 4 ms.
  EXPECT_EQ(calls, 5 + 1 + 5);
  auto r = app_.reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NE(r[0].text.find(",retry_transfer_wrapper,"), std::string::npos);
  EXPECT_NE(r[0].text.find(">AVERROR(EIO)"), std::string::npos);
}

int Interrupted(void*) {
  return 1;
}

TEST_F(UrlTest, InterruptAndEndBeforeAnyByte) {
  TestProtocols tp;
  AVIOInterruptCB cb = {Interrupted, nullptr};
  ASSERT_EQ(Open("tp:x", nullptr, nullptr, &cb), 0);
  unsigned char buf[16];
  EXPECT_EQ(ffurl_read(h_, buf, sizeof(buf)), AVERROR_EXIT);
  h_->interrupt_callback = {};
  EXPECT_EQ(ffurl_read(h_, buf, sizeof(buf)), AVERROR_EOF);
  // A read that got something keeps it at the end of data.
  int step = 0;
  tp_script().read = [&](unsigned char* b, int n) {
    if (step++)
      return AVERROR_EOF;
    memcpy(b, "abc", 3);
    return 3;
  };
  EXPECT_EQ(ffurl_read_complete(h_, buf, 8), 3);
  auto r = app_.reports();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_NE(r[0].text.find(">AVERROR_EXIT"), std::string::npos);
  EXPECT_NE(r[1].text.find(">AVERROR_EOF,len:0"), std::string::npos);
}

TEST_F(UrlTest, SeekDropsTheForceBitExceptForTheQueries) {
  TestProtocols tp;
  ASSERT_EQ(Open("tp:x"), 0);
  struct {
    int whence;
    int seen;
  } cases[] = {
      {SEEK_SET | AVSEEK_FORCE, SEEK_SET},
      {SEEK_END | AVSEEK_FORCE, SEEK_END},
      {AVSEEK_SIZE, AVSEEK_SIZE},
      // 0x30000 is also AVSEEK_SIZE | AVSEEK_FORCE: it stays whole.
      {AVSEEK_READED_SIZE, AVSEEK_READED_SIZE},
      {AVSEEK_IS_EOF, AVSEEK_IS_EOF},
  };
  for (const auto& c : cases) {
    ffurl_seek(h_, 0, c.whence);
    EXPECT_EQ(tp_script().last_whence, c.seen) << c.whence;
  }
}

TEST_F(UrlTest, NoSeekAnswersAtEnd) {
  TestProtocols tp;
  ASSERT_EQ(Open("tpns:x"), 0);
  EXPECT_EQ(ffurl_seek(h_, 0, AVSEEK_IS_EOF), AVERROR(ENOSYS));
  auto r = app_.reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NE(r[0].text.find(",ffurl_seek,"), std::string::npos);
  EXPECT_NE(r[0].text.find(">AVERROR(ENOSYS)"), std::string::npos);
}

TEST_F(UrlTest, NetworkProtocolsOpen) {
  TestProtocols tp;
  ASSERT_EQ(Open("tpnet:x"), 0);
  ffurl_closep(&h_);
  ASSERT_EQ(Open("tpnet:y"), 0);
}

}  // namespace
