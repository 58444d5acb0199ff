/*
 * Checks what a raised report turns into: its code, its text, the thread it arrives on, and the
 * log line written instead when no receiver can be found. The fixture registers two test classes,
 * holds the clock at 16:30 UTC and gives ctx_ a recording application context, so the expected
 * texts can be written out in full. A test raises through av_log_fatal or a macro, then reads the
 * recorder or a LogCapture. The rest covers clock conversion, the log level filter and the handles
 * of format contexts.
 */
#include "media_ext/mx_report.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/clock.h"
#include "media_ext/mx_url.h"
#include "media_ext/testing/recording_app_ctx.h"

namespace {

using media_ext_testing::LogCapture;
using media_ext_testing::RecordingAppCtx;

// A context of our own kind whose answers the test sets.
struct TestCtx {
  const AVClass* av_class;
  APPCtx* app;
  uint64_t handle;
};

APPCtx* TestGetApp(void* c) {
  return static_cast<TestCtx*>(c)->app;
}
uint64_t TestGetHandle(void* c) {
  return static_cast<TestCtx*>(c)->handle;
}

const MxClass kTestClass = {
    {.class_name = "test ctx",
     .item_name = av_default_item_name,
     .version = LIBAVUTIL_VERSION_INT},
    TestGetApp,
    TestGetHandle,
};
const MxClass kNoHandleClass = {
    {.class_name = "no handle",
     .item_name = av_default_item_name,
     .version = LIBAVUTIL_VERSION_INT},
    TestGetApp,
    nullptr,
};
// A bare AVClass, never registered and not inside an MxClass, so a lookup may read nothing past
// it.
const AVClass kForeignClass = {.class_name = "foreign",
                               .item_name = av_default_item_name,
                               .version = LIBAVUTIL_VERSION_INT};

// 2023-11-14 16:30:00.000 UTC.
constexpr int64_t kAt1630Ms = 1699979400000;

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mx_class_register_for_testing(&kTestClass);
    mx_class_register_for_testing(&kNoHandleClass);
    lorvan::Clock::SetForTesting(&clock_);
    // Handle 77 appears in texts as [0x77]: the digits behind 0x are decimal, since hexadecimal
    // would give 4d.
    ctx_ = {&kTestClass.base, app_.ctx(), 77};
  }
  // The override points at the member clock_, so it must be gone before the fixture is destroyed.
  void TearDown() override { lorvan::Clock::SetForTesting(nullptr); }

  lorvan::FakeClock clock_{1000, kAt1630Ms};
  RecordingAppCtx app_;
  TestCtx ctx_;
};

// Fatal, trace end, trace and track replace the passed code 5 with their own, while info, error
// and warning keep what the caller gave.
TEST_F(ReportTest, LevelFixesTheCodeAndTheTextShape) {
  const int line = __LINE__ + 1;
  auto raise = [&](int level, int code) {
    av_log_fatal(&ctx_, level, code, "f.c", "fn", line, "m%d", 1);
  };
  struct Case {
    int level;
    int code;
    int want_code;
    const char* want_text;
  } cases[] = {
      {AV_LOG_FATAL, 5, kReportFatal, "[0x77]00:30:00.000<f.c,fn,%d>m1"},
      {kMxLevelTracEnd, 5, kReportTracEnd, "[0x77]00:30:00.000<f.c,fn,%d>m1"},
      {AV_LOG_TRACE, 5, kReportTrace, "[0x77]00:30:00.000<f.c,fn,%d>m1"},
      {kMxLevelTrack, 5, kReportTrack, "00:30:00.000<f.c,fn,%d>m1\r\n"},
      {AV_LOG_INFO, 7, 7, "[0x77]m1"},
      {AV_LOG_ERROR, 9, 9, "[0x77]00:30:00.000<f.c,fn,%d>m1"},
      {AV_LOG_WARNING, 12, 12, "[0x77]00:30:00.000<f.c,fn,%d>m1"},
  };
  for (const Case& c : cases) {
    app_.clear();
    raise(c.level, c.code);
    auto r = app_.reports();
    ASSERT_EQ(r.size(), 1u) << c.level;
    char want[256];
    // The info shape has no %d; printf then ignores the spare argument.
    snprintf(want, sizeof(want), c.want_text, line);
    EXPECT_EQ(r[0].code, c.want_code) << c.level;
    EXPECT_EQ(r[0].text, want) << c.level;
    EXPECT_EQ(r[0].length, static_cast<int>(strlen(want)));
  }
}

TEST_F(ReportTest, FallbacksWriteLogLinesAndCallNothing) {
  LogCapture log;
  av_log_fatal(nullptr, AV_LOG_TRACE, 0, "f.c", "fn", 3, "a");
  EXPECT_TRUE(log.Contains("<f.c fn 3> a"));
  EXPECT_TRUE(log.Contains("avclass is null,avclass is null"));

  struct {
    const AVClass* cls;
  } foreign = {&kForeignClass};
  av_log_fatal(&foreign, AV_LOG_TRACE, 0, "f.c", "fn", 4, "b");
  EXPECT_TRUE(log.Contains("foreign,ptr is null"));

  TestCtx no_app = {&kTestClass.base, nullptr, 1};
  av_log_fatal(&no_app, AV_LOG_TRACE, 0, "f.c", "fn", 5, "c");
  // This line names av_log_fatal as its place, not the f.c of the caller.
  EXPECT_TRUE(log.Contains("<mx_report.cc av_log_fatal "));
  // Has to be checked before the next case, whose longer message contains this one.
  EXPECT_TRUE(log.Contains("> do not have ctx"));

  APPCtx silent{};
  TestCtx no_post = {&kTestClass.base, &silent, 1};
  av_log_fatal(&no_post, AV_LOG_TRACE, 0, "f.c", "fn", 6, "d");
  EXPECT_TRUE(log.Contains("> do not have ctx->postInfo"));
  EXPECT_TRUE(app_.reports().empty());
}

TEST_F(ReportTest, HandleZeroLongTextCutAndRaisingThread) {
  TestCtx no_handle = {&kNoHandleClass.base, app_.ctx(), 0};
  MX_REPORT(&no_handle, AV_LOG_INFO, 4, "x");
  std::string long_text(2000, 'z');
  MX_REPORT(&ctx_, AV_LOG_INFO, 4, "%s", long_text.c_str());
  std::thread::id raiser;
  std::thread t([&] {
    raiser = std::this_thread::get_id();
    // Raised inside a lambda, so the function name in the text is operator().
    MX_TRACE(&ctx_, "from a thread");
  });
  // Join first: raiser and the recorder are written by the other thread.
  t.join();
  auto r = app_.reports();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].text, "[0x0]x");
  // The limit of 511 includes the prefix: [0x77] takes 6 characters, so 505 of the 2000 z remain.
  EXPECT_EQ(r[1].text.size(), 511u);
  EXPECT_EQ(r[1].text.substr(0, 7), "[0x77]z");
  EXPECT_EQ(r[2].thread, raiser);
  EXPECT_NE(r[2].thread, std::this_thread::get_id());
  // The macros name the file, never its build path.
  EXPECT_NE(r[2].text.find("<mx_report_test.cc,operator(),"), std::string::npos)
      << r[2].text;
}

TEST_F(ReportTest, TimeOfDayIsUtcPlusEightWrapped) {
  long t[4];
  // 16:30 plus eight hours is 24:30, which wraps to 00:30 of the next day.
  mx_time_of_day(kAt1630Ms * 1000, t);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[1], 30);
  mx_time_of_day((kAt1630Ms - 1800000 - 1) * 1000, t);  // 15:59:59.999
  EXPECT_EQ(t[0], 23);
  EXPECT_EQ(t[1], 59);
  EXPECT_EQ(t[2], 59);
  EXPECT_EQ(t[3], 999);
}

TEST_F(ReportTest, LogLinesCarryTimePlaceAndPassOnlyBelowTheLevel) {
  LogCapture log;
  clock_.SetUnixMs(kAt1630Ms - 1800000 - 1);
  int old = av_log_get_level();
  av_log_set_level(AV_LOG_INFO);
  // Info equals the level and is dropped; warning, 24 against 32, is below it and passes.
  MX_LOG(nullptr, AV_LOG_INFO, "at the level");
  MX_LOG(nullptr, AV_LOG_WARNING, "below %s", "it");
  // The level is process-wide, so it is put back before an assertion can leave the test.
  av_log_set_level(old);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("23:59:59.999<mx_report_test.cc TestBody ", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[0].find("> below it"), std::string::npos);
}

TEST_F(ReportTest, OneMicrosecondOneHandle) {
  AVFormatContext* a = mx_avformat_alloc_context();
  AVFormatContext* b = mx_avformat_alloc_context();
  clock_.AdvanceUs(1);
  AVFormatContext* c = mx_avformat_alloc_context();
  // The clock starts at 1000 ms, so the handle is 1000000; two contexts made in the same
  // microsecond share it.
  EXPECT_EQ(av_format_comtext_get_log_handle(a), 1000000u);
  EXPECT_EQ(av_format_comtext_get_log_handle(b), 1000000u);
  EXPECT_EQ(av_format_comtext_get_log_handle(c), 1000001u);
  EXPECT_EQ(mx_ctx_get_log_handle(c), 1000001u);
  EXPECT_EQ(av_format_comtext_get_log_handle(nullptr), 0u);
  // A context from the framework itself carries no record.
  AVFormatContext* plain = avformat_alloc_context();
  EXPECT_EQ(av_format_comtext_get_log_handle(plain), 0u);
  EXPECT_EQ(av_format_context_get_app_ctx(plain), nullptr);
  avformat_free_context(plain);
  mx_avformat_free_context(a);
  mx_avformat_free_context(b);
  mx_avformat_free_context(c);
}

TEST_F(ReportTest, NullReportingContextNamesTheOptionsContext) {
  NullCtx n = {&nul_class.base, app_.ctx()};
  EXPECT_EQ(mx_ctx_get_app_ctx(&n), app_.ctx());
  MX_TRACE(&n, "early");
  auto r = app_.reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, kReportTrace);
  // nul_class gives no handle, so the text shows 0.
  EXPECT_EQ(r[0].text.rfind("[0x0]", 0), 0u);
}

}  // namespace
