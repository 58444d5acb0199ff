/*
 * Checks reference counting, the deletion policies built on it, and the scoped lock helpers. Small
 * classes report their own destruction through a pointer to a local of the test, which lets each
 * case tell exactly when the last reference went away. The deleter tests also start the framework
 * threads, with the test's own thread acting as UI, and must stop them before their locals go out
 * of scope.
 */
#include "platform/cef/runtime/cef_ref_counted.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cef/runtime/cef_callback.h"
#include "platform/cef/runtime/cef_lock.h"
#include "platform/cef/runtime/cef_task.h"

namespace {

// Adds one to the caller's counter on destruction; that counter must outlive the object.
class Counted : public virtual CefBaseRefCounted {
 public:
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  ~Counted() override { ++*destroyed_; }
  int Value() const { return 7; }

 private:
  int* destroyed_;
  IMPLEMENT_REFCOUNTING(Counted);
};

TEST(RefCountedTest, LastReferenceDeletes) {
  int destroyed = 0;
  {
    CefRefPtr<Counted> a = new Counted(&destroyed);
    EXPECT_TRUE(a->HasOneRef());
    CefRefPtr<Counted> b = a;
    EXPECT_FALSE(a->HasOneRef());
    EXPECT_TRUE(a->HasAtLeastOneRef());
    // The count reaches 3 with base. Moving b into moved transfers its reference, leaving the
    // count at 3 and b null, so the later b = nullptr releases nothing. Clearing base and moved
    // brings it back to 1.
    CefRefPtr<CefBaseRefCounted> base = b;
    CefRefPtr<Counted> moved = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(moved, a);
    b = nullptr;
    base = nullptr;
    moved.reset();
    EXPECT_TRUE(a->HasOneRef());
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(RefCountedTest, PointerLikeUseAndOrdering) {
  int destroyed = 0;
  CefRefPtr<Counted> a = new Counted(&destroyed);
  CefRefPtr<Counted> b = new Counted(&destroyed);
  // Ordering goes through the implicit conversion to T*, so the second a is a duplicate and the
  // set holds two entries.
  std::set<CefRefPtr<Counted>> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);
  Counted* raw = a;
  EXPECT_EQ(raw, a.get());
  EXPECT_TRUE(a != b);
  EXPECT_EQ((*a).Value(), 7);
  // The set's references must go first; otherwise a = b would not release the last one to the
  // first object.
  set.clear();
  a = b;
  EXPECT_EQ(destroyed, 1);
}

TEST(RefCountedTest, CountsAcrossThreads) {
  int destroyed = 0;
  CefRefPtr<Counted> shared = new Counted(&destroyed);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Capturing by value gives each thread a reference of its own, so the count is back to 1 only
    // after the joins.
    threads.emplace_back([shared] {
      for (int i = 0; i < 10000; ++i) {
        CefRefPtr<Counted> copy = shared;
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_TRUE(shared->HasOneRef());
  shared = nullptr;
  EXPECT_EQ(destroyed, 1);
}

TEST(RefCountedTest, BoundReferenceKeepsObjectAlive) {
  int destroyed = 0;
  base::Closure closure;
  int seen = 0;
  {
    CefRefPtr<Counted> object = new Counted(&destroyed);
    // The closure keeps its own reference to the object, which therefore outlives the inner scope.
    // The call yields 7 + 1 = 8.
    closure = base::Bind(
        [&seen](CefRefPtr<Counted> c, int add) { seen = c->Value() + add; },
        object, 1);
  }
  EXPECT_EQ(destroyed, 0);
  closure();
  EXPECT_EQ(seen, 8);
  closure = nullptr;
  EXPECT_EQ(destroyed, 1);
}

class UiOwned : public virtual CefBaseRefCounted {
 public:
  explicit UiOwned(std::atomic<bool>* deleted_on_ui) : flag_(deleted_on_ui) {}
  // Records whether destruction happened on the UI thread.
  ~UiOwned() override { *flag_ = CefCurrentlyOn(TID_UI); }

 private:
  std::atomic<bool>* flag_;
  IMPLEMENT_REFCOUNTING_WITH_DELETER(UiOwned, CefDeleteOnUIThread);
};

TEST(RefCountedTest, DeleterRunsOnUiThread) {
  ASSERT_TRUE(cef_runtime::StartThreads());
  std::atomic<bool> deleted_on_ui{false};
  CefRefPtr<UiOwned> object = new UiOwned(&deleted_on_ui);
  // The task gets the address of the pointer, not a copy, because a copy would hold a second
  // reference and the assignment would no longer release the last one.
  CefPostTask(TID_IO, base::Bind(
                          [](CefRefPtr<UiOwned>* slot) {
                            // The last reference goes away on IO.
                            *slot = nullptr;
                            // Posted after the deletion has been queued, so the UI loop deletes
                            // the object before it quits.
                            CefPostTask(TID_UI, [] { CefQuitMessageLoop(); });
                          },
                          &object));
  CefRunMessageLoop();
  EXPECT_TRUE(deleted_on_ui);
  cef_runtime::StopThreads();
}

TEST(RefCountedTest, DeletionDroppedAtShutdownStillDeletes) {
  ASSERT_TRUE(cef_runtime::StartThreads());
  std::atomic<bool> deleted_on_ui{false};
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  CefRefPtr<UiOwned> object = new UiOwned(&deleted_on_ui);
  CefPostTask(TID_IO, [&] {
    object = nullptr;  // queues the deletion on UI, whose loop never runs
    std::lock_guard<std::mutex> lock(m);
    released = true;
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(m);
    // The time limit turns a lost task into a failure instead of a hang.
    ASSERT_TRUE(
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; }));
  }
  EXPECT_FALSE(deleted_on_ui);
  // Closing the UI queue hands back the pending deletion, which still takes place when it is
  // dropped on this thread, the one recorded as UI.
  cef_runtime::StopThreads();
  EXPECT_TRUE(deleted_on_ui);
}

// Try() from another thread: trying a lock the caller holds is undefined.
bool FreeElsewhere(base::Lock& lock) {
  bool free = false;
  std::thread([&] {
    free = lock.Try();
    // A lock taken by the probe is given back, so the caller finds it as it was.
    if (free)
      lock.Release();
  }).join();
  return free;
}

TEST(LockTest, AutoLockAndAutoUnlock) {
  base::Lock lock;
  {
    base::AutoLock held(lock);
    EXPECT_FALSE(FreeElsewhere(lock));
    {
      // Gives up the lock for this scope and takes it again at the end, so held still owns it
      // afterwards.
      base::AutoUnlock released(lock);
      EXPECT_TRUE(FreeElsewhere(lock));
    }
    EXPECT_FALSE(FreeElsewhere(lock));
  }
  EXPECT_TRUE(FreeElsewhere(lock));
}

}  // namespace
