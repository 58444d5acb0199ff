// The host on the plug-in entries of its own program: this test program
// links the example plug-in's source and exports its symbols.
#include <gtest/gtest.h>

#include "ppapi/cpp/module.h"
#include "ppapi/host/plugin_host.h"

namespace lorvan::ppapi {
namespace {

using nlohmann::json;

TEST(OwnEntriesTest, TheProgramsOwnPluginRunsUnderTheHost) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    PluginHost host;
    std::string error;
    ASSERT_TRUE(host.LoadOwnEntries(&error)) << error;
    EXPECT_FALSE(host.LoadOwnEntries(&error));
    EXPECT_EQ(error, "a plug-in is already loaded");
    PP_Instance instance = host.CreateInstance({{"src", "own"}});
    ASSERT_NE(instance, 0);
    // The module is this program's own object.
    host.RunOnMainThread([&] {
      ASSERT_NE(pp::Module::Get(), nullptr);
      EXPECT_NE(pp::Module::Get()->InstanceForPPInstance(instance), nullptr);
    });
    host.SendMessage(instance, {{"echo", round}});
    PostedMessage message;
    ASSERT_TRUE(host.WaitForMessage(
        [](const PostedMessage& m) { return m.data.contains("echo"); },
        std::chrono::seconds(20), &message));
    EXPECT_EQ(message.data, json({{"echo", round}}));
  }
  // Gone with its host.
  EXPECT_EQ(pp::Module::Get(), nullptr);
}

TEST(OwnEntriesTest, AnEmptyPathIsNoLibrary) {
  PluginHost host;
  std::string error;
  EXPECT_FALSE(host.Load("", &error));
  EXPECT_EQ(error, "cannot load ");
}

}  // namespace
}  // namespace lorvan::ppapi
