/*
 * Drives a real example plug-in through PluginHost, from loading to shutdown, and checks what
 * comes back. A test sends the instance a JSON command, the plug-in acts on it and posts JSON
 * answers, and Next takes those answers out of the host's queue by key, so tests wait for events
 * rather than for a guessed time. Frames and cursors are read from the host; audio runs through
 * Forward into one shared capture, paced by a clock the tests move by hand. Messages are also
 * copied to posted_, which outlives the host and so shows what was posted during shutdown. Next
 * removes what it returns, so the order of calls with the same key matters.
 */
#include "ppapi/host/plugin_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "ppapi/var/var_json.h"

namespace lorvan::ppapi {
namespace {

using nlohmann::json;
// An upper bound for waits on things that should happen; a passing test goes on as soon as they
// do.
constexpr auto kWait = std::chrono::seconds(20);

// Gives each test a loaded plug-in with one live instance. gtest builds a new fixture per test and
// destroys the old one first, which keeps to the rule of one host per process.
class PluginHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostOptions options;
    options.audio_clock = clock_;
    options.audio_sink_factory = [this]() -> std::unique_ptr<AudioSink> {
      // Each stream gets its own Forward, but they share the capture and the close counter, so
      // counts add up over the streams of a test.
      return std::make_unique<Forward>(sink_.get(), &sink_closes_, this);
    };
    // Everything posted, also while the host shuts down.
    options.on_message = [this](const PostedMessage& m) {
      // The host calls this on whichever thread posts, so the list needs the lock while the host
      // lives.
      std::lock_guard<std::mutex> lock(posted_mutex_);
      posted_.push_back(m);
    };
    options.on_presented = [this](PP_Instance instance, bool,
                                  const std::shared_ptr<const Frame>&) {
      std::function<void(PP_Instance)> react;
      {
        // The callback is copied under the lock and called after it is released, so it can take
        // its time or cause a post without holding up on_message, which needs the same mutex.
        std::lock_guard<std::mutex> lock(posted_mutex_);
        react = on_presented_;
      }
      if (react)
        react(instance);
    };
    host_ = std::make_unique<PluginHost>(std::move(options));
    std::string error;
    // A fatal failure in SetUp makes gtest skip the test body, so tests can rely on host_ and a
    // nonzero instance_.
    ASSERT_TRUE(host_->Load(LORVAN_EXAMPLE_PLUGIN, &error)) << error;
    instance_ = host_->CreateInstance({{"src", "a.flv"}, {"gpu", "on"}});
    ASSERT_NE(instance_, 0);
  }

  // The next message holding `key` (earlier ones without it stay queued).
  json Next(const std::string& key) {
    PostedMessage m;
    // The match is removed from the queue, so calling Next twice with one key gives two successive
    // messages. The is_object check comes first because pages may also post arrays or plain
    // strings.
    bool ok = host_->WaitForMessage(
        [&](const PostedMessage& p) {
          return p.data.is_object() && p.data.contains(key);
        },
        kWait, &m);
    // On a timeout the queue is drained into the failure text. The failure is not fatal: the
    // caller gets a null JSON value, and indexing that by key yields null, so the comparison that
    // follows fails instead of crashing.
    if (!ok) {
      std::string queued;
      for (const auto& q : host_->TakeMessages())
        queued += JsonText(q.data) + " ";
      ADD_FAILURE() << "no message with " << key << "; queued: " << queued;
    }
    return m.data;
  }

  // Waits for the plug-in's own report of the view, so a draw command sent next finds the size in
  // place. It also uses up that report, leaving none behind for a later Next("view").
  void View(int w, int h, float scale = 1.0f) {
    host_->ChangeView(instance_, PP_Rect{{0, 0}, {w, h}}, scale);
    Next("view");
  }

  std::shared_ptr<ManualAudioClock> clock_ =
      std::make_shared<ManualAudioClock>();
  // Streams own their sinks; the capture outlives them.
  struct Forward : AudioSink {
    Forward(CaptureAudioSink* to,
            std::atomic<int>* closes,
            PluginHostTest* test)
        : to(to), closes(closes), test(test) {}
    // Rate and channels reach the shared capture, where the tests read them back.
    bool Open(int32_t rate, int32_t channels) override {
      return to->Open(rate, channels);
    }
    void Write(const int16_t* s, uint32_t n) override {
      // The buffer is counted before the clock jumps, so a stalled write still shows up in the
      // capture's frame count. The exchange below makes the stall happen once.
      to->Write(s, n);
      // A write that takes this long keeps the stream waiting.
      if (int64_t us = test->stall_next_write_us_.exchange(0))
        test->clock_->Advance(us);
    }
    // Counts the close without passing it on, since the capture is shared and is still read
    // afterwards.
    void Close() override { ++*closes; }
    CaptureAudioSink* to;
    std::atomic<int>* closes;
    PluginHostTest* test;
  };
  // Microseconds by which the next write moves the clock; 0 means no stall. Atomic because the
  // test sets it and the writing stream clears it.
  std::atomic<int64_t> stall_next_write_us_{0};
  std::atomic<int> sink_closes_{0};
  std::shared_ptr<CaptureAudioSink> sink_ =
      std::make_shared<CaptureAudioSink>();
  std::mutex posted_mutex_;
  // Unlike the host's queue, this is not emptied by Next and survives host_.reset().
  std::vector<PostedMessage> posted_;
  // Called as each frame is shown, on the thread that shows it.
  std::function<void(PP_Instance)> on_presented_;
  // Declared after the members its callbacks use, so it is destroyed before them: the host's
  // destructor can still cause posts, which need the mutex and the list.
  std::unique_ptr<PluginHost> host_;
  PP_Instance instance_ = 0;
};

TEST_F(PluginHostTest, InstanceGetsAttributesAndCanRefuse) {
  host_->SendMessage(instance_, {{"cmd", "attrs"}});
  EXPECT_EQ(Next("attrs")["attrs"], json({{"src", "a.flv"}, {"gpu", "on"}}));
  // A refused instance must leave no trace, hence the count below stays at the one made in SetUp.
  EXPECT_EQ(host_->CreateInstance({{"refuse", "1"}}), 0);
  EXPECT_EQ(host_->instances().size(), 1u);
}

TEST_F(PluginHostTest, MessagesRoundTripWithContainersAndBuffers) {
  json page = {{"list", {1, 2.5, "three", nullptr, {{"x", false}}}},
               {"bytes", {{"$arraybuffer", "3q2+7w=="}}},
               {"nested", {{"a", {{"b", {{"c", json::array()}}}}}}}};
  host_->SendMessage(instance_, page);
  host_->SendMessage(instance_, json::array({1, "two"}));
  host_->SendMessage(instance_, "just text");
  // Takes three messages in arrival order, with a null match so that none is passed over. An entry
  // is added even after a timeout, so the loop ends and the indexing below stays in range.
  auto messages = [&] {
    std::vector<PostedMessage> all;
    while (all.size() < 3) {
      PostedMessage m;
      EXPECT_TRUE(host_->WaitForMessage(nullptr, kWait, &m));
      all.push_back(m);
    }
    return all;
  }();
  EXPECT_EQ(messages[0].data, page);
  EXPECT_EQ(messages[1].data, json::array({1, "two"}));
  EXPECT_EQ(messages[2].data, "just text");
  EXPECT_EQ(messages[0].instance, instance_);
}

TEST_F(PluginHostTest, ASecondLiveHostAborts) {
  // The test already has a host with running threads, and forking such a process is unreliable.
  // This style starts the test program anew for the child, which runs SetUp again and then tries
  // the second host.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH({ PluginHost second; }, "one PluginHost per process");
}

TEST_F(PluginHostTest, AsIntOfOutOfRangeDoubleWraps) {
  // The value is 2^32 - 65536, too large for int32_t; taken modulo 2^32 it reads as -65536.
  host_->SendMessage(instance_, {{"cmd", "asInt"}, {"value", 4294901760.0}});
  EXPECT_EQ(Next("asInt")["asInt"], -65536);
}

TEST_F(PluginHostTest, PostMessageFromWorkerThreadArrivesInOrder) {
  host_->SendMessage(instance_, {{"cmd", "worker"}, {"count", 50}});
  // Next returns the oldest match, so getting exactly i on turn i shows that none of the 50 was
  // lost or overtaken.
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(Next("worker")["worker"], i);
}

TEST_F(PluginHostTest, InputReachesOnlyRequestedClasses) {
  // The plug-in asked for mouse events and filtered keyboard events.
  EXPECT_EQ(host_->SendInputEvent(
                instance_, MakeMouseEvent(PP_INPUTEVENT_TYPE_MOUSEDOWN, 12, 34,
                                          PP_INPUTEVENT_MOUSEBUTTON_LEFT, 2)),
            InputResult::kHandled);
  // Mouse events were requested without filtering, so kHandled above says nothing about the
  // plug-in; this message is the proof of delivery.
  json down = Next("input");
  EXPECT_EQ(down["input"], PP_INPUTEVENT_TYPE_MOUSEDOWN);
  EXPECT_EQ(down["x"], 12);
  EXPECT_EQ(down["y"], 34);
  EXPECT_EQ(down["button"], 0);
  EXPECT_EQ(down["clicks"], 2);

  EXPECT_EQ(host_->SendInputEvent(instance_, MakeWheelEvent(0, 40)),
            InputResult::kNotDelivered);
  // Keyboard events are filtered, so the result is the plug-in's own answer: it takes key 65 and
  // declines key 66, and it sees both.
  EXPECT_EQ(host_->SendInputEvent(
                instance_, MakeKeyEvent(PP_INPUTEVENT_TYPE_KEYDOWN, 65, "a")),
            InputResult::kHandled);
  EXPECT_EQ(Next("input")["key"], 65);
  EXPECT_EQ(host_->SendInputEvent(
                instance_, MakeKeyEvent(PP_INPUTEVENT_TYPE_KEYDOWN, 66, "b")),
            InputResult::kNotHandled);
  EXPECT_EQ(Next("input")["key"], 66);
  // The wheel event never reached the plug-in.
  host_->Sync();
  // After Sync, a wrongly delivered wheel event would have left its message in the queue. The
  // default of -1 covers messages without an "input" key.
  for (const auto& m : host_->TakeMessages())
    EXPECT_NE(m.data.value("input", -1), PP_INPUTEVENT_TYPE_WHEEL);
}

TEST_F(PluginHostTest, DelayedMainThreadCallsRunInDueOrder) {
  // Runs once with the calls made on the main thread and once from a worker; the order must be the
  // same.
  for (bool worker : {false, true}) {
    host_->SendMessage(instance_, {{"cmd", "delays"},
                                   {"delays", {40, 0, 20, 0, 20}},
                                   {"fromWorker", worker}});
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) {
      json m = Next("delayed");
      EXPECT_EQ(m["result"], 0);
      order.push_back(m["delayed"]);
    }
    // The messages carry the index of the delay, not its length. Indexes 1 and 3 have 0 ms, 2 and
    // 4 have 20 ms and 0 has 40 ms; equal delays keep the order in which they were posted.
    EXPECT_EQ(order, (std::vector<int>{1, 3, 2, 4, 0})) << worker;
  }
}

TEST_F(PluginHostTest, CallbacksOfDestroyedFactoryNeverRun) {
  for (bool worker : {false, true}) {
    host_->SendMessage(instance_, {{"cmd", "factory"}, {"fromWorker", worker}});
    Next("factoryDone");
    // Absence can only be checked once a leftover callback had its chance to run: the plug-in
    // reports it is done, then Sync runs what is due. Taking the messages also clears the queue
    // for the second round.
    host_->Sync();
    for (const auto& m : host_->TakeMessages())
      EXPECT_FALSE(m.data.contains("factoryRan"));
  }
}

TEST_F(PluginHostTest, ViewAndFocusReachThePlugin) {
  host_->ChangeView(instance_, PP_Rect{{5, 6}, {320, 200}}, 2.0f);
  json v = Next("view");
  // The rectangle arrives as given; the scale of 2 is reported beside it and not multiplied in.
  EXPECT_EQ(v["view"], json({5, 6, 320, 200}));
  EXPECT_EQ(v["scale"], 2.0);
  host_->ChangeFocus(instance_, true);
  EXPECT_EQ(Next("focus")["focus"], true);
}

TEST_F(PluginHostTest, FlushedRectangleReadsBackInBothFormats) {
  View(64, 48);
  for (auto [format, paint] :
       {std::pair{"bgra", false}, {"rgba", false}, {"bgra", true}}) {
    // The rectangle is x, y, width, height, so it covers columns 10 to 29 and rows 8 to 23. The
    // colour is opaque red as alpha, red, green, blue; the cast keeps it a signed 32-bit number.
    host_->SendMessage(instance_, {{"cmd", "draw"},
                                   {"rect", {10, 8, 20, 16}},
                                   {"color", static_cast<int32_t>(0xFFFF0000)},
                                   {"format", format},
                                   {"paint", paint}});
    // "flushCall" is what the flush call returned, "flushed" what its completion callback received
    // later. The frame is read only after the latter.
    EXPECT_EQ(Next("flushCall")["flushCall"], PP_OK_COMPLETIONPENDING);
    EXPECT_EQ(Next("flushed")["flushed"], PP_OK);
    Frame frame;
    ASSERT_TRUE(host_->GetFrame(instance_, &frame));
    EXPECT_EQ(frame.width, 64);
    EXPECT_EQ(frame.height, 48);
    // Interior and both sides of each edge.
    EXPECT_EQ(frame.PixelAt(10, 8), (Rgba{255, 0, 0, 255})) << format;
    EXPECT_EQ(frame.PixelAt(29, 23), (Rgba{255, 0, 0, 255})) << format;
    EXPECT_EQ(frame.PixelAt(9, 8), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(frame.PixelAt(30, 23), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(frame.PixelAt(10, 24), (Rgba{0, 0, 0, 0}));
    // Native byte order: B, G, R, A.
    const uint8_t* p = frame.bgra.data() + 8 * frame.stride + 10 * 4;
    // Row 8, column 10, four bytes per pixel: blue is 0 and red is 255. Checking raw bytes would
    // expose swapped channels that PixelAt alone might hide.
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[2], 255);
  }
  Frame frame;
  ASSERT_TRUE(host_->GetFrame(instance_, &frame));
  std::string png = frame.EncodePng();
  ASSERT_GT(png.size(), 8u);
  // A PNG signature holds these three letters right after its first byte.
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

// `src` is x, y, width, height within the image, and `at` is where the image's origin lands, so
// the first case paints from 3+2, 1+2 to 9, 7, end excluded. The extreme cases have edges or sums
// beyond int32_t, such as 5 + INT32_MAX, which must clip and not wrap. A source starting at
// INT32_MIN with width INT32_MAX ends at -1 and so misses the image.
TEST_F(PluginHostTest, PaintIsClippedForExtremeRectanglesAndPoints) {
  View(16, 16);
  constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;
  struct {
    std::vector<int32_t> src;  // empty: the whole image
    std::vector<int32_t> at;
    std::vector<int32_t> painted;  // x0, y0, x1, y1; empty: nothing
  } cases[] = {
      {{2, 2, 4, 4}, {3, 1}, {5, 3, 9, 7}},
      {{0, 0, kMax, kMax}, {10, 12}, {10, 12, 16, 16}},
      {{5, 0, kMax, kMax}, {0, 0}, {5, 0, 16, 16}},
      {{8, 8, kMax, kMax}, {-4, -4}, {4, 4, 12, 12}},
      {{kMax, kMax, kMax, kMax}, {0, 0}, {}},
      {{kMin, kMin, kMax, kMax}, {0, 0}, {}},
      {{kMin, kMin, kMax, kMax}, {kMax, kMax}, {}},
      {{}, {kMin, kMin}, {}},
      {{}, {kMax, kMax}, {}},
      {{}, {kMin + 4, 0}, {}},
      {{0, 0, kMax, kMax}, {kMin, kMin}, {}},
  };
  for (const auto& c : cases) {
    // Clear, then paint the red image.
    host_->SendMessage(instance_, {{"cmd", "draw"}, {"rect", {0, 0, 0, 0}}});
    // The next flush would be refused while this one is in flight. The "flushCall" answers are
    // left in the queue, where Next passes over them.
    Next("flushed");
    json paint = {{"cmd", "draw"},
                  {"rect", {0, 0, 16, 16}},
                  {"color", static_cast<int32_t>(0xFFFF0000)},
                  {"paint", true},
                  {"at", c.at}};
    if (!c.src.empty())
      paint["src"] = c.src;
    host_->SendMessage(instance_, paint);
    EXPECT_EQ(Next("flushed")["flushed"], PP_OK);
    Frame frame;
    ASSERT_TRUE(host_->GetFrame(instance_, &frame));
    // Mismatches are counted so that a bad case gives one failure, with its command, instead of up
    // to 256.
    int wrong = 0;
    for (int32_t y = 0; y < 16; ++y) {
      for (int32_t x = 0; x < 16; ++x) {
        bool inside = !c.painted.empty() && x >= c.painted[0] &&
                      y >= c.painted[1] && x < c.painted[2] && y < c.painted[3];
        wrong += frame.PixelAt(x, y) !=
                 (inside ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 0, 0});
      }
    }
    EXPECT_EQ(wrong, 0) << paint.dump();
  }
}

TEST_F(PluginHostTest, OneFlushInFlightAndHeldFailedRefusedFlushes) {
  View(16, 16);
  json draw = {{"cmd", "draw"}, {"rect", {0, 0, 4, 4}}, {"color", -1}};
  // Holding keeps the first flush in flight for as long as the test needs, so the second meets it
  // without a race.
  host_->SetFlushMode(FlushMode::kHold);
  host_->SendMessage(instance_, draw);
  EXPECT_EQ(Next("flushCall")["flushCall"], PP_OK_COMPLETIONPENDING);
  // A second flush while the first is held is refused, and its callback
  // still runs with the error.
  host_->SendMessage(instance_, draw);
  EXPECT_EQ(Next("flushCall")["flushCall"], PP_ERROR_INPROGRESS);
  EXPECT_EQ(Next("flushed")["flushed"], PP_ERROR_INPROGRESS);
  // The refused flush is not among the held ones. Its "flushed" message was taken above, so the
  // next one belongs to the released flush.
  EXPECT_EQ(host_->held_flushes(), 1);
  EXPECT_EQ(host_->ReleaseHeldFlushes(), 1);
  EXPECT_EQ(Next("flushed")["flushed"], PP_OK);

  // kFail accepts the flush and reports the error in the completion, while kRefuse below already
  // fails the call itself. That this flush is pending also shows that the release ended the
  // earlier one.
  host_->SetFlushMode(FlushMode::kFail);
  host_->SendMessage(instance_, draw);
  EXPECT_EQ(Next("flushCall")["flushCall"], PP_OK_COMPLETIONPENDING);
  EXPECT_EQ(Next("flushed")["flushed"], PP_ERROR_FAILED);

  host_->SetFlushMode(FlushMode::kRefuse);
  host_->SendMessage(instance_, draw);
  EXPECT_EQ(Next("flushCall")["flushCall"], PP_ERROR_FAILED);
  EXPECT_EQ(Next("flushed")["flushed"], PP_ERROR_FAILED);
}

// What a shown frame sets off on the main thread (a page answering it with
// the next drawing) comes after the flush's completion, so the next flush
// is not refused as still in flight.
TEST_F(PluginHostTest, AFlushAnsweringTheShownFrameIsNotInFlight) {
  View(16, 16);
  // Shared with the callback, which stays in the fixture after this body's locals are gone.
  auto shown = std::make_shared<std::atomic<int>>(0);
  {
    std::lock_guard<std::mutex> lock(posted_mutex_);
    on_presented_ = [this, shown](PP_Instance instance) {
      // Only the first frame is answered; otherwise each answer would present a frame that asks
      // for another.
      if ((*shown)++ > 0)
        return;
      PluginHost* host = host_.get();
      // The presenting thread must not be blocked, so the drawing is posted to the main loop and
      // not sent from here.
      host->loop().PostTask([host, instance] {
        host->SendMessage(
            instance,
            {{"cmd", "draw"}, {"rect", {0, 0, 4, 4}}, {"color", -16711936}});
      });
    };
  }
  host_->SendMessage(instance_,
                     {{"cmd", "draw"}, {"rect", {0, 0, 4, 4}}, {"color", -1}});
  EXPECT_EQ(Next("flushCall")["flushCall"], PP_OK_COMPLETIONPENDING);
  // The answering flush must be accepted too; PP_ERROR_INPROGRESS here would mean it ran ahead of
  // the first one's completion.
  EXPECT_EQ(Next("flushCall")["flushCall"], PP_OK_COMPLETIONPENDING);
  EXPECT_EQ(Next("flushed")["flushed"], PP_OK);
  EXPECT_EQ(Next("flushed")["flushed"], PP_OK);
  EXPECT_EQ(shown->load(), 2);
  Frame frame;
  ASSERT_TRUE(host_->GetFrame(instance_, &frame));
  // -16711936 is 0xFF00FF00, opaque green, so the frame left is the second drawing and not the
  // first white one.
  EXPECT_EQ(frame.PixelAt(1, 1), (Rgba{0, 255, 0, 255}));
}

TEST_F(PluginHostTest, HeldFlushesAreAbortedInOrderAtShutdown) {
  PP_Instance second = host_->CreateInstance({});
  ASSERT_NE(second, 0);
  View(16, 16);
  host_->ChangeView(second, PP_Rect{{0, 0}, {8, 8}});
  Next("view");
  host_->SetFlushMode(FlushMode::kHold);
  json draw = {{"cmd", "draw"}, {"rect", {0, 0, 4, 4}}, {"color", -1}};
  // Both flushes are accepted though neither has completed: the limit of one in flight holds per
  // instance.
  for (PP_Instance i : {instance_, second}) {
    host_->SendMessage(i, draw);
    EXPECT_EQ(Next("flushCall")["flushCall"], PP_OK_COMPLETIONPENDING);
  }
  ASSERT_EQ(host_->held_flushes(), 2);
  // Runs the host's destructor, which aborts the held flushes. The host's queue goes with it, so
  // the results are read from posted_, without the lock because the host that posted is gone.
  host_.reset();
  std::vector<std::pair<PP_Instance, json>> flushed;
  for (const auto& m : posted_)
    if (m.data.contains("flushed"))
      flushed.emplace_back(m.instance, m.data["flushed"]);
  EXPECT_EQ(flushed,
            (std::vector<std::pair<PP_Instance, json>>{
                {instance_, PP_ERROR_ABORTED}, {second, PP_ERROR_ABORTED}}));
}

TEST_F(PluginHostTest, CursorChangesAreRecordedAndChecked) {
  // A hot spot must lie inside the image, so 32 is out of range for a 32-pixel cursor, whose last
  // pixel is 31. The 64-pixel image is refused for its size, as its hot spot is valid.
  struct {
    json command;
    bool ok;
  } cases[] = {
      {{{"cmd", "cursor"}, {"type", PP_MOUSECURSOR_TYPE_POINTER}}, true},
      {{{"cmd", "cursor"}, {"type", PP_MOUSECURSOR_TYPE_MOVE}}, true},
      {{{"cmd", "cursor"}, {"custom", true}, {"size", 32}, {"hot", {6, 20}}},
       true},
      {{{"cmd", "cursor"}, {"custom", true}, {"size", 32}, {"hot", {32, 0}}},
       false},
      {{{"cmd", "cursor"}, {"custom", true}, {"size", 64}, {"hot", {0, 0}}},
       false},
  };
  for (const auto& c : cases) {
    host_->SendMessage(instance_, c.command);
    EXPECT_EQ(Next("cursorSet")["cursorSet"], c.ok) << c.command;
  }
  auto changes = host_->cursor_changes(instance_);
  // Of five commands the two refused ones leave no record, so index 1 is the move cursor and index
  // 2 the custom one.
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[1].type, PP_MOUSECURSOR_TYPE_MOVE);
  EXPECT_EQ(changes[2].type, PP_MOUSECURSOR_TYPE_CUSTOM);
  EXPECT_EQ(changes[2].hot_spot.x, 6);
  EXPECT_EQ(changes[2].hot_spot.y, 20);
  EXPECT_EQ(changes[2].image.width, 32);
}

TEST_F(PluginHostTest, AudioCallbackIsPacedByFramesAndRate) {
  host_->SendMessage(
      instance_,
      {{"cmd", "tone"}, {"rate", 48000}, {"frames", 480}, {"freq", 440}});
  json started = Next("toneStarted");
  ASSERT_EQ(started["toneStarted"], true);
  EXPECT_EQ(started["frames"], 480);
  // At time 0 one buffer is out; then the stream waits for the clock.
  ASSERT_TRUE(clock_->WaitForIdleWaiter(kWait));
  EXPECT_EQ(sink_->frames(), 480u);
  // Just short of one second: buffers starting at 0 .. 0.99 s.
  clock_->Advance(999999);
  ASSERT_TRUE(clock_->WaitForIdleWaiter(kWait));
  // A buffer lasts 480 / 48000 s = 10 ms. By 999999 us the buffers due at 0, 10, ... 990 ms are
  // out, 100 in all; the one due at 1000 ms is not.
  EXPECT_EQ(sink_->frames(), 48000u);
  EXPECT_EQ(sink_->sample_rate(), 48000);
  // The tone is there: samples are not all silent.
  auto samples = sink_->samples();
  EXPECT_NE(*std::max_element(samples.begin(), samples.end()), 0);
  host_->SendMessage(instance_, {{"cmd", "stopTone"}});
  EXPECT_EQ(Next("toneStopped")["toneStopped"], true);
  // Ten more seconds would bring 1000 more buffers if the stream were still running.
  clock_->Advance(10000000);
  host_->Sync();
  EXPECT_EQ(sink_->frames(), 48000u);
}

TEST_F(PluginHostTest, AStalledBufferIsAnUnderrunNotADebt) {
  host_->SendMessage(
      instance_,
      {{"cmd", "tone"}, {"rate", 48000}, {"frames", 480}, {"freq", 440}});
  ASSERT_EQ(Next("toneStarted")["toneStarted"], true);
  ASSERT_TRUE(clock_->WaitForIdleWaiter(kWait));
  // The next buffer keeps the stream three seconds: the one after follows
  // at once, then the stream keeps its pace from there instead of asking
  // for the 300 buffers it missed back to back.
  stall_next_write_us_ = 3000000;
  clock_->Advance(10000);
  ASSERT_TRUE(clock_->WaitForIdleWaiter(kWait));
  EXPECT_EQ(stall_next_write_us_.load(), 0);
  // The first buffer went out at 0 and the second at 10 ms, whose write moves the clock to 3.01 s.
  // The third, due at 20 ms, follows at once, and the next is due 10 ms after that.
  EXPECT_EQ(sink_->frames(), 3u * 480);
  clock_->Advance(100000);
  ASSERT_TRUE(clock_->WaitForIdleWaiter(kWait));
  // The clock goes from 3.01 s to 3.11 s, which makes ten more buffers due, 3.02 s to 3.11 s: 3 +
  // 10 = 13.
  EXPECT_EQ(sink_->frames(), 13u * 480);
  host_->SendMessage(instance_, {{"cmd", "stopTone"}});
  EXPECT_EQ(Next("toneStopped")["toneStopped"], true);
}

TEST_F(PluginHostTest, DestroyingAnInstanceStopsItsAudio) {
  host_->SendMessage(
      instance_,
      {{"cmd", "tone"}, {"rate", 44100}, {"frames", 441}, {"freq", 1000}});
  ASSERT_EQ(Next("toneStarted")["toneStarted"], true);
  host_->DestroyInstance(instance_);
  EXPECT_TRUE(host_->instances().empty());
  // Read after the destruction, so buffers written before it do not count against the test. The
  // five seconds that follow would be 500 buffers of 10 ms.
  uint64_t frames = sink_->frames();
  clock_->Advance(5000000);
  host_->Sync();
  EXPECT_EQ(sink_->frames(), frames);
}

TEST_F(PluginHostTest, StreamStoppedInItsCallbackEndsCleanly) {
  // The callback stops its stream, and the stream is released while the
  // callback still runs: the loop must not touch the released stream, and
  // its sink is still closed once the loop ends.
  host_->SendMessage(instance_, {{"cmd", "tone"},
                                 {"rate", 48000},
                                 {"frames", 480},
                                 {"stopInCallback", true}});
  ASSERT_EQ(Next("toneStarted")["toneStarted"], true);
  EXPECT_EQ(Next("stoppedInCallback")["stoppedInCallback"], true);
  // Gives a loop that wrongly went on plenty of due buffers before the host is destroyed.
  clock_->Advance(10000000);
  host_.reset();
  // The stream stopped during its first callback, so not even that buffer reaches the sink.
  EXPECT_EQ(sink_->frames(), 0u);
  EXPECT_EQ(sink_closes_.load(), 1);
  // Looks through posted_ and not the queue, so a callback made during shutdown would be found as
  // well.
  for (const auto& m : posted_)
    EXPECT_FALSE(m.data.contains("callbackAfterStop"));
}

}  // namespace
}  // namespace lorvan::ppapi
