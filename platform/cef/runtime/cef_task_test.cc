/*
 * Exercises the named-thread runtime through its public posting functions, with real threads and
 * real delays. The thread running a test is the UI thread, so work posted to TID_UI runs only
 * while the test itself calls CefRunMessageLoop or CefDoMessageLoopWork. Tests that enter the
 * blocking loop leave it through a posted CefQuitMessageLoop, with a long-delay guard task as
 * fallback. Tasks write to locals of the test body, which are read after the loop has quit or
 * under a mutex.
 */
#include "platform/cef/runtime/cef_task.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Starts the runtime's threads for one test and always stops them.
class TaskTest : public ::testing::Test {
 protected:
  // A failed start is a fatal failure here, so the test body is skipped.
  void SetUp() override { ASSERT_TRUE(cef_runtime::StartThreads()); }
  void TearDown() override {
    // The hook goes first because it may capture locals of a test body that has already returned.
    // StopThreads may then be a second call, as in the test that stops the threads itself.
    cef_runtime::SetUiWorkScheduledHook(nullptr);
    cef_runtime::StopThreads();
  }

  // Ends a hung loop instead of waiting for the test time-out.
  void GuardLoop() {
    // When a test finishes sooner, StopThreads drops this task in TearDown, before the fixture
    // that the closure points to is destroyed.
    CefPostDelayedTask(
        TID_UI,
        [this] {
          guard_fired_ = true;
          CefQuitMessageLoop();
        },
        20000);
  }
  bool guard_fired_ = false;
};

TEST_F(TaskTest, PostFromAnotherThreadRunsOnUi) {
  GuardLoop();
  std::thread::id ran_on;
  bool on_ui = false;
  std::thread poster([&] {
    EXPECT_FALSE(CefCurrentlyOn(TID_UI));
    EXPECT_TRUE(CefPostTask(TID_UI, [&] {
      ran_on = std::this_thread::get_id();
      on_ui = CefCurrentlyOn(TID_UI);
      CefQuitMessageLoop();
    }));
  });
  // The post may come before the loop starts; the queue has been open since StartThreads, so the
  // task simply waits there.
  CefRunMessageLoop();
  poster.join();
  EXPECT_FALSE(guard_fired_);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(on_ui);
}

TEST_F(TaskTest, CurrentlyOnEachNamedThread) {
  GuardLoop();
  struct Seen {
    bool ui = false, io = false, file = false;
  };
  Seen on_io, on_file, on_ui;
  auto look = [](Seen* s) {
    s->ui = CefCurrentlyOn(TID_UI);
    s->io = CefCurrentlyOn(TID_IO);
    s->file = CefCurrentlyOn(TID_FILE);
  };
  // The hops run IO, FILE, UI in turn. Each thread fills its own Seen before posting onward, so
  // all three are complete when the last hop quits the loop.
  CefPostTask(TID_IO, [&] {
    look(&on_io);
    CefPostTask(TID_FILE, [&] {
      look(&on_file);
      CefPostTask(TID_UI, [&] {
        look(&on_ui);
        CefQuitMessageLoop();
      });
    });
  });
  CefRunMessageLoop();
  EXPECT_FALSE(guard_fired_);
  EXPECT_TRUE(on_io.io && !on_io.ui && !on_io.file);
  EXPECT_TRUE(on_file.file && !on_file.ui && !on_file.io);
  EXPECT_TRUE(on_ui.ui && !on_ui.io && !on_ui.file);
  std::thread other([] {
    EXPECT_FALSE(CefCurrentlyOn(TID_UI) || CefCurrentlyOn(TID_IO) ||
                 CefCurrentlyOn(TID_FILE));
  });
  other.join();
}

TEST_F(TaskTest, DelayedTasksRunByDueTimeThenPostingOrder) {
  GuardLoop();
  std::vector<int> order;
  // Posted first but due last, so it can end the loop once everything else has run.
  CefPostDelayedTask(
      TID_UI,
      [&] {
        order.push_back(30);
        CefQuitMessageLoop();
      },
      60);
  CefPostDelayedTask(
      TID_UI, [&] { order.push_back(10); }, 20);
  CefPostDelayedTask(
      TID_UI, [&] { order.push_back(20); }, 40);
  for (int i = 0; i < 3; ++i)
    CefPostTask(TID_UI, [&order, i] { order.push_back(i); });
  CefRunMessageLoop();
  EXPECT_FALSE(guard_fired_);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 10, 20, 30}));
}

TEST_F(TaskTest, DelayedTaskOnIoRuns) {
  std::mutex m;
  std::condition_variable cv;
  bool ran = false;
  CefPostDelayedTask(
      TID_IO,
      [&] {
        // Notifying with the lock held keeps the waiting test from returning, and destroying cv,
        // before notify_all is done.
        std::lock_guard<std::mutex> lock(m);
        ran = CefCurrentlyOn(TID_IO);
        cv.notify_all();
      },
      5);
  std::unique_lock<std::mutex> lock(m);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return ran; }));
}

TEST_F(TaskTest, DoMessageLoopWorkRunsOnlyWhatIsDue) {
  std::vector<int> order;
  CefPostTask(TID_UI, [&] {
    order.push_back(1);
    CefPostTask(TID_UI, [&] { order.push_back(2); });
  });
  CefPostDelayedTask(
      TID_UI, [&] { order.push_back(3); }, 60000);
  // Task 2 is posted while this call is running task 1, so it is left for the next call.
  CefDoMessageLoopWork();
  EXPECT_EQ(order, (std::vector<int>{1}));
  CefDoMessageLoopWork();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(TaskTest, HookHearsUiPostsAndNextDelay) {
  std::mutex m;
  std::vector<int64_t> delays;
  cef_runtime::SetUiWorkScheduledHook([&](int64_t d) {
    std::lock_guard<std::mutex> lock(m);
    delays.push_back(d);
  });
  CefPostTask(TID_UI, [] {});
  CefPostDelayedTask(
      TID_UI, [] {}, 60000);
  CefPostTask(TID_IO, [] {});
  {
    // This scope must release the mutex before CefDoMessageLoopWork, whose hook call locks it
    // again on this same thread.
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(delays, (std::vector<int64_t>{0, 60000}));
    delays.clear();
  }
  CefDoMessageLoopWork();
  std::lock_guard<std::mutex> lock(m);
  // Only the 60000 ms task is still queued, so one delay is reported: the time it has left, with
  // 10 seconds of slack for a slow machine.
  ASSERT_EQ(delays.size(), 1u);
  EXPECT_GT(delays[0], 50000);
  EXPECT_LE(delays[0], 60000);
}

// Records separately whether it was executed and whether it was destroyed, so a dropped task can
// be told from one that ran or leaked.
class Flagged : public CefTask {
 public:
  Flagged(std::atomic<bool>* ran, std::atomic<bool>* gone)
      : ran_(ran), gone_(gone) {}
  ~Flagged() override { *gone_ = true; }
  void Execute() override { *ran_ = true; }

 private:
  std::atomic<bool>* ran_;
  std::atomic<bool>* gone_;
  IMPLEMENT_REFCOUNTING(Flagged);
};

TEST_F(TaskTest, StopDropsQueuedTasksAndLaterPostsFail) {
  std::atomic<bool> ran{false}, gone{false};
  EXPECT_TRUE(CefPostDelayedTask(TID_FILE, new Flagged(&ran, &gone), 60000));
  cef_runtime::StopThreads();
  EXPECT_FALSE(cef_runtime::ThreadsRunning());
  EXPECT_TRUE(gone);
  EXPECT_FALSE(ran);

  std::atomic<bool> ran2{false}, gone2{false};
  for (CefThreadId id : {TID_UI, TID_IO, TID_FILE}) {
    // The previous round's dropped task set the flag, so it is cleared to test each thread on its
    // own.
    gone2 = false;
    EXPECT_FALSE(CefPostTask(id, new Flagged(&ran2, &gone2)));
    EXPECT_TRUE(gone2);
  }
  EXPECT_FALSE(ran2);
  // A loop without threads returns at once.
  CefRunMessageLoop();
}

TEST_F(TaskTest, ThreadsCanBeRestarted) {
  EXPECT_FALSE(cef_runtime::StartThreads());
  cef_runtime::StopThreads();
  ASSERT_TRUE(cef_runtime::StartThreads());
  // The guard is posted after the restart, since StopThreads would have dropped an earlier one.
  GuardLoop();
  bool ran = false;
  CefPostTask(TID_IO, [&] {
    CefPostTask(TID_UI, [&] {
      ran = true;
      CefQuitMessageLoop();
    });
  });
  CefRunMessageLoop();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(guard_fired_);
}

TEST_F(TaskTest, TaskRunnerPostsToItsThread) {
  GuardLoop();
  CefRefPtr<CefTaskRunner> io = CefTaskRunner::GetForThread(TID_IO);
  ASSERT_TRUE(io);
  EXPECT_FALSE(io->BelongsToCurrentThread());
  CefRefPtr<CefTaskRunner> ui = CefTaskRunner::GetForCurrentThread();
  ASSERT_TRUE(ui);
  EXPECT_TRUE(ui->BelongsToThread(TID_UI));
  EXPECT_FALSE(ui->IsSame(io));
  bool on_io = false;
  io->PostTask(CefCreateClosureTask([&] {
    on_io = CefTaskRunner::GetForCurrentThread()->BelongsToThread(TID_IO);
    CefPostTask(TID_UI, [] { CefQuitMessageLoop(); });
  }));
  CefRunMessageLoop();
  EXPECT_TRUE(on_io);
}

}  // namespace
