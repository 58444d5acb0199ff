/*
 * Runs the extp and mds protocols against fake function tables and checks both what the tables
 * were asked and what the caller got back. The fake functions have no argument for test data, so
 * they reach the current test's record through g_extp and g_mds. Each fixture sets its pointer and
 * registers its table's address before a test, and undoes both afterwards. The URLs carry that
 * address as text, and the ffurl_ calls then travel through the protocol into the fakes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media_ext/mx_address.h"
#include "media_ext/mx_extp.h"
#include "media_ext/mx_mds.h"
#include "media_ext/testing/recording_app_ctx.h"
#include "media_ext/testing/url_testing.h"

namespace {

using media_ext_testing::LogCapture;
using media_ext_testing::RecordingAppCtx;
using media_ext_testing::Report;
using media_ext_testing::ReportMessage;

// What the extp table saw.
struct ExtpRecord {
  // The counts and `whences` are filled by the fakes; the answers are set by a test before the
  // call that should return them.
  int opens = 0, closes = 0, shutdowns = 0;
  int open_result = 0;
  int64_t size_answer = 1000;
  int read_answer = 0;
  APPCtx* app = nullptr;
  std::vector<int> whences;
};
ExtpRecord* g_extp = nullptr;
int g_source;  // the handle the table hands out

// The handle is written even when the answer is a failure. A close after a failed open would thus
// find a handle, and would show in `closes`.
int ExtpOpen(APPCtx* app, void** handle) {
  g_extp->opens++;
  g_extp->app = app;
  *handle = &g_source;
  return g_extp->open_result;
}
int ExtpRead(void* handle, unsigned char* buf, int size) {
  EXPECT_EQ(handle, &g_source);
  return g_extp->read_answer;
}
int64_t ExtpSeek(void* handle, int64_t, int whence) {
  EXPECT_EQ(handle, &g_source);
  g_extp->whences.push_back(whence);
  // 77 is a marker that differs from the size answer, so a result tells which kind of seek the
  // table saw.
  return whence == AVSEEK_SIZE ? g_extp->size_answer : 77;
}
int ExtpShutdown(void* handle, int flags) {
  g_extp->shutdowns++;
  // Returning the flags shows in one value that they arrived and that the result came back.
  return flags;
}
int ExtpClose(void** handle) {
  g_extp->closes++;
  EXPECT_EQ(*handle, &g_source);
  *handle = nullptr;
  // A result other than 0, so that the tests can see close's answer passed on.
  return 3;
}

class ExtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_extp = &rec_;
    mx_register_address(&table_, kMxAddressExtpTable);
  }
  // The table is a member of the fixture, so its address must be taken off the register before the
  // object goes; otherwise a later URL could still name dead memory.
  void TearDown() override {
    mx_unregister_address(&table_, kMxAddressExtpTable);
    g_extp = nullptr;
  }

  int Open(URLContext** h, const std::string& url, uint64_t plh = 0) {
    return media_ext_testing::OpenForApp(h, url, app_, plh);
  }
  // Puts the address after another query item, so the protocol has to search for it. Both
  // spellings are read in base 16. The longest URL takes 20 characters, "0x", 16 digits and the
  // final zero, 39 of the 80 bytes.
  std::string TableUrl(bool prefix = true) const {
    char url[80];
    snprintf(
        url, sizeof(url), "extp://src?a=1&extp=%s%llx", prefix ? "0x" : "",
        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&table_)));
    return url;
  }
  // code: message, for the reports raised by the extp functions.
  std::vector<std::string> Reports() const {
    // Leaves out what the URL layer itself reports around each call, going by the function name in
    // the report's place.
    std::vector<std::string> out;
    for (const Report& r : app_.reports()) {
      if (r.text.find(",ffurl_") == std::string::npos &&
          r.text.find(",url_alloc") == std::string::npos)
        out.push_back(std::to_string(r.code) + ": " + ReportMessage(r));
    }
    return out;
  }

  ExtpRecord rec_;
  ExtendSource table_ = {ExtpOpen, ExtpRead,     nullptr,
                         ExtpSeek, ExtpShutdown, ExtpClose};
  RecordingAppCtx app_;
};

// Takes one stream through its whole life, once for each spelling of the address. The record and
// the reports are cleared at the start of each pass, so the second cannot pass on the first one's
// counts.
TEST_F(ExtpTest, OpenReadSeekShutdownClose) {
  EXPECT_TRUE(ff_extp_protocol.flags & URL_PROTOCOL_FLAG_NETWORK);
  EXPECT_EQ(ff_extp_protocol.default_whitelist, nullptr);
  for (bool prefix : {true, false}) {
    SCOPED_TRACE(prefix);
    rec_ = ExtpRecord();
    app_.clear();
    URLContext* h = nullptr;
    std::string url = TableUrl(prefix);
    ASSERT_EQ(Open(&h, url), 0);
    auto* c = static_cast<ExtpContext*>(h->priv_data);
    EXPECT_EQ(rec_.opens, 1);
    // The app context went in as option text and must reach the table as the same pointer.
    EXPECT_EQ(rec_.app, app_.ctx());
    EXPECT_EQ(get_extend_app_ctx(c), app_.ctx());
    EXPECT_EQ(extp_get_log_handle(c), h->log_handle);
    // With no plh given, the first field is the app context's address; FailedOpens passes a plh
    // and finds that in its place.
    char create[80];
    snprintf(create, sizeof(create), "43: |%p|extp|%p",
             static_cast<void*>(app_.ctx()), static_cast<void*>(c));
    // The order matters as well: creation, then the URL, then the size, which can be asked only
    // after the table has opened.
    EXPECT_EQ(Reports(),
              (std::vector<std::string>{create, "5: " + url, "4: 1000"}));

    // Every mode reaches the table as given; the layer drops only the force
    // bit of ordinary seeks.
    rec_.whences.clear();
    for (int whence : {SEEK_SET, SEEK_CUR, SEEK_END, AVSEEK_SIZE,
                       AVSEEK_READED_SIZE, AVSEEK_IS_EOF})
      EXPECT_EQ(ffurl_seek(h, 0, whence), whence == AVSEEK_SIZE ? 1000 : 77);
    // AVSEEK_FORCE is gone by the time the table is called, so this adds a plain SEEK_SET as the
    // seventh entry.
    ffurl_seek(h, 5, SEEK_SET | AVSEEK_FORCE);
    EXPECT_EQ(rec_.whences,
              (std::vector<int>{SEEK_SET, SEEK_CUR, SEEK_END, AVSEEK_SIZE,
                                AVSEEK_READED_SIZE, AVSEEK_IS_EOF, SEEK_SET}));
    EXPECT_EQ(ffurl_shutdown(h, AVIO_FLAG_WRITE), AVIO_FLAG_WRITE);
    EXPECT_EQ(rec_.shutdowns, 1);

    // A failed read is traced and returned.
    app_.clear();
    rec_.read_answer = AVERROR(EIO);
    unsigned char buf[8];
    EXPECT_EQ(ffurl_read(h, buf, sizeof(buf)), AVERROR(EIO));
    // The text is searched in two parts, because a trace holds the function's name, other details
    // of the place, and then ">" before the message.
    bool traced = false;
    for (const Report& r : app_.reports())
      traced |= r.text.find(",extp_read,") != std::string::npos &&
                ReportMessage(r).find(">ret:" + std::to_string(AVERROR(EIO))) !=
                    std::string::npos;
    EXPECT_TRUE(traced);

    app_.clear();
    EXPECT_EQ(ffurl_closep(&h), 3);
    EXPECT_EQ(rec_.closes, 1);
    // The close report has a code and an empty message, hence the trailing space.
    EXPECT_EQ(Reports(), (std::vector<std::string>{"50: "}));
  }
}

// Walks through the points where an open can stop, in the order of the code: no address in the
// URL, a zero address, an address that is not registered, and a table that refuses.
TEST_F(ExtpTest, FailedOpens) {
  char unregistered_url[80];
  // A copy with the same working functions at another address. If it were called, `opens` would
  // rise, so the refusal can come from the register alone.
  ExtendSource other = table_;
  snprintf(unregistered_url, sizeof(unregistered_url), "extp:extp=%p",
           static_cast<void*>(&other));
  struct Case {
    std::string url;
    int open_result;
    int want;
    // The URL is reported after the "extp=" search and before the table is checked. A URL without
    // "extp=" therefore has one entry here and the others have two.
    std::vector<std::string> tail;  // reports after "create"
  } cases[] = {
      {"extp://x", 0, -1, {"35: invalid uri, extp://x"}},
      {"extp:extp=0", 0, -2, {"5: extp:extp=0", "35: extp is null"}},
      // Not registered: never called.
      {unregistered_url,
       0,
       -2,
       {"5: " + std::string(unregistered_url), "35: extp is null"}},
      {TableUrl(), -7, -7, {"5: " + TableUrl(), "35: extp open failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    rec_ = ExtpRecord();
    rec_.open_result = c.open_result;
    app_.clear();
    URLContext* h = nullptr;
    EXPECT_EQ(Open(&h, c.url, 4242), c.want);
    EXPECT_EQ(h, nullptr);
    // The one case that reaches the table is also the one with a result other than 0, so
    // open_result doubles as the expected count.
    EXPECT_EQ(rec_.opens, c.open_result ? 1 : 0);
    EXPECT_EQ(rec_.closes, 0);
    auto got = Reports();
    ASSERT_EQ(got.size(), c.tail.size() + 1);
    // rfind with position 0 tests for a prefix; the context's address after it differs from run to
    // run.
    EXPECT_EQ(got[0].rfind("43: |0x4242|extp|0x", 0), 0u) << got[0];
    // Trace texts carry the place before the message.
    for (size_t i = 0; i < c.tail.size(); ++i) {
      const std::string& want = c.tail[i];
      if (want.rfind("35: ", 0) == 0) {
        EXPECT_EQ(got[i + 1].substr(0, 4), "35: ");
        // With the ">" in front, the wanted text must begin where the message begins and cannot
        // match inside the place.
        EXPECT_NE(got[i + 1].find(">" + want.substr(4)), std::string::npos)
            << got[i + 1];
      } else {
        EXPECT_EQ(got[i + 1], want);
      }
    }
  }
}

// A source that cannot tell its length is still playable: the error code appears as the size in
// the third report and the open succeeds.
TEST_F(ExtpTest, ANegativeSizeAnswerStillOpens) {
  rec_.size_answer = AVERROR(ENOSYS);
  URLContext* h = nullptr;
  ASSERT_EQ(Open(&h, TableUrl()), 0);
  auto got = Reports();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2], "4: " + std::to_string(AVERROR(ENOSYS)));
  ffurl_closep(&h);
}

// What the mds bridge saw.
struct MdsRecord {
  int opens = 0, closes = 0, writes = 0;
  int64_t object = 0, closed = 0;
  // Starts at -1 so that a fid of 0 passed by the protocol differs from one that never arrived.
  int fid = -1;
  // Serves as the handle too: the open returns it, and the later calls must bring it back.
  int64_t open_answer = 900;
  int read_answer = 0;
  std::vector<int> whences;
};
MdsRecord* g_mds = nullptr;

int64_t MdsOpen(int64_t object, int32_t fid) {
  g_mds->opens++;
  g_mds->object = object;
  g_mds->fid = fid;
  return g_mds->open_answer;
}
int32_t MdsRead(int64_t handle, unsigned char*, int32_t) {
  EXPECT_EQ(handle, g_mds->open_answer);
  return g_mds->read_answer;
}
// Takes the handle and no data, so returning the handle is enough to show which stream was
// written.
int32_t MdsWrite(int64_t handle) {
  g_mds->writes++;
  return static_cast<int32_t>(handle);
}
int64_t MdsSeek(int64_t handle, int64_t, int32_t whence) {
  g_mds->whences.push_back(whence);
  return 55;
}
void MdsClose(int64_t handle) {
  g_mds->closes++;
  g_mds->closed = handle;
}

class MdsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_mds = &rec_;
    mx_register_address(&bridge_, kMxAddressMdsTable);
  }
  void TearDown() override {
    // Undone before bridge_ is destroyed, as the register holds its bare address.
    mx_unregister_address(&bridge_, kMxAddressMdsTable);
    g_mds = nullptr;
  }
  // The address is written in decimal here, unlike the hex address of an extp URL.
  std::string Bridge() const {
    return "bridge=" + std::to_string(reinterpret_cast<uintptr_t>(&bridge_));
  }
  int Open(URLContext** h, const std::string& url, int flags = AVIO_FLAG_READ) {
    return ffurl_open_whitelist(h, url.c_str(), flags, nullptr, nullptr,
                                nullptr, nullptr, nullptr);
  }

  MdsRecord rec_;
  MdsBridge bridge_ = {MdsOpen, MdsRead, MdsWrite, MdsSeek, MdsClose};
};

TEST_F(MdsTest, ItemsInEitherOrderOpenTheObject) {
  EXPECT_STREQ(ff_mds_protocol.default_whitelist, "mds");
  EXPECT_FALSE(ff_mds_protocol.flags & URL_PROTOCOL_FLAG_NETWORK);
  EXPECT_EQ(mds_class.get_app_ctx, nullptr);
  EXPECT_EQ(mds_class.get_log_handle, nullptr);
  for (const std::string& query :
       {"zfoird=7&" + Bridge(), Bridge() + "&zfoird=7"}) {
    SCOPED_TRACE(query);
    rec_ = MdsRecord();
    URLContext* h = nullptr;
    // Opened for both directions, since one handle is read from and written to below.
    ASSERT_EQ(Open(&h, "mds://42?" + query, AVIO_FLAG_READ_WRITE), 0);
    EXPECT_EQ(rec_.object, 42);
    EXPECT_EQ(rec_.fid, 7);
    // After the open the field holds the bridge's handle, 900, and no longer the 42 from the URL.
    EXPECT_EQ(static_cast<MdsContext*>(h->priv_data)->object, 900);
    EXPECT_EQ(ff_url_get_app_ctx(h), nullptr);
    rec_.whences.clear();  // the layer's own seek test of a writable stream

    unsigned char buf[16];
    // The bridge's 0 turns into AVERROR_EOF for the caller, while a positive count such as the 9
    // below passes unchanged.
    EXPECT_EQ(ffurl_read(h, buf, sizeof(buf)), AVERROR_EOF);  // bridge: 0
    rec_.read_answer = 9;
    EXPECT_EQ(ffurl_read(h, buf, sizeof(buf)), 9);
    // 900 for a write of 4 bytes shows that the result is neither checked against nor cut to the
    // size asked for.
    EXPECT_EQ(ffurl_write(h, buf, 4), 900);  // the bridge's answer
    EXPECT_EQ(rec_.writes, 1);
    for (int whence :
         {SEEK_SET, SEEK_END, AVSEEK_SIZE, AVSEEK_READED_SIZE, AVSEEK_IS_EOF})
      EXPECT_EQ(ffurl_seek(h, 0, whence), 55);
    EXPECT_EQ(rec_.whences,
              (std::vector<int>{SEEK_SET, SEEK_END, AVSEEK_SIZE,
                                AVSEEK_READED_SIZE, AVSEEK_IS_EOF}));
    // The bridge's close returns nothing, so the result is 0 whatever happened there.
    EXPECT_EQ(ffurl_closep(&h), 0);
    EXPECT_EQ(rec_.closes, 1);
    EXPECT_EQ(rec_.closed, 900);
  }
  // An empty fid value reads as 0.
  rec_ = MdsRecord();
  URLContext* h = nullptr;
  ASSERT_EQ(Open(&h, "mds://5?zfoird=&" + Bridge()), 0);
  EXPECT_EQ(rec_.fid, 0);
  ffurl_closep(&h);
}

TEST_F(MdsTest, BadUrlsFailAndCallNothing) {
  // The address of an object that is no bridge at all: it has to be turned down by the register,
  // before anything is called through it.
  std::string unregistered =
      "bridge=" + std::to_string(reinterpret_cast<uintptr_t>(&rec_));
  struct Case {
    std::string url;
    const char* log;  // a line the failure writes, or null
  } cases[] = {
      {"mds://42?zfoird=7&other=1&" + Bridge(), "go this"},
      {"mds://42?zfoird=7", nullptr},  // no bridge
      {"mds://42?", nullptr},
      {"mds://0?" + Bridge(), "uri error, uri=mds://0?"},
      {"mds://42", "incomplete uri, uri=mds://42"},
      {"mds:", "uri error, uri=mds:"},             // shorter than "mds://"
      {"mds://42?zfoird&" + Bridge(), "go this"},  // six characters
      {"mds://42?" + unregistered, nullptr},       // counts as no bridge
  };
  // The level is global to the process, so it is kept and put back after the loop for the tests
  // that follow.
  int level = av_log_get_level();
  av_log_set_level(AV_LOG_TRACE);  // lines at the level itself are not written
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // A new capture for each case, so that a line logged for one URL cannot satisfy the next.
    LogCapture log;
    URLContext* h = nullptr;
    // All the cases give -1, so the log line is what tells one reason from another.
    EXPECT_EQ(Open(&h, c.url), -1);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(log.Contains("mds_open start"));
    if (c.log) {
      EXPECT_TRUE(log.Contains(c.log));
    }
  }
  av_log_set_level(level);
  // The record is not reset in the loop, so these two checks cover all the URLs at once.
  EXPECT_EQ(rec_.opens, 0);
  EXPECT_EQ(rec_.closes, 0);

  // The bridge refuses: no handle to close.
  rec_.open_answer = 0;
  URLContext* h = nullptr;
  EXPECT_EQ(Open(&h, "mds://42?" + Bridge()), -1);
  EXPECT_EQ(rec_.opens, 1);
  EXPECT_EQ(rec_.closes, 0);
}

}  // namespace
