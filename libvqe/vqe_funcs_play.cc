// Stream playing and statistics: page functions of the engine's name table.
#include <string>

#include "libvqe/vqe_impl.h"
#include "libvqe/vqe_keys.h"
#include "shared_files/file_logger.h"

// Maps the names a page calls to member functions. The strings are the page's side of the
// contract, so a method can be renamed freely but its string cannot.
void RegisterPlayFunctions(VQEImple::FuncTable& table) {
  // The one entry whose page name differs from its method: "InitStreamBuffer" sets the switch
  // limits, while "SetStreamBuffer" below sets the buffer length.
  table.emplace("InitStreamBuffer", &VQEImple::SetPlayStreamLimits);
  table.emplace("PlayAV", &VQEImple::PlayAV);
  table.emplace("PlayAV2", &VQEImple::PlayAV2);
  table.emplace("PlayAVClose", &VQEImple::PlayAVClose);
  table.emplace("PlayAVRelease", &VQEImple::PlayAVRelease);
  table.emplace("AllPlayAVRelease", &VQEImple::AllPlayAVRelease);
  table.emplace("SetStreamBuffer", &VQEImple::SetStreamBuffer);
  table.emplace("SwitchAudioStream", &VQEImple::SwitchAudioStream);
  table.emplace("ChangeStreamVolume", &VQEImple::ChangeStreamVolume);
  table.emplace("GetBitRateReport", &VQEImple::GetBitRateReport);
  table.emplace("GetLinksInfo", &VQEImple::GetLinksInfo);
  table.emplace("GetLinksVolume", &VQEImple::GetLinksVolume);
  table.emplace("GetStreamsInfo", &VQEImple::GetStreamsInfo);
  table.emplace("RestartRtmpAgentService", &VQEImple::RestartRtmpAgentService);
  table.emplace("StopRtmpAgentService", &VQEImple::StopRtmpAgentService);
  table.emplace("GetRtmpAgentURL", &VQEImple::GetRtmpAgentURL);
  table.emplace("GetRtmpAgentStatus", &VQEImple::GetRtmpAgentStatus);
  table.emplace("GetThirdPartyStreams", &VQEImple::GetThirdPartyStreams);
  table.emplace("StartPlayThirdPartyStream",
                &VQEImple::StartPlayThirdPartyStream);
  table.emplace("StopPlayThirdPartyStream",
                &VQEImple::StopPlayThirdPartyStream);
}

namespace {

using vqe_keys::Answer;
using vqe_keys::Keys;

// Seconds as whole milliseconds, cut toward zero. A length beyond the 32-bit
// range is refused like any other number out of range (jsoncpp throws).
int Milliseconds(double seconds) {
  // For example, 1.5 becomes 1500 and 0.0019 becomes 1. The limit lies near 2147483 seconds;
  // beyond it the throw leaves the calling function before the library is reached.
  return Json::Value(seconds * 1000).asInt();
}

// One required stream name, one library operation.
template <bool (StrovaInterface::*kOperation)(const char*)>
const char* ForStream(VQEImple& engine, Json::Value& params) {
  // The library is checked before the params, so without it the answer is a failure whatever the
  // page sent.
  if (!engine.strovaInterface)
    return engine.FailedCode("");
  // Reads do not stop at the first bad key. The reader remembers the failure, and one test after
  // the last read covers them all.
  Keys keys(params);
  std::string stream_name = keys.Text("streamName");
  if (!keys)
    return engine.FailedCode("");
  // The operation is fixed at compile time by the template argument. The name's buffer belongs to
  // this call and is gone once it returns.
  return Answer(engine,
                (engine.strovaInterface->*kOperation)(stream_name.c_str()));
}

// A library operation without arguments whose answer decides.
template <bool (StrovaInterface::*kOperation)()>
const char* Plain(VQEImple& engine) {
  // Takes no params, so functions built on this ignore whatever the page sends, even values of the
  // wrong type.
  if (!engine.strovaInterface)
    return engine.FailedCode("");
  return Answer(engine, (engine.strovaInterface->*kOperation)());
}

}  // namespace

// All three numbers are required. If one is missing, the library is not called, so the limits are
// never set in part.
const char* VQEImple::SetPlayStreamLimits(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  int first = keys.Int("firstSwitchLimit");
  int limit = keys.Int("playSwitchLimit");
  int offset = keys.Int("playSwitchOffset");
  if (!keys)
    return FailedCode("");
  return Answer(*this,
                strovaInterface->SetPlaySwitchLimits(first, limit, offset));
}

// Reads every key first, tests the reader once, then converts and calls. Keys read with a second
// argument are optional; the others refuse the whole call when missing.
const char* VQEImple::PlayAV(Json::Value& params) {
  VQE_LOG(5, "%s", "");
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  std::string stream_name = keys.Text("streamName");
  std::string play_ip = keys.Text("playIp");
  std::string domain = keys.Text("domain", "");
  // An absent mount is the default one; a null mount is refused.
  std::string mount = "mgclient";
  // The reader is tested first because jsoncpp's isMember throws on a value that is neither an
  // object nor null. Params of a wrong type have already failed the required reads above and never
  // get that far.
  if (keys && params.isMember("mount"))
    mount = keys.Text("mount");
  std::string play_port = keys.Text("playPort");
  // The page sends a non-negative number but the library takes text, so 1 is passed as "1".
  std::string audio_only = std::to_string(keys.UInt("audioOnly"));
  std::string identifier = keys.Text("identifier");
  // Kept in seconds until the reader has been tested, so a failed read is not converted.
  double buffer_seconds = keys.Number("streamBuffer");
  bool has_audio = keys.Flag("hasAudioStream");
  int link_type = keys.Int("linkType");
  std::string publish_ip = keys.Text("publishIp");
  std::string publish_port = keys.Text("publishPort");
  int video_codec = keys.Int("videoCodec", 0);
  int video_width = keys.Int("videoWidth", 0);
  int video_height = keys.Int("videoHeight", 0);
  if (!keys)
    return FailedCode("");
  // Converted ahead of the call, so a length out of range throws before playing starts. A buffer
  // of 2.5 seconds is passed as 2500.
  int buffer_ms = Milliseconds(buffer_seconds);
  // The port goes before the mount, unlike the order of the page's keys.
  return Answer(*this,
                strovaInterface->StartPlaying(
                    stream_name.c_str(), play_ip.c_str(), domain.c_str(),
                    play_port.c_str(), mount.c_str(), audio_only.c_str(),
                    identifier.c_str(), buffer_ms, has_audio, link_type,
                    publish_ip.c_str(), publish_port.c_str(), userId.c_str(),
                    video_codec, video_width, video_height));
}

// Shares the whole path of PlayAV, including its required keys and defaults, so a change there
// alters both page functions.
const char* VQEImple::PlayAV2(Json::Value& params) {
  return PlayAV(params);
}

const char* VQEImple::PlayAVClose(Json::Value& params) {
  return ForStream<&StrovaInterface::ClosePlaying>(*this, params);
}

const char* VQEImple::PlayAVRelease(Json::Value& params) {
  return ForStream<&StrovaInterface::ReleasePlaying>(*this, params);
}

// Names no stream and reads no params, unlike the two functions above.
const char* VQEImple::AllPlayAVRelease(Json::Value& params) {
  return Plain<&StrovaInterface::ReleaseAllPlaying>(*this);
}

const char* VQEImple::SetStreamBuffer(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  std::string stream_name = keys.Text("streamName");
  double seconds = keys.Number("streamBuffer");
  if (!keys)
    return FailedCode("");
  return Answer(*this, strovaInterface->SetPlayingBuffer(
                           stream_name.c_str(), Milliseconds(seconds)));
}

// The flag is required and has no default, so leaving it out is refused and the stream's audio
// stays as it was.
const char* VQEImple::SwitchAudioStream(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  std::string stream_name = keys.Text("streamName");
  bool has_audio = keys.Flag("hasAudioStream");
  if (!keys)
    return FailedCode("");
  return Answer(
      *this, strovaInterface->SetPlayingAudio(stream_name.c_str(), has_audio));
}

const char* VQEImple::ChangeStreamVolume(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  std::string stream_name = keys.Text("streamName");
  // Narrowed to the float the library takes, so 0.1 arrives as the nearest float. The value is
  // passed on without clamping.
  float volume = static_cast<float>(keys.Number("volume"));
  if (!keys)
    return FailedCode("");
  return Answer(*this,
                strovaInterface->SetPlayingVolume(stream_name.c_str(), volume));
}

// Neither report is gathered by the engine.
const char* VQEImple::GetBitRateReport(Json::Value& params) {
  // A default Json::Value is null, so the page gets a success with null data, whether or not the
  // library is loaded.
  return SucceededCode(Json::Value());
}

const char* VQEImple::GetLinksInfo(Json::Value& params) {
  return SucceededCode(Json::Value());
}

// The library delivers the figures itself; the answer carries none.
const char* VQEImple::GetLinksVolume(Json::Value& params) {
  return Plain<&StrovaInterface::RequestLinksVolume>(*this);
}

// The answer tells only whether the library took the request; it holds no stream list.
const char* VQEImple::GetStreamsInfo(Json::Value& params) {
  return Plain<&StrovaInterface::RequestStreamsInfo>(*this);
}

const char* VQEImple::RestartRtmpAgentService(Json::Value& params) {
  return Plain<&StrovaInterface::RestartRtmpAgent>(*this);
}

const char* VQEImple::StopRtmpAgentService(Json::Value& params) {
  return Plain<&StrovaInterface::StopRtmpAgent>(*this);
}

// Succeeds even when the library has no address to give, so the page must look at the text and not
// only at the code.
const char* VQEImple::GetRtmpAgentURL(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  const char* url = strovaInterface->QueryRtmpAgentURL();
  Json::Value data(Json::objectValue);
  // jsoncpp does not accept a null char pointer, so null becomes an empty string and "agentURL" is
  // text in both cases. The text is copied into the value.
  data["agentURL"] = url ? url : "";
  return SucceededCode(data);
}

const char* VQEImple::GetRtmpAgentStatus(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Json::Value data(Json::objectValue);
  // An unavailable agent is reported as false inside a successful answer, not as a failure code.
  data["available"] = strovaInterface->IsRtmpAgentAvailable();
  return SucceededCode(data);
}

const char* VQEImple::GetThirdPartyStreams(Json::Value& params) {
  return Plain<&StrovaInterface::RequestThirdPartyStreams>(*this);
}

// Uses no key reader, so no key is required. With params of {} the library is called with an empty
// address and push_audio true, and its answer decides.
const char* VQEImple::StartPlayThirdPartyStream(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  // Only a JSON string and a JSON boolean count; other types are ignored.
  const Json::Value& uri_value = vqe_params::Member(params, "streamURI");
  std::string uri = vqe_params::IsText(uri_value) ? uri_value.asString() : "";
  const Json::Value& push_value = vqe_params::Member(params, "pushAudio");
  // Only a real false turns pushing off: 0 or "false" is not a flag and leaves it true.
  bool push_audio = vqe_params::IsFlag(push_value) ? push_value.asBool() : true;
  // On failure the address goes back in the answer, which is empty if the page sent none or sent
  // another type.
  if (strovaInterface->StartThirdPartyStream(userId.c_str(), uri.c_str(),
                                             push_audio))
    return SucceededCode("");
  return FailedCode(uri.c_str());
}

const char* VQEImple::StopPlayThirdPartyStream(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  // The stream is picked by user, so the page names none. The result is not read, and the answer
  // is a success once the call returns.
  strovaInterface->StopThirdPartyStream(userId.c_str());
  return SucceededCode("");
}
