/*
 * Sends publish, attach, detach and microphone requests by page name and checks the answers
 * together with the library calls they produce. Expected calls are written as JSON arrays, the
 * function name first and then its arguments. The identifier shows which form ran: "u1" is the id
 * stored in the engine, while "p" and "p2" come from the request. A result given at the end of a
 * case is what the named library call returns, which shows whether the handler passes a failure on
 * or ignores it.
 */
#include <gtest/gtest.h>

#include <string>

#include "libvqe/vqe_family_test.h"
#include "libvqe/vqe_impl.h"

namespace {

using vqe_testing::LibraryCallCase;

class PublishTest : public vqe_testing::LibraryCallTest {};

// The keys every publish request must have, without braces so that Keys can add more before
// closing the object.
constexpr const char* kPublishKeys =
    R"("streamName":"s1","publishIp":"10.0.0.1","publishPort":"1935",)"
    R"("pushHLS":"0","linkType":2)";

std::string Keys(const char* extra = "") {
  // `extra` must be empty or start with a comma, as it directly follows the last required key.
  return std::string("{") + kPublishKeys + extra + "}";
}

TEST_F(PublishTest, PublishingDefaultsDifferBetweenTheTwoForms) {
  std::string plain = Keys();
  // Also sends the three keys that the plain form ignores. The expected call therefore still has
  // "u1", video codec 1 and false, while domain, audio codec, fps and source type follow the
  // request.
  std::string plain_full =
      Keys(R"(,"domain":"d","audioCodec":2,"fps":45,"sourceType":1,)"
           R"("videoCodec":7,"sendToServer":true,"identifier":"x")");
  std::string with_id = Keys(R"(,"identifier":"p2")");
  std::string with_id_full =
      Keys(R"(,"identifier":"p2","domain":"d","audioCodec":2,"videoCodec":7,)"
           R"("sendToServer":false,"fps":45,"sourceType":1)");
  // With no optional keys the plain call ends in 1,1,false,20,3 and the id call in 1,0,true,20,3:
  // audio codec, video codec, send to server, fps, source type. An fps of 45 goes through
  // unchanged, since the limit of 30 belongs to the capture settings. The plain keys sent to
  // PublishAVWithID fail because the identifier is missing.
  RunCases({
      {"PublishAV",
       plain.c_str(),
       {R"(["StartPublishing","s1","10.0.0.1","","1935","0",2,"u1",1,1,false,20,3])"},
       kOk},
      {"PublishAV",
       plain_full.c_str(),
       {R"(["StartPublishing","s1","10.0.0.1","d","1935","0",2,"u1",2,1,false,45,1])"},
       kFailed,
       {{"StartPublishing", false}}},
      {"PublishAVWithID",
       with_id.c_str(),
       {R"(["StartPublishing","s1","10.0.0.1","","1935","0",2,"p2",1,0,true,20,3])"},
       kOk},
      {"PublishAVWithID",
       with_id_full.c_str(),
       {R"(["StartPublishing","s1","10.0.0.1","d","1935","0",2,"p2",2,7,false,45,1])"},
       kOk},
      {"PublishAVWithID", plain.c_str(), {}, kFailed},
      {"PublishAV",
       R"({"streamName":"s1","publishIp":"i","publishPort":"1",
                        "pushHLS":"0"})",
       {},
       kFailed},
      {"PublishAV",
       R"({"streamName":"s1","publishIp":"i","publishPort":"1",
                        "pushHLS":"0","linkType":"2"})",
       {},
       kFailed},
      {"PublishAV", "null", {}, kFailed},
  });
}

TEST_F(PublishTest, PublishingBeforeTheIdentifierPassesAnEmptyOne) {
  // Empties the stored id directly to reach the state before one is set. The handler still makes
  // the call with an empty string, and the failure in the answer comes from the library's result.
  engine_->userId.clear();
  std::string plain = Keys();
  RunCases({
      {"PublishAV",
       plain.c_str(),
       {R"(["StartPublishing","s1","10.0.0.1","","1935","0",2,"",1,1,false,20,3])"},
       kFailed,
       {{"StartPublishing", false}}},
  });
}

TEST_F(PublishTest, ClosingAndReleasing) {
  // An empty object is enough for the plain close, whereas null is refused although no key is
  // required. The release needs a streamName, yet the expected calls show just the identifier and
  // the source type, 3 by default.
  RunCases({
      {"PublishAVClose", "{}", {R"(["ClosePublishing","u1",3])"}, kOk},
      {"PublishAVClose",
       R"({"sourceType":1})",
       {R"(["ClosePublishing","u1",1])"},
       kFailed,
       {{"ClosePublishing", false}}},
      {"PublishAVClose", "null", {}, kFailed},
      {"PublishAVCloseWithID",
       R"({"identifier":"p2"})",
       {R"(["ClosePublishing","p2",3])"},
       kOk},
      {"PublishAVCloseWithID", "{}", {}, kFailed},
      {"PublishAVRelease",
       R"({"streamName":"s1"})",
       {R"(["ReleasePublishing","u1",3])"},
       kOk},
      {"PublishAVRelease", R"({"sourceType":2})", {}, kFailed},
      {"PublishAVReleaseWithID",
       R"({"streamName":"s1","identifier":"p2","sourceType":2})",
       {R"(["ReleasePublishing","p2",2])"},
       kFailed,
       {{"ReleasePublishing", false}}},
      {"PublishAVReleaseWithID", R"({"identifier":"p2"})", {}, kFailed},
      {"PublishAVReleaseWithID", R"({"streamName":"s1"})", {}, kFailed},
      {"AllPublishAVRelease", "", {R"(["ReleaseAllPublishing"])"}, kOk},
      {"AllPublishAVRelease",
       "",
       {R"(["ReleaseAllPublishing"])"},
       kFailed,
       {{"ReleaseAllPublishing", false}}},
  });
}

TEST_F(PublishTest, AttachVideoDetachesTheImageThenAttachesBySourceAndMode) {
  // Expected first in every accepted case, including the unknown mode 7 and the misspelled source
  // "Camera", where it is the sole call.
  const std::string detach = R"(["DetachImage","p"])";
  // The numbers trace the capture rules: a missing fps gives 10, 0 is raised to 1, 45 and 31 are
  // lowered to 30, and 12 stays. The interval and the bitrate default to 5 and 240. Failed results
  // for the desktop, stream and image still expect success; the camera is the case where a failure
  // reaches the page.
  RunCases({
      {"AttachVideo",
       R"({"source":"desktop","identifier":"p"})",
       {detach, R"(["AttachDesktop","p",true,false,10,5,240])"},
       kOk},
      {"AttachVideo",
       R"({"source":"desktop","identifier":"p","mode":1,"fps":0,
           "keyframeInterval":2,"bitrate":800})",
       {detach, R"(["AttachDesktop","p",false,false,1,2,800])"},
       kOk},
      {"AttachVideo",
       R"({"source":"desktop","identifier":"p","mode":4,"fps":45})",
       {detach, R"(["AttachDesktop","p",false,true,30,5,240])"},
       kOk,
       {{"AttachDesktop", false}}},
      {"AttachVideo",
       R"({"source":"desktop","identifier":"p","mode":2})",
       {detach, R"(["AttachWindow","p","",10,5,240,false,false])"},
       kOk},
      {"AttachVideo",
       R"({"source":"desktop","identifier":"p","mode":2,"windowName":"Doc",
           "fixBlackWindow":true,"fps":12})",
       {detach, R"(["AttachWindow","p","Doc",12,5,240,false,true])"},
       kOk},
      {"AttachVideo",
       R"({"source":"desktop","identifier":"p","mode":3})",
       {detach, R"(["AttachWhiteboard","p",10,5,240])"},
       kOk},
      {"AttachVideo",
       R"({"source":"desktop","identifier":"p","mode":7})",
       {detach},
       kOk},
      {"AttachVideo",
       R"({"source":"camera","identifier":"p"})",
       {detach, R"(["AttachCamera","p"])"},
       kOk},
      // A failed camera leaves the image detached.
      {"AttachVideo",
       R"({"source":"camera","identifier":"p"})",
       {detach, R"(["AttachCamera","p"])"},
       kFailed,
       {{"AttachCamera", false}}},
      {"AttachVideo", R"({"source":"Camera","identifier":"p"})", {detach}, kOk},
      {"AttachVideo",
       R"({"source":"stream","identifier":"p"})",
       {detach, R"(["AttachStream","p"])"},
       kOk,
       {{"AttachStream", false}}},
      {"AttachVideo",
       R"({"source":"image","identifier":"p"})",
       {detach, R"(["AttachImage","p"])"},
       kOk,
       {{"AttachImage", false}}},
      {"AttachVideo",
       R"({"source":"whiteboard","identifier":"p","fps":31,"bitrate":100})",
       {detach, R"(["AttachWhiteboard","p",30,5,100])"},
       kOk},
      {"AttachVideo", R"({"source":"camera"})", {}, kFailed},
      {"AttachVideo", R"({"identifier":"p"})", {}, kFailed},
      {"AttachVideo", "[]", {}, kFailed},
  });
}

TEST_F(PublishTest, AttachAndDetachLogTheSourceAndTheMode) {
  // Mode 7 attaches nothing but must still be logged, because the line is written before the mode
  // is acted on.
  EXPECT_EQ(
      Call("AttachVideo", R"({"source":"desktop","identifier":"p","mode":7})"),
      kOk);
  EXPECT_EQ(Call("DetachVideo", R"({"source":"desktop","mode":2})"), kOk);
  EXPECT_EQ(Call("DetachVideoWithID",
                 R"({"identifier":"p","source":"camera","mode":5})"),
            kOk);
  // Read once after the three calls, so each search below relies on text that just one of them
  // could have written.
  std::string log = EngineLog();
  EXPECT_NE(log.find("|AttachVideo|source:desktop\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("|AttachVideo|mode:7\n"), std::string::npos) << log;
  EXPECT_NE(log.find("|DetachVideo|source:desktop\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("|DetachVideo|mode:2\n"), std::string::npos) << log;
  // The id form writes no lines.
  EXPECT_EQ(log.find("source:camera"), std::string::npos) << log;
  // Mode 5 was sent with a camera source, for which the mode is not even read.
  EXPECT_EQ(log.find("mode:5"), std::string::npos) << log;
}

TEST_F(PublishTest, DetachVideoPutsTheImageInPlaceUnlessTheDetachFails) {
  // Expected last whenever the detach succeeds. The failed stream case leaves it out, and the
  // unknown source "other" has it as its only call.
  const std::string image = R"(["AttachImage","u1"])";
  // Mode 4 is detached as a desktop, like mode 0, while 2 and 3 have calls of their own. Stream
  // and image calls carry no changeSource argument. In the id form SetVideoWindow with zeros is
  // expected even where the detach fails, since it runs first.
  RunCases({
      {"DetachVideo",
       R"({"source":"desktop"})",
       {R"(["DetachDesktop","u1",false])", image},
       kOk},
      {"DetachVideo",
       R"({"source":"desktop","mode":2,"changeSource":true})",
       {R"(["DetachWindow","u1",true])", image},
       kOk},
      {"DetachVideo",
       R"({"source":"desktop","mode":3})",
       {R"(["DetachWhiteboard","u1",false])", image},
       kOk},
      {"DetachVideo",
       R"({"source":"desktop","mode":4})",
       {R"(["DetachDesktop","u1",false])", image},
       kOk},
      {"DetachVideo",
       R"({"source":"camera","changeSource":true})",
       {R"(["DetachCamera","u1",true])", image},
       kOk},
      {"DetachVideo",
       R"({"source":"stream"})",
       {R"(["DetachStream","u1"])"},
       kFailed,
       {{"DetachStream", false}}},
      {"DetachVideo",
       R"({"source":"image"})",
       {R"(["DetachImage","u1"])", image},
       kOk},
      {"DetachVideo",
       R"({"source":"whiteboard"})",
       {R"(["DetachWhiteboard","u1",false])", image},
       kOk},
      {"DetachVideo", R"({"source":"other"})", {image}, kOk},
      {"DetachVideo", "{}", {}, kFailed},
      {"DetachVideoWithID",
       R"({"identifier":"p","source":"camera"})",
       {R"(["SetVideoWindow","p",0,0,0])", R"(["DetachCamera","p",false])",
        R"(["AttachImage","p"])"},
       kOk},
      {"DetachVideoWithID",
       R"({"identifier":"p","source":"desktop","mode":2,"changeSource":true})",
       {R"(["SetVideoWindow","p",0,0,0])", R"(["DetachWindow","p",true])"},
       kFailed,
       {{"DetachWindow", false}}},
      {"DetachVideoWithID", R"({"source":"camera"})", {}, kFailed},
      {"DetachVideoWithID", R"({"identifier":"p"})", {}, kFailed},
  });
}

// The plain functions work on "u1" and, apart from an optional toUser, need no parameters; the id
// forms are refused without an identifier. A missing toUser becomes "*" in both attach forms. A
// null pushLinkType counts as a bad value, not as zero.
TEST_F(PublishTest, AudioSourcesAndMicrophone) {
  RunCases({
      {"AttachAudio", "", {R"(["AttachAudioSource","u1","*"])"}, kOk},
      {"AttachAudio",
       R"({"toUser":"t"})",
       {R"(["AttachAudioSource","u1","t"])"},
       kFailed,
       {{"AttachAudioSource", false}}},
      {"AttachAudio", "[1]", {}, kFailed},
      {"AttachAudioWithID",
       R"({"identifier":"p"})",
       {R"(["AttachAudioSource","p","*"])"},
       kOk},
      {"AttachAudioWithID", R"({"toUser":"t"})", {}, kFailed},
      {"DetachAudio", "", {R"(["DetachAudioSource","u1"])"}, kOk},
      {"DetachAudioWithID",
       R"({"identifier":"p"})",
       {R"(["DetachAudioSource","p"])"},
       kFailed,
       {{"DetachAudioSource", false}}},
      {"DetachAudioWithID", "{}", {}, kFailed},
      {"AttachMixedAudioWithID",
       R"({"identifier":"p"})",
       {R"(["AttachMixedAudioSource","p"])"},
       kOk},
      {"AttachMixedAudioWithID", "null", {}, kFailed},
      {"DetachMixedAudioWithID",
       R"({"identifier":"p"})",
       {R"(["DetachMixedAudioSource","p"])"},
       kFailed,
       {{"DetachMixedAudioSource", false}}},
      {"MuteMic", "", {R"(["MuteMicrophone","u1"])"}, kOk},
      {"MuteMic",
       "",
       {R"(["MuteMicrophone","u1"])"},
       kFailed,
       {{"MuteMicrophone", false}}},
      {"UnMuteMic", "", {R"(["UnmuteMicrophone","u1"])"}, kOk},
      {"SetPushLinkType",
       R"({"pushLinkType":2})",
       {R"(["SetPushLinkKind",2])"},
       kOk},
      {"SetPushLinkType", R"({"pushLinkType":null})", {}, kFailed},
  });
}

}  // namespace
