/*
 * Runs the plug-in host as a real child process and checks it from outside in two ways. In socket
 * mode the fixture's process object carries JSON commands to the host and queues the events that
 * come back; a test starts it, waits for an event by name, and that wait takes the event out of
 * the queue. In script mode the host runs a file of steps to its end, and the test reads its exit
 * status, its printed output and the image it wrote. Further tests cover crashes, load failures,
 * what the child inherits, and whether audio reaches a sound server, for which a small fake server
 * counts clients.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "base/spawn.h"
#include "ppapi/host/pepper_host_process.h"

namespace lorvan::ppapi {
namespace {

using nlohmann::json;
// The longest a single wait may take, not a delay: a wait that is met returns earlier.
constexpr auto kWait = std::chrono::seconds(30);

// A file that cannot be opened reads as an empty string, so a caller that goes on to take
// substr(1, 3) gets an exception rather than an empty match.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PepperHostTest : public ::testing::Test {
 protected:
  // Without on_event, events go to the queue that Event() reads. The ASSERT ends only this helper,
  // so after a failed start the test body still goes on to its next line.
  void Start(const std::string& plugin,
             std::function<bool(const json&)> on_event = nullptr) {
    PepperHostProcess::Options options;
    options.end_with_parent = true;
    options.program = LORVAN_PEPPER_HOST;
    options.plugin = plugin;
    options.on_event = std::move(on_event);
    options.on_exit = [this](const ProcessExit&) { exits_++; };
    std::string error;
    ASSERT_TRUE(process_.Start(options, &error)) << error;
  }
  // Waits for the first event called `name` and, if `key` is given, one whose data is an object
  // holding that key. A timeout is a non-fatal failure: the test continues with whatever `e`
  // holds.
  json Event(const std::string& name, const std::string& key = "") {
    json e;
    EXPECT_TRUE(process_.WaitForEvent(
        [&](const json& j) {
          // contains("data") has to come first, because operator[] on a const json must not be
          // given a missing key. Data that is plain text, such as an echoed string, does not match
          // when a key is asked for.
          return j.value("event", "") == name &&
                 (key.empty() || (j.contains("data") && j["data"].is_object() &&
                                  j["data"].contains(key)));
        },
        kWait, &e))
        << name << " " << key;
    return e;
  }

  // The process id keeps test binaries running at the same time apart. Tests within one binary
  // share the path, so those that use it create it first and remove it at their end.
  std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                               ("pepper_host_test_" + std::to_string(getpid()));
  // Declared before process_ and so destroyed after it: the counter still exists while process_ is
  // torn down and on_exit may yet run.
  std::atomic<int> exits_{0};
  PepperHostProcess process_;
};

TEST_F(PepperHostTest, ServesCommandsOverTheSocket) {
  std::filesystem::create_directories(dir_);
  Start(LORVAN_EXAMPLE_PLUGIN);
  Event("ready");
  // The tag comes back unchanged in the "created" answer, which lets a sender match answers to its
  // requests.
  process_.Send({{"cmd", "create"}, {"attrs", {{"src", "x"}}}, {"tag", 7}});
  json created = Event("created");
  EXPECT_EQ(created["tag"], 7);
  int instance = created["instance"];
  ASSERT_GT(instance, 0);

  process_.Send({{"cmd", "message"},
                 {"instance", instance},
                 {"data", {{"hello", {1, 2}}}}});
  // The key picks this echo out of any other messages the plug-in posts. In these brace lists a
  // pair that starts with a string becomes an object member, while {1, 2} stays an array.
  EXPECT_EQ(Event("message", "hello")["data"], json({{"hello", {1, 2}}}));

  process_.Send({{"cmd", "view"},
                 {"instance", instance},
                 {"rect", {0, 0, 20, 10}},
                 {"scale", 1}});
  // The cast keeps the colour a 32-bit integer: 0xFF00FF00 is 4278255360, above the int32 maximum,
  // and JsonToVar would make it a double. As int32_t it travels as -16711936.
  process_.Send({{"cmd", "message"},
                 {"instance", instance},
                 {"data",
                  {{"cmd", "draw"},
                   {"rect", {0, 0, 5, 5}},
                   {"color", static_cast<int32_t>(0xFF00FF00)}}}});
  json frame = Event("frame");
  // The frame has the size of the view, 20 by 10, not of the 5 by 5 rectangle that was drawn.
  EXPECT_EQ(frame["width"], 20);
  EXPECT_EQ(frame["height"], 10);

  process_.Send({{"cmd", "input"},
                 {"instance", instance},
                 {"event", {{"type", "wheel"}, {"dy", 3}}}});
  // Both input answers have the same event name, so this one is taken before the next input is
  // sent.
  EXPECT_EQ(Event("input")["result"], "not_delivered");
  process_.Send({{"cmd", "input"},
                 {"instance", instance},
                 {"event", {{"type", "mousedown"}, {"x", 3}, {"y", 4}}}});
  EXPECT_EQ(Event("input")["result"], "handled");

  std::string png = (dir_ / "out.png").string();
  process_.Send({{"cmd", "dump"}, {"instance", instance}, {"path", png}});
  EXPECT_EQ(Event("dumped")["ok"], true);
  // A PNG file starts with a non-ASCII byte followed by the letters "PNG", hence offset 1.
  EXPECT_EQ(ReadFile(png).substr(1, 3), "PNG");

  // An unknown command is answered with an error and does not end the session: the quit after it
  // is still obeyed.
  process_.Send({{"cmd", "bogus"}});
  EXPECT_EQ(Event("error")["error"], "unknown command: bogus");

  process_.Send({{"cmd", "quit"}});
  ProcessExit exit;
  ASSERT_TRUE(process_.WaitForExit(kWait, &exit));
  EXPECT_FALSE(exit.crashed);
  EXPECT_EQ(exit.exit_code, 0);
  std::filesystem::remove_all(dir_);
}

TEST_F(PepperHostTest, StrayBytesInTextsAreReplacedAndTheProcessLives) {
  Start(LORVAN_EXAMPLE_PLUGIN);
  Event("ready");
  // Neither attrs nor a tag is needed to create an instance.
  process_.Send({{"cmd", "create"}});
  int instance = Event("created")["instance"];
  // A page's text and a plug-in's, each with a byte that is not UTF-8.
  EXPECT_TRUE(process_.Send(
      {{"cmd", "message"}, {"instance", instance}, {"data", "page\xff"}}));
  // The byte 0xFF can occur nowhere in valid UTF-8. It comes back as one U+FFFD, which is three
  // bytes long, with the text before it intact.
  EXPECT_EQ(Event("message")["data"], "page\uFFFD");
  process_.Send({{"cmd", "message"},
                 {"instance", instance},
                 {"data", {{"cmd", "strayByte"}}}});
  EXPECT_EQ(Event("message", "stray")["data"]["stray"], "plug-in\uFFFD");
  // A further command and its answer show that the connection still works after both bad texts,
  // which running() alone would not.
  process_.Send({{"cmd", "bogus"}});
  EXPECT_EQ(Event("error")["error"], "unknown command: bogus");
  EXPECT_TRUE(process_.running());
}

// A handler that takes events leaves nothing behind: a long-lived process
// flushing frames would otherwise pile them up. What it leaves is queued.
TEST_F(PepperHostTest, EventsTheHandlerTakesAreNotQueued) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;
  // Call with `mutex` held, since the handler appends to `seen` while this thread waits.
  auto saw = [&](const std::string& name) {
    return std::find(seen.begin(), seen.end(), name) != seen.end();
  };
  Start(LORVAN_EXAMPLE_PLUGIN, [&](const json& e) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(e.value("event", ""));
    changed.notify_all();
    // True means the handler took the event, false leaves it for the queue. Only "input" is left,
    // so Event() can find nothing else below.
    return e.value("event", "") != "input";
  });
  // The handler takes "created" as well, so its instance number cannot be read with Event(); the
  // commands below rely on the first instance being number 1.
  process_.Send({{"cmd", "create"}});
  process_.Send({{"cmd", "view"},
                 {"instance", 1},
                 {"rect", {0, 0, 20, 10}},
                 {"scale", 1}});
  for (int k = 0; k < 3; k++)
    process_.Send({{"cmd", "message"},
                   {"instance", 1},
                   {"data", {{"cmd", "draw"}, {"rect", {0, 0, 5, 5}}}}});
  process_.Send({{"cmd", "bogus"}});
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return saw("frame") && saw("error"); });
    // "ready" was not waited for with Event() because the handler takes it too; here it must be
    // the very first event seen.
    EXPECT_EQ(seen.front(), "ready");
    EXPECT_TRUE(saw("created"));
  }
  // What the handler leaves is queued; answers come in order, so once this
  // one is here every event before it went through the handler.
  process_.Send({{"cmd", "input"},
                 {"instance", 1},
                 {"event", {{"type", "mousedown"}, {"x", 3}, {"y", 4}}}});
  EXPECT_EQ(Event("input")["result"], "handled");
  json left;
  // With a wait of zero only what is already queued counts, and the one "input" answer was just
  // taken out.
  EXPECT_FALSE(
      process_.WaitForEvent(nullptr, std::chrono::milliseconds(0), &left))
      << left.dump();
}

TEST_F(PepperHostTest, PluginCrashIsSeenAsTheProcessEnding) {
  // No core file from the crash we cause.
  rlimit no_core{0, 0};
  // Resource limits pass to child processes, so this must come before Start. It also lowers the
  // hard limit, which an unprivileged process cannot raise again, so it holds for the rest of this
  // test binary.
  setrlimit(RLIMIT_CORE, &no_core);
  Start(LORVAN_EXAMPLE_PLUGIN);
  Event("ready");
  process_.Send({{"cmd", "create"}});
  int instance = Event("created")["instance"];
  process_.Send({{"cmd", "message"},
                 {"instance", instance},
                 {"data", {{"cmd", "crash"}}}});
  ProcessExit exit;
  ASSERT_TRUE(process_.WaitForExit(kWait, &exit));
  EXPECT_TRUE(exit.crashed);
  EXPECT_EQ(exit.signal, SIGSEGV);
  // The exit callback has run exactly once by the time WaitForExit has returned.
  EXPECT_EQ(exits_.load(), 1);
  EXPECT_FALSE(process_.running());
  // Send may be called after the process has ended. Its own result is left open: the check fails
  // only if it succeeds while the process still counts as running.
  EXPECT_FALSE(process_.Send({{"cmd", "quit"}}) && process_.running());
}

TEST_F(PepperHostTest, LoadFailureIsReported) {
  // Start itself succeeds, because the host program exists and only the plug-in does not. The host
  // reports the failure as an event first and then exits with 1.
  Start("/nonexistent/libnothing.so");
  EXPECT_FALSE(Event("loadFailed")["error"].get<std::string>().empty());
  ProcessExit exit;
  ASSERT_TRUE(process_.WaitForExit(kWait, &exit));
  EXPECT_EQ(exit.exit_code, 1);
}

// The bit of `signal` in the hexadecimal mask `field` of /proc/PID/status.
bool SignalBit(pid_t pid, const std::string& field, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // rfind at position 0 is a prefix test, and the colon keeps the name from matching a longer
    // field.
    if (line.rfind(field + ":", 0) == 0) {
      unsigned long long mask =
          std::stoull(line.substr(field.size() + 1), nullptr, 16);
      // Signals count from 1 and bits from 0. On x86 Linux SIGUSR1 is 10, so it is bit 9, mask
      // 0x200.
      return mask & (1ull << (signal - 1));
    }
  }
  // Also reached when the status file cannot be read. True is the answer the callers do not
  // expect, so they fail as well.
  ADD_FAILURE() << field << " missing";
  return true;
}

// The plug-in process gets none of our descriptors but its socket, even the
// ones that are not close-on-exec, and none of our signal settings.
TEST_F(PepperHostTest, PluginProcessInheritsOnlyItsSocket) {
  std::filesystem::create_directories(dir_);
  std::string marker = (dir_ / "marker").string();
  // Opened without O_CLOEXEC, like the socket pair below without SOCK_CLOEXEC: an exec alone would
  // pass these descriptors on.
  int file = open(marker.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::set<std::string> ours = {marker};
  for (int fd : {sv[0], sv[1]}) {
    // The link target names the open object whatever its descriptor number: a path for a file,
    // "socket:[inode]" for a socket. The child's links can therefore be compared with ours as
    // text.
    ours.insert(
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd))
            .string());
  }
  // An ignored signal and a blocked one both survive exec, whereas a handler would be reset. They
  // must be in force across Start, where the child is created, and are undone right after it.
  signal(SIGUSR2, SIG_IGN);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
  Start(LORVAN_EXAMPLE_PLUGIN);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  signal(SIGUSR2, SIG_DFL);
  Event("ready");

  std::string fd_dir = "/proc/" + std::to_string(process_.pid()) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fd_dir)) {
    std::error_code ec;
    // A descriptor may close between the listing and this read. The error code form then gives an
    // empty path, which is not in `ours`, instead of throwing.
    std::string target = std::filesystem::read_symlink(entry.path(), ec);
    EXPECT_EQ(ours.count(target), 0u)
        << entry.path().filename() << " -> " << target;
  }
  EXPECT_FALSE(SignalBit(process_.pid(), "SigBlk", SIGUSR1));
  EXPECT_FALSE(SignalBit(process_.pid(), "SigIgn", SIGUSR2));

  process_.Send({{"cmd", "quit"}});
  ProcessExit exit;
  ASSERT_TRUE(process_.WaitForExit(kWait, &exit));
  close(file);
  close(sv[0]);
  close(sv[1]);
  std::filesystem::remove_all(dir_);
}

TEST_F(PepperHostTest, ScriptModeRunsStepsAndDumpsTheImage) {
  std::filesystem::create_directories(dir_);
  std::string png = (dir_ / "shot.png").string();
  // Steps name no instance, unlike commands sent over the socket. Each waitFor holds the script
  // until the plug-in has answered, so the dump comes after the drawing was flushed.
  json script = {
      {"steps",
       {{{"cmd", "create"}, {"attrs", {{"src", "demo"}}}},
        {{"cmd", "view"}, {"rect", {0, 0, 32, 32}}},
        {{"cmd", "message"},
         {"data",
          {{"cmd", "draw"},
           {"rect", {8, 8, 16, 16}},
           {"color", static_cast<int32_t>(0xFFFF0000)}}}},
        {{"cmd", "waitFor"}, {"key", "flushed"}},
        {{"cmd", "message"}, {"data", {{"cmd", "strayByte"}}}},
        {{"cmd", "waitFor"}, {"key", "stray"}},
        {{"cmd", "input"}, {"event", {{"type", "mousedown"}, {"x", 1}}}},
        {{"cmd", "dump"}, {"path", png}}}}};
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // host reads it.
  std::ofstream(dir_ / "script.json") << script.dump();
  std::string script_path = (dir_ / "script.json").string();
  SpawnOptions options;
  options.end_with_parent = true;
  options.search_path = false;
  options.capture_output = true;
  SpawnResult run = Spawn({LORVAN_PEPPER_HOST, "--plugin",
                           LORVAN_EXAMPLE_PLUGIN, "--script", script_path},
                          options);
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.exit_status, 0) << run.output;
  const std::string& printed = run.output;
  // Events are printed as compact JSON, so the searched text must have no space after the colon.
  EXPECT_NE(printed.find(R"("flushed":0)"), std::string::npos) << printed;
  EXPECT_NE(printed.find(R"("result":"handled")"), std::string::npos);
  EXPECT_NE(printed.find("\"stray\":\"plug-in\uFFFD\""), std::string::npos);
  EXPECT_EQ(ReadFile(png).substr(1, 3), "PNG");
  std::filesystem::remove_all(dir_);
}

// "waitFor" with a value skips messages whose key holds another one (they
// stay queued for later steps); "waitFrame" waits for a newer frame each
// time.
TEST_F(PepperHostTest, ScriptStepsWaitForAValueAndForANewerFrame) {
  std::filesystem::create_directories(dir_);
  auto draw = [](int x) {
    return json{{"cmd", "message"},
                {"data",
                 {{"cmd", "draw"},
                  {"rect", {x, 0, 4, 4}},
                  {"color", static_cast<int32_t>(0xFF00FF00)}}}};
  };
  // The plug-in echoes "first" and then "second". Waiting for "second" passes over "first", which
  // the next step then finds in the queue. Each waitFrame follows its own draw, so the second must
  // not be met by the frame of draw(0).
  json script = {
      {"steps",
       {{{"cmd", "create"}, {"attrs", json::array()}},
        {{"cmd", "view"}, {"rect", {0, 0, 16, 16}}},
        {{"cmd", "message"}, {"data", {{"funcName", "first"}}}},
        {{"cmd", "message"}, {"data", {{"funcName", "second"}}}},
        {{"cmd", "waitFor"}, {"key", "funcName"}, {"value", "second"}},
        {{"cmd", "waitFor"}, {"key", "funcName"}, {"value", "first"}},
        draw(0),
        {{"cmd", "waitFrame"}},
        draw(8),
        {{"cmd", "waitFrame"}},
        {{"cmd", "dump"}, {"path", (dir_ / "two.png").string()}}}}};
  std::ofstream(dir_ / "steps.json") << script.dump();
  SpawnOptions options;
  options.end_with_parent = true;
  options.search_path = false;
  options.capture_output = true;
  SpawnResult run =
      Spawn({LORVAN_PEPPER_HOST, "--plugin", LORVAN_EXAMPLE_PLUGIN, "--script",
             (dir_ / "steps.json").string()},
            options);
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.exit_status, 0) << run.output;
  // Both frames were presented before the dump.
  EXPECT_NE(run.output.find(R"("serial":2)"), std::string::npos) << run.output;
  EXPECT_EQ(ReadFile(dir_ / "two.png").substr(1, 3), "PNG");

  // A value that never comes fails the script, though the key does come.
  json missing = {
      {"steps",
       {{{"cmd", "create"}, {"attrs", json::array()}},
        {{"cmd", "message"}, {"data", {{"funcName", "first"}}}},
        {{"cmd", "waitFor"}, {"key", "funcName"}, {"value", "first"}},
        {{"cmd", "message"}, {"data", {{"funcName", "first"}}}},
        {{"cmd", "waitFor"},
         {"key", "funcName"},
         {"value", "never"},
         {"timeout", 0}}}}};
  // The key does arrive twice: the matching waitFor takes the first message, and the second one
  // meets the wait for "never", which has no time left to hope for another.
  std::ofstream(dir_ / "missing.json") << missing.dump();
  run = Spawn({LORVAN_PEPPER_HOST, "--plugin", LORVAN_EXAMPLE_PLUGIN,
               "--script", (dir_ / "missing.json").string()},
              options);
  // 1 is a script that failed, against 0 for success and 2 for wrong usage.
  EXPECT_EQ(run.exit_status, 1) << run.output;
  // The error is printed inside a JSON string, so its quotes carry backslashes, which the raw
  // string keeps.
  EXPECT_NE(run.output.find(R"(no message with funcName = \"never\")"),
            std::string::npos)
      << run.output;
  std::filesystem::remove_all(dir_);
}

// A sound server that hangs up on every client and counts them: the system
// sink tries it first (and ALSA's default device may lead there too).
class HangUpSoundServer {
 public:
  explicit HangUpSoundServer(const std::string& path) {
    // Non-blocking, because HangUp accepts until nothing is left and would otherwise hang there.
    // Close-on-exec keeps the socket out of the hosts spawned later.
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s",
                  path.c_str());
    EXPECT_EQ(
        bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
        0);
    EXPECT_EQ(listen(listen_, 16), 0);
    EXPECT_EQ(pipe2(stop_, O_CLOEXEC), 0);
    // Started last, as the thread uses the listening socket and the pipe at once.
    thread_ = std::thread([this] {
      pollfd fds[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      // Sleeps without a limit until a client or the stop byte arrives. If both are there, the
      // loop ends without accepting, and Stop picks up the rest.
      while (poll(fds, 2, -1) >= 0 && !(fds[1].revents & POLLIN))
        HangUp();
    });
  }
  // Clients seen, those still in the backlog included.
  int Stop() {
    // Call once, before destruction: the destructor does not join the thread, and std::thread must
    // not be destroyed while joinable.
    EXPECT_EQ(write(stop_[1], "x", 1), 1);
    thread_.join();
    HangUp();
    return clients_;
  }
  ~HangUpSoundServer() {
    close(listen_);
    close(stop_[0]);
    close(stop_[1]);
  }

 private:
  // Accepts and closes until accept4 fails, which it does once the backlog is empty.
  void HangUp() {
    for (int c; (c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      close(c);
      clients_++;
    }
  }
  int listen_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  // Needs no lock: the thread alone counts until it is joined, and only then does Stop go on
  // counting.
  int clients_ = 0;
};

// "--audio silent" plays streams into nothing: the stream starts and runs,
// and no sound server or device is ever asked. The default still asks.
TEST_F(PepperHostTest, SilentAudioNeverReachesTheSoundServer) {
  std::filesystem::create_directories(dir_);
  json script = {
      {"steps",
       {{{"cmd", "create"}, {"attrs", json::array()}},
        {{"cmd", "message"},
         {"data",
          {{"cmd", "tone"}, {"rate", 48000}, {"frames", 480}, {"freq", 440}}}},
        {{"cmd", "waitFor"}, {"key", "toneStarted"}},
        {{"cmd", "message"}, {"data", {{"cmd", "stopTone"}}}},
        {{"cmd", "waitFor"}, {"key", "toneStopped"}}}}};
  const std::string script_path = (dir_ / "tone.json").string();
  std::ofstream(script_path) << script.dump();
  const std::string server = (dir_ / "pulse").string();
  // Should the sound server fail, ALSA's default device is nothing either:
  // the system sink must not sound on a desk here.
  const std::string alsa = (dir_ / "alsa.conf").string();
  std::ofstream(alsa) << "pcm.!default { type null }\n";
  SpawnOptions options;
  options.end_with_parent = true;
  options.search_path = false;
  options.capture_output = true;
  // Sends sound clients to our socket and keeps the user's own sound settings, found through the
  // home and XDG directories, out of the run.
  options.env = {"PULSE_SERVER=unix:" + server, "ALSA_CONFIG_PATH=" + alsa,
                 "HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + dir_.string(),
                 "XDG_CONFIG_HOME=" + dir_.string()};
  const std::vector<std::string> base = {LORVAN_PEPPER_HOST, "--plugin",
                                         LORVAN_EXAMPLE_PLUGIN, "--script",
                                         script_path};
  // An empty `audio` passes no flag at all and so tests the default, which must behave like
  // "system".
  struct Case {
    std::vector<std::string> audio;
    bool asks_the_system;
  } cases[] = {{{"--audio", "silent"}, false},
               {{"--audio", "system"}, true},
               {{}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audio.empty() ? "default" : c.audio[1]);
    // Closing a Unix socket leaves its file behind, and bind fails on a path that exists, so the
    // previous case's file has to go first.
    std::filesystem::remove(server);
    HangUpSoundServer sound(server);
    std::vector<std::string> argv = base;
    argv.insert(argv.end(), c.audio.begin(), c.audio.end());
    SpawnResult run = Spawn(argv, options);
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exit_status, 0) << run.output;
    // Expected in all three cases: even when the server hangs up, the stream must still start.
    EXPECT_NE(run.output.find(R"("toneStarted":true)"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(R"("toneStopped":true)"), std::string::npos)
        << run.output;
    const int clients = sound.Stop();
    // The number of attempts is not fixed, so any client at all will do for the system sink, but
    // silent allows none.
    if (c.asks_the_system)
      EXPECT_GT(clients, 0);
    else
      EXPECT_EQ(clients, 0);
  }

  // Another sink name, or the flag without one, is a usage error.
  for (const std::vector<std::string>& audio :
       std::vector<std::vector<std::string>>{{"--audio", "loud"},
                                             {"--audio"}}) {
    std::vector<std::string> argv = base;
    argv.insert(argv.end(), audio.begin(), audio.end());
    SpawnResult run = Spawn(argv, options);
    // The size tells the cases apart in a failure: 2 for the unknown name, 1 for the bare flag.
    // Empty output shows that no step printed anything.
    EXPECT_EQ(run.exit_status, 2) << audio.size();
    EXPECT_EQ(run.output, "");
  }
  std::filesystem::remove_all(dir_);
}

}  // namespace
}  // namespace lorvan::ppapi
