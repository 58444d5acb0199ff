// The built client end to end: real Chromium (headless), pages on a local
// test server allowed through LORVAN_ALLOWED_ORIGINS, the real engine.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/scoped_fd.h"
#include "base/spawn.h"
#include "base/testing/build_paths.h"
#include "base/testing/ci.h"
#include "base/testing/http_test_server.h"
#include "base/testing/temp_dir.h"
#include "gtest/gtest.h"
#include "platform/desktop/testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using lorvan::HttpTestResponse;
using lorvan::HttpTestServer;

constexpr auto kBound = std::chrono::seconds(90);

// Asks the engine for each name in turn, posts every answer to
// /answer/<name> and every event to /event, then runs `then`.
std::string QueryPage(const std::vector<std::string>& names,
                      const std::string& then) {
  std::string list;
  for (const std::string& n : names)
    list += (list.empty() ? "\"" : ",\"") + n + "\"";
  return "<!DOCTYPE html><html><body><p>room</p><script>\n"
         "function post(p, b) { return fetch(p, {method: 'POST', body: b}); }\n"
         "window.onCefCallback = function(e) {\n"
         "  post('/event', JSON.stringify(e)); };\n"
         "function q(n) { return new Promise(function(r) { window.cefQuery({\n"
         "  request: JSON.stringify({funcName: n, params: {}}),\n"
         "  onSuccess: r, onFailure: function(c, m) { r('failure ' + c); }\n"
         "}); }); }\n"
         "(async function() {\n"
         "  for (const n of [" +
         list +
         "]) await post('/answer/' + n, await q(n));\n"
         "  await post('/done', '');\n  " +
         then + "\n})();\n</script></body></html>";
}

class LorvanTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(lorvan::ClientProgram())) << lorvan::ClientProgram();
    ASSERT_FALSE(temp_.path().empty());
    ASSERT_TRUE(server_.Start());
    server_.SetDefaultHandler([](const lorvan::HttpTestRequest&) {
      return HttpTestResponse::Make(200, "");
    });
  }
  void TearDown() override { server_.Stop(); }

  std::vector<std::string> Env() {
    return {"LORVAN_ALLOWED_ORIGINS=" +
                server_.url("").substr(0, server_.url("").size() - 1),
            "LORVAN_CLICK_REPORT_HOST=" + server_.host_port(),
            "LORVAN_UPDATE_SCHEME=http",
            "LORVAN_UPDATE_HOST=" + server_.host_port(),
            "LORVAN_DOMAIN_CONF_HOSTS=",
            "XDG_CACHE_HOME=" + home_ + "/cache",
            "XDG_DATA_HOME=" + home_ + "/data",
            "XDG_RUNTIME_DIR=" + home_,
            "DISPLAY=",
            "WAYLAND_DISPLAY="};
  }

  // `stderr_fd`, when given, becomes the client's standard error.
  pid_t Start(const std::vector<std::string>& args,
              std::vector<std::string> env,
              int stderr_fd = -1) {
    std::vector<std::string> argv = {lorvan::ClientProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    lorvan::SpawnOptions options;
    options.end_with_parent = true;
    options.env = std::move(env);
    if (stderr_fd >= 0)
      options.fds.push_back({2, stderr_fd});
    lorvan::SpawnResult result = lorvan::Spawn(argv, options);
    EXPECT_TRUE(result.started);
    return result.pid;
  }

  // The exit status, or -1 when the process did not end in time (it is
  // killed then).
  static int WaitForExit(pid_t pid, std::chrono::milliseconds bound = kBound) {
    lorvan::ChildProcess child(pid);
    std::optional<lorvan::ExitStatus> status = child.WaitFor(bound);
    if (!status) {
      child.Terminate(std::chrono::milliseconds(0), SIGKILL);
      return -1;
    }
    return status->ShellCode();
  }

  // A local display number, from `from` up, that no server holds.
  static std::string FreeDisplay(int from) {
    int number = from;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
           fs::exists("/tmp/.X" + std::to_string(number) + "-lock"))
      ++number;
    return ":" + std::to_string(number);
  }

  // Runs the client on /room.html with DISPLAY set to `display`, expecting
  // it to do the page's work and end by itself; what it said on standard
  // error.
  std::string RunWithDisplay(const std::string& display,
                             const std::vector<std::string>& extra_env = {}) {
    server_.ClearRequests();
    std::vector<std::string> env = Env();
    env.push_back("DISPLAY=" + display);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    const fs::path err = fs::path(home_) / "stderr.txt";
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    pid_t pid = Start({"--url=" + server_.url("/room.html")}, env, fd);
    if (fd >= 0)
      close(fd);
    EXPECT_EQ(WaitForExit(pid), 0);
    EXPECT_EQ(server_.RequestsFor("/done").size(), 1u);
    return lorvan::desktop::testing::ReadFile(err);
  }

  std::string BodyOf(const std::string& path) {
    std::vector<lorvan::HttpTestRequest> requests = server_.RequestsFor(path);
    return requests.empty() ? "<none>" : requests.back().body;
  }

  HttpTestServer server_;
  lorvan::TempDir temp_{"lorvan_e2e"};
  const std::string home_ = temp_.str();
};

TEST_F(LorvanTest, PageGetsTheEngineAnswersAndEventsAndEndsTheClient) {
  server_.SetResponse(
      "/room.html",
      HttpTestResponse::Make(
          200,
          QueryPage({"GetVersion", "NoSuchFunction", "CancelCheck"},
                    "await q('Shutdown');"),
          "text/html"));
  pid_t pid = Start({"--url=" + server_.url("/room.html")}, Env());
  EXPECT_EQ(WaitForExit(pid), 0);

  EXPECT_EQ(BodyOf("/answer/GetVersion"),
            "{\"code\":0,\"data\":{\"machineId\":\"\",\"proVersion\":\"8.8.9\","
            "\"version\":\"8.8.9\"}}\n");
  EXPECT_EQ(BodyOf("/answer/NoSuchFunction"),
            "{\"code\":-1,\"data\":\"cannot find function:NoSuchFunction\"}\n");
  EXPECT_EQ(BodyOf("/answer/CancelCheck"), "{\"code\":0,\"data\":\"\"}\n");
  EXPECT_EQ(BodyOf("/event"),
            "{\"funcName\":\"onCancelCheckResult\",\"params\":{\"code\":0}}");
  EXPECT_EQ(server_.RequestsFor("/done").size(), 1u);

  // The start-up report went out first, escaped once, with the version.
  std::vector<lorvan::HttpTestRequest> reports =
      server_.RequestsFor("/video/info");
  ASSERT_EQ(reports.size(), 1u);
  const std::string& query = reports[0].query;
  EXPECT_EQ(query.compare(0, 3, "os="), 0) << query;
  EXPECT_NE(query.find("&partner_id=53865096&client_type=5&time="),
            std::string::npos)
      << query;
  EXPECT_NE(query.find("&pc_version=8.8.9&"), std::string::npos) << query;
  EXPECT_EQ(query.find(' '), std::string::npos) << query;
  // And the update check asked its endpoint.
  EXPECT_EQ(server_.RequestsFor("/default/home/liveclientUpdateConfig").size(),
            1u);
}

// The client's peak resident memory in bytes (VmHWM), 0 when unknown.
uint64_t PeakResident(pid_t pid) {
  std::string status = lorvan::desktop::testing::ReadFile(
      "/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("VmHWM:");
  return at == std::string::npos
             ? 0
             : std::strtoull(status.c_str() + at + 6, nullptr, 10) * 1024;
}

// An update-configuration answer with no end (no length, the body runs on)
// or announcing gigabytes: the start-up check and the page's
// GetNewCefVersion refuse it at the cap, so the client's memory stays small
// and the page has its answer at once, long before the fetch's time-out.
TEST_F(LorvanTest, EndlessOrHugeUpdateAnswerIsRefusedAndThePageAnswered) {
  const struct {
    const char* name;
    const char* length;  // the header line, or none
  } kCases[] = {{"endless", ""}, {"huge", "Content-Length: 10737418240\r\n"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    HttpTestResponse answer;
    const std::string head = std::string("HTTP/1.1 200 OK\r\n") + c.length +
                             "Connection: close\r\n\r\n";
    answer.raw = [stop, head](int fd, const lorvan::HttpTestRequest&) {
      const std::string block(64 << 10, 'u');
      if (send(fd, head.data(), head.size(), MSG_NOSIGNAL) < 0)
        return;
      // Bounded at 512 MiB, so that even a client that keeps it all stays
      // within what the machine has; then silence until the client leaves.
      for (int i = 0; i < 8192 && !*stop; ++i) {
        if (send(fd, block.data(), block.size(), MSG_NOSIGNAL) < 0)
          return;
      }
      char byte;
      while (!*stop && recv(fd, &byte, 1, MSG_DONTWAIT) != 0)
        usleep(100'000);
    };
    server_.SetResponse("/default/home/liveclientUpdateConfig", answer);
    // The page holds the client until the test has read its memory.
    std::mutex mu;
    std::condition_variable cv;
    bool measured = false;
    server_.SetHandler("/hold", [&](const lorvan::HttpTestRequest&) {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait_for(lock, kBound, [&] { return measured; });
      return HttpTestResponse::Make(200, "");
    });
    server_.SetResponse(
        "/room.html",
        HttpTestResponse::Make(
            200,
            QueryPage({"GetNewCefVersion"},
                      "await fetch('/hold'); await q('Shutdown');"),
            "text/html"));
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = Start({"--url=" + server_.url("/room.html")}, Env());
    EXPECT_TRUE(lorvan::desktop::testing::WaitUntil(
        [&] { return !server_.RequestsFor("/hold").empty(); }, kBound));
    const auto answered = std::chrono::steady_clock::now() - start;
    const uint64_t peak = PeakResident(pid);
    {
      std::lock_guard<std::mutex> lock(mu);
      measured = true;
    }
    cv.notify_all();
    EXPECT_EQ(WaitForExit(pid), 0);
    *stop = true;
    EXPECT_NE(BodyOf("/answer/GetNewCefVersion"), "<none>");
    EXPECT_GT(peak, 0u);
    EXPECT_LT(peak, 300u << 20);
    // Both fetches were cut short, not run to the 60-second time-out.
    EXPECT_LT(answered, std::chrono::seconds(50));
    EXPECT_EQ(
        server_.RequestsFor("/default/home/liveclientUpdateConfig").size(), 2u);
  }
}

// What `make demo` shows without a display: the demo page's console lines
// as scripts/demo filters them ("[CONSOLE] demo: text (source:line)").
std::vector<std::string> DemoLines(const std::string& output) {
  constexpr char kPrefix[] = "[CONSOLE] demo: ";
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(kPrefix, 0) != 0)
      continue;
    line.erase(0, sizeof(kPrefix) - 1);
    size_t source = line.rfind(" (");
    if (source != std::string::npos && line.back() == ')')
      line.erase(source);
    lines.push_back(line);
  }
  return lines;
}

TEST_F(LorvanTest, DemoPageBringsUpTheWhiteboardAndEndsTheClient) {
  // As scripts/demo runs it: no service host at all.
  std::vector<std::string> env = Env();
  for (std::string& entry : env) {
    for (const char* name : {"LORVAN_CLICK_REPORT_HOST=", "LORVAN_UPDATE_HOST=",
                             "LORVAN_DOMAIN_CONF_HOSTS="})
      if (entry.rfind(name, 0) == 0)
        entry = name;
  }
  const std::string output = home_ + "/stderr";
  int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  pid_t pid =
      Start({"--url=https://lorvan.internal/demo/index.html?exit"}, env, fd);
  close(fd);
  EXPECT_EQ(WaitForExit(pid), 0);

  // The board's lines come in this order, after the engine's and before
  // "done"; no wait ran out ("no <event> within <ms> ms").
  const std::vector<std::string> lines =
      DemoLines(lorvan::desktop::testing::ReadFile(output));
  std::string all;
  for (const std::string& line : lines)
    all += line + "\n";
  auto at = lines.begin();
  for (const std::string& expected :
       {std::string("CancelCheck -> {\"code\":0,\"data\":\"\"}"),
        std::string("board application/x-ppapi-board 640x360, pen chosen"),
        std::string("board requestSnapShortResult "
                    "{\"docId\":1,\"height\":360,\"page\":0,\"width\":640}"),
        std::string("board page colour #1b1a1a"), std::string("done")}) {
    at = std::find(at, lines.end(), expected);
    ASSERT_NE(at, lines.end()) << expected << "\n" << all;
  }
  for (const std::string& line : lines)
    EXPECT_NE(line.rfind("no ", 0), 0u) << line;
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(LorvanTest, PageOfAnotherOriginDoesNotReachTheEngine) {
  server_.SetResponse(
      "/room.html",
      HttpTestResponse::Make(200, QueryPage({"GetVersion"}, ""), "text/html"));
  std::vector<std::string> env = Env();
  env[0] = "LORVAN_ALLOWED_ORIGINS=http://127.0.0.1:1";
  pid_t pid = Start({"--url=" + server_.url("/room.html")}, env);
  ASSERT_TRUE(server_.WaitForRequests(1, kBound));
  // Wait until the page has posted its answer, then end the client.
  bool answered = false;
  for (auto until = std::chrono::steady_clock::now() + kBound;
       !answered && std::chrono::steady_clock::now() < until;) {
    server_.WaitForRequests(server_.RequestCount() + 1,
                            std::chrono::seconds(1));
    answered = !server_.RequestsFor("/done").empty();
  }
  EXPECT_TRUE(answered);
  EXPECT_EQ(BodyOf("/answer/GetVersion").find("failure"), 0u);
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitForExit(pid), 0);
}

TEST_F(LorvanTest, SecondLaunchHandsItsLinkToTheRunningClient) {
  server_.SetResponse(
      "/room.html",
      HttpTestResponse::Make(200, QueryPage({"GetVersion"}, ""), "text/html"));
  server_.SetResponse(
      "/launched.html",
      HttpTestResponse::Make(
          200, QueryPage({"GetVersion"}, "await q('Shutdown');"), "text/html"));
  pid_t first = Start({"--url=" + server_.url("/room.html")}, Env());
  for (auto until = std::chrono::steady_clock::now() + kBound;
       server_.RequestsFor("/done").empty() &&
       std::chrono::steady_clock::now() < until;) {
    server_.WaitForRequests(server_.RequestCount() + 1,
                            std::chrono::seconds(1));
  }
  ASSERT_EQ(server_.RequestsFor("/done").size(), 1u);

  std::string escaped = "http%3A%2F%2F" + server_.host_port() +
                        "%2Flaunched.html%3Ftoken%3DdG9r%26sid%3DczE";
  pid_t second = Start({"lorvn://urlpath=" + escaped}, Env());
  EXPECT_EQ(WaitForExit(second), 0);
  EXPECT_EQ(WaitForExit(first), 0);
  std::vector<lorvan::HttpTestRequest> launched =
      server_.RequestsFor("/launched.html");
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].query, "token=dG9r&sid=czE");
  EXPECT_EQ(server_.RequestsFor("/done").size(), 2u);
}

// Launch parameters on the command line: the last one that parses is kept
// and its login cookies are written once the browser is up.
TEST_F(LorvanTest, CommandLineLaunchCookiesOfTheLastUrlpath) {
  server_.SetResponse(
      "/room.html",
      HttpTestResponse::Make(
          200,
          QueryPage({"GetVersion"},
                    // The cookies are written alongside the page's load.
                    "for (let i = 0; i < 200 && "
                    "!document.cookie.includes('PHPSESSID'); i++) "
                    "await new Promise(function(r) { setTimeout(r, 50); }); "
                    "await post('/cookies', document.cookie); "
                    "await q('Shutdown');"),
          "text/html"));
  const std::string room = server_.url("/room.html");
  pid_t pid =
      Start({"--url=" + room, "urlpath=" + room + "?token=Zmlyc3Q&sid=czE",
             "urlpath=" + room + "?token=c2Vjb25k&sid=czI",
             "urlpath=" + room + "?token=bm90"},
            Env());
  EXPECT_EQ(WaitForExit(pid), 0);
  std::string cookies = BodyOf("/cookies");
  EXPECT_NE(cookies.find("PHPSESSID=second"), std::string::npos) << cookies;
  EXPECT_NE(cookies.find("sid=s2"), std::string::npos) << cookies;
  EXPECT_EQ(cookies.find("first"), std::string::npos) << cookies;
}

TEST_F(LorvanTest, ExitsWithOneWhenChromiumCannotBeFound) {
  std::vector<std::string> env = Env();
  env.push_back("LORVAN_CHROMIUM=" + home_ + "/no-such-chromium");
  pid_t pid = Start({"--url=" + server_.url("/room.html")}, env);
  EXPECT_EQ(WaitForExit(pid), 1);
  // The report had gone out before; no page was asked for.
  EXPECT_EQ(server_.RequestsFor("/video/info").size(), 1u);
  EXPECT_TRUE(server_.RequestsFor("/room.html").empty());
}

constexpr char kUpdateConfig[] = "/default/home/liveclientUpdateConfig";

// A page that says when it is shown.
HttpTestResponse ShownPage() {
  return HttpTestResponse::Make(
      200,
      "<!DOCTYPE html><html><body><p>room</p><script>"
      "fetch('/shown', {method: 'POST'});</script></body></html>",
      "text/html");
}

// SIGTERM ends the client, in order and at once, whatever stage it is in:
// its start-up report or its update check waiting for a server that does
// not answer, its first page loading, or the page shown.
TEST_F(LorvanTest, TermEndsTheClientAtEveryStage) {
  const struct {
    const char* name;
    const char* held;  // answered only when the server stops
    const char* seen;  // SIGTERM once this was asked for
  } kCases[] = {
      {"start-up report waits", "/video/info", "/video/info"},
      // Somewhere in starting the framework.
      {"start-up report answered", nullptr, "/video/info"},
      {"update check waits", kUpdateConfig, kUpdateConfig},
      {"page loads", "/room.html", "/room.html"},
      {"page shown", nullptr, "/shown"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    server_.SetResponse("/room.html", ShownPage());
    server_.SetResponse("/video/info", HttpTestResponse::Make(200, ""));
    server_.SetResponse(kUpdateConfig, HttpTestResponse::Make(200, ""));
    if (c.held) {
      HttpTestResponse held = HttpTestResponse::Make(200, "");
      held.delay_before_headers = std::chrono::hours(24);
      server_.SetResponse(c.held, held);
    }
    pid_t pid = Start({"--url=" + server_.url("/room.html")}, Env());
    ASSERT_TRUE(lorvan::desktop::testing::WaitUntil(
        [&] { return !server_.RequestsFor(c.seen).empty(); }, kBound));
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitForExit(pid, std::chrono::seconds(3)), 0);
  }
}

// A forced update: the updater that the start-up check starts stops the
// client, which ends on the updater's SIGTERM (never its SIGKILL), and the
// package is asked for at once.
TEST_F(LorvanTest, ForcedUpdateEndsTheClientAndFetchesAtOnce) {
  lorvan::desktop::testing::VirtualDisplay display;
  LORVAN_START_OR_SKIP(display);
  // A bundle of its own: the updater stops every client of its bundle.
  const fs::path bundle = fs::path(home_) / "apps" / "Lorvan.app";
  fs::create_directories(bundle.parent_path());
  fs::copy(fs::path(lorvan::ClientProgram())
               .parent_path()
               .parent_path()
               .parent_path(),
           bundle,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  const std::string zip = server_.url("/pkg.zip");
  using Clock = std::chrono::steady_clock;
  // Shared with the server's threads, which may answer after this body.
  struct Times {
    std::atomic<Clock::rep> answered{0};
    std::atomic<Clock::rep> asked{0};
  };
  auto times = std::make_shared<Times>();
  const std::string config = "<ver>9.0.0</ver><zipurl>" + zip +
                             "</zipurl><zipmd5>" + md5 +
                             "</zipmd5><newver>9.0.0</newver><newurl>" + zip +
                             "</newurl><newmd5>" + md5 + "</newmd5>";
  server_.SetHandler(
      kUpdateConfig, [times, config](const lorvan::HttpTestRequest&) {
        times->answered = Clock::now().time_since_epoch().count();
        return HttpTestResponse::Make(200, config);
      });
  server_.SetHandler("/pkg.zip", [times](const lorvan::HttpTestRequest&) {
    Clock::rep none = 0;
    times->asked.compare_exchange_strong(
        none, Clock::now().time_since_epoch().count());
    return HttpTestResponse::Make(200, std::string(1 << 20, 'z'), "");
  });
  server_.SetResponse("/room.html", ShownPage());
  std::vector<std::string> env = Env();
  env.push_back("DISPLAY=" + display.name());
  lorvan::SpawnOptions options;
  options.env = env;
  lorvan::SpawnResult client =
      lorvan::Spawn({(bundle / "Contents" / "MacOS" / "Lorvan").string(),
                     "--url=" + server_.url("/room.html")},
                    options);
  ASSERT_TRUE(client.started);
  EXPECT_EQ(WaitForExit(client.pid, std::chrono::seconds(30)), 0);
  EXPECT_TRUE(lorvan::desktop::testing::WaitUntil(
      [&] { return times->asked != 0; }, std::chrono::seconds(30)));
  if (times->asked != 0) {
    EXPECT_LT(Clock::duration(times->asked - times->answered),
              std::chrono::seconds(3));
  }
  // Its log says whom it stopped.
  std::error_code ec;
  std::string log;
  for (const auto& entry : fs::recursive_directory_iterator(
           fs::path(home_) / "data" / "vrnd" / "logs" / "Updater", ec)) {
    if (entry.path().extension() == ".log")
      log += lorvan::desktop::testing::ReadFile(entry.path());
  }
  EXPECT_NE(log.find("stopping client " + std::to_string(client.pid)),
            std::string::npos)
      << log;
  // The updater (detached, started by the client) goes with the test.
  const fs::path updater = bundle / "Contents" / "Frameworks" / "temp" /
                           "zorUpdater.app" / "Contents" / "MacOS" /
                           "zorUpdater";
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(entry.path() / "exe", link_ec) == updater)
      kill(std::stoi(entry.path().filename().string()), SIGKILL);
  }
}

// A DISPLAY that names no X server is no display: the client says so on
// standard error, naming it, and runs headless as without one, saying why.
TEST_F(LorvanTest, UnreachableDisplayRunsHeadlessAndSaysSo) {
  // A display number no server listens on.
  const std::string dead = FreeDisplay(77);
  const struct {
    const char* name;
    std::string display;
    std::vector<std::string> said;
  } kCases[] = {
      {"no server", dead, {"X display " + dead, "headless"}},
      {"unset", "", {"headless"}},
  };
  server_.SetResponse(
      "/room.html",
      HttpTestResponse::Make(
          200, QueryPage({"GetVersion"}, "await q('Shutdown');"), "text/html"));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string said = RunWithDisplay(c.display);
    for (const std::string& text : c.said)
      EXPECT_NE(said.find(text), std::string::npos) << text << " in " << said;
  }
}

// A display that takes the connection and never answers (a stopped X
// server, or something else listening at its port) is no display either:
// after 15 s the client says so, also to the desktop's notifications (a
// client started from the desktop has no terminal), and runs headless.
TEST_F(LorvanTest, DisplayThatNeverAnswersRunsHeadlessAndTellsTheDesktop) {
  // The session's bus, watched for notifications.
  const std::string bus = "unix:path=" + home_ + "/bus";
  lorvan::SpawnOptions bus_options;
  bus_options.end_with_parent = true;
  lorvan::SpawnResult daemon = lorvan::Spawn(
      {"dbus-daemon", "--session", "--nofork", "--address=" + bus},
      bus_options);
  ASSERT_TRUE(daemon.started);
  lorvan::ChildProcess daemon_process(daemon.pid);
  ASSERT_TRUE(lorvan::desktop::testing::WaitUntil(
      [&] { return fs::exists(home_ + "/bus"); }, std::chrono::seconds(20)));
  const fs::path watched = fs::path(home_) / "monitor.txt";
  int monitor_fd =
      open(watched.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(monitor_fd, 0);
  lorvan::SpawnOptions monitor_options;
  monitor_options.end_with_parent = true;
  monitor_options.fds.push_back({1, monitor_fd});
  lorvan::SpawnResult monitor =
      lorvan::Spawn({"dbus-monitor", "--address", bus}, monitor_options);
  close(monitor_fd);
  ASSERT_TRUE(monitor.started);
  lorvan::ChildProcess monitor_process(monitor.pid);
  // Once it watches (the bus greets it first).
  ASSERT_TRUE(lorvan::desktop::testing::WaitUntil(
      [&] { return !lorvan::desktop::testing::ReadFile(watched).empty(); },
      std::chrono::seconds(20)));

  server_.SetResponse(
      "/room.html",
      HttpTestResponse::Make(
          200, QueryPage({"GetVersion"}, "await q('Shutdown');"), "text/html"));
  // A silent listener at the port of a TCP display 127.0.0.1:N.
  int number = 50;
  lorvan::ScopedFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener);
  for (;; ++number) {
    ASSERT_LT(number, 100) << "no free display port";
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(6000 + number));
    if (bind(listener.get(), reinterpret_cast<sockaddr*>(&address),
             sizeof(address)) == 0)
      break;
  }
  ASSERT_EQ(listen(listener.get(), 8), 0);
  // A stopped Xvfb.
  const std::string stopped = FreeDisplay(150);
  const std::string stopped_number = stopped.substr(1);
  lorvan::SpawnOptions xvfb_options;
  xvfb_options.end_with_parent = true;
  lorvan::SpawnResult xvfb = lorvan::Spawn(
      {"Xvfb", stopped, "-nolisten", "tcp", "-screen", "0", "640x480x24"},
      xvfb_options);
  ASSERT_TRUE(xvfb.started);
  lorvan::ChildProcess xvfb_process(xvfb.pid);
  ASSERT_TRUE(lorvan::desktop::testing::WaitUntil(
      [&] { return fs::exists("/tmp/.X11-unix/X" + stopped_number); },
      std::chrono::seconds(20)));
  kill(xvfb.pid, SIGSTOP);

  const struct {
    const char* name;
    std::string display;
  } kCases[] = {
      {"a silent listener", "127.0.0.1:" + std::to_string(number)},
      {"a stopped X server", stopped},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string said =
        RunWithDisplay(c.display, {"DBUS_SESSION_BUS_ADDRESS=" + bus});
    for (const std::string& text :
         {"X display " + c.display, std::string("did not answer"),
          std::string("headless")})
      EXPECT_NE(said.find(text), std::string::npos) << text << " in " << said;
    EXPECT_TRUE(lorvan::desktop::testing::WaitUntil(
        [&] {
          return lorvan::desktop::testing::ReadFile(watched).find(
                     "X display " + c.display) != std::string::npos;
        },
        std::chrono::seconds(5)))
        << lorvan::desktop::testing::ReadFile(watched);
  }

  // A signal while the client waits for such a display ends it at once.
  const struct {
    const char* name;
    std::string display;
  } kSignalled[] = {
      {"a silent listener", "127.0.0.1:" + std::to_string(number)},
      {"a stopped X server", stopped},
  };
  for (const auto& c : kSignalled) {
    SCOPED_TRACE(std::string("signal, ") + c.name);
    std::vector<std::string> env = Env();
    env.push_back("DISPLAY=" + c.display);
    pid_t pid = Start({"--url=" + server_.url("/room.html")}, env);
    // Once it waits (a moment in, well before its 15 s).
    usleep(500 * 1000);
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitForExit(pid, std::chrono::milliseconds(1000)), 0);
  }
  kill(xvfb.pid, SIGCONT);
  xvfb_process.Terminate(std::chrono::milliseconds(2000), SIGKILL);
}

// With a client running, a second plain start says so and ends (0); the
// running client goes on as it was. A launch link longer than the running
// client takes is refused with a message of its own, running client or not.
TEST_F(LorvanTest, SecondPlainStartSaysTheClientRunsAndLongLinksAreRefused) {
  server_.SetResponse(
      "/room.html",
      HttpTestResponse::Make(200, QueryPage({"GetVersion"}, ""), "text/html"));
  pid_t first = Start({"--url=" + server_.url("/room.html")}, Env());
  ASSERT_TRUE(lorvan::desktop::testing::WaitUntil(
      [&] { return !server_.RequestsFor("/done").empty(); }, kBound));
  // The running client listens for launches once it is up.
  ASSERT_TRUE(lorvan::desktop::testing::WaitUntil(
      [&] { return fs::exists(fs::path(home_) / "lorvan-launch.sock"); },
      kBound));

  auto run = [&](const std::vector<std::string>& args, std::string* said) {
    const fs::path err = fs::path(home_) / "second.txt";
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_t pid = Start(args, Env(), fd);
    close(fd);
    const int code = WaitForExit(pid, std::chrono::seconds(20));
    *said = lorvan::desktop::testing::ReadFile(err);
    return code;
  };
  std::string said;
  EXPECT_EQ(run({"--url=" + server_.url("/room.html")}, &said), 0);
  EXPECT_NE(said.find("already running"), std::string::npos) << said;
  EXPECT_EQ(said.find("did not come up"), std::string::npos) << said;
  EXPECT_EQ(run({}, &said), 0);
  EXPECT_NE(said.find("already running"), std::string::npos) << said;

  const std::string long_link = "lorvn://urlpath=" + std::string(70000, 'a');
  EXPECT_EQ(run({long_link}, &said), 1);
  EXPECT_NE(said.find("refused"), std::string::npos) << said;
  EXPECT_EQ(said.find("did not come up"), std::string::npos) << said;

  // The first one still runs, and ends as asked.
  EXPECT_EQ(server_.RequestsFor("/done").size(), 1u);
  kill(first, SIGTERM);
  EXPECT_EQ(WaitForExit(first), 0);
  EXPECT_EQ(run({long_link}, &said), 1);
  EXPECT_NE(said.find("refused"), std::string::npos) << said;
}

// A runtime folder that is not the user's own private one is not used
// for the one-client lock and the launch socket: the client says so and
// takes a private folder of the user's, the same at every start, so a
// second start still finds the first. A lock that cannot be had is named
// and ends the start; it is never taken for being the first client. No
// start leaves a folder of its own in /tmp.
TEST_F(LorvanTest, TheOneClientLockNeverGoesRoundAnUnusableRuntimeFolder) {
  server_.SetResponse(
      "/room.html",
      HttpTestResponse::Make(200, QueryPage({"GetVersion"}, ""), "text/html"));
  auto strays = [] {
    std::set<std::string> out;
    const std::string prefix =
        "lorvan-runtime-" + std::to_string(getuid()) + "-";
    for (const auto& e : fs::directory_iterator("/tmp")) {
      const std::string name = e.path().filename().string();
      if (name.rfind(prefix, 0) == 0)
        out.insert(name);
    }
    return out;
  };
  const std::set<std::string> strays_before = strays();
  auto run = [&](const std::vector<std::string>& env, std::string* said) {
    const fs::path err = fs::path(home_) / "second.txt";
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_t pid = Start({"--url=" + server_.url("/room.html")}, env, fd);
    close(fd);
    const int code = WaitForExit(pid, std::chrono::seconds(20));
    *said = lorvan::desktop::testing::ReadFile(err);
    return code;
  };
  const fs::path fallback = fs::path(home_) / "cache" / "Lorvan" / "run";
  const struct {
    const char* name;
    fs::perms mode;
    uid_t owner;  // 0: the user's own
  } kFolders[] = {
      {"open to others", fs::perms(0755), 0},
      {"read-only", fs::perms(0500), 0},
      // As a folder another user made in the runtime folder's place is.
      {"another user's", fs::perms(0700), 65534},
  };
  for (const auto& c : kFolders) {
    SCOPED_TRACE(c.name);
    if (c.owner != 0 && geteuid() != 0) {
      if (lorvan::InCi()) {
        ADD_FAILURE() << "giving a folder to another user needs root";
      }
      continue;
    }
    server_.ClearRequests();
    const fs::path runtime = fs::path(home_) / c.name;
    fs::create_directories(runtime);
    fs::permissions(runtime, c.mode);
    if (c.owner != 0) {
      ASSERT_EQ(chown(runtime.c_str(), c.owner, c.owner), 0);
    }
    std::vector<std::string> env = Env();
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    const fs::path err = fs::path(home_) / "first.txt";
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_t first = Start({"--url=" + server_.url("/room.html")}, env, fd);
    close(fd);
    ASSERT_TRUE(lorvan::desktop::testing::WaitUntil(
        [&] { return !server_.RequestsFor("/done").empty(); }, kBound));
    const std::string first_said = lorvan::desktop::testing::ReadFile(err);
    EXPECT_NE(first_said.find(runtime.string()), std::string::npos)
        << first_said;
    EXPECT_NE(first_said.find("not the user's own"), std::string::npos)
        << first_said;
    EXPECT_TRUE(lorvan::desktop::testing::WaitUntil(
        [&] { return fs::exists(fallback / "lorvan-launch.sock"); }, kBound));
    EXPECT_FALSE(fs::exists(runtime / "lorvan-launch.sock.lock"));
    std::string said;
    EXPECT_EQ(run(env, &said), 0);
    EXPECT_NE(said.find("already running"), std::string::npos) << said;
    EXPECT_EQ(said.find("did not come up"), std::string::npos) << said;
    kill(first, SIGTERM);
    EXPECT_EQ(WaitForExit(first), 0);
    fs::permissions(runtime, fs::perms(0700));
  }

  // The user's own folder, but a link where the lock goes.
  fs::create_symlink(fs::path(home_) / "elsewhere",
                     fs::path(home_) / "lorvan-launch.sock.lock");
  std::string said;
  EXPECT_EQ(run(Env(), &said), 1);
  EXPECT_NE(said.find(home_ + "/lorvan-launch.sock.lock"), std::string::npos)
      << said;
  EXPECT_EQ(said.find("did not come up"), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(fs::path(home_) / "elsewhere"));
  EXPECT_EQ(strays(), strays_before);
}

// Two plain starts in the same instant (a double click): one client runs,
// the other says the client is already running and ends; no second Chromium
// is started on the same profile.
TEST_F(LorvanTest, TwoStartsAtOnceMakeOneClient) {
  server_.SetResponse(
      "/room.html",
      HttpTestResponse::Make(200, QueryPage({"GetVersion"}, ""), "text/html"));
  const fs::path errs[2] = {fs::path(home_) / "a.txt",
                            fs::path(home_) / "b.txt"};
  int fds[2];
  for (int i = 0; i < 2; ++i) {
    fds[i] =
        open(errs[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fds[i], 0);
  }
  lorvan::ChildProcess clients[2] = {
      lorvan::ChildProcess(
          Start({"--url=" + server_.url("/room.html")}, Env(), fds[0])),
      lorvan::ChildProcess(
          Start({"--url=" + server_.url("/room.html")}, Env(), fds[1]))};
  close(fds[0]);
  close(fds[1]);
  int ended = -1;
  std::optional<lorvan::ExitStatus> status;
  const auto until = std::chrono::steady_clock::now() + kBound;
  while (ended < 0 && std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < 2 && ended < 0; ++i) {
      status = clients[i].WaitFor(std::chrono::milliseconds(50));
      if (status)
        ended = i;
    }
  }
  ASSERT_GE(ended, 0) << "neither start ended";
  EXPECT_EQ(status->ShellCode(), 0);
  const std::string said = lorvan::desktop::testing::ReadFile(errs[ended]);
  EXPECT_NE(said.find("already running"), std::string::npos) << said;
  EXPECT_EQ(said.find("did not come up"), std::string::npos) << said;
  // The other one is the client, up with the page, and ends as asked.
  lorvan::ChildProcess& running = clients[1 - ended];
  EXPECT_TRUE(lorvan::desktop::testing::WaitUntil(
      [&] { return !server_.RequestsFor("/done").empty(); }, kBound));
  EXPECT_FALSE(running.WaitFor(std::chrono::milliseconds(0)));
  const lorvan::ExitStatus end =
      running.Terminate(std::chrono::seconds(20), SIGTERM);
  EXPECT_EQ(end.ShellCode(), 0);
  EXPECT_EQ(server_.RequestsFor("/done").size(), 1u);
}

}  // namespace
