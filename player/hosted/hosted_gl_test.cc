// The player plug-in on the OpenGL ES device when its context is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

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

// The device opens while the input does, ahead of playing; the page hears
// of it only once playing and before the first picture, as when it opened
// then; each of two players at once the same, and a clip without pictures
// announces no device and presents nothing.
TEST_F(PlayerHostedGlTest,
       TheDeviceIsAnnouncedOncePlayingBeforeTheFirstPicture) {
  struct {
    const char* name;
    ClipSpec clip;
    int players;
    bool pictures;
  } cases[] = {
      {"one player", {.seconds = 1}, 1, true},
      {"two at once", {.seconds = 1}, 2, true},
      {"no pictures", {.seconds = 1, .video = false}, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Mark from = Now();
    const uint64_t shown = Presented(/*is_3d=*/true);
    std::string clip = MakeClip(c.clip);
    std::vector<PP_Instance> instances;
    for (int i = 0; i < c.players; ++i) {
      instances.push_back(Create(clip, {{"autoplay", "true"}, {"gpu", "on"}}));
      View(instances.back(), 320, 240);
    }
    for (int i = 0; i < c.players; ++i) {
      Mark at = from;
      for (int ended = 0; ended <= i; ++ended)
        Await("ended", &at);
    }
    // Each player's events, in the order they came.
    std::map<std::string, std::vector<std::string>> events;
    for (const nlohmann::json& m : Messages(from)) {
      std::string event = m.is_object() ? m.value("event", "") : "";
      // "ready" comes before the player has an id.
      if (event.empty() || event == "timeupdate" || event == "report" ||
          !m.contains("id"))
        continue;
      if (event == "gpustatus") {
        EXPECT_EQ(m["data"], "on");
      }
      events[m["id"].dump()].push_back(event);
    }
    ASSERT_EQ(events.size(), static_cast<size_t>(c.players));
    for (const auto& [id, seen] : events) {
      SCOPED_TRACE(id);
      auto at = [&](const char* event) {
        return std::find(seen.begin(), seen.end(), event) - seen.begin();
      };
      const auto size = static_cast<ptrdiff_t>(seen.size());
      EXPECT_LT(at("loadedmetadata"), at("loadeddata"));
      EXPECT_LT(at("loadeddata"), at("play"));
      EXPECT_LT(at("play"), size);
      EXPECT_EQ(std::count(seen.begin(), seen.end(), "gpustatus"),
                c.pictures ? 1 : 0);
      if (c.pictures) {
        EXPECT_LT(at("play"), at("gpustatus"));
        EXPECT_LT(at("gpustatus"), at("canplay"));
        EXPECT_LT(at("canplay"), at("ended"));
      }
    }
    if (c.pictures) {
      EXPECT_GE(Presented(/*is_3d=*/true), shown + c.players);
    } else {
      EXPECT_EQ(Presented(/*is_3d=*/true), shown);
    }
    EXPECT_EQ(Count("error", from), 0);
  }
}

}  // namespace
}  // namespace hosted
