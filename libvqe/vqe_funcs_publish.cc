// Publishing and attaching: page functions of the engine's name table.
#include <algorithm>
#include <string>

#include "libvqe/vqe_impl.h"
#include "libvqe/vqe_keys.h"
#include "shared_files/file_logger.h"

// Binds the names that pages send to the handlers. The strings are part of the interface to the
// pages: a changed name makes existing page calls miss their handler, and a new handler in this
// family needs an entry here to be callable by name.
void RegisterPublishFunctions(VQEImple::FuncTable& table) {
  table.emplace("PublishAV", &VQEImple::PublishAV);
  table.emplace("PublishAVWithID", &VQEImple::PublishAVWithID);
  table.emplace("PublishAVClose", &VQEImple::PublishAVClose);
  table.emplace("PublishAVCloseWithID", &VQEImple::PublishAVCloseWithID);
  table.emplace("PublishAVRelease", &VQEImple::PublishAVRelease);
  table.emplace("PublishAVReleaseWithID", &VQEImple::PublishAVReleaseWithID);
  table.emplace("AllPublishAVRelease", &VQEImple::AllPublishAVRelease);
  table.emplace("AttachVideo", &VQEImple::AttachVideo);
  table.emplace("DetachVideo", &VQEImple::DetachVideo);
  table.emplace("DetachVideoWithID", &VQEImple::DetachVideoWithID);
  table.emplace("AttachAudio", &VQEImple::AttachAudio);
  table.emplace("AttachAudioWithID", &VQEImple::AttachAudioWithID);
  table.emplace("DetachAudio", &VQEImple::DetachAudio);
  table.emplace("DetachAudioWithID", &VQEImple::DetachAudioWithID);
  table.emplace("AttachMixedAudioWithID", &VQEImple::AttachMixedAudioWithID);
  table.emplace("DetachMixedAudioWithID", &VQEImple::DetachMixedAudioWithID);
  table.emplace("MuteMic", &VQEImple::MuteMic);
  table.emplace("UnMuteMic", &VQEImple::UnMuteMic);
  table.emplace("SetPushLinkType", &VQEImple::SetPushLinkType);
}

namespace {

using vqe_keys::Answer;
using vqe_keys::Keys;

// What every StartPublishing passes; `identifier` is the page's for the
// "WithID" form, else the stored user id.
const char* Publish(VQEImple& engine, Json::Value& params, bool with_id) {
  // Tested before any key is read, so without a library the answer is failure whatever the
  // parameters hold.
  if (!engine.strovaInterface)
    return engine.FailedCode("");
  // A bad read is remembered in `keys`, so all reads run first and a single test afterwards
  // decides. A read without a default makes its key required: a missing linkType, or one given as
  // the text "2", fails the request.
  Keys keys(params);
  std::string stream_name = keys.Text("streamName");
  std::string publish_ip = keys.Text("publishIp");
  std::string domain = keys.Text("domain", "");
  std::string publish_port = keys.Text("publishPort");
  std::string push_hls = keys.Text("pushHLS");
  int link_type = keys.Int("linkType");
  // The plain form does not look at an "identifier" sent by the page. An empty stored id is passed
  // on as it is; the library decides whether to accept it.
  std::string identifier = with_id ? keys.Text("identifier") : engine.userId;
  int audio_codec = keys.Int("audioCodec", 1);
  // The plain form always sends codec 1 and keeps the stream off the server.
  int video_codec = with_id ? keys.Int("videoCodec", 0) : 1;
  // In the plain form neither videoCodec nor sendToServer is read, so a page that sends 7 and true
  // still gets 1 and false. The id form defaults to 0 and true instead.
  bool send_to_server = with_id ? keys.Flag("sendToServer", true) : false;
  int fps = keys.Int("fps", 20);
  int source_type = keys.Int("sourceType", 3);
  // Must stay ahead of the library call, or a request with missing keys would start publishing
  // with whatever the failed reads returned.
  if (!keys)
    return engine.FailedCode("");
  return Answer(
      engine,
      engine.strovaInterface->StartPublishing(
          stream_name.c_str(), publish_ip.c_str(), domain.c_str(),
          publish_port.c_str(), push_hls.c_str(), link_type, identifier.c_str(),
          audio_codec, video_codec, send_to_server, fps, source_type));
}

// Close or release: "streamName" (required, not passed on) when
// `needs_stream_name`, "identifier" for the "WithID" forms, "sourceType".
template <bool (StrovaInterface::*kOperation)(const char*, int)>
const char* EndPublishing(VQEImple& engine,
                          Json::Value& params,
                          bool needs_stream_name,
                          bool with_id) {
  // The operation is a template argument, so closing and releasing share this code and differ in
  // the member function called at the end.
  if (!engine.strovaInterface)
    return engine.FailedCode("");
  Keys keys(params);
  // Read for its effect on `keys` alone: a release without a stream name is refused, though the
  // library is told only the identifier and the source type.
  if (needs_stream_name)
    keys.Text("streamName");
  std::string identifier = with_id ? keys.Text("identifier") : engine.userId;
  // The same default as in Publish, so a start and a close that both leave the key out name the
  // same source type.
  int source_type = keys.Int("sourceType", 3);
  if (!keys)
    return engine.FailedCode("");
  return Answer(engine, (engine.strovaInterface->*kOperation)(
                            identifier.c_str(), source_type));
}

// Capture settings of the desktop and whiteboard sources.
struct Capture {
  // Between 1 and 30 once ReadCapture has filled it; the other two fields have no limits applied.
  uint32_t fps;
  uint32_t keyframe_interval;
  uint32_t bitrate;
};

Capture ReadCapture(Keys& keys) {
  Capture c;
  // Limited after the default is applied: a missing fps gives 10, 0 gives 1 and 45 gives 30. The
  // explicit uint32_t makes the value and both bounds one type, which std::clamp requires.
  c.fps = std::clamp<uint32_t>(keys.UInt("fps", 10), 1, 30);
  c.keyframe_interval = keys.UInt("keyframeInterval", 5);
  c.bitrate = keys.UInt("bitrate", 240);
  return c;
}

// Stops one source of `identifier` (`mode` matters for the desktop only);
// the image source takes its place unless the detach failed.
const char* DetachSource(VQEImple& engine,
                         const std::string& source,
                         uint32_t mode,
                         bool change_source,
                         const std::string& identifier) {
  // Not tested for null here; both callers do VQE_NEEDS_LIBRARY first, and a new caller must do
  // the same.
  StrovaInterface* library = engine.strovaInterface;
  const char* id = identifier.c_str();
  // Starts as true so that an unknown source counts as detached: "other" causes no detach call,
  // yet the image is attached and the answer is success.
  bool detached = true;
  if (source == "desktop") {
    // Modes other than 2 and 3 all end at the desktop, including numbers that AttachVideo would
    // not attach anything for.
    if (mode == 2)
      detached = library->DetachWindow(id, change_source);
    else if (mode == 3)
      detached = library->DetachWhiteboard(id, change_source);
    else
      detached = library->DetachDesktop(id, change_source);
  } else if (source == "camera") {
    detached = library->DetachCamera(id, change_source);
  } else if (source == "stream") {
    detached = library->DetachStream(id);
  } else if (source == "image") {
    // The image is detached here and attached again below, so for this source the pair of calls
    // restarts it.
    detached = library->DetachImage(id);
  } else if (source == "whiteboard") {
    detached = library->DetachWhiteboard(id, change_source);
  }
  // Returning here keeps the image from being attached over a source that is still running.
  if (!detached)
    return engine.FailedCode("");
  // The result is not looked at; the answer depends on the detach alone.
  library->AttachImage(id);
  return engine.SucceededCode("");
}

// One required identifier, one library operation.
template <bool (StrovaInterface::*kOperation)(const char*)>
const char* ForIdentifier(VQEImple& engine, Json::Value& params) {
  // Serves the audio functions whose sole input is an identifier. The library operation comes in
  // as a template argument, so each of them is a one-line call.
  if (!engine.strovaInterface)
    return engine.FailedCode("");
  Keys keys(params);
  std::string identifier = keys.Text("identifier");
  if (!keys)
    return engine.FailedCode("");
  return Answer(engine,
                (engine.strovaInterface->*kOperation)(identifier.c_str()));
}

}  // namespace

const char* VQEImple::PublishAV(Json::Value& params) {
  return Publish(*this, params, false);
}

const char* VQEImple::PublishAVWithID(Json::Value& params) {
  return Publish(*this, params, true);
}

const char* VQEImple::PublishAVClose(Json::Value& params) {
  return EndPublishing<&StrovaInterface::ClosePublishing>(*this, params, false,
                                                          false);
}

const char* VQEImple::PublishAVCloseWithID(Json::Value& params) {
  return EndPublishing<&StrovaInterface::ClosePublishing>(*this, params, false,
                                                          true);
}

// Unlike the close, the release insists on a "streamName", in both the plain and the id form.
const char* VQEImple::PublishAVRelease(Json::Value& params) {
  return EndPublishing<&StrovaInterface::ReleasePublishing>(*this, params, true,
                                                            false);
}

const char* VQEImple::PublishAVReleaseWithID(Json::Value& params) {
  return EndPublishing<&StrovaInterface::ReleasePublishing>(*this, params, true,
                                                            true);
}

// Reads no parameters, so an empty request is enough.
const char* VQEImple::AllPublishAVRelease(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  return Answer(*this, strovaInterface->ReleaseAllPublishing());
}

const char* VQEImple::AttachVideo(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  std::string source = keys.Text("source");
  std::string identifier = keys.Text("identifier");
  if (!keys)
    return FailedCode("");
  const char* id = identifier.c_str();
  // Comes after the key test, so a refused request leaves the image alone, and before the source
  // is examined, so it also happens for an unknown source. Names are compared exactly: "Camera"
  // loses the image, attaches nothing and still answers success.
  strovaInterface->DetachImage(id);
  VQE_LOG(5, "source:%s", source.c_str());
  if (source == "desktop") {
    // The mode is read for the desktop alone; other sources ignore it.
    uint32_t mode = keys.UInt("mode", 0);
    VQE_LOG(5, "mode:%d", static_cast<int>(mode));
    Capture c = ReadCapture(keys);
    switch (mode) {
      case 0:
      case 1:
      case 4:
        // Three modes share this call and differ in its two flags: mode 0 passes true and false,
        // mode 1 false and false, mode 4 false and true.
        strovaInterface->AttachDesktop(id, mode == 0, mode == 4, c.fps,
                                       c.keyframe_interval, c.bitrate);
        break;
      case 2: {
        std::string window = keys.Text("windowName", "");
        bool fix_black = keys.Flag("fixBlackWindow", false);
        bool fixed = keys.Flag("fixedWindow", false);
        // The library takes `fixed` before `fix_black`, the reverse of the order in which they are
        // read above. Both are bool, so the compiler would not notice a swap.
        strovaInterface->AttachWindow(id, window.c_str(), c.fps,
                                      c.keyframe_interval, c.bitrate, fixed,
                                      fix_black);
        break;
      }
      case 3:
        strovaInterface->AttachWhiteboard(id, c.fps, c.keyframe_interval,
                                          c.bitrate);
        break;
      // An unknown mode such as 7 attaches nothing, but the image has already been detached and
      // the answer is success.
      default:
        break;
    }
    // The desktop modes answer success without regard to what the attach call returned.
    return SucceededCode("");
  }
  // The one source whose attach result becomes the answer. After a failure the image stays
  // detached.
  if (source == "camera")
    return Answer(*this, strovaInterface->AttachCamera(id));
  if (source == "stream") {
    strovaInterface->AttachStream(id);
  } else if (source == "image") {
    strovaInterface->AttachImage(id);
  } else if (source == "whiteboard") {
    Capture c = ReadCapture(keys);
    strovaInterface->AttachWhiteboard(id, c.fps, c.keyframe_interval,
                                      c.bitrate);
  }
  return SucceededCode("");
}

const char* VQEImple::DetachVideo(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  std::string source = keys.Text("source");
  if (!keys)
    return FailedCode("");
  bool change_source = keys.Flag("changeSource", false);
  VQE_LOG(5, "source:%s", source.c_str());
  uint32_t mode = 0;
  // For other sources the mode stays 0 and is neither read nor logged.
  if (source == "desktop") {
    mode = keys.UInt("mode", 0);
    VQE_LOG(5, "mode:%d", static_cast<int>(mode));
  }
  return DetachSource(*this, source, mode, change_source, userId);
}

const char* VQEImple::DetachVideoWithID(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  std::string identifier = keys.Text("identifier");
  std::string source = keys.Text("source");
  if (!keys)
    return FailedCode("");
  // Clears the identifier's video window before the detach, so this has happened even if the
  // detach then fails. A request with missing keys returns earlier and leaves the window as it
  // was.
  strovaInterface->SetVideoWindow(identifier.c_str(), 0, 0, 0);
  bool change_source = keys.Flag("changeSource", false);
  uint32_t mode = source == "desktop" ? keys.UInt("mode", 0) : 0;
  return DetachSource(*this, source, mode, change_source, identifier);
}

const char* VQEImple::AttachAudio(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  // Every key is optional here, so a request without parameters is accepted and "*" is used as the
  // target user.
  Keys keys(params, /*need_object=*/false);
  std::string to_user = keys.Text("toUser", "*");
  return Answer(*this, strovaInterface->AttachAudioSource(userId.c_str(),
                                                          to_user.c_str()));
}

const char* VQEImple::AttachAudioWithID(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  // Required here, in contrast to the plain form, which takes the stored user id; "toUser" keeps
  // the same default.
  std::string identifier = keys.Text("identifier");
  std::string to_user = keys.Text("toUser", "*");
  if (!keys)
    return FailedCode("");
  return Answer(*this, strovaInterface->AttachAudioSource(identifier.c_str(),
                                                          to_user.c_str()));
}

const char* VQEImple::DetachAudio(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  return Answer(*this, strovaInterface->DetachAudioSource(userId.c_str()));
}

const char* VQEImple::DetachAudioWithID(Json::Value& params) {
  return ForIdentifier<&StrovaInterface::DetachAudioSource>(*this, params);
}

const char* VQEImple::AttachMixedAudioWithID(Json::Value& params) {
  return ForIdentifier<&StrovaInterface::AttachMixedAudioSource>(*this, params);
}

const char* VQEImple::DetachMixedAudioWithID(Json::Value& params) {
  return ForIdentifier<&StrovaInterface::DetachMixedAudioSource>(*this, params);
}

const char* VQEImple::MuteMic(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  return Answer(*this, strovaInterface->MuteMicrophone(userId.c_str()));
}

const char* VQEImple::UnMuteMic(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  return Answer(*this, strovaInterface->UnmuteMicrophone(userId.c_str()));
}

const char* VQEImple::SetPushLinkType(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  // Has no default, so a missing or null value is refused instead of changing the setting.
  int kind = keys.Int("pushLinkType");
  if (!keys)
    return FailedCode("");
  return Answer(*this, strovaInterface->SetPushLinkKind(kind));
}
