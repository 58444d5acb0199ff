/*
 * Tests the device checks from two directions. Some tests hand made-up result arrays straight to
 * CheckResult and compare the JSON events the recording host received. Others send page requests
 * through Call and wait while the checker delivers its results from another thread. The last test
 * runs an engine whose checker has been taken away.
 */
#include <gtest/gtest.h>
#include <json/reader.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "libvqe/vqe_impl.h"
#include "libvqe/vqe_test_support.h"

namespace {

using dev_checker::DevNameResult;

// Zeroing first gives shorter names their terminator. The copy is capped at the field size, so a
// name of that size or longer fills it with no terminating zero.
DevNameResult Device(const std::string& name, int status) {
  DevNameResult r;
  std::memset(&r, 0, sizeof(r));
  std::memcpy(r.name, name.data(), std::min(name.size(), sizeof(r.name)));
  r.status = status;
  return r;
}

class DeviceCheckTest : public vqe_testing::EngineTest {};

TEST_F(DeviceCheckTest, ResultsBecomeEvents) {
  struct Case {
    // A plain int, so that 3, which is none of the known types, can be passed as well.
    int type;
    std::vector<DevNameResult> devices;
    // Kept apart from the vector's size so the two can disagree, as in the row with one device and
    // a count of -1.
    int count;
    // When false, CheckResult gets a null array while count still claims 2 devices.
    bool pass_array;
    const char* event;  // null: no event
  } cases[] = {
      {0,
       {Device("Mic A", 0), Device("Mic B", 5)},
       2,
       true,
       R"({"funcName":"onCheckMicResult","params":{"code":0,"data":{"devList":[{"Mic A":true},{"Mic B":false}]}}})"},
      {2,
       {},
       0,
       true,
       R"({"funcName":"onCheckCameraResult","params":{"code":1,"data":{"devList":[]}}})"},
      {2,
       {Device("Cam", 0)},
       -1,
       true,
       R"({"funcName":"onCheckCameraResult","params":{"code":1,"data":{"devList":[]}}})"},
      {1,
       {Device("S1", 1), Device("S2", 2), Device("S3", -1)},
       3,
       true,
       R"({"funcName":"onCheckSpeakerResult","params":{"code":2,"data":{"devList":[{"S1":false},{"S2":false},{"S3":false}]}}})"},
      {1,
       {},
       2,
       false,
       R"({"funcName":"onCheckSpeakerResult","params":{"code":2,"data":{"devList":[]}}})"},
      {0,
       {Device("Same", 1), Device("Same", 0)},
       2,
       true,
       R"({"funcName":"onCheckMicResult","params":{"code":0,"data":{"devList":[{"Same":false},{"Same":true}]}}})"},
      {3, {Device("X", 0)}, 1, true, nullptr},
  };
  // The host keeps events from all rows, so the total has to grow by one per reported row and stay
  // put for the unknown type.
  size_t expected_events = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.type);
    VQEImple::CheckResult(engine_.get(),
                          static_cast<dev_checker::CheckType>(c.type),
                          c.pass_array ? c.devices.data() : nullptr, c.count);
    if (c.event) {
      ++expected_events;
      // Stops the test here if the event is missing, before back() reads the list. There is no
      // wait, because the event is delivered within the CheckResult call.
      ASSERT_EQ(host_.Events().size(), expected_events);
      // The delivered text ends in a newline, which the table rows leave out.
      EXPECT_EQ(host_.Events().back(), std::string(c.event) + "\n");
    } else {
      EXPECT_EQ(host_.Events().size(), expected_events);
    }
  }
  // Type 3 used the speaker's value.
  EXPECT_EQ(engine_->lastSpeakerResult["devList"][0]["X"].asBool(), true);
  // Two mic rows ran with two devices each; a size of 2 shows that the later list replaced the
  // earlier one.
  EXPECT_EQ(engine_->lastMicResult["devList"].size(), 2u);
}

TEST_F(DeviceCheckTest, ANameFillingAll512BytesIsTakenWhole) {
  DevNameResult full;
  // Fills the whole field without a zero byte, so only the field size can end the name.
  std::memset(full.name, 'n', sizeof(full.name));
  full.status = 0;
  VQEImple::CheckResult(engine_.get(), dev_checker::kCheckMic, &full, 1);
  ASSERT_EQ(host_.Events().size(), 1u);
  Json::Value event;
  ASSERT_TRUE(Json::Reader().parse(host_.Events()[0], event));
  Json::Value device = event["params"]["data"]["devList"][0];
  ASSERT_EQ(device.getMemberNames().size(), 1u);
  EXPECT_EQ(device.getMemberNames()[0], std::string(512, 'n'));
}

TEST_F(DeviceCheckTest,
       PageFunctionsAnswerAtOnceAndEventsComeFromTheCheckersThread) {
  EXPECT_EQ(Call("{\"funcName\":\"ReSetMic\"}"), kOk);
  EXPECT_EQ(Call("{\"funcName\":\"ReSetSpeaker\"}"), kOk);
  // Checked before any check starts, since after that events may arrive at any moment.
  EXPECT_TRUE(host_.Events().empty());
  EXPECT_EQ(Call("{\"funcName\":\"CheckMic\"}"), kOk);
  EXPECT_EQ(Call("{\"funcName\":\"CheckSpeaker\"}"), kOk);
  EXPECT_EQ(Call("{\"funcName\":\"CheckCamera\"}"), kOk);
  // The requests return before their results exist, so the test must wait for all three events
  // before reading them.
  ASSERT_TRUE(host_.WaitForEvents(3));
  std::vector<std::string> names;
  for (const std::string& text : host_.Events()) {
    Json::Value event;
    ASSERT_TRUE(Json::Reader().parse(text, event));
    names.push_back(event["funcName"].asString());
    int code = event["params"]["code"].asInt();
    // The code depends on the devices of the machine running the test, so only its range can be
    // checked.
    EXPECT_TRUE(code >= 0 && code <= 2) << text;
    EXPECT_TRUE(event["params"]["data"]["devList"].isArray()) << text;
  }
  // Events come in the order of the requests: mic, speaker, camera.
  EXPECT_EQ(names, (std::vector<std::string>{"onCheckMicResult",
                                             "onCheckSpeakerResult",
                                             "onCheckCameraResult"}));
  for (std::thread::id id : host_.EventThreads())
    EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_TRUE(strova_testing::CallLog().empty());  // no library needed
}

TEST_F(DeviceCheckTest, CancelCheckSendsItsEventBeforeAnswering) {
  EXPECT_EQ(Call("{\"funcName\":\"CancelCheck\"}"), kOk);
  ASSERT_EQ(host_.Events().size(), 1u);  // already there when the answer came
  // Unlike the check results, this event carries a code but no data member.
  EXPECT_EQ(host_.Events()[0],
            "{\"funcName\":\"onCancelCheckResult\",\"params\":{\"code\":0}}\n");
  EXPECT_EQ(host_.EventThreads()[0], std::this_thread::get_id());
}

TEST(DeviceCheckWithoutCheckerTest, FunctionsDoNotFailOnAMissingChecker) {
  // Declared before the engine so that it is destroyed after it; the engine holds a pointer to
  // this host.
  vqe_testing::RecordingHostCallback host;
  VQEImple engine(&host);
  dev_checker::DevCheckerInterface::FreeDevChecker(engine.devChecker);
  for (const char* name :
       {"CheckMic", "CheckSpeaker", "CheckCamera", "CancelCheck"}) {
    std::string request = std::string("{\"funcName\":\"") + name + "\"}";
    EXPECT_EQ(std::string(engine.CallFunc(request.c_str())),
              "{\"code\":0,\"data\":\"\"}\n");
  }
}

}  // namespace
