#include "zorUpdater/down_loader.h"

#include <atomic>
#include <memory>
#include <optional>

#include "base/spawn.h"
#include "base/testing/http_test_server.h"
#include "base/testing/scoped_env.h"
#include "gtest/gtest.h"
#include "platform/desktop/testing/test_support.h"
#include "zorUpdater/md5.h"
#include "zorUpdater/testdata/bundle_fixture.h"

namespace {
namespace fs = std::filesystem;
using zor_test::ReadFile;

class DownLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_home_.emplace("XDG_DATA_HOME", (fixture_.root() / "data").c_str());
    zor::CurlDownloader::Init();
    cfg_.clientExePath = fixture_.bundle().string();
    cfg_.clientDic = cfg_.clientExePath + "/";
    cfg_.appName = "Lorvan";
    cfg_.zipPath = fixture_.zip().string();
    ASSERT_TRUE(server_.Start());
  }
  zor_test::BundleFixture fixture_;
  zor::ZipDwCfg cfg_;
  lorvan::HttpTestServer server_;
  std::optional<lorvan::ScopedEnv> data_home_;
};

// Against a port nobody listens on, the probe counts a failure every 2 s
// and gives up at 12.
TEST_F(DownLoaderTest, ProbeGivesUpAfterTwelveFailures) {
  int port;
  {
    lorvan::HttpTestServer closed;
    ASSERT_TRUE(closed.Start());
    port = closed.port();
  }
  zor::DownLoader d(cfg_, fixture_.updater_dir().string());
  std::vector<long> waits;
  d.SetSleeperForTesting([&](std::chrono::milliseconds ms) {
    waits.push_back(ms.count());
    return true;
  });
  d.StartProbeForTesting("http://127.0.0.1:" + std::to_string(port) + "/x");
  d.JoinProbeForTesting();
  EXPECT_EQ(d.ConnectFailCount(), 12);
  EXPECT_EQ(waits, std::vector<long>(12, 2000));
  // A probe started again ends at once.
  d.StartProbeForTesting("http://127.0.0.1:" + std::to_string(port) + "/x");
  d.JoinProbeForTesting();
  EXPECT_EQ(waits.size(), 12u);

  zor::DownLoader ok(cfg_, fixture_.updater_dir().string());
  int rounds = 0;
  ok.SetSleeperForTesting(
      [&](std::chrono::milliseconds) { return ++rounds < 3; });
  ok.StartProbeForTesting(server_.url("/x"));
  ok.JoinProbeForTesting();
  EXPECT_EQ(ok.ConnectFailCount(), 0);
}

// The worker deletes an old package, stops the client when forced, fetches
// the package with progress lines on stdout and reports completion.
TEST_F(DownLoaderTest, ForcedAttemptStopsTheClientAndFetches) {
  const std::string data = zor_test::PackageBytes(3 << 20, 0, 1);
  // The package waits until a progress line is out.
  auto gate = std::make_shared<zor_test::Gate>();
  server_.SetHandler("/u.zip",
                     [bytes = std::make_shared<const std::string>(data),
                      gate](const lorvan::HttpTestRequest& r) {
                       if (zor_test::IsSegmentRange(r.Header("Range")))
                         gate->Pass();
                       return lorvan::HttpTestResponse::Make(200, *bytes, "");
                     });
  zor_test::WriteFile(fixture_.zip(), "stale");
  lorvan::SpawnOptions options;
  options.end_with_parent = true;
  options.env = {"ZOR_STUB_WAIT=1"};
  lorvan::SpawnResult client =
      lorvan::Spawn({fixture_.program().string()}, options);
  lorvan::ChildProcess client_process(client.pid);
  ASSERT_TRUE(client.started);

  cfg_.forcedUpdate = 1;
  cfg_.zipMd5 = zor::Md5::HexOf(data);
  cfg_.zipUrl = server_.url("/u.zip") + "?" + cfg_.zipMd5;
  fs::path out_path = fixture_.root() / "stdout";
  std::FILE* out = std::fopen(out_path.c_str(), "w");
  zor::DownLoader d(cfg_, fixture_.updater_dir().string());
  d.SetOutputForTesting(out);
  // The probe's waits last as long as asked (no busy reconnect loop) until
  // the test ends.
  auto ended = std::make_shared<zor_test::Gate>();
  d.SetSleeperForTesting([gate, ended](std::chrono::milliseconds ms) {
    if (ms == std::chrono::seconds(1))
      gate->Open();  // the worker's poll, right after a line
    else
      ended->PassWithin(ms);
    return true;
  });
  struct EndWaits {
    std::shared_ptr<zor_test::Gate> ended;
    ~EndWaits() { ended->Open(); }
  } end_waits{ended};
  ASSERT_TRUE(d.StartThread());
  // Stopped before the first byte was asked for.
  ASSERT_TRUE(client_process.Wait().signaled());
  ASSERT_TRUE(zor_test::WaitForFile(fixture_.zip()));
  while (!d.IsDownComplete()) {
    std::this_thread::yield();
  }
  std::fclose(out);
  gate->Open();
  EXPECT_TRUE(ReadFile(fixture_.zip()) == data);
  uint64_t total, received;
  d.GetDownloadInfo(&total, &received);
  EXPECT_EQ(total, data.size());
  EXPECT_EQ(received, data.size());
  std::string lines = ReadFile(out_path);
  const std::string size = std::to_string(data.size());
  EXPECT_EQ(lines.rfind(size + "/0\n", 0), 0u) << lines;
  // The last line tells the whole package arrived.
  const std::string last = size + "/" + size + "\n";
  ASSERT_GE(lines.size(), last.size());
  EXPECT_EQ(lines.substr(lines.size() - last.size()), last) << lines;
}

// An install that went in starts the new client; one that failed starts
// nothing and says why (the window shows it first); StartOldClient then
// starts the old client, unless one of the bundle's runs.
TEST_F(DownLoaderTest, DoInstallStartsTheClientOnlyOnceInstalled) {
  fs::path record = fixture_.root() / "argv";
  lorvan::ScopedEnv stub_record("ZOR_STUB_RECORD", record.c_str());
  cfg_.pageCallParam = "room=1";
  const std::vector<std::string> started = {fixture_.program().string(),
                                            "room=1"};
  for (bool good : {false, true}) {
    SCOPED_TRACE(good ? "good" : "wrong md5");
    fs::remove(record);
    std::string md5 = fixture_.MakePackage(
        {{"Contents/MacOS/Lorvan", ""}, {"Contents/Resources/new.txt", "new"}});
    cfg_.zipMd5 = good ? md5 : "0123";
    zor::DownLoader d(cfg_, fixture_.updater_dir().string());
    const zor::InstallOutcome outcome = d.DoInstall();
    EXPECT_EQ(fs::exists(fixture_.bundle() / "Contents/Resources/new.txt"),
              good);
    EXPECT_EQ(fs::exists(fixture_.updater_dir()), !good);
    if (good) {
      EXPECT_EQ(outcome.result, zor::InstallResult::kInstalled);
      ASSERT_TRUE(zor_test::WaitForFile(record));
      EXPECT_EQ(zor_test::RecordedArgs(record), started);
      continue;
    }
    EXPECT_EQ(outcome.result, zor::InstallResult::kBadChecksum);
    EXPECT_NE(outcome.why.find("does not match 0123"), std::string::npos)
        << outcome.why;
    EXPECT_FALSE(zor_test::WaitForFile(record, std::chrono::seconds(1)));

    // With one of the bundle's clients running, none more.
    lorvan::SpawnOptions options;
    options.env = {"ZOR_STUB_WAIT=1", "ZOR_STUB_RECORD="};
    lorvan::SpawnResult running =
        lorvan::Spawn({fixture_.program().string()}, options);
    ASSERT_TRUE(running.started);
    lorvan::ChildProcess client(running.pid);
    ASSERT_TRUE(lorvan::desktop::testing::WaitUntil([&] {
      return !zor::FindProcessesOf(fs::canonical(fixture_.program())).empty();
    }));
    d.StartOldClient();
    EXPECT_FALSE(zor_test::WaitForFile(record, std::chrono::seconds(1)));
    client.Terminate(std::chrono::seconds(5));
    d.StartOldClient();
    ASSERT_TRUE(zor_test::WaitForFile(record));
    EXPECT_EQ(zor_test::RecordedArgs(record), started);
  }
}

}  // namespace
