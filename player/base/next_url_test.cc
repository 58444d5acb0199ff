/*
 * Plays the asker and the page against NextUrlAnswer: a request posts an event, polls wait, an
 * answer is handed over once, and refused answers change nothing. Asker holds the record with its
 * own buffers, so a test can tell whether Ask replaced the pointers, and Take frees what was
 * handed over. The closing test sends the same exchange through a context's function pointer, once
 * for a real answer object and once for the recording fake, and compares the two transcripts.
 */
#include "player/base/next_url.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
}

#include "base/testing/temp_dir.h"
#include "media_ext/testing/recording_app_ctx.h"
#include "player/testing/player_test_util.h"

namespace player {
namespace {

using player_testing::RecordingPoster;

// The asker's record, with its own buffers as the read thread fills it.
struct Asker {
  char url_buf[1024] = "http://old/";
  char host_buf[256] = "old";
  NextUrlInfo info{};
  Asker() { Request(kNextUrlPending, 0); }
  void Request(int32_t code, int64_t param) {
    // Points back at the asker's buffers before each call, so pointers freed by an earlier Take
    // are not used again.
    info.url = url_buf;
    info.urlSize = sizeof(url_buf);
    info.host = host_buf;
    info.hostSize = sizeof(host_buf);
    info.code = code;
    info.param = param;
  }
  int32_t Poll(NextUrlAnswer* answer, PagePoster* poster = nullptr) {
    Request(kNextUrlPending, 0);
    return answer->Ask(poster, &info);
  }
  // The handed texts, freed as the asker does.
  std::pair<std::string, std::string> Take() {
    std::pair<std::string, std::string> texts(info.url, info.host);
    // Fails when Ask handed nothing over, in which case the pointer would still be the asker's own
    // array.
    EXPECT_NE(info.url, url_buf);
    av_free(info.url);
    av_free(info.host);
    return texts;
  }
};

PageMessage NextUrlError(int32_t code, int32_t param) {
  PageMessage m;
  m.event = "error";
  m.code = code;
  m.msg = "nextUrl";
  m.data = PageFields{{"param", param}};
  return m;
}

TEST(NextUrlTest, RequestPollAnswerAndConsume) {
  NextUrlAnswer answer;
  RecordingPoster poster;
  Asker asker;
  asker.Request(-5, 3);
  EXPECT_EQ(answer.Ask(&poster, &asker.info), kNextUrlPending);
  ASSERT_EQ(poster.messages().size(), 1u);
  EXPECT_EQ(poster.messages()[0], NextUrlError(-5, 3));
  EXPECT_FALSE(poster.messages()[0].id.has_value());

  EXPECT_EQ(asker.Poll(&answer, &poster), kNextUrlPending);
  EXPECT_EQ(asker.info.code, kNextUrlPending);
  EXPECT_EQ(asker.info.url, asker.url_buf);  // nothing handed over

  const std::string url = "http://127.0.0.1:8/b.flv?k=1", host = "cdn.test";
  ASSERT_TRUE(answer.SetAnswer(nullptr, 0, &url, &host));
  EXPECT_EQ(asker.Poll(&answer), 0);
  EXPECT_EQ(asker.info.code, 0);
  EXPECT_EQ(asker.info.urlSize, static_cast<int32_t>(url.size()));
  EXPECT_EQ(asker.info.hostSize, static_cast<int32_t>(host.size()));
  EXPECT_EQ(asker.Take(), std::make_pair(url, host));
  EXPECT_EQ(asker.Poll(&answer), kNextUrlPending);  // consumed

  // A page's own code stays until a reset.
  ASSERT_TRUE(answer.SetAnswer(nullptr, 7, nullptr, nullptr));
  // A nonzero code is not consumed by a poll, so a second poll answers 7 as well.
  EXPECT_EQ(asker.Poll(&answer), 7);
  EXPECT_EQ(asker.Poll(&answer), 7);
  answer.Reset();
  EXPECT_EQ(asker.Poll(&answer), kNextUrlPending);
  EXPECT_EQ(poster.messages().size(), 1u);  // polls post nothing
}

TEST(NextUrlTest, ParamIsSentAsItsLow32Bits) {
  NextUrlAnswer answer;
  RecordingPoster poster;
  Asker asker;
  // 2^32 + 9 is 4294967305, and dropping the high half leaves 9.
  asker.Request(-875574520, (int64_t{1} << 32) | 9);
  answer.Ask(&poster, &asker.info);
  EXPECT_EQ(poster.messages().at(0), NextUrlError(-875574520, 9));
}

TEST(NextUrlTest, TwoInstancesKeepTheirAnswersApart) {
  NextUrlAnswer first, second;
  Asker a, b;
  const std::string ua = "http://a/", ub = "http://b/", none;
  ASSERT_TRUE(second.SetAnswer(nullptr, 0, &ub, &none));
  EXPECT_EQ(a.Poll(&first), kNextUrlPending);  // not the other's answer
  ASSERT_TRUE(first.SetAnswer(nullptr, 0, &ua, nullptr));
  EXPECT_EQ(b.Poll(&second), 0);
  EXPECT_EQ(b.Take().first, ub);
  EXPECT_EQ(a.Poll(&first), 0);
  EXPECT_EQ(a.info.hostSize, 0);  // no host: an empty one
  EXPECT_EQ(a.Take(), std::make_pair(ua, none));
}

TEST(NextUrlTest, UntakenTextsAreFreedByResetReplacementAndEnd) {
  // Leak-checked builds show these texts freed.
  NextUrlAnswer answer;
  Asker asker;
  const std::string u1 = "http://one/", u2 = "http://two/", h = "h";
  ASSERT_TRUE(answer.SetAnswer(nullptr, 0, &u1, &h));
  // Frees the pair that was never polled; the replacement below and the destructor cover the other
  // two ways out.
  answer.Reset();
  EXPECT_EQ(asker.Poll(&answer), kNextUrlPending);
  ASSERT_TRUE(answer.SetAnswer(nullptr, 0, &u1, &h));
  ASSERT_TRUE(answer.SetAnswer(nullptr, 0, &u2, &h));  // replaces the first
  EXPECT_EQ(asker.Poll(&answer), 0);
  EXPECT_EQ(asker.Take().first, u2);
  ASSERT_TRUE(answer.SetAnswer(nullptr, 0, &u1, &h));  // left at the end
}

TEST(NextUrlTest, UnsafeAnswersAreRefusedWithATraceLine) {
  lorvan::TempDir dir;
  std::string log = (dir.path() / "trace.log").string();
  APPCtx ctx{};
  // Points into log's own storage, which works because this record is not counted and
  // releaseAppCtx does not run on it.
  ctx.logPath = log.data();
  const std::string good = "http://good/", host = "h";
  // The prefix has 9 characters, so this is 8201 bytes against a limit of 8192; the host below is
  // one byte over 255.
  const std::string long_url = "http://x/" + std::string(8192, 'a');
  const std::string long_host(256, 'h');
  struct Case {
    const char* what;
    std::string url;
    bool url_is_text;
    std::string host;
  } cases[] = {
      {"url not text", "", false, host},
      {"CR in url", "http://a/\rX: y", true, host},
      {"LF in url", "http://a/\nX: y", true, host},
      {"NUL in url", std::string("http://a/\0b", 11), true, host},
      {"LF in host", good, true, "h\nX: y"},
      {"NUL in host", good, true, std::string("h\0", 2)},
      {"host over 255", good, true, long_host},
      {"url over 8 KiB", long_url, true, host},
  };
  NextUrlAnswer answer;
  // A pending code of 9 is repeated by each poll, so a refused answer that changed it would show.
  ASSERT_TRUE(answer.SetAnswer(&ctx, 9, nullptr, nullptr));
  Asker asker;
  for (const Case& c : cases) {
    EXPECT_FALSE(
        answer.SetAnswer(&ctx, 0, c.url_is_text ? &c.url : nullptr, &c.host))
        << c.what;
    EXPECT_EQ(asker.Poll(&answer), 9) << c.what;  // pending answer unchanged
  }
  std::string trace = player_testing::ReadFile(log);
  size_t lines = 0;
  // Restarting one past the last match counts the occurrences; one trace line is due per case, 8
  // in total.
  for (size_t at = 0;
       (at = trace.find("nextUrl answer refused", at)) != std::string::npos;
       ++at) {
    ++lines;
  }
  EXPECT_EQ(lines, std::size(cases));
  // Three cases carry this text after a line break; the trace gives the reason and not the refused
  // value.
  EXPECT_EQ(trace.find("X: y"), std::string::npos);

  // At the limits the answer is taken.
  const std::string max_url = "http://x/" + std::string(8192 - 9, 'a');
  // The URL is 9 + 8183 = 8192 bytes and the host 255, both exactly at the limit, since the check
  // refuses sizes greater than it.
  const std::string max_host(255, 'h');
  ASSERT_TRUE(answer.SetAnswer(&ctx, 0, &max_url, &max_host));
  EXPECT_EQ(asker.Poll(&answer), 0);
  EXPECT_EQ(asker.Take(), std::make_pair(max_url, max_host));
}

// An instance's side of the context: key 23 forwards to its own answer.
struct Instance {
  static void* Value(void* owner, int32_t key) {
    // A function pointer travels as void*, so AskThrough has to cast it back to exactly this
    // signature.
    return key == kAppValueNextUrlFunc ? reinterpret_cast<void*>(Ask) : nullptr;
  }
  static int32_t Ask(void* owner, NextUrlInfo* info) {
    auto* self = static_cast<Instance*>(owner);
    return self->answer.Ask(&self->poster, info);
  }
  NextUrlAnswer answer;
  RecordingPoster poster;
  APPCtx ctx{};
  Instance() {
    ctx.owner = this;
    ctx.getAppValue = Value;
  }
};

// What an asker sees through a context's key 23.
std::vector<std::string> AskThrough(APPCtx* ctx,
                                    const std::function<void()>& answer) {
  using Fn = int32_t (*)(void*, NextUrlInfo*);
  auto fn = reinterpret_cast<Fn>(ctx->getAppValue(ctx->owner, 23));
  std::vector<std::string> seen;
  Asker asker;
  asker.Request(-5, 3);
  seen.push_back(std::to_string(fn(ctx->owner, &asker.info)));
  asker.Request(kNextUrlPending, 0);
  seen.push_back(std::to_string(fn(ctx->owner, &asker.info)));
  // Setting the answer between two polls makes the codes read pending, pending, 0 and, once the
  // texts are taken, pending again.
  answer();
  asker.Request(kNextUrlPending, 0);
  seen.push_back(std::to_string(fn(ctx->owner, &asker.info)));
  // For the 22-byte URL and the host "cdn" of the test below this entry reads "22,3".
  seen.push_back(std::to_string(asker.info.urlSize) + "," +
                 std::to_string(asker.info.hostSize));
  auto [url, host] = asker.Take();
  seen.push_back(url + " " + host);
  asker.Request(kNextUrlPending, 0);
  seen.push_back(std::to_string(fn(ctx->owner, &asker.info)));
  return seen;
}

TEST(NextUrlTest, RecordingContextAnswersAsAnInstanceDoes) {
  const std::string url = "http://127.0.0.1/x.flv", host = "cdn";
  Instance instance;
  std::vector<std::string> real = AskThrough(&instance.ctx, [&] {
    instance.answer.SetAnswer(nullptr, 0, &url, &host);
  });
  media_ext_testing::RecordingAppCtx fake;
  std::vector<std::string> faked =
      AskThrough(fake.ctx(), [&] { fake.AddNextUrlAnswer(0, url, host); });
  EXPECT_EQ(faked, real);
  // Equal transcripts could both be wrong, so two entries are checked by value: index 2 is the
  // code after the answer, index 4 the texts.
  EXPECT_EQ(real[2], "0");
  EXPECT_EQ(real[4], url + " " + host);
  // One request and three polls, which the fake records in order; the first is the request with -5
  // and 3.
  ASSERT_EQ(fake.next_url_calls().size(), 4u);
  EXPECT_EQ(fake.next_url_calls()[0].code, -5);
  EXPECT_EQ(fake.next_url_calls()[0].param, 3);
}

}  // namespace
}  // namespace player
