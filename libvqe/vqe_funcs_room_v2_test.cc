/*
 * Runs the `_v2` room calls through the engine and checks both ends: the calls that reach the
 * library and the answer that goes back to the page. Each table row gives a function name, its
 * parameters, the expected library calls, the expected answer and, where needed, the result the
 * library is told to return. A last test leaves the tables and follows one stream from its adding
 * to its removal.
 */
#include <gtest/gtest.h>

#include <string>

#include "libvqe/vqe_family_test.h"
#include "libvqe/vqe_impl.h"

namespace {

using vqe_testing::LibraryCallCase;

class RoomV2Test : public vqe_testing::LibraryCallTest {};

constexpr const char* kStream =
    R"({"roomId":"r","width":640,"height":360,"type":1,"fps":15,)"
    R"("userSetting":"cam","singleVideoSource":true,"keyFrameInterval":2,)"
    R"("spatialLayers":3,"temporalLayers":1})";
// The values follow the key order of `kStream`, so the closing 2, 3, 1 are the key frame interval,
// the spatial layers and the temporal layers.
constexpr const char* kAdded =
    R"(["AddRoomStream","r",640,360,1,15,"cam",true,2,3,1])";

// 18446744073709551615 is 2^64 - 1, so the id has to stay unsigned all the way: read as signed it
// would print as -1. An id of 0 still answers code 0. Leaving out `temporalLayers` alone stops the
// call before the library.
TEST_F(RoomV2Test, BothAddNamesMakeTheSameCallAndAnswerTheUnsignedId) {
  RunCases({
      {"AddVideoStream_v2",
       kStream,
       {kAdded},
       "{\"code\":0,\"data\":{\"streamId\":1}}\n"},
      {"AddAudioStream_v2",
       kStream,
       {kAdded},
       "{\"code\":0,\"data\":{\"streamId\":18446744073709551615}}\n",
       {{"AddRoomStream", Json::UInt64(18446744073709551615ull)}}},
      {"AddVideoStream_v2",
       kStream,
       {kAdded},
       "{\"code\":0,\"data\":{\"streamId\":0}}\n",
       {{"AddRoomStream", 0}}},
      {"AddAudioStream_v2",
       R"({"roomId":"r","width":640,"height":360,"type":1,"fps":15,
           "userSetting":"cam","singleVideoSource":true,"keyFrameInterval":2,
           "spatialLayers":3})",
       {},
       kFailed},
      {"AddVideoStream_v2", "null", {}, kFailed},
  });
}

// A numeric `streamId` reaches the library as text, 42 as "42". A library result of false still
// answers `kOk` in the rows that script it, while a missing key or a role sent as "2" instead of 2
// fails with no call made.
TEST_F(RoomV2Test, StreamRequestsPassTheirKeysInReadingOrder) {
  RunCases({
      {"RemoveVideoStream_v2",
       R"({"roomId":"r","streamId":42})",
       {R"(["RemoveRoomStream","r","42"])"},
       kOk,
       {{"RemoveRoomStream", false}}},
      {"RemoveVideoStream_v2",
       R"({"roomId":"r","streamId":18446744073709551615})",
       {R"(["RemoveRoomStream","r","18446744073709551615"])"},
       kOk},
      {"RemoveVideoStream_v2", R"({"roomId":"r"})", {}, kFailed},
      {"SetVideoEncoderParams_v2",
       R"({"roomId":"r","maxBitRate":900,"minBitRate":100,"startBitRate":300,
           "videoCodecMode":1,"keyFrameInterval":2,"spatialLayers":3,
           "temporalLayers":4})",
       {R"(["SetRoomEncoderParams","r",900,100,300,1,2,3,4])"},
       kOk,
       {{"SetRoomEncoderParams", false}}},
      {"SetVideoEncoderParams_v2",
       R"({"roomId":"r","maxBitRate":900,"minBitRate":100,"startBitRate":300,
           "videoCodecMode":1,"keyFrameInterval":2,"spatialLayers":3})",
       {},
       kFailed},
      {"SwitchClientRole_v2",
       R"({"roomId":"r","clientRole":2})",
       {R"(["SwitchRoomRole","r",2])"},
       kOk},
      {"SwitchClientRole_v2",
       R"({"roomId":"r","clientRole":"2"})",
       {},
       kFailed},
      {"RequestVideoStream_v2",
       R"({"roomId":"r","streamId":"7","width":320,"height":180})",
       {R"(["RequestRoomVideo","r","7",320,180])"},
       kOk},
      {"RequestVideoStream_v2",
       R"({"roomId":"r","streamId":"7","width":320})",
       {},
       kFailed},
      {"RejectVideoStream_v2",
       R"({"roomId":"r","streamId":"7"})",
       {R"(["RejectRoomVideo","r","7"])"},
       kOk},
      {"RequestAudioStream_v2",
       R"({"roomId":"r","streamId":"7"})",
       {R"(["RequestRoomAudio","r","7"])"},
       kOk},
      {"RejectAudioStream_v2",
       R"({"roomId":"r","streamId":"7"})",
       {R"(["RejectRoomAudio","r","7"])"},
       kOk,
       {{"RejectRoomAudio", false}}},
      {"RejectAudioStream_v2", R"({"streamId":"7"})", {}, kFailed},
      {"RejectAllStream_v2",
       R"({"roomId":"no-such-room"})",
       {R"(["RejectAllRoomStreams","no-such-room"])"},
       kOk},
      {"RejectAllStream_v2", "[]", {}, kFailed},
  });
}

TEST_F(RoomV2Test, AnAddedStreamCanBeRemovedByItsId) {
  std::string answer = Call("AddVideoStream_v2", kStream);
  ASSERT_EQ(answer, "{\"code\":0,\"data\":{\"streamId\":1}}\n");
  // The library's state keys its streams by the id as text, though the answer carries the number
  // 1.
  EXPECT_TRUE(strova_testing::State()["roomStreams"].isMember("1"));
  EXPECT_EQ(Call("RemoveVideoStream_v2", R"({"roomId":"r","streamId":1})"),
            kOk);
  EXPECT_FALSE(strova_testing::State()["roomStreams"].isMember("1"));
}

}  // namespace
