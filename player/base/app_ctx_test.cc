/*
 * Tests the context's reference counting through slots, the pointers that an unref or a refused
 * reference clears. Most cases use a fake record that counts its releases and stays readable after
 * them, so the count can be checked at zero; one case creates a real context to cover createAppCtx
 * and releaseAppCtx. The last case exercises the fake itself, its values and its notifications.
 */
#include "player/base/app_ctx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "media_ext/testing/recording_app_ctx.h"

namespace {

using media_ext_testing::RecordingAppCtx;

TEST(AppCtxTest, WhicheverHolderDropsLastReleasesOnce) {
  for (bool instance_last : {false, true}) {
    RecordingAppCtx fake;  // the instance's first reference
    APPCtx* instance = fake.ctx();
    APPCtx* player = fake.ctx();
    ASSERT_TRUE(refAppCtx(&player, 1));
    EXPECT_EQ(fake.ctx()->refCount, 2);
    // With instance_last false the instance drops first and the player second; with true the order
    // is swapped, and the result must be the same.
    APPCtx** first = instance_last ? &player : &instance;
    APPCtx** last = instance_last ? &instance : &player;
    unrefAppCtx(first);
    EXPECT_EQ(*first, nullptr);
    EXPECT_EQ(fake.releases(), 0);
    unrefAppCtx(last);
    EXPECT_EQ(*last, nullptr);
    EXPECT_EQ(fake.releases(), 1);
    unrefAppCtx(last);  // an empty slot does nothing
    EXPECT_EQ(fake.releases(), 1);
  }
}

TEST(AppCtxTest, CheckedReferenceOnAReleasedContextIsRefused) {
  RecordingAppCtx fake;
  APPCtx* slot = fake.ctx();
  unrefAppCtx(&slot);
  ASSERT_EQ(fake.releases(), 1);
  slot = fake.ctx();
  EXPECT_FALSE(refAppCtx(&slot, 1));
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(fake.ctx()->refCount, 0);
  // The creator's unchecked first reference is always taken.
  slot = fake.ctx();
  EXPECT_TRUE(refAppCtx(&slot, 0));
  EXPECT_EQ(fake.ctx()->refCount, 1);
}

TEST(AppCtxTest, RacingHoldersNeverReleaseTwice) {
  for (int round = 0; round < 20; ++round) {
    RecordingAppCtx fake;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        while (!go.load())
          std::this_thread::yield();
        for (int i = 0; i < 2000; ++i) {
          // The pointer comes from the fake without a reference held, which works because the fake
          // keeps the record alive through the round.
          APPCtx* slot = fake.ctx();
          if (!refAppCtx(&slot, 1))
            break;
          unrefAppCtx(&slot);
        }
      });
    }
    go.store(true);
    // Dropped while the threads may still be looping: the count can reach zero here or in a
    // thread's unref, and after that their checked references are refused.
    APPCtx* creator = fake.ctx();
    unrefAppCtx(&creator);
    for (std::thread& t : threads)
      t.join();
    EXPECT_EQ(fake.releases(), 1);
    EXPECT_EQ(fake.ctx()->refCount, 0);
  }
}

TEST(AppCtxTest, CreatedContextOwnsItsLogPath) {
  // The path must come from malloc because the release frees it; the owner value 1 is merely
  // stored.
  APPCtx* ctx =
      createAppCtx(reinterpret_cast<void*>(1), strdup("/x/trace.log"));
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->refCount, 0);
  EXPECT_EQ(ctx->release, releaseAppCtx);
  ASSERT_TRUE(refAppCtx(&ctx, 0));
  unrefAppCtx(&ctx);  // frees the path and the record (leak-checked builds)
  EXPECT_EQ(ctx, nullptr);
}

TEST(AppCtxTest, FakeContextKeepsNotificationsFromAnyThread) {
  RecordingAppCtx fake;
  int instance = 0;
  fake.set_instance(&instance);
  APPCtx* ctx = fake.ctx();
  EXPECT_EQ(ctx->getAppValue(ctx->owner, kAppValueInstance), &instance);
  EXPECT_EQ(ctx->getAppValue(ctx->owner, 7), nullptr);
  std::thread loop([ctx] { ctx->recvMessage(ctx->owner, 5, 1, nullptr); });
  EXPECT_TRUE(fake.WaitForNotification(5));
  loop.join();
  std::vector<media_ext_testing::Notification> seen = fake.notifications();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].code, 1);
  EXPECT_NE(seen[0].thread, std::this_thread::get_id());
}

}  // namespace
