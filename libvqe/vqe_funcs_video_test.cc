/*
 * Table-driven tests for camera, preview, screen share and local video requests. A case gives a
 * request name, its JSON parameters, the library calls expected as JSON arrays, the answer, and
 * sometimes a scripted library result. An empty call list with kFailed means the request is
 * refused before the library hears of it. A filled list with kFailed means the call was made and
 * the library's false came back as a failure. Where a plain request takes no identifier from the
 * page, the library is given "u1" instead.
 */
#include <gtest/gtest.h>

#include <string>

#include "libvqe/vqe_family_test.h"
#include "libvqe/vqe_impl.h"

namespace {

using vqe_testing::LibraryCallCase;

// Adds nothing to the base fixture; it gives these tests their own suite name.
class VideoTest : public vqe_testing::LibraryCallTest {};

// A capture format with the frame rate left open.
std::string Format(const char* fps, const char* extra = "") {
  // The rate goes in as raw JSON text, so "15.9" arrives as a real number. The extra text lands
  // just before the closing brace and so has to start with its own comma.
  return std::string(R"({"cameraGuid":"/dev/video0","cameraWidth":640,)") +
         R"("cameraHeight":480,"cameraFps":)" + fps +
         R"(,"cameraBandwidth":500,"cameraKeyframeInterval":5)" + extra + "}";
}

// Builds the expected library call that matches Format: size, bandwidth 500 and keyframe interval
// 5 are the same constants there. The flags argument is three comma-separated JSON booleans in the
// order crop, hflip, vflip.
std::string Select(int fps, const char* identifier, const char* flags) {
  return std::string(R"(["SelectCamera","/dev/video0",640,480,)") +
         std::to_string(fps) + ",500,5,\"" + identifier + "\"," + flags + "]";
}

// The rate handed to the library stays within 1 to 30 and loses its fraction: 60 becomes 30, 0 and
// -5 become 1, and 15.9 becomes 15.
TEST_F(VideoTest, CameraChoiceBoundsTheFrameRate) {
  std::string with_id = R"(,"identifier":"p2")";
  // The cases below hold bare pointers into these strings, so the array has to outlive the
  // RunCases call.
  std::string keys[] = {Format("60"),
                        Format("0"),
                        Format("-5"),
                        Format("30", R"(,"crop":true,"vflip":true)"),
                        Format("15.9", with_id.c_str()),
                        Format("1", with_id.c_str())};
  // keys[0] has no identifier, so the plain request succeeds with it and the WithID request
  // refuses it. The literal case lacks cameraBandwidth, which is enough to refuse the request with
  // no camera selected.
  RunCases({
      {"SetVideoDevice",
       keys[0].c_str(),
       {Select(30, "u1", "false,false,false")},
       kOk},
      {"SetVideoDevice",
       keys[1].c_str(),
       {Select(1, "u1", "false,false,false")},
       kOk},
      {"SetVideoDevice",
       keys[2].c_str(),
       {Select(1, "u1", "false,false,false")},
       kOk},
      {"SetVideoDevice",
       keys[3].c_str(),
       {Select(30, "u1", "true,false,true")},
       kFailed,
       {{"SelectCamera", false}}},
      // The plain form ignores a page's identifier.
      {"SetVideoDevice",
       keys[4].c_str(),
       {Select(15, "u1", "false,false,false")},
       kOk},
      {"SetVideoDeviceWithID",
       keys[5].c_str(),
       {Select(1, "p2", "false,false,false")},
       kOk},
      {"SetVideoDeviceWithID", keys[0].c_str(), {}, kFailed},
      {"SetVideoDevice",
       R"({"cameraGuid":"c","cameraWidth":1,"cameraHeight":1,"cameraFps":1,
           "cameraKeyframeInterval":1})",
       {},
       kFailed},
      {"SetVideoDevice", "null", {}, kFailed},
  });
}

// The plain SetWideScreen is given the identifier "x" and still passes "u1"; the WithID form
// passes the page's "p2" and fails without one. PopupVideoWindow is expected to fail even with a
// well-formed enable flag.
TEST_F(VideoTest, PublisherSwitchesPassTheSwitchBeforeTheIdentifier) {
  RunCases({
      {"SetWideScreen",
       R"({"enable":true,"identifier":"x"})",
       {R"(["EnableCameraWideScreen",true,"u1"])"},
       kOk},
      {"SetWideScreenWithID",
       R"({"enable":false,"identifier":"p2"})",
       {R"(["EnableCameraWideScreen",false,"p2"])"},
       kFailed,
       {{"EnableCameraWideScreen", false}}},
      {"SetWideScreenWithID", R"({"enable":false})", {}, kFailed},
      {"SetWideScreen", "{}", {}, kFailed},
      {"BeautifyAndDenoise",
       R"({"enable":true})",
       {R"(["EnableBeautifyAndDenoise",true,"u1"])"},
       kOk},
      {"BeautifyAndDenoiseWithID",
       R"({"enable":true,"identifier":"p2"})",
       {R"(["EnableBeautifyAndDenoise",true,"p2"])"},
       kOk},
      {"BeautifyAndDenoiseWithID", R"({"identifier":"p2"})", {}, kFailed},
      {"PopupCameraSettingWindow",
       R"({"guid":"/dev/video0"})",
       {R"(["ShowCameraSettings","/dev/video0"])"},
       kOk},
      {"PopupCameraSettingWindow",
       R"({"guid":"g"})",
       {R"(["ShowCameraSettings","g"])"},
       kFailed,
       {{"ShowCameraSettings", false}}},
      {"PopupCameraSettingWindow", "{}", {}, kFailed},
      {"PopupVideoWindow", R"({"enable":true})", {}, kFailed},
      {"PopupVideoWindow", "", {}, kFailed},
  });
}

// The two forms accept different ranges. The plain one takes levels 0 to 5, while the one with an
// identifier stops at 3, so 4 and 5 pass in one and fail in the other. The table holds the values
// on both sides of these limits.
TEST_F(VideoTest, ShareQualityLevels) {
  struct Level {
    int level;
    bool plain_ok;
    bool with_id_ok;
  } levels[] = {{-1, false, false}, {0, true, true},  {3, true, true},
                {4, true, false},   {5, true, false}, {6, false, false}};
  // The strings are rebuilt for each level and the cases point into them, so the cases have to run
  // inside the loop body.
  for (const Level& l : levels) {
    std::string n = std::to_string(l.level);
    std::string plain = R"({"level":)" + n + "}";
    std::string with_id = R"({"level":)" + n + R"(,"identifier":"p2"})";
    // Without "identifier" the id form fails at every level.
    std::string no_id = R"({"level":)" + n + "}";
    std::vector<LibraryCallCase> cases = {
        {"SetScreenShareQuality", plain.c_str(),
         l.plain_ok ? std::vector<std::string>{"[\"SetShareQualityLevel\"," +
                                               n + ",\"u1\"]"}
                    : std::vector<std::string>{},
         l.plain_ok ? kOk : kFailed},
        {"SetScreenShareQualityWithID", with_id.c_str(),
         l.with_id_ok ? std::vector<std::string>{"[\"SetShareQualityLevel\"," +
                                                 n + ",\"p2\"]"}
                      : std::vector<std::string>{},
         l.with_id_ok ? kOk : kFailed},
        {"SetScreenShareQualityWithID", no_id.c_str(), {}, kFailed},
    };
    RunCases(cases);
  }
  // Level 2 is valid, so this failure comes from the library's scripted false and not from the
  // range check.
  RunCases({
      {"SetScreenShareQuality",
       R"({"level":2})",
       {R"(["SetShareQualityLevel",2,"u1"])"},
       kFailed,
       {{"SetShareQualityLevel", false}}},
      {"SetScreenShareQuality", "{}", {}, kFailed},
  });
}

// Unlike the camera choice, the preview passes its frame rate on unbounded: 60 and 0 reach the
// library unchanged, though leaving the key out is refused. The four trailing flags are crop,
// hflip, vflip and verticalScreen, and they default to false, as does isSend for local video.
// StopPlayLocalVideo accepts even the array "[1]", since it needs nothing from its parameters.
TEST_F(VideoTest, PreviewAndLocalVideo) {
  RunCases({
      {"SetPreviewCamera",
       R"({"identifier":"pv","cameraGuid":"c","cameraWidth":1280,
           "cameraHeight":720,"cameraFps":60})",
       {R"(["StartCameraPreview","pv","c",1280,720,60,false,false,false,false])"},
       kOk},
      {"SetPreviewCamera",
       R"({"identifier":"pv","cameraGuid":"c","cameraWidth":1,
           "cameraHeight":2,"cameraFps":0,"crop":true,"hflip":true,
           "vflip":false,"verticalScreen":true})",
       {R"(["StartCameraPreview","pv","c",1,2,0,true,true,false,true])"},
       kFailed,
       {{"StartCameraPreview", false}}},
      {"SetPreviewCamera",
       R"({"identifier":"pv","cameraGuid":"c","cameraWidth":1,
           "cameraHeight":2})",
       {},
       kFailed},
      {"SetPreviewCameraWidescreen",
       R"({"identifier":"pv","wideScreen":true})",
       {R"(["SetPreviewWideScreen","pv",true])"},
       kOk},
      {"SetPreviewCameraWidescreen", R"({"identifier":"pv"})", {}, kFailed},
      {"SetPreviewCameraBeauty",
       R"({"identifier":"pv","beauty":false})",
       {R"(["SetPreviewBeauty","pv",false])"},
       kFailed,
       {{"SetPreviewBeauty", false}}},
      {"SetPreviewCameraBeauty", R"({"beauty":false})", {}, kFailed},
      {"StartPlayLocalVideo",
       R"({"identifier":"p2"})",
       {R"(["StartLocalVideo","p2",false])"},
       kOk},
      {"StartPlayLocalVideo",
       R"({"identifier":"p2","isSend":true})",
       {R"(["StartLocalVideo","p2",true])"},
       kFailed,
       {{"StartLocalVideo", false}}},
      {"StartPlayLocalVideo", "{}", {}, kFailed},
      {"StopPlayLocalVideo", "[1]", {R"(["StopLocalVideo","u1"])"}, kOk},
      {"StopPlayLocalVideoWithID",
       R"({"identifier":"p2"})",
       {R"(["StopLocalVideo","p2"])"},
       kFailed,
       {{"StopLocalVideo", false}}},
      {"StopPlayLocalVideoWithID", "{}", {}, kFailed},
  });
}

// The library's list is JSON text that is parsed and placed in the answer as data. Text that does
// not parse gives the common failure, while a scripted null gives code -1 with its own message, so
// a page can tell the two apart.
TEST_F(VideoTest, CameraList) {
  RunCases({
      {"EnumVideoDevices",
       "",
       {R"(["ListVideoDevices"])"},
       "{\"code\":0,\"data\":[{\"guid\":\"/dev/video0\"}]}\n",
       {{"ListVideoDevices", R"([{"guid":"/dev/video0"}])"}}},
      {"EnumVideoDevices",
       "",
       {R"(["ListVideoDevices"])"},
       kFailed,
       {{"ListVideoDevices", "not json"}}},
      {"EnumVideoDevices",
       "",
       {R"(["ListVideoDevices"])"},
       "{\"code\":-1,\"data\":\"return NULL\"}\n",
       {{"ListVideoDevices", Json::Value()}}},
  });
}

}  // namespace
