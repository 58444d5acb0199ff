// The play-through of player_script_test.cc on the OpenGL ES device.
#include <gtest/gtest.h>

#include "player/e2e/player_script_run.h"

namespace player_e2e {
namespace {

TEST_F(PlayerScriptTest, PlaysSeeksPausesAndScreenshotsOnTheGlDevice) {
  PlayThrough({{"gpu", "on"}}, true);
}

}  // namespace
}  // namespace player_e2e
