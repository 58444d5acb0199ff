// The instance under the real Pepper host, in this program's own process:
// core notifications are handed to it directly, as the loop thread does.
#include "player/plugin/vek_player_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "player/testing/player_test_util.h"
#include "ppapi/cpp/module.h"
#include "ppapi/host/plugin_host.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Runs one instance without attributes inside a plug-in host. Tests feed it through page messages
// or Notify and compare what Messages returns. With no src the instance prepares nothing, so its
// first message is the ready one, which most tests drain first.
class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables are set before the host starts, because the instance's constructor already
    // asks for its log path.
    home_env_.emplace("HOME", dir_.path().c_str());
    data_env_.emplace("XDG_DATA_HOME", (dir_.path() / "data").c_str());
    host_ = std::make_unique<lorvan::ppapi::PluginHost>();
    std::string error;
    ASSERT_TRUE(host_->LoadOwnEntries(&error)) << error;
    id_ = host_->CreateInstance({});
    ASSERT_NE(id_, 0);
    // The module's instance table belongs to the main thread, so the lookup is done there. The
    // pointer is borrowed and must not be deleted here.
    host_->RunOnMainThread([&] {
      instance_ = static_cast<VekPlayerInstance*>(
          pp::Module::Get()->InstanceForPPInstance(id_));
    });
    ASSERT_NE(instance_, nullptr);
  }

  // What the instance posted since the last call, reports of the core left
  // out.
  std::vector<json> Messages() {
    host_->Sync();
    std::vector<json> out;
    for (const auto& m : host_->TakeMessages()) {
      // The event is tested first for a reason: a click carries its code as the string "0", and
      // reading that with an integer default would throw.
      if (m.data.value("event", "") == "report" &&
          m.data.value("code", 0) == 43) {
        continue;  // the core's "create"
      }
      out.push_back(m.data);
    }
    return out;
  }

  // A notification from another thread, as the core's loop posts them.
  void Notify(int32_t type, int32_t code, void* data = nullptr) {
    // Joined before returning, so data need only live for the call and successive notices keep
    // their order.
    std::thread([&] {
      VekPlayerInstance::recvMessage(instance_, type, code, data);
    }).join();
  }

  // Members are destroyed in reverse order: the host goes first, then the environment is restored,
  // and the directory is removed last.
  lorvan::TempDir dir_;
  std::optional<lorvan::ScopedEnv> home_env_, data_env_;
  std::unique_ptr<lorvan::ppapi::PluginHost> host_;
  PP_Instance id_ = 0;
  VekPlayerInstance* instance_ = nullptr;
};

TEST_F(InstanceTest, ReadyClickAndOneTimerForTwoPlays) {
  EXPECT_EQ(
      Messages(),
      std::vector<json>{json::parse(
          R"({"event":"ready","code":0,"msg":"",)"
          R"("data":{"name":"native player","os":"Mac","version":"1.1.0"}})")});

  // The second play finds the timer armed: one time update, two plays.
  Notify(10, 0);
  Notify(11, 0);
  const json play = {{"event", "play"},
                     {"code", 0},
                     {"id", instance_->id()},
                     {"msg", ""},
                     {"data", ""}};
  const json time = json::parse(
      R"({"event":"timeupdate","code":0,"msg":"","data":{"time":0.0}})");
  // The time comes before the first play because OnNotice arms the timer and posts the position
  // ahead of the notice's own messages.
  EXPECT_EQ(Messages(), (std::vector<json>{time, play, play}));

  host_->SendInputEvent(
      id_, lorvan::ppapi::MakeMouseEvent(PP_INPUTEVENT_TYPE_MOUSEDOWN, 5, 5));
  EXPECT_EQ(Messages(), std::vector<json>{json::parse(
                            R"({"event":"click","code":"0","msg":""})")});
}

// The error message must come first: OnNotice sends the trace report only after posting the
// notice's messages.
TEST_F(InstanceTest, ErrorIsFollowedByItsReport) {
  Messages();
  Notify(14, -5);
  const int id = instance_->id();
  EXPECT_EQ(Messages(),
            (std::vector<json>{{{"event", "error"},
                                {"code", -5},
                                {"id", id},
                                {"msg", ""},
                                {"data", ""}},
                               {{"event", "report"},
                                {"code", 35},
                                {"msg", "trace"},
                                {"data", "error posted message, player id:" +
                                             std::to_string(id)}}}));
}

// No view means no window, so the view size is 0 by 0, and height is not requested at all. The
// refusal carries code and status -1 with an empty picture.
TEST_F(InstanceTest, ScreenshotBeforeAViewIsRefusedAtOnce) {
  Messages();
  host_->SendMessage(
      id_, {{"action", "screenshot"},
            {"data",
             {{"src", (dir_.path() / "shot.png").string()}, {"width", 160}}}});
  const json refused =
      json::parse(R"({"event":"screenshoted","code":-1,"msg":"",)"
                  R"("data":{"picture":{"$arraybuffer":""},"status":-1}})");
  EXPECT_EQ(Messages(), std::vector<json>{refused});
}

// The 13 bytes of the real file come back as Base64. The link points to the same file but yields
// an empty picture, still with code and status 0, since the notice itself reported success.
TEST_F(InstanceTest, ScreenshotResultIsReadBackWithoutFollowingLinks) {
  Messages();
  const std::string png("\x89PNG\r\n\x1a\nbytes", 13);
  const fs::path file = dir_.path() / "shot.png";
  const fs::path link = dir_.path() / "link.png";
  std::ofstream(file, std::ios::binary) << png;
  fs::create_symlink(file, link);
  std::string file_path = file.string();
  // Kept as named strings because Notify needs writable data that outlives the call.
  std::string link_path = link.string();
  Notify(23, 0, file_path.data());
  Notify(23, 0, link_path.data());
  const auto picture = [](const std::string& bytes) {
    return json{{"event", "screenshoted"},
                {"code", 0},
                {"msg", ""},
                {"data",
                 {{"picture", {{"$arraybuffer", lorvan::Base64Encode(bytes)}}},
                  {"status", 0}}}};
  };
  EXPECT_EQ(Messages(), (std::vector<json>{picture(png), picture("")}));
}

// The setoption reply carries the result as its code; data of the wrong
// type is a failure. A pending next-URL answer lasts until a reset.
TEST_F(InstanceTest, SetOptionRepliesAndAResetDropsThePendingAnswer) {
  Messages();
  const auto reply = [](int code, const char* msg) {
    return json{
        {"event", "report"}, {"code", code}, {"msg", msg}, {"data", ""}};
  };
  // The five calls below cover data that is no dictionary, a valid pair, a name of the wrong type,
  // a value of the wrong type, and a well-typed pair for option 18 that the player refuses.
  const auto set = [&](const json& data) {
    host_->SendMessage(id_, {{"action", "setoption"}, {"data", data}});
  };
  set("17");
  set({{"optname", 17}, {"value", "127.0.0.1:8080"}});
  set({{"optname", "17"}, {"value", "127.0.0.1:8080"}});
  set({{"optname", 17}, {"value", 8080}});
  set({{"optname", 18}, {"value", "5"}});
  const json failed = reply(-1, "setOption falied");
  EXPECT_EQ(Messages(),
            (std::vector<json>{failed, reply(0, "setOption success"), failed,
                               failed, failed}));

  // The code is set to pending before each poll, so a 7 can only come from the stored answer.
  const auto poll = [&] {
    NextUrlInfo info{};
    info.code = kNextUrlPending;
    return VekPlayerInstance::getNextUrlInfo(instance_, &info);
  };
  EXPECT_EQ(poll(), kNextUrlPending);
  host_->SendMessage(id_, {{"action", "nextUrl"}, {"data", {{"code", 7}}}});
  host_->Sync();
  EXPECT_EQ(poll(), 7);
  // Asked twice on purpose: reading the answer does not use it up.
  EXPECT_EQ(poll(), 7);
  host_->SendMessage(id_, {{"action", "reset"}});
  host_->Sync();
  EXPECT_EQ(poll(), kNextUrlPending);
}

}  // namespace
