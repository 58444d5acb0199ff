// The real updater downloading: progress on stdout, closing the window
// while a transfer stalls, and every download that can never finish ending
// in the failure state with its reason.
#include "zorUpdater/testdata/program_fixture.h"

namespace zor_test {
namespace {

TEST_F(ProgramTest, WithoutADisplayItSaysSoAndEnds) {
  fs::path err = fixture_.root() / "stderr";
  lorvan::SpawnOptions options;
  options.end_with_parent = true;
  options.wait = true;
  options.env = {"DISPLAY=", "WAYLAND_DISPLAY="};
  options.fds = {{2, open(err.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)}};
  lorvan::SpawnResult r =
      lorvan::Spawn(Args("http://127.0.0.1:9/u", "m"), options);
  close(options.fds[0].parent);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(zor_test::ReadFile(err), "zorUpdater: cannot open the display\n");
}

TEST_F(ProgramTest, DownloadsThePackageWithProgressOnStdout) {
  lorvan::desktop::testing::VirtualDisplay display;
  LORVAN_START_OR_SKIP(display);
  // Made before the server, which may still answer while the test ends.
  std::string data = zor_test::PackageBytes(2 << 20, 7, 4099);
  const std::string md5 = zor::Md5::HexOf(data);
  lorvan::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  // The segment is held until a line is out, then comes in 16 pieces over
  // some three seconds: several lines while it arrives.
  auto gate = std::make_shared<zor_test::Gate>();
  server.SetHandler("/u.zip", [&data, gate](const lorvan::HttpTestRequest& r) {
    lorvan::HttpTestResponse answer = lorvan::HttpTestResponse::Make(200, data);
    if (zor_test::IsSegmentRange(r.Header("Range"))) {
      gate->Pass();
      answer.chunk_size = data.size() / 16;
      answer.delay_between_chunks = milliseconds(200);
    }
    return answer;
  });
  fs::path out = fixture_.root() / "stdout";
  lorvan::SpawnOptions options;
  options.end_with_parent = true;
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  options.fds = {{1, fd}};
  lorvan::SpawnResult r =
      lorvan::Spawn(Args(server.url("/u.zip"), md5), options);
  lorvan::ChildProcess updater(r.pid);
  close(fd);
  ASSERT_TRUE(r.started);
  // Progress is printed while the package is held back.
  zor_test::ExpectHeldDownload(out, *gate, fixture_.zip(), md5, server,
                               "/u.zip");
  updater.Terminate(std::chrono::seconds(10));
  server.Stop();
  ASSERT_FALSE(HasFatalFailure());

  // Every line has the whole length; what arrived only grows, passes
  // through the middle and ends at the whole package.
  const auto lines = ProgressLines(zor_test::ReadFile(out));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front().second, 0u);
  bool middle = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].first, data.size()) << "line " << i;
    if (i > 0) {
      EXPECT_GE(lines[i].second, lines[i - 1].second) << "line " << i;
    }
    middle = middle || (lines[i].second > 0 && lines[i].second < data.size());
  }
  EXPECT_TRUE(middle);
  EXPECT_EQ(lines.back().second, data.size());
}

// Closing the window ends the updater at once, whatever its transfers wait
// for: a server that never answers the first request, or one that sends a
// byte every ten seconds.
TEST_F(ProgramTest, ClosingTheWindowEndsTheUpdaterDuringAStalledTransfer) {
  lorvan::desktop::testing::VirtualDisplay display;
  LORVAN_START_OR_SKIP(display);
  const std::string data(1 << 20, 'p');
  const struct {
    const char* name;
    bool segment_only;  // the probes are answered, the segment stalls
    lorvan::HttpTestResponse answer;
  } kCases[] = {
      {"hanging", false,
       [] {
         lorvan::HttpTestResponse r = lorvan::HttpTestResponse::Make(200, "");
         r.delay_before_headers = std::chrono::hours(24);
         return r;
       }()},
      {"trickling", true,
       [&data] {
         lorvan::HttpTestResponse r = lorvan::HttpTestResponse::Make(200, data);
         r.chunk_size = 1;
         r.delay_between_chunks = std::chrono::seconds(10);
         return r;
       }()},
  };
  Display* x = XOpenDisplay(display.name().c_str());
  ASSERT_TRUE(x);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    lorvan::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    server.SetHandler("/u.zip", [&](const lorvan::HttpTestRequest& r) {
      if (!c.segment_only || zor_test::IsSegmentRange(r.Header("Range")))
        return c.answer;
      return lorvan::HttpTestResponse::Make(200, data);
    });
    lorvan::SpawnOptions options;
    options.fds = {{1, lorvan::kSpawnDevNull}};
    lorvan::SpawnResult r = lorvan::Spawn(
        Args(server.url("/u.zip"), zor::Md5::HexOf(data)), options);
    lorvan::ChildProcess updater(r.pid);
    ASSERT_TRUE(r.started);
    Window window = 0;
    EXPECT_TRUE(lorvan::desktop::testing::WaitUntil([&] {
      window = WindowOf(x, r.pid);
      return window != 0;
    }));
    // Stalled: the request is out, or the segment's first byte has landed
    // (its record in the temp file says so) and the next is far off.
    const fs::path temp = fixture_.zip().string() + ".dltmp";
    EXPECT_TRUE(lorvan::desktop::testing::WaitUntil([&] {
      if (!c.segment_only)
        return server.RequestCount() > 0;
      std::string file = zor_test::ReadFile(temp);
      return file.size() == data.size() + 32 &&
             file[data.size() + 16] == 1;  // done, little-endian
    }));
    if (window)
      lorvan::desktop::testing::SendWindowDelete(x, window);
    const std::optional<lorvan::ExitStatus> ended =
        updater.WaitFor(std::chrono::seconds(5));
    // Killed when it has not ended in time, before the server stops.
    updater.Terminate(milliseconds(0), SIGKILL);
    // -1 (the unknown status) when it had not ended.
    EXPECT_EQ(ended.value_or(lorvan::ExitStatus()).ShellCode(), 0);
    server.Stop();
  }
  XCloseDisplay(x);
}

// Downloads that can never finish, with the real updater: a full disk, and
// a server that ignores the ranges its probes took. Within 30 s the updater
// gives up with the reason (its window shows it with the retry button; its
// log says it) and stays open, keeping what it wrote.
TEST_F(WindowProgramTest, DownloadsThatCanNeverFinishFailWithTheirReason) {
  std::string data = zor_test::PackageBytes(12 << 20, 7, 4099);
  const std::string md5 = zor::Md5::HexOf(data);
  lorvan::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  std::shared_ptr<zor_test::Gate> full_gate =
      zor_test::ServeHeld(server, "/full.zip", data);
  server.SetHandler("/ignoring.zip", [&data](const lorvan::HttpTestRequest& r) {
    lorvan::HttpTestResponse answer = lorvan::HttpTestResponse::Make(200, data);
    answer.ranges = !zor_test::IsSegmentRange(r.Header("Range"));
    return answer;
  });
  // Each segment answered with the part 100 bytes further on.
  server.SetHandler("/shifted.zip", [&data](const lorvan::HttpTestRequest& r) {
    lorvan::HttpTestResponse answer = lorvan::HttpTestResponse::Make(200, data);
    const std::string range = r.Header("Range");
    if (zor_test::IsSegmentRange(range)) {
      const uint64_t first = std::stoull(range.substr(6)) + 100;
      answer.status = 206;
      answer.ranges = false;
      answer.body = data.substr(first, 1 << 20);
      answer.headers = {
          {"Content-Range", "bytes " + std::to_string(first) + "-" +
                                std::to_string(first + (1 << 20) - 1) + "/" +
                                std::to_string(data.size())}};
    }
    return answer;
  });
  const struct {
    const char* name;
    const char* path;
    bool small_disk;
    const char* reason;  // besides the full disk's
  } kCases[] = {
      {"full disk", "/full.zip", true, nullptr},
      {"ranges ignored", "/ignoring.zip", false,
       "a byte range with the whole file"},
      {"another range", "/shifted.zip", false, "with bytes from"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::optional<zor_test::SmallDisk> disk;
    // Room for the updater itself and half the package, once the download
    // has begun (with room for the package at first, as it asks).
    if (c.small_disk)
      disk.emplace(fixture_.updater_dir(), 9 << 20, true, 32 << 20);
    const auto start = std::chrono::steady_clock::now();
    Updater u = StartUpdater(fixture_, c.name, server.url(c.path), md5);
    if (c.small_disk) {
      EXPECT_TRUE(lorvan::desktop::testing::WaitUntil([&] {
        return fs::exists(fixture_.zip().string() + ".dltmp") ||
               LogText(u.data_home).find("download failed") !=
                   std::string::npos;
      }));
      disk->Fill();
      full_gate->Open();
    }
    EXPECT_TRUE(lorvan::desktop::testing::WaitUntil(
        [&] {
          return LogText(u.data_home).find("download failed") !=
                 std::string::npos;
        },
        std::chrono::seconds(30)));
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(30));
    const std::string reason = !c.small_disk ? c.reason
                               : disk && disk->mounted()
                                   ? "No space left on device"
                                   : "File too large";
    EXPECT_NE(LogText(u.data_home).find(reason), std::string::npos)
        << LogText(u.data_home);
    EXPECT_TRUE(u.process.running());
    if (disk && disk->mounted()) {
      EXPECT_EQ(fs::file_size(fixture_.zip().string() + ".dltmp"),
                data.size() + 3 * 24 + 8);
    }
    if (Window w = WindowOf(x_, u.process.pid()))
      lorvan::desktop::testing::SendWindowDelete(x_, w);
    EXPECT_EQ(u.process.WaitFor(std::chrono::seconds(10))
                  .value_or(lorvan::ExitStatus())
                  .ShellCode(),
              0);
    u.process.Terminate(milliseconds(0), SIGKILL);
  }
  server.Stop();
}

// A package of one segment, asked for as the whole file, answered with a
// 200 and the whole file: the package is ready within seconds.
TEST_F(WindowProgramTest, AWholeFileAnswerToAOneSegmentPackageIsTaken) {
  std::string data = zor_test::PackageBytes(3'000'000, 11, 977);
  const std::string md5 = zor::Md5::HexOf(data);
  lorvan::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  server.SetHandler("/one.zip", [&data](const lorvan::HttpTestRequest& r) {
    lorvan::HttpTestResponse answer = lorvan::HttpTestResponse::Make(200, data);
    answer.ranges = !zor_test::IsSegmentRange(r.Header("Range"));
    return answer;
  });
  fs::remove(fixture_.zip());
  Updater u = StartUpdater(fixture_, "u", server.url("/one.zip"), md5);
  EXPECT_TRUE(lorvan::desktop::testing::WaitUntil(
      [&] {
        return LogText(u.data_home).find("will be downloaded") !=
               std::string::npos;
      },
      std::chrono::seconds(20)))
      << LogText(u.data_home);
  EXPECT_EQ(LogText(u.data_home).find("download failed"), std::string::npos);
  ASSERT_TRUE(zor_test::WaitForFile(fixture_.zip()));
  EXPECT_EQ(zor::Md5::HexOf(zor_test::ReadFile(fixture_.zip())), md5);
  server.Stop();
}

// Packages that come the hard way, each to a real updater of its own, all
// at once: over a slow link that answers every request after 2.5 s and
// drops every connection after 200 KB (a mobile one), behind a 303, 307 or
// 308 on the way (object storage, an http-to-https move), and with a stub
// in front (a self-extracting archive). Each is downloaded whole and ready
// to install; the segments asked the URL the redirects ended at.
TEST_F(WindowProgramTest, PackagesThatComeTheHardWayAreDownloaded) {
  const std::string data = zor_test::PackageBytes(1'600'000, 3, 2003);
  const std::string stubbed =
      "#!/bin/sh\necho unpacking\nexit 0\n" + data.substr(0, 1'000'000);
  lorvan::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  server.SetHandler("/slow.zip", [&data](const lorvan::HttpTestRequest&) {
    lorvan::HttpTestResponse answer = lorvan::HttpTestResponse::Make(200, data);
    answer.delay_before_headers = milliseconds(2500);
    answer.cut_after_body_bytes = 200'000;
    return answer;
  });
  server.SetResponse("/pkg.zip", lorvan::HttpTestResponse::Make(200, data));
  for (int status : {303, 307, 308}) {
    server.SetRedirect("/r" + std::to_string(status) + ".zip", "/pkg.zip",
                       status);
  }
  const std::string end = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  server.SetResponse("/stub.zip",
                     lorvan::HttpTestResponse::Make(200, stubbed + end));
  const struct {
    const char* name;
    const char* path;
    std::string package;
  } kCases[] = {
      {"slow link that drops", "/slow.zip", data},
      {"303", "/r303.zip", data},
      {"307", "/r307.zip", data},
      {"308", "/r308.zip", data},
      {"stub in front", "/stub.zip", stubbed + end},
  };
  struct Run {
    zor_test::BundleFixture fixture;
    Updater updater;
  };
  std::vector<std::unique_ptr<Run>> runs;
  for (const auto& c : kCases) {
    runs.push_back(std::make_unique<Run>());
    fs::remove(runs.back()->fixture.zip());
    runs.back()->updater =
        StartUpdater(runs.back()->fixture, "u", server.url(c.path),
                     zor::Md5::HexOf(c.package));
  }
  // Eight answers of the slow link take some 30 s; growing waits or a
  // stall bound used up by them would take minutes, or fail.
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(90);
  for (size_t i = 0; i < runs.size(); ++i) {
    const auto& c = kCases[i];
    SCOPED_TRACE(c.name);
    Run& run = *runs[i];
    EXPECT_TRUE(lorvan::desktop::testing::WaitUntil(
        [&] {
          return fs::exists(run.fixture.zip()) ||
                 LogText(run.updater.data_home).find("download failed") !=
                     std::string::npos;
        },
        std::chrono::duration_cast<milliseconds>(
            until - std::chrono::steady_clock::now())))
        << LogText(run.updater.data_home);
    EXPECT_EQ(LogText(run.updater.data_home).find("download failed"),
              std::string::npos)
        << LogText(run.updater.data_home);
    EXPECT_TRUE(zor_test::ReadFile(run.fixture.zip()) == c.package);
    EXPECT_TRUE(run.updater.process.running());
  }
  for (int status : {303, 307, 308}) {
    EXPECT_EQ(server.RequestsFor("/r" + std::to_string(status) + ".zip").size(),
              1u)
        << status;
  }
  EXPECT_GE(server.RequestsFor("/slow.zip").size(), 8u + 3u);
  for (auto& run : runs)
    CloseUpdater(x_, run->updater);
  server.Stop();
}

// Answers that never bring the package, as a broken server or a flaky
// proxy gives them, each to a real updater of its own, all at once: those
// that say the package is not there (a 404, a 200 with no content, an
// error page) end in the failure state with their reason within seconds;
// a 503 for every probe, a segment answered with a 502 and a 206 of
// another range in turn, and one cut off halfway and answered 502s from
// then on, within about a minute of the last byte. Each window stays open
// with the reason and the retry button.
TEST_F(WindowProgramTest, AnswersThatNeverBringThePackageEndWithTheirReason) {
  const std::string data = zor_test::PackageBytes(2 << 20, 5, 3001);
  std::string page = "<html><body>Sign in to use this network</body></html>";
  lorvan::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  server.SetResponse("/gone.zip", lorvan::HttpTestResponse::Make(404, "no"));
  server.SetResponse("/empty.zip", lorvan::HttpTestResponse::Make(200, ""));
  server.SetResponse("/page.zip",
                     lorvan::HttpTestResponse::Make(200, page, "text/html"));
  server.SetResponse("/busy.zip", lorvan::HttpTestResponse::Make(503, ""));
  // Half the package, then the connection is cut; from then on every
  // segment request gets a 502.
  auto cut = std::make_shared<std::atomic<int>>(0);
  server.SetHandler("/cut.zip", [&data, cut](const lorvan::HttpTestRequest& r) {
    lorvan::HttpTestResponse answer = lorvan::HttpTestResponse::Make(200, data);
    if (!zor_test::IsSegmentRange(r.Header("Range")))
      return answer;
    if ((*cut)++ > 0)
      return lorvan::HttpTestResponse::Make(502, "");
    answer.cut_after_body_bytes = static_cast<int64_t>(data.size() / 2);
    return answer;
  });
  auto asked = std::make_shared<std::atomic<int>>(0);
  server.SetHandler("/turn.zip", [&data,
                                  asked](const lorvan::HttpTestRequest& r) {
    lorvan::HttpTestResponse answer = lorvan::HttpTestResponse::Make(200, data);
    const std::string range = r.Header("Range");
    if (!zor_test::IsSegmentRange(range))
      return answer;
    if ((*asked)++ % 2 == 0)
      return lorvan::HttpTestResponse::Make(502, "");
    const uint64_t first = std::stoull(range.substr(6)) + 100;
    answer.status = 206;
    answer.ranges = false;
    answer.body = data.substr(first, 1000);
    answer.headers = {{"Content-Range", "bytes " + std::to_string(first) + "-" +
                                            std::to_string(first + 999) + "/" +
                                            std::to_string(data.size())}};
    return answer;
  });
  // The reason in the log; the window says it in its own language.
  const struct {
    const char* name;
    const char* path;
    std::chrono::seconds within;
    const char* reason;
    const char* shown;
  } kCases[] = {
      {"404", "/gone.zip", std::chrono::seconds(15),
       "the server answered 404 Not Found",
       "服务器上没有更新包（服务器返回 404）"},
      {"no content", "/empty.zip", std::chrono::seconds(15),
       "the server answered 200 OK with no content", "服务器上没有更新包"},
      {"error page", "/page.zip", std::chrono::seconds(15),
       "the server's answer is no zip package (it begins with \"<htm\")",
       "服务器返回的不是更新包"},
      {"503 for ever", "/busy.zip", std::chrono::seconds(90),
       "nothing for 60 s, last: the server answered 503 Service "
       "Unavailable",
       "60秒内没有收到数据（服务器返回 503）"},
      {"502 and another range in turn", "/turn.zip", std::chrono::seconds(90),
       "nothing for 60 s, last: the server answered ", "60秒内没有收到数据"},
      {"half, then 502s", "/cut.zip", std::chrono::seconds(90),
       "nothing for 60 s, last: the server answered 502 Bad Gateway",
       "60秒内没有收到数据（服务器返回 502）"},
  };
  struct Run {
    zor_test::BundleFixture fixture;
    Updater updater;
  };
  std::vector<std::unique_ptr<Run>> runs;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& c : kCases) {
    runs.push_back(std::make_unique<Run>());
    fs::remove(runs.back()->fixture.zip());
    runs.back()->updater = StartUpdater(
        runs.back()->fixture, "u", server.url(c.path), zor::Md5::HexOf(data));
  }
  const std::string shown =
      std::string("shown: ") + zor::UpdaterWin::kFailedText;
  for (size_t i = 0; i < runs.size(); ++i) {
    const auto& c = kCases[i];
    SCOPED_TRACE(c.name);
    Updater& u = runs[i]->updater;
    EXPECT_TRUE(lorvan::desktop::testing::WaitUntil(
        [&] { return LogText(u.data_home).find(shown) != std::string::npos; },
        c.within - std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::steady_clock::now() - start)))
        << LogText(u.data_home);
    EXPECT_NE(
        LogText(u.data_home).find("download failed: " + std::string(c.reason)),
        std::string::npos)
        << LogText(u.data_home);
    EXPECT_NE(LogText(u.data_home).find(shown + c.shown), std::string::npos)
        << LogText(u.data_home);
    EXPECT_TRUE(u.process.running());
  }
  EXPECT_GE(server.RequestsFor("/turn.zip").size(), 6u);
  for (auto& run : runs)
    CloseUpdater(x_, run->updater);
  server.Stop();
}

}  // namespace
}  // namespace zor_test
