/*
 * Checks that a new cache finds nothing and that its destructor runs on the UI thread wherever the
 * last reference is dropped.
 */
#include "host/browser/window/image_cache.h"

#include <atomic>

#include <gtest/gtest.h>

namespace client {
namespace {

class WatchedCache : public ImageCache {
 public:
  explicit WatchedCache(std::atomic<int>* destroyed_on)
      : destroyed_on_(destroyed_on) {}
  // 1 stands for the UI thread and 2 for another one; 0 means not destroyed yet.
  ~WatchedCache() override { *destroyed_on_ = CefCurrentlyOn(TID_UI) ? 1 : 2; }

 private:
  std::atomic<int>* destroyed_on_;
};

TEST(ImageCacheTest, StartsEmpty) {
  std::atomic<int> destroyed_on{0};
  CefRefPtr<ImageCache> cache = new WatchedCache(&destroyed_on);
  EXPECT_FALSE(cache->GetCachedImage("any"));
  cache = nullptr;
  EXPECT_EQ(destroyed_on, 1);  // released on the UI thread: at once
}

TEST(ImageCacheTest, LastReleaseElsewhereDestroysOnUi) {
  ASSERT_TRUE(cef_runtime::StartThreads());
  std::atomic<int> destroyed_on{0};
  CefRefPtr<ImageCache> cache = new WatchedCache(&destroyed_on);
  CefPostTask(TID_IO, [&cache] {
    cache = nullptr;  // the only reference goes away on IO
    // Posted after the release has posted the destruction, so the UI thread destroys the cache
    // before it leaves the loop.
    CefPostTask(TID_UI, [] { CefQuitMessageLoop(); });
  });
  CefRunMessageLoop();
  EXPECT_EQ(destroyed_on, 1);
  cef_runtime::StopThreads();
}

}  // namespace
}  // namespace client
