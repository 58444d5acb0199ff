/*
 * Runs the real plug-in against the player's device code, which is loaded as a shared library of
 * its own. The tests reach the player through function pointers in Player, and the plug-in's side
 * through selvo_testing: a call log and a running count of played bytes. Most device tests write a
 * known byte pattern and compare counts or the output file with it. The player, the plug-in and
 * the device table live as long as the process, so the fixture clears the log and notes the byte
 * count before each test.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "platform/selvo/selvo_testing.h"
#include "player/cef/ff_device.h"

extern "C" int registerSelvo();

namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 30000;  // a bound for a broken build, not a pace
constexpr int32_t kRate = 44100;
constexpr uint16_t kPeriodFrames = 1024;
// 16384 bytes: four periods of 1024 frames, each frame being two 16-bit samples.
constexpr int32_t kRingBytes = 4 * kPeriodFrames * 4;

// The player's device code, loaded as pepper_host loads the player.
struct Player {
  // Filled from dlsym by name, so the compiler cannot check these signatures against the
  // functions; they have to be kept in step by hand.
  FFDeviceFactory* (*table)();
  bool (*load_plugin)(const char* exe_path);
  FFDevice* (*open)(FFDeviceParam* param);
  int32_t (*write)(FFDevice* device, FFFrame* frame);
  int32_t (*set)(FFDevice* device, int32_t name, void* value);
  void (*close)(FFDevice** slot);
};

// The result goes through a pointer because ASSERT_NE needs a function returning void. A missing
// name ends only this call; the caller goes on with the next one.
template <typename T>
void Bind(void* handle, const char* name, T* function) {
  *function = reinterpret_cast<T>(dlsym(handle, name));
  ASSERT_NE(*function, nullptr) << name;
}

// Loaded once, at the first call, and never closed, so its table stays valid for every test. When
// dlopen fails the pointers are all null, which is why the tests check `table` before they use the
// rest.
Player& LoadedPlayer() {
  static Player* player = [] {
    auto* p = new Player{};
    // RTLD_LOCAL keeps the player's symbols out of the global scope, so the plug-in cannot find
    // the table by a plain global lookup.
    void* handle = dlopen(SELVO_TEST_PLAYER, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    if (!handle)
      return p;
    Bind(handle, "get_cef_devices", &p->table);
    Bind(handle, "test_player_register", &p->load_plugin);
    Bind(handle, "test_player_open", &p->open);
    Bind(handle, "test_player_write", &p->write);
    Bind(handle, "test_player_set", &p->set);
    Bind(handle, "test_player_close", &p->close);
    return p;
  }();
  return *player;
}

// Output threads of the plug-in's devices in this process.
int OutputThreads() {
  int count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    count += name == "selvo-audio";
  }
  return count;
}

std::vector<uint8_t> Pcm(size_t bytes) {
  std::vector<uint8_t> pcm(bytes);
  // i * 7 alone would repeat every 256 bytes and hide a lost or doubled period. The second term
  // shifts it: byte 0 is 0, but byte 4096 is 16.
  for (size_t i = 0; i < bytes; ++i)
    pcm[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return pcm;
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                              std::istreambuf_iterator<char>());
}

// The frame points into `pcm` without copying, so the vector must outlive the write and must not
// grow meanwhile.
FFFrame FrameOf(std::vector<uint8_t>& pcm, size_t from, size_t bytes) {
  FFFrame frame{};
  frame.data[0] = pcm.data() + from;
  frame.size = static_cast<int32_t>(bytes);
  return frame;
}

// One line of the call log, a JSON array. `args` goes in as it is, so a string brings its own
// quotes: "\"file\"" makes ["output","file"].
std::string Line(const char* operation, const std::string& args) {
  return std::string("[\"") + operation + "\"," + args + "]";
}

// Needs row 0 still empty, so it has to run before a SelvoDeviceTest loads the plug-in.
// googletest's default order, that of definition, sees to it.
TEST(SelvoRegisterTest, EntryPutsItsFactoryIntoRowZeroOfThePlayersTable) {
  Player& player = LoadedPlayer();
  ASSERT_NE(player.table, nullptr);
  // The player's table is reachable only through its own handle.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "get_cef_devices"), nullptr);
  FFDeviceFactory* rows = player.table();
  ASSERT_EQ(rows[0].create, nullptr);

  // Loaded from the bundle by the player's loader, called from inside the
  // player.
  ASSERT_TRUE(player.load_plugin(SELVO_TEST_HOST_EXE));
  ASSERT_NE(rows[0].create, nullptr);
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(rows[0].create), &info), 0);
  EXPECT_TRUE(fs::equivalent(info.dli_fname, SELVO_LIB)) << info.dli_fname;
  EXPECT_EQ(rows[0].type, 0u);
  EXPECT_EQ(rows[0].id, 1u);
  EXPECT_EQ(rows[1].id, 3u);  // the player's own rows stay
  EXPECT_EQ(selvo_testing::CallLog().LinesOf("registerSelvo"),
            std::vector<std::string>{Line("registerSelvo", "true")});

  // Called from elsewhere, it still finds the table among the loaded
  // objects.
  auto* factory = rows[0].create;
  // The row is emptied and the entry called directly from this program. Getting the same factory
  // address back shows that both calls reached one loaded copy of the plug-in.
  rows[0].create = nullptr;
  EXPECT_EQ(registerSelvo(), 0);
  EXPECT_EQ(rows[0].create, factory);
}

class SelvoDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(LoadedPlayer().table, nullptr);
    // Loaded here only when no earlier test did it, so a single device test can also be run alone.
    if (!LoadedPlayer().table()[0].create) {
      ASSERT_TRUE(LoadedPlayer().load_plugin(SELVO_TEST_HOST_EXE));
    }
    selvo_testing::CallLog().Clear();
    SetOutput(("file:" + out_.string()).c_str());
    // The played-bytes count runs on from test to test; WaitPlayed and Played work relative to
    // this mark.
    base_ = selvo_testing::PlayedBytes();
  }
  void TearDown() override {
    // For a test that an ASSERT ended early. After a normal close the slot is already null.
    if (device_)
      player().close(&device_);
  }

  Player& player() { return LoadedPlayer(); }
  // Null: unset.
  void SetOutput(const char* setting) {
    output_.reset();
    output_.emplace("LORVAN_SELVO_OUTPUT", setting);
  }
  // Audio with preference 4: the first audio row with a factory.
  FFDevice* Open(FFPlayState state = {}) {
    // Filled anew each time because opening changes it: deviceId goes in as 4 and comes back as 1,
    // the id of the row that was chosen.
    param_ = FFDeviceParam{};
    param_.type = kFFDeviceAudio;
    param_.deviceId = 4;
    param_.playState = state;
    param_.audio.sampleRate = kRate;
    param_.audio.format = kFFAudioS16;
    param_.audio.channels = 2;
    param_.audio.samples = kPeriodFrames;
    param_.audio.size = kPeriodFrames * 4;
    param_.audio.obtained = &obtained_;
    device_ = player().open(&param_);
    return device_;
  }
  void Pause(int32_t value) { player().set(device_, kFFOptionPause, &value); }
  bool WaitPlayed(int64_t bytes) {
    return selvo_testing::WaitForPlayedBytes(base_ + bytes, kWaitMs);
  }
  int64_t Played() { return selvo_testing::PlayedBytes() - base_; }

  lorvan::TempDir dir_{"selvo"};
  fs::path out_ = dir_.path() / "out.pcm";
  FFDeviceParam param_{};
  FFDeviceParam obtained_{};
  FFDevice* device_ = nullptr;
  int64_t base_ = 0;
  std::optional<lorvan::ScopedEnv> output_;
  std::optional<lorvan::ScopedEnv> alsa_config_;
};

TEST_F(SelvoDeviceTest, PreferenceFourOpensRowZeroAndItsThreadPlaysTheBytes) {
  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(param_.deviceId, 1);
  EXPECT_EQ(obtained_.audio.format, kFFAudioS16);
  EXPECT_EQ(obtained_.audio.sampleRate, kRate);
  EXPECT_EQ(obtained_.audio.channels, 2);
  EXPECT_EQ(obtained_.audio.size, kPeriodFrames * 4u);
  // The player's reference sits where its FFDevice keeps the count.
  EXPECT_EQ(static_cast<Ref*>(device_)->refCount, 1);
  EXPECT_EQ(selvo_testing::CallLog().LinesOf("output"),
            std::vector<std::string>{Line("output", "\"file\"")});
  EXPECT_EQ(OutputThreads(), 1);

  // Writes of any length, across period and ring boundaries.
  std::vector<uint8_t> pcm = Pcm(4097 + 3 + 10000 + 3 * kRingBytes);
  size_t at = 0;
  // The first write ends one byte past a 4096-byte period, the second brings the total to 4100,
  // and the last, 59152 bytes, is longer than three rings, so it can finish only while the output
  // thread drains the ring.
  for (size_t bytes : {size_t{4097}, size_t{3}, pcm.size() - 4100}) {
    FFFrame frame = FrameOf(pcm, at, bytes);
    player().write(device_, &frame);
    EXPECT_EQ(frame.taken, static_cast<int32_t>(bytes));
    at += bytes;
  }
  ASSERT_TRUE(WaitPlayed(pcm.size()));
  EXPECT_EQ(ReadFile(out_), pcm);

  player().close(&device_);
  EXPECT_EQ(device_, nullptr);
  // No output thread is left once close returns.
  EXPECT_EQ(OutputThreads(), 0);
  EXPECT_EQ(
      selvo_testing::CallLog().LinesOf("close"),
      std::vector<std::string>{Line("close", std::to_string(pcm.size()))});
  EXPECT_EQ(selvo_testing::CallLog().LinesOf("delete").size(), 1u);
}

TEST_F(SelvoDeviceTest, PauseHoldsThePullsAndResumeGoesOnWhereItStopped) {
  ASSERT_NE(Open(), nullptr);
  std::vector<uint8_t> pcm = Pcm(10 * kRate * 4);  // ten seconds
  FFFrame frame = FrameOf(pcm, 0, pcm.size());
  // On its own thread, since the write blocks while the ring is full and Pause has to come from
  // outside it.
  std::thread writer([&] { player().write(device_, &frame); });
  ASSERT_TRUE(WaitPlayed(kPeriodFrames * 4));

  Pause(1);
  writer.join();  // a write ends when the device stops running
  ASSERT_LT(frame.taken, static_cast<int32_t>(pcm.size()));
  const int64_t held = Played();
  Pause(1);  // returns once the thread went round again
  EXPECT_EQ(Played(), held);
  EXPECT_EQ(static_cast<int64_t>(ReadFile(out_).size()), held);

  Pause(0);
  // Bytes taken before the pause but not yet played come out after the resume. The file must then
  // equal the start of `pcm` up to frame.taken, with nothing dropped or played twice.
  ASSERT_TRUE(WaitPlayed(frame.taken));
  std::vector<uint8_t> taken(pcm.begin(), pcm.begin() + frame.taken);
  EXPECT_EQ(ReadFile(out_), taken);
  EXPECT_EQ(selvo_testing::CallLog().LinesOf("setOption"),
            (std::vector<std::string>{Line("setOption", "1,1"),
                                      Line("setOption", "1,1"),
                                      Line("setOption", "1,0")}));
}

// The player's stop (what 0) and pause (what 1, asked before the writer
// waits) end a write; the rest of the frame is left.
TEST_F(SelvoDeviceTest, ThePlayStateEndsAWrite) {
  // A stop is asked about before anything is copied, so nothing is taken. A pause is asked about
  // only when the writer would wait, so at least a full ring, 16384 bytes, has gone in by then.
  struct Case {
    int32_t answers_one_for;
    int32_t min_taken;
  } cases[] = {{0, 0}, {1, kRingBytes}};
  for (const Case& c : cases) {
    // It captures nothing, so it converts to a plain function pointer. `opaque` points at this
    // round's `what`, so the device has to be closed before the round ends.
    auto callback = [](void* opaque, int32_t what) -> int32_t {
      return what == *static_cast<int32_t*>(opaque) ? 1 : 0;
    };
    int32_t what = c.answers_one_for;
    ASSERT_NE(Open({&what, callback}), nullptr);
    std::vector<uint8_t> pcm = Pcm(10 * kRate * 4);
    FFFrame frame = FrameOf(pcm, 0, pcm.size());
    player().write(device_, &frame);
    EXPECT_GE(frame.taken, c.min_taken) << c.answers_one_for;
    EXPECT_LT(frame.taken, static_cast<int32_t>(pcm.size()))
        << c.answers_one_for;
    if (c.answers_one_for == 0) {
      EXPECT_EQ(frame.taken, 0);
    }
    player().close(&device_);
  }
}

// Without a sound device, or told so, the device plays nowhere in real
// time; a test's ALSA configuration keeps desks silent.
TEST_F(SelvoDeviceTest, TheSettingChoosesTheOutputAndEveryOneKeepsPlaying) {
  const std::string null_device = "pcm.!default { type null }\n";
  const std::string missing_card = "pcm.!default { type hw card 99 }\n";
  // `kind` is the output the log should name. A card that cannot be opened and a setting that
  // cannot be used both fall back to "none"; so does "file:" with a relative path, while SetUp's
  // absolute one is accepted.
  struct Case {
    const char* setting;  // null: unset
    const std::string* alsa;
    const char* kind;
  } cases[] = {
      {nullptr, &null_device, "alsa"},        {"alsa", &missing_card, "none"},
      {"alsa:default", &null_device, "alsa"}, {"none", &null_device, "none"},
      {"mis\xfftyped", &null_device, "none"},  // not even UTF-8
      {"file:out.pcm", &null_device, "none"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new file each time: ALSA reads its configuration again when the
    // list of files changed.
    fs::path conf = dir_.path() / ("alsa" + std::to_string(n++) + ".conf");
    // The temporary stream closes at the end of this statement, so the configuration is complete
    // on disk before Open.
    std::ofstream(conf) << *c.alsa;
    alsa_config_.reset();
    alsa_config_.emplace("ALSA_CONFIG_PATH", conf.c_str());
    SetOutput(c.setting);
    selvo_testing::CallLog().Clear();
    ASSERT_NE(Open(), nullptr) << c.kind;
    EXPECT_EQ(selvo_testing::CallLog().LinesOf("output").back(),
              Line("output", std::string("\"") + c.kind + "\""))
        << (c.setting ? c.setting : "unset");
    std::vector<uint8_t> pcm = Pcm(2 * kPeriodFrames * 4);
    FFFrame frame = FrameOf(pcm, 0, pcm.size());
    // Marked again for each case, as the earlier ones have added to the count.
    base_ = selvo_testing::PlayedBytes();
    player().write(device_, &frame);
    EXPECT_TRUE(WaitPlayed(pcm.size())) << c.kind;
    player().close(&device_);
  }
}

}  // namespace
