#include "platform/cef/browser/popup_matcher.h"

#include "gtest/gtest.h"

namespace lorvan::cef {
namespace {

using Clock = PopupMatcher::Clock;

PopupRequest Asked(const std::string& url) {
  PopupRequest r;
  r.url = url;
  return r;
}

// Requests and targets in the orders Chromium gives them; each target gets
// the request with its own address, blocked twins never shift a later one.
TEST(PopupMatcherTest, ATargetGetsTheRequestForItsOwnAddress) {
  const Clock::time_point t0 = Clock::now();
  PopupMatcher m;
  // Two asked at once, the second blocked: it gets no target.
  EXPECT_FALSE(m.AddRequest(Asked("http://h/G1"), t0));
  EXPECT_FALSE(m.AddRequest(Asked("http://h/G2"), t0));
  auto g1 = m.AddTarget("t1", "http://h/G1", t0);
  ASSERT_TRUE(g1);
  EXPECT_EQ(g1->request.url, "http://h/G1");
  // The next click's target comes before its request.
  EXPECT_FALSE(m.AddTarget("t2", "http://h/H1", t0));
  EXPECT_TRUE(m.Waiting("t2"));
  auto h1 = m.AddRequest(Asked("http://h/H1#top"), t0);
  ASSERT_TRUE(h1);
  EXPECT_EQ(h1->target, "t2");
  EXPECT_FALSE(m.Waiting("t2"));
  // about:blank popups have the empty address too.
  EXPECT_FALSE(m.AddRequest(Asked(""), t0));
  auto blank = m.AddTarget("t3", "about:blank", t0);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->request.url, "");
}

TEST(PopupMatcherTest, ARequestWithoutATargetIsDroppedAfterTheBound) {
  const Clock::time_point t0 = Clock::now();
  PopupMatcher m;
  EXPECT_FALSE(m.AddRequest(Asked("http://h/L"), t0));
  const Clock::time_point later =
      t0 + PopupMatcher::kBound + std::chrono::milliseconds(1);
  EXPECT_FALSE(m.AddTarget("t1", "http://h/L", later));
  EXPECT_TRUE(m.Waiting("t1"));
  m.DropTarget("t1");
  EXPECT_FALSE(m.Waiting("t1"));
  // Within the bound it still counts.
  EXPECT_FALSE(m.AddRequest(Asked("http://h/M"), later));
  EXPECT_TRUE(m.AddTarget("t2", "http://h/M", later + PopupMatcher::kBound));
}

// A new target takes the one request made with a gesture a moment ago;
// with two such, or none, it waits for its address.
TEST(PopupMatcherTest, ANewTargetTakesTheOneFreshRequestOfAGesture) {
  const Clock::time_point t0 = Clock::now();
  PopupMatcher m;
  PopupRequest blocked = Asked("http://h/L");  // no gesture: refused
  EXPECT_FALSE(m.AddRequest(blocked, t0));
  PopupRequest clicked = Asked("http://h/G1");
  clicked.user_gesture = true;
  EXPECT_FALSE(m.AddRequest(clicked, t0));
  auto g1 = m.AddNewTarget("t1", t0);
  ASSERT_TRUE(g1);
  EXPECT_EQ(g1->request.url, "http://h/G1");
  // Two clicks' requests: by address only.
  PopupRequest h1 = Asked("http://h/H1"), h2 = Asked("http://h/H2");
  h1.user_gesture = h2.user_gesture = true;
  EXPECT_FALSE(m.AddRequest(h1, t0));
  EXPECT_FALSE(m.AddRequest(h2, t0));
  EXPECT_FALSE(m.AddNewTarget("t2", t0));
  EXPECT_EQ(m.AddTarget("t2", "http://h/H2", t0)->request.url, "http://h/H2");
  // One left, but no longer fresh.
  EXPECT_FALSE(m.AddNewTarget("t3", t0 + std::chrono::seconds(2)));
}

}  // namespace
}  // namespace lorvan::cef
