/*
 * Runs the update check against local HTTP servers and a bundle in a temporary folder. The plain
 * tests cover parsing, version comparison and the choice of URL; the UpdateLaunchTest fixture goes
 * the whole way from a served reply to a started process. That process is a shell script standing
 * in as the updater, which reports its path and arguments through a FIFO, so a test can compare
 * exactly what was launched. Settings are steered through environment variables and the bundle's
 * folder through SetAppDirForTesting, both of which act on the whole process.
 */
#include "host/browser/update/update_check.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/testing/http_test_server.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"

namespace client {
namespace {

namespace fs = std::filesystem;
using lorvan::HttpTestResponse;
using lorvan::HttpTestServer;

// The constant of the same name in update_check.cc has internal linkage, so the path is repeated
// here; the two must agree or the servers' answers are set for a path nobody asks for.
constexpr char kConfigPath[] = "/default/home/liveclientUpdateConfig";

// Values go in as they are, without escaping, just as getTextByValue takes them out.
std::string Reply(const UpdateConfig& c) {
  return "<config><ver>" + c.ver + "</ver><zipurl>" + c.zipurl +
         "</zipurl><zipmd5>" + c.zipmd5 + "</zipmd5><newver>" + c.newver +
         "</newver><newurl>" + c.newurl + "</newurl><newmd5>" + c.newmd5 +
         "</newmd5></config>";
}

CefRefPtr<CefCommandLine> Line(const std::vector<std::string>& args) {
  // The program path holds no "IsTest", so the endpoint depends on `args` alone.
  std::vector<std::string> argv = {"/opt/Lorvan.app/Contents/MacOS/Lorvan"};
  argv.insert(argv.end(), args.begin(), args.end());
  CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
  cl->InitFromArgv(argv);
  return cl;
}

TEST(UpdateCheckTest, GetTextByValueReadsPlainTextBetweenFirstTags) {
  struct Case {
    const char* reply;
    const char* name;
    const char* value;
  } cases[] = {
      {"<ver>8.8.10</ver>", "ver", "8.8.10"},
      {"x<ver> 8.8.10\n</ver>y", "ver", " 8.8.10\n"},  // no trimming
      {"<ver>a&amp;b</ver>", "ver", "a&amp;b"},        // no entities
      {"<ver>a</ver><ver>b</ver>", "ver", "a"},
      {"<ver></ver>", "ver", ""},
      {"<ver>8.8.10", "ver", ""},
      {"8.8.10</ver>", "ver", ""},
      {"</ver>8.8.10<ver>", "ver", ""},        // reverse order
      {"</ver><ver>8.8.10</ver>", "ver", ""},  // the first closing tag counts
      {"<newver>9.0.0</newver>", "ver", ""},
      {"<newver>9.0.0</newver><ver>1.0.0</ver>", "ver", "1.0.0"},
      {"<zipurl>http://h/a b.zip</zipurl>", "zipurl", "http://h/a b.zip"},
  };
  for (const Case& c : cases) {
    // Filled beforehand, so a call that left the value alone when a tag is missing would fail the
    // test.
    std::string value = "stale";
    getTextByValue(c.reply, c.name, value);
    EXPECT_EQ(value, c.value) << c.reply;
  }
}

TEST(UpdateCheckTest, ValidityNeedsEveryValueNonEmptyAndNotItsOwnTag) {
  const UpdateConfig good = {"8.8.10", "http://h/z", "aa",
                             "8.9.0",  "http://h/n", "bb"};
  EXPECT_TRUE(IsValidUpdateConfig(ReadUpdateConfig(Reply(good))));
  EXPECT_FALSE(IsValidUpdateConfig(ReadUpdateConfig("")));
  // members and tags run in parallel: index i must name the same value in both.
  std::string UpdateConfig::*members[] = {
      &UpdateConfig::ver,    &UpdateConfig::zipurl, &UpdateConfig::zipmd5,
      &UpdateConfig::newver, &UpdateConfig::newurl, &UpdateConfig::newmd5};
  const char* tags[] = {"<ver>",    "<zipurl>", "<zipmd5>",
                        "<newver>", "<newurl>", "<newmd5>"};
  for (int i = 0; i < 6; ++i) {
    UpdateConfig empty = good;
    empty.*members[i] = "";
    EXPECT_FALSE(IsValidUpdateConfig(empty)) << tags[i];
    UpdateConfig own_tag = good;
    own_tag.*members[i] = tags[i];
    EXPECT_FALSE(IsValidUpdateConfig(own_tag)) << tags[i];
    // The tag missing from the reply altogether.
    std::string reply = Reply(good);
    std::string open = tags[i];
    // Removes the opening tag and leaves value and closing tag in place; the value then reads as
    // empty.
    reply.erase(reply.find(open), open.size());
    EXPECT_FALSE(IsValidUpdateConfig(ReadUpdateConfig(reply))) << tags[i];
  }
}

TEST(UpdateCheckTest, CompareVerComparesThreeNumericParts) {
  // "8.8" and 47 dots make 50 characters, so the "10" lies wholly past the 49 that are read; the
  // third part counts as 0, and 8.8.0 is older than 8.8.9. With 40 dots the "10" ends at character
  // 45 and the version reads as 8.8.10. The number of twenty 9s does not overflow: it is clamped
  // and still counts as newer.
  struct Case {
    std::string version;
    int result;
  } cases[] = {
      {"8.8.9", 0},
      {"8.8.10", 1},  // numbers, not text
      {"8.9.0", 1},
      {"9.0.0", 1},
      {"10.0.0", 1},
      {"8.8.8", 2},
      {"7.99.99", 2},
      {"8.8.09", 0},
      {"8.8.9.5", 0},  // a fourth part is not read
      {"8.8.9beta", 0},
      {"8..8...10", 1},  // a run of dots is one separator
      {".8.8.9.", 0},
      {"x.8.9", 2},  // no leading digits: 0
      // Missing parts count as 0.
      {"", 2},
      {"9", 1},
      {"8", 2},
      {"8.8", 2},
      {"8.9", 1},
      {"8.8.99999999999999999999", 1},
      // Only 49 characters are read: the "10" falls off.
      {"8.8" + std::string(47, '.') + "10", 2},
      {"8.8" + std::string(40, '.') + "10", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareVer(c.version), c.result) << c.version;
}

TEST(UpdateCheckTest, EndpointChoice) {
  lorvan::ScopedEnv scheme("LORVAN_UPDATE_SCHEME", "https");
  lorvan::ScopedEnv host("LORVAN_UPDATE_HOST", "up.example");
  lorvan::ScopedEnv test_host("LORVAN_UPDATE_TEST_HOST", "uptest.example");
  std::tm now{};
  // Single digits, so that the expected "070503" shows the padding with zeros.
  now.tm_hour = 7;
  now.tm_min = 5;
  now.tm_sec = 3;
  const std::string production =
      "https://up.example/default/home/"
      "liveclientUpdateConfig?type=mac&partner_id=53865096";
  EXPECT_EQ(UpdateConfigURL("/x/Lorvan --a=b", now), production);
  // The word counts even inside another argument's URL and with a letter after it.
  EXPECT_EQ(UpdateConfigURL("/x/Lorvan urlpath=http://h/?IsTestX", now),
            "https://uptest.example/default/home/"
            "liveclientUpdateConfig?type=mac&partner_id=37087769?070503");
  now.tm_hour = 23;
  now.tm_min = 59;
  now.tm_sec = 58;
  EXPECT_EQ(UpdateConfigURL("--IsTest", now),
            "https://uptest.example/default/home/"
            "liveclientUpdateConfig?type=mac&partner_id=37087769?235958");

  // ChooseUpdateURL reads the real clock; the production URL carries no time and can be compared
  // exactly, while the test URL below can only be matched by pattern.
  EXPECT_EQ(ChooseUpdateURL(nullptr), production);
  EXPECT_EQ(ChooseUpdateURL(Line({"IsAdmin"})), production);
  EXPECT_TRUE(std::regex_match(
      ChooseUpdateURL(Line({"--mode=IsTest"})),
      std::regex("https://uptest\\.example/default/home/liveclientUpdateConfig"
                 "\\?type=mac&partner_id=37087769\\?[0-2][0-9][0-5][0-9][0-6]"
                 "[0-9]")));
  // A host set empty turns the check off: no URL, nothing fetched.
  lorvan::ScopedEnv no_host("LORVAN_UPDATE_HOST", "");
  lorvan::ScopedEnv no_test_host("LORVAN_UPDATE_TEST_HOST", "");
  EXPECT_EQ(UpdateConfigURL("/x/Lorvan --a=b", now), "");
  EXPECT_EQ(UpdateConfigURL("--IsTest", now), "");
  EXPECT_EQ(ChooseUpdateURL(nullptr), "");
  EXPECT_EQ(FetchUpdateConfigText(""), "");
}

// A bundle tree X/Lorvan.app/Contents/Frameworks/zorUpdater.app whose
// updater is a script that writes its $0 and arguments, one a line, into a
// FIFO the test reads.
class FakeBundle {
 public:
  // fifo_ must be set before WriteUpdater, which writes that path into the script. The checks are
  // EXPECT ones because gtest's ASSERT macros return from the function and cannot be used in a
  // constructor.
  FakeBundle() {
    root_ = temp_.path();
    frameworks_ = root_ / "Lorvan.app" / "Contents" / "Frameworks";
    fifo_ = root_ / "record.fifo";
    WriteUpdater(frameworks_ / "zorUpdater.app", "");
    EXPECT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    // Opened now, non-blocking, so the updater's open for writing does not
    // wait and our read waits only on poll.
    fifo_fd_ = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(fifo_fd_, 0);
  }
  ~FakeBundle() {
    if (fifo_fd_ >= 0)
      close(fifo_fd_);
  }

  // Writes an updater bundle at `bundle` whose record starts with `marker`.
  void WriteUpdater(const fs::path& bundle, const std::string& marker) {
    fs::path macos = bundle / "Contents" / "MacOS";
    // Also creates Contents, where Info.plist goes further down.
    fs::create_directories(macos);
    fs::path script = macos / "zorUpdater";
    // The braces give the whole group one redirection, so the FIFO is opened once and closed once,
    // and its end marks a complete record. The stream is a temporary, so the file is written and
    // closed before the next statement. The marker is printed even when empty, which makes an
    // empty first line.
    std::ofstream(script) << "#!/bin/sh\n"
                          << "{ printf '%s\\n' '" << marker << "' \"$0\"; "
                          << "for a in \"$@\"; do printf '%s\\n' \"$a\"; "
                          << "done; } > '" << fifo_.string() << "'\n";
    // The script is started directly by its path and so needs the execute permission.
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(bundle / "Contents" / "Info.plist") << "<plist/>";
  }

  // The lines the updater wrote: the marker, its $0, then its arguments.
  // Empty when no updater wrote within the bound.
  std::vector<std::string> Record() {
    std::string text;
    // A read of 0 bytes means the end of the record only after something was read; without a
    // writer, a FIFO also reads as 0.
    bool writer_seen = false;
    for (;;) {
      pollfd p = {fifo_fd_, POLLIN, 0};
      // The 30 seconds apply to each wait, not to the whole record; a time-out ends the loop with
      // what has come so far.
      int r = poll(&p, 1, 30000);
      if (r <= 0)
        break;
      char buf[4096];
      ssize_t n = read(fifo_fd_, buf, sizeof(buf));
      if (n > 0) {
        writer_seen = true;
        text.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 && writer_seen)
        break;  // the updater closed its end
      // EAGAIN means that a writer has the FIFO open but nothing is there yet, so the loop waits
      // again.
      if (n < 0 && errno != EAGAIN && errno != EINTR)
        break;
    }
    // A FIFO whose writer has gone keeps reporting hang-up; a fresh read
    // end waits for the next writer again.
    close(fifo_fd_);
    fifo_fd_ = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      lines.push_back(text.substr(start, nl - start));
      start = nl + 1;
    }
    return lines;
  }

  const fs::path& root() const { return root_; }
  fs::path temp() const { return frameworks_ / "temp"; }
  // Where BeginUpdate puts its copy, not where the updater is installed.
  fs::path started() const {
    return temp() / "zorUpdater.app" / "Contents" / "MacOS" / "zorUpdater";
  }

 private:
  // Declared first because members are destroyed in reverse order: the folder outlives the paths
  // that point into it.
  lorvan::TempDir temp_{"lorvan_update"};
  fs::path root_;
  fs::path frameworks_;
  fs::path fifo_;
  int fifo_fd_ = -1;
};

class UpdateLaunchTest : public testing::Test {
 protected:
  // Two servers let a test tell by the request counts which endpoint was asked. Their ports are
  // known only after Start, so the host settings come later. The scheme is set to http, which the
  // package URLs must then have as well.
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(test_server_.Start());
    scheme_.emplace("LORVAN_UPDATE_SCHEME", "http");
    host_.emplace("LORVAN_UPDATE_HOST", server_.host_port().c_str());
    test_host_.emplace("LORVAN_UPDATE_TEST_HOST",
                       test_server_.host_port().c_str());
    SetAppDirForTesting(bundle_.root().string());
  }
  void TearDown() override {
    // The override is global to the process and would otherwise carry over into later tests.
    SetAppDirForTesting("");
    test_host_.reset();
    host_.reset();
    scheme_.reset();
  }

  void Serve(const std::string& reply) {
    server_.SetResponse(kConfigPath, HttpTestResponse::Make(200, reply));
  }

  std::vector<std::string> Expected(const std::string& url,
                                    const std::string& md5,
                                    const char* forced) {
    // The leading empty line is the marker of the installed updater, and the path is that of the
    // copy: a record that matches proves that a fresh copy ran, not a stale one and not the
    // installed one.
    return {"",
            bundle_.started().string(),
            "-url=" + url,
            "-md5=" + md5,
            "-pagecallparam=",
            std::string("-forcedupdate=") + forced};
  }

  HttpTestServer server_;
  HttpTestServer test_server_;
  FakeBundle bundle_;
  std::optional<lorvan::ScopedEnv> scheme_;
  std::optional<lorvan::ScopedEnv> host_;
  std::optional<lorvan::ScopedEnv> test_host_;
};

// Calls updateThread directly on the test's thread, so the fetch and the launch are over when it
// returns; only the started script still runs, and Record waits for that.
TEST_F(UpdateLaunchTest, StartUpCheckChoosesForcedOrOptionalUpdate) {
  const std::string zip = server_.url("/pkg/full 8.8.10.zip");
  const std::string fresh = server_.url("/pkg/new.zip");
  // "8.9" counts as 8.9.0 and is newer than 8.8.9. In the second case both versions are newer, and
  // the forced package is still the one chosen.
  struct Case {
    const char* ver;
    const char* newver;
    bool starts;
    bool forced;
  } cases[] = {
      {"8.8.10", "8.8.8", true, true},  // whatever "newver" says
      {"8.9.0", "9.0.0", true, true},   {"8.8.9", "8.8.10", true, false},
      {"8.0.0", "8.9", true, false},    {"8.8.9", "8.8.9", false, false},
      {"8.8.8", "8.0.0", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ver) + " " + c.newver);
    std::error_code ec;
    // Without this, the copy of an earlier case would be found by the check that nothing was
    // started.
    fs::remove_all(bundle_.temp(), ec);
    Serve(Reply({c.ver, zip, "md5zip", c.newver, fresh, "md5new"}));
    g_updateURL = ChooseUpdateURL(Line({}));
    EXPECT_EQ(updateThread(nullptr), nullptr);
    if (!c.starts) {
      // The copy is made before the launch, so its absence shows that no update was begun, without
      // waiting for a record that does not come.
      EXPECT_FALSE(fs::exists(bundle_.temp() / "zorUpdater.app"));
      continue;
    }
    EXPECT_EQ(bundle_.Record(), c.forced ? Expected(zip, "md5zip", "1")
                                         : Expected(fresh, "md5new", "0"));
  }
  std::vector<lorvan::HttpTestRequest> sent = server_.Requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].query, "type=mac&partner_id=53865096");
  EXPECT_EQ(sent[0].Header("Cache-Control"), "no-cache");
}

TEST_F(UpdateLaunchTest, StartUpCheckStartsNothingForABadOrMissingReply) {
  const UpdateConfig good = {"8.8.10", server_.url("/z.zip"), "m1",
                             "8.9.0",  server_.url("/n.zip"), "m2"};
  std::string reversed = Reply(good);
  // Swaps the two tags. The first replace leaves a closing tag where the opening one stood, so
  // rfind is needed to reach the original closing tag behind the value. The lengths are 8 for
  // "<zipmd5>" and 9 for "</zipmd5>".
  reversed.replace(reversed.find("<zipmd5>"), 8, "</zipmd5>");
  reversed.replace(reversed.rfind("</zipmd5>"), 9, "<zipmd5>");
  std::string missing = Reply(good);
  missing.erase(missing.find("<newmd5>"), 8);
  UpdateConfig empty_value = good;
  empty_value.zipmd5 = "";
  UpdateConfig other_scheme = good;
  // These two are valid configurations with a newer version; they get as far as BeginUpdate and
  // are refused there, since the fixture's scheme is http.
  other_scheme.zipurl = "https://127.0.0.1/z.zip";
  UpdateConfig file_scheme = good;
  file_scheme.zipurl = "file:///etc/passwd";

  HttpTestResponse cut;
  cut.close_without_response = true;
  HttpTestResponse not_utf8 =
      HttpTestResponse::Make(200, Reply(good) + "\xC3\x28");
  const HttpTestResponse cases[] = {
      HttpTestResponse::Make(200, reversed),
      HttpTestResponse::Make(200, missing),
      HttpTestResponse::Make(200, Reply(empty_value)),
      HttpTestResponse::Make(200, Reply(other_scheme)),
      HttpTestResponse::Make(200, Reply(file_scheme)),
      HttpTestResponse::Make(200, ""),
      not_utf8,
      cut,
  };
  g_updateURL = ChooseUpdateURL(Line({}));
  for (size_t i = 0; i < std::size(cases); ++i) {
    server_.SetResponse(kConfigPath, cases[i]);
    updateThread(nullptr);
    EXPECT_FALSE(fs::exists(bundle_.temp() / "zorUpdater.app")) << i;
  }
  // One request for each case: nothing was started because of the answer, not because the fetch
  // was left out. It also shows that the cut connection was not tried again.
  EXPECT_EQ(server_.RequestCount(), std::size(cases));
}

TEST_F(UpdateLaunchTest, BeginUpdateReplacesAnOldCopyInAnOwnerOnlyFolder) {
  // A stale copy from an earlier start.
  bundle_.WriteUpdater(bundle_.temp() / "zorUpdater.app", "stale");
  // WriteUpdater created the folder with the process's default mode; BeginUpdate accepts an
  // existing folder as it is.
  ASSERT_EQ(chmod(bundle_.temp().c_str(), 0700), 0);
  const std::string url = "http://127.0.0.1/dir with blanks/p k g.zip";
  EXPECT_TRUE(BeginUpdate(url, "0123abcd", false));
  // The old copy would have written "stale" as its first line.
  EXPECT_EQ(bundle_.Record(), Expected(url, "0123abcd", "0"));
  EXPECT_FALSE(
      fs::exists(bundle_.temp() / "zorUpdater.app" / "zorUpdater.app"));
  EXPECT_TRUE(fs::exists(bundle_.temp() / "zorUpdater.app" / "Contents" /
                         "Info.plist"));

  // A fresh folder is created for the owner only.
  std::error_code ec;
  fs::remove_all(bundle_.temp(), ec);
  // The scheme is compared without regard to case, and the URL reaches the updater spelled as it
  // was given. An empty md5 still yields its argument, "-md5=".
  EXPECT_TRUE(BeginUpdate("HTTP://127.0.0.1/a.zip", "", true));
  EXPECT_EQ(bundle_.Record(), Expected("HTTP://127.0.0.1/a.zip", "", "1"));
  struct stat st;
  ASSERT_EQ(stat(bundle_.temp().c_str(), &st), 0);
  // The mask drops the file type and keeps the permissions with the set-id and sticky bits, so
  // none of those may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(UpdateLaunchTest, BeginUpdateFailsWithoutTheBundle) {
  // Here the scheme is right but Contents/Frameworks does not exist, so creating the temp folder
  // in it fails.
  SetAppDirForTesting((bundle_.root() / "elsewhere").string());
  EXPECT_FALSE(BeginUpdate("http://127.0.0.1/a.zip", "m", true));
  SetAppDirForTesting(bundle_.root().string());
  EXPECT_FALSE(BeginUpdate("https://127.0.0.1/a.zip", "m", true));
  EXPECT_FALSE(BeginUpdate("http:/127.0.0.1/a.zip", "m", true));
  // Both refusals came before anything was created in the real bundle.
  EXPECT_FALSE(fs::exists(bundle_.temp()));
}

TEST_F(UpdateLaunchTest, FetchNewVersionStoresAndReports) {
  const UpdateConfig first = {"8.8.10", server_.url("/z.zip"), "m1",
                              "8.9.1",  server_.url("/n.zip"), "m2"};
  Serve(Reply(first));
  UpdateConfig stored;
  char buffer[kNewVersionBufferSize];
  // The filler shows afterwards whether the buffer was written at all.
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_TRUE(FetchNewVersion(Line({}), &stored, buffer));
  EXPECT_STREQ(buffer, "8.9.1");
  EXPECT_EQ(stored.zipurl, first.zipurl);
  EXPECT_EQ(stored.newmd5, "m2");

  // A "newver" of 70 characters reaches the caller cut to 63.
  UpdateConfig long_version = first;
  // 4 characters and 66 sevens make 70.
  long_version.newver = "8.9." + std::string(66, '7');
  Serve(Reply(long_version));
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_TRUE(FetchNewVersion(Line({}), &stored, buffer));
  EXPECT_EQ(std::string(buffer), long_version.newver.substr(0, 63));
  EXPECT_EQ(buffer[63], '\0');

  // An invalid reply is stored but not reported.
  std::string missing = Reply(first);
  missing.erase(missing.find("<zipmd5>"), 8);
  Serve(missing);
  std::memset(buffer, 'x', sizeof(buffer));
  // The answer is true because there was a reply; the untouched filler is what tells that it was
  // not valid.
  EXPECT_TRUE(FetchNewVersion(Line({}), &stored, buffer));
  EXPECT_EQ(buffer[0], 'x');
  // The value whose tag is gone replaces the old one with empty text, while the others are stored
  // as read.
  EXPECT_EQ(stored.zipmd5, "");
  EXPECT_EQ(stored.newver, "8.9.1");

  // A failed fetch keeps what was stored, and a later start acts on it.
  Serve(Reply(first));
  // Puts a valid configuration back in place of the incomplete one, so there is something for the
  // failed fetch to keep.
  ASSERT_TRUE(FetchNewVersion(Line({}), &stored, buffer));
  HttpTestResponse cut;
  cut.close_without_response = true;
  server_.SetResponse(kConfigPath, cut);
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_FALSE(FetchNewVersion(Line({}), &stored, buffer));
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(stored.ver, "8.8.10");
  // "ver" 8.8.10 is newer than 8.8.9, so the forced package is started although "newver" is newer
  // too.
  StartUpdateFromConfig(stored);
  EXPECT_EQ(bundle_.Record(), Expected(first.zipurl, "m1", "1"));
  EXPECT_EQ(test_server_.RequestCount(), 0u);
}

TEST_F(UpdateLaunchTest, FetchNewVersionUsesTheTestEndpointForIsTest) {
  // "ver" equals the client's own version, so nothing is forced and the optional package remains.
  const UpdateConfig config = {"8.8.9", server_.url("/z.zip"), "m1",
                               "8.9.0", server_.url("/n.zip"), "m2"};
  test_server_.SetResponse(kConfigPath,
                           HttpTestResponse::Make(200, Reply(config)));
  UpdateConfig stored;
  char buffer[kNewVersionBufferSize] = {0};
  EXPECT_TRUE(FetchNewVersion(Line({"--x=IsTest"}), &stored, buffer));
  EXPECT_STREQ(buffer, "8.9.0");
  ASSERT_EQ(test_server_.RequestCount(), 1u);
  // The time comes from the real clock, so only its six digits are checked.
  EXPECT_TRUE(std::regex_match(test_server_.Requests()[0].query,
                               std::regex("type=mac&partner_id=37087769\\?"
                                          "[0-9]{6}")));
  EXPECT_EQ(server_.RequestCount(), 0u);

  // StartUpdateCef's rule on what was stored: only "newver" is newer.
  StartUpdateFromConfig(stored);
  EXPECT_EQ(bundle_.Record(), Expected(config.newurl, "m2", "0"));
}

// The messages are copied into strings of their own, since a record's text need not outlive the
// call. The mutex guards the list; the test takes it too when it clears or reads the messages.
struct RecordingSink : lorvan::LogSink {
  void Write(const lorvan::LogRecord& record) override {
    std::lock_guard<std::mutex> lock(mu);
    messages.emplace_back(record.message);
  }
  std::mutex mu;
  std::vector<std::string> messages;
};

// A reply reaches the log as its first line, at most 1 KB of it; one past
// 1 MiB is refused as a failed fetch, announced or not.
TEST_F(UpdateLaunchTest, FetchLogsTheFirstLineAndRefusesPastOneMebibyte) {
  auto sink = std::make_shared<RecordingSink>();
  lorvan::SetLogSink(sink);
  const std::string url = server_.url(kConfigPath);
  const std::string config =
      "<ver>8.8.9</ver><zipurl>u</zipurl><zipmd5>m</zipmd5>"
      "<newver>9.0.0</newver><newurl>n</newurl><newmd5>d</newmd5>";
  // 1 << 20 bytes is exactly the limit and still accepted; one byte more is refused. The refusal
  // is tried both with a plain reply and with a chunked one, which states no length in advance.
  struct Case {
    std::string reply;
    bool chunked;
    bool fetched;
    std::string logged;
  } cases[] = {
      {config + "\nsecond line", false, true, config},
      {std::string(3000, 'x'), false, true, std::string(1024, 'x')},
      {std::string(1 << 20, 'y'), true, true, std::string(1024, 'y')},
      {std::string((1 << 20) + 1, 'z'), false, false, ""},
      {std::string((1 << 20) + 1, 'z'), true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.size());
    HttpTestResponse answer = HttpTestResponse::Make(200, c.reply);
    answer.chunked = c.chunked;
    server_.SetResponse(kConfigPath, answer);
    {
      std::lock_guard<std::mutex> lock(sink->mu);
      // Leaves only the messages of the coming fetch for the checks below.
      sink->messages.clear();
    }
    EXPECT_EQ(FetchUpdateConfigText(url), c.fetched ? c.reply : "");
    std::lock_guard<std::mutex> lock(sink->mu);
    if (c.fetched) {
      // Compares the whole list, so any further message during a fetch would fail the test as
      // well.
      EXPECT_EQ(sink->messages, std::vector<std::string>{c.logged});
    } else {
      ASSERT_EQ(sink->messages.size(), 1u);
      EXPECT_NE(sink->messages[0].find("refused"), std::string::npos);
    }
  }
  lorvan::SetLogSink(nullptr);
}

TEST(UpdateCheckTest, AppDirIsTheFolderThatHoldsTheBundle) {
  std::string dir;
  getAppDir(dir);
  fs::path exe = fs::read_symlink("/proc/self/exe");
  // Expects the same four steps up from the test program itself, wherever it was built; it need
  // not lie in a bundle.
  EXPECT_EQ(dir, exe.parent_path().parent_path().parent_path().parent_path());
  SetAppDirForTesting("/opt/x");
  getAppDir(dir);
  EXPECT_EQ(dir, "/opt/x");
  // Takes the override back, as this test has no fixture to do so.
  SetAppDirForTesting("");
}

}  // namespace
}  // namespace client
