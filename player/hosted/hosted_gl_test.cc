// The player plug-in on the OpenGL ES device when its context is lost.
#include <gtest/gtest.h>

#include "player/hosted/hosted_player.h"

namespace hosted {
namespace {

using PlayerHostedGlTest = HostedPlayer;

TEST_F(PlayerHostedGlTest, ALostContextGoesOnIn2D) {
  PP_Instance instance = Create(MakeClip({.seconds = 4, .audio = false}),
                                {{"autoplay", "true"}, {"gpu", "on"}});
  View(instance, 320, 240);
  Mark at = 0;
  EXPECT_EQ(Await("gpustatus", &at)["data"], "on");
  Await("canplay", &at);
  ASSERT_TRUE(WaitForPresented(/*is_3d=*/true, 1));
  EXPECT_EQ(Presented(/*is_3d=*/false), 0u);
  host().LoseGraphics3DContexts(instance);
  EXPECT_EQ(Await("gpustatus", &at)["data"], "off");
  // Pictures keep coming, now flushed in 2D.
  EXPECT_TRUE(WaitForPresented(/*is_3d=*/false, 3));
  Await("ended", &at);
  EXPECT_EQ(Count("error"), 0);
}

}  // namespace
}  // namespace hosted
