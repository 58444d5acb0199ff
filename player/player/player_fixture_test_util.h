// The player tests' fixture: a player on the recording context, and a wait
// for the notifications queued so far.
#ifndef LORVAN_PLAYER_PLAYER_PLAYER_FIXTURE_TEST_UTIL_H_
#define LORVAN_PLAYER_PLAYER_PLAYER_FIXTURE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_ext/testing/recording_app_ctx.h"
#include "player/player/ff_player.h"

namespace player_testing {

inline std::vector<media_ext_testing::Report> ReportsOf(
    const media_ext_testing::RecordingAppCtx& rec,
    int code) {
  std::vector<media_ext_testing::Report> out;
  for (const media_ext_testing::Report& r : rec.reports()) {
    if (r.code == code)
      out.push_back(r);
  }
  return out;
}

// Types from this one on mark how far the loop got.
constexpr int kMarkerBase = 1000;

// The notification types the page saw, in order, without the markers.
inline std::vector<int> TypesOf(const media_ext_testing::RecordingAppCtx& rec) {
  std::vector<int> out;
  for (const media_ext_testing::Notification& n : rec.notifications()) {
    if (n.type < kMarkerBase)
      out.push_back(n.type);
  }
  return out;
}

class PlayerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ffp_ = ffp_create(rec_.ctx());
    ASSERT_NE(ffp_, nullptr);
  }
  void TearDown() override {
    if (ffp_) {
      ffp_suspend(ffp_);
      ffp_release(ffp_);
    }
  }
  // Every command and notification queued before has been handled, and so
  // have the notifications those commands queued (hence the second marker).
  void Drain() {
    for (int pass = 0; pass < 2; ++pass) {
      int marker = kMarkerBase + markers_++;
      ffp_notify(ffp_, marker, 0);
      ASSERT_TRUE(rec_.WaitForNotification(marker));
    }
  }
  std::vector<int> Seen() { return TypesOf(rec_); }

  media_ext_testing::RecordingAppCtx rec_;
  FFPlayer* ffp_ = nullptr;
  int markers_ = 0;
};

}  // namespace player_testing

#endif  // LORVAN_PLAYER_PLAYER_PLAYER_FIXTURE_TEST_UTIL_H_
