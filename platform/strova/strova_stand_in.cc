// A stand-in for the outside audio/video library: it keeps plausible state,
// lists the machine's real devices, relays events to the host callback and
// records every call for tests.
#include <json/writer.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>

#include "libvqe/cef_async_callback.h"
#include "platform/strova/av_devices.h"
#include "platform/strova/strova_interface.h"
#include "platform/strova/strova_testing.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

class StrovaStandIn;

namespace {

std::string Compact(const Json::Value& value) {
  Json::FastWriter writer;
  return writer.write(value);
}

struct Shared {
  std::mutex lock;
  std::vector<std::string> calls;
  std::map<std::string, Json::Value> answers;
  std::map<std::string, std::string> config;
  bool create_fails = false;
  std::set<StrovaStandIn*> live;
  StrovaStandIn* newest = nullptr;
};

Shared& shared() {
  static Shared* s = new Shared;
  return *s;
}

// Tests in other processes (the host driving the engine) read the calls from
// the file that LORVAN_STROVA_CALL_LOG names, one entry per line.
void AppendToLogFile(const std::string& line) {
  static const char* path = std::getenv("LORVAN_STROVA_CALL_LOG");
  if (!path || !*path)
    return;
  if (std::FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

// Records one call; answers the test's override for the operation, if any.
std::optional<Json::Value> Log(const char* operation,
                               std::initializer_list<Json::Value> args) {
  Json::Value entry(Json::arrayValue);
  entry.append(operation);
  for (const Json::Value& arg : args)
    entry.append(arg);
  std::string line = Compact(entry);
  line.pop_back();  // the writer's newline
  Shared& s = shared();
  std::lock_guard<std::mutex> hold(s.lock);
  AppendToLogFile(line);
  s.calls.push_back(std::move(line));
  auto it = s.answers.find(operation);
  if (it == s.answers.end())
    return std::nullopt;
  return it->second;
}

// Records one call; answers the test's override, else success.
bool LogBool(const char* operation, std::initializer_list<Json::Value> args) {
  std::optional<Json::Value> answer = Log(operation, args);
  return answer ? answer->asBool() : true;
}

namespace Record {
Json::Value Text(const char* text) {
  return text ? Json::Value(text) : Json::Value();
}
Json::Value Pointer(const void* pointer) {
  return Json::Value(Json::UInt64(reinterpret_cast<uintptr_t>(pointer)));
}
Json::Value Beauty(const BeautyBaseParams& params) {
  Json::Value values(Json::arrayValue);
  const float* f = reinterpret_cast<const float*>(&params);
  for (size_t i = 0; i < sizeof(params) / sizeof(float); ++i)
    values.append(double(f[i]));
  return values;
}
}  // namespace Record

std::string Text(const char* text) {
  return text ? text : "";
}

Json::Value DeviceArray(const std::vector<lorvan::AvDevice>& devices) {
  Json::Value list(Json::arrayValue);
  for (const lorvan::AvDevice& device : devices) {
    Json::Value item;
    item["guid"] = device.id;
    item["name"] = device.name;
    list.append(item);
  }
  return list;
}

std::string AudioDeviceListJson() {
  lorvan::AvDeviceSource& source = lorvan::CurrentAvDevices();
  Json::Value list;
  list["mic"] = DeviceArray(source.AlsaDevices(true));
  list["speaker"] = DeviceArray(source.AlsaDevices(false));
  return Compact(list);
}

std::string VideoDeviceListJson() {
  return Compact(DeviceArray(lorvan::CurrentAvDevices().Cameras()));
}

}  // namespace

class StrovaStandIn : public StrovaInterface {
 public:
  StrovaStandIn() {
    for (const char* member : {"publishing", "playing", "rooms", "cameras",
                               "sources", "audioSources", "muted", "localVideo",
                               "thirdParty", "roomStreams", "streamVolumes"})
      state_[member] = Json::Value(Json::objectValue);
    state_["inClass"] = false;
    state_["micVolume"] = 100;
    state_["speakerVolume"] = 100;
    state_["micScaling"] = 0;
    state_["boostLevel"] = 0.0;
    state_["noiseSuppression"] = true;
    state_["echoCancellation"] = true;
    state_["gainControl"] = true;
    state_["micPlayback"] = false;
    state_["rtmpAgent"] = false;
    state_["beauty"] = false;
  }
  ~StrovaStandIn() override = default;

  Json::Value StateCopy() {
    std::lock_guard<std::mutex> hold(state_lock_);
    return state_;
  }

  const char* QuerySignalingVersion() override;
  bool SetProductPrefix(const char* prefix) override;
  bool SetSkin(const char* skin) override;
  bool SetHostCallback(CEFAsyncCallback* callback) override;
  bool InitRoomEngine(int engine_type,
                      const char* address,
                      const char* room_id,
                      int max_rate,
                      bool is_cohost,
                      bool multi_push,
                      bool pure_video,
                      const char* encoder_param,
                      int encoder_param_index,
                      int engine_variant,
                      int spatial_layers,
                      const char* token,
                      int publisher_bitrate,
                      int room_type,
                      int publisher_width,
                      int publisher_height,
                      int shared_out_width,
                      int shared_out_height,
                      const char* app_name,
                      const char* transfer_cdn_url,
                      bool open_data_channel,
                      bool h265) override;
  bool SetBizInfo(const char* biz_id, const char* biz_app_id) override;
  bool SetInClass(bool in_class) override;
  bool SetMainWindow(void* window) override;
  bool PostEvent(const char* name, Json::Value& params) override;
  const char* ListAudioDevices() override;
  const char* ListVideoDevices() override;
  bool SelectAudioDevices(const char* mic_id, const char* speaker_id) override;
  bool SelectCamera(const char* camera_id,
                    int width,
                    int height,
                    int fps,
                    int bandwidth,
                    int keyframe_interval,
                    const char* identifier,
                    bool crop,
                    bool hflip,
                    bool vflip) override;
  bool EnableCameraWideScreen(bool on, const char* identifier) override;
  bool ShowCameraSettings(const char* camera_id) override;
  bool SetVideoWindow(const char* identifier, int x, int y, int z) override;
  bool EnableBeautifyAndDenoise(bool on, const char* identifier) override;
  bool SetShareQualityLevel(int level, const char* identifier) override;
  bool SetDeviceVolumes(int mic_volume, int speaker_volume) override;
  bool SetMicrophoneVolume(int volume) override;
  int GetMicrophoneVolume() override;
  bool SetMicrophoneScaling(int level) override;
  int GetMicrophoneScaling() override;
  int QuerySpeakerVolume() override;
  bool GetBoostRange(float& current, float& maximum, float& step) override;
  bool ApplyBoostLevel(float level) override;
  bool EnableNoiseSuppression(bool on) override;
  bool IsNoiseSuppressionOn() override;
  bool EnableEchoCancellation(bool on) override;
  bool IsEchoCancellationOn() override;
  bool EnableGainControl(bool on) override;
  bool IsGainControlOn() override;
  bool FixChannels(bool enable, bool left, bool right, bool auto_fix) override;
  bool EnableMicrophonePlayback(bool on) override;
  int QuerySpeechLevel() override;
  bool StartWaveFilePlayback(const char* path) override;
  bool StopWaveFilePlayback() override;
  bool StartCameraPreview(const char* identifier,
                          const char* camera_id,
                          int width,
                          int height,
                          int fps,
                          bool crop,
                          bool hflip,
                          bool vflip,
                          bool vertical_screen) override;
  bool SetPreviewWideScreen(const char* identifier, bool on) override;
  bool SetPreviewBeauty(const char* identifier, bool on) override;
  bool StartLocalVideo(const char* identifier, bool is_send) override;
  bool StopLocalVideo(const char* identifier) override;
  bool RestartRtmpAgent() override;
  bool StopRtmpAgent() override;
  bool IsRtmpAgentAvailable() override;
  const char* QueryRtmpAgentURL() override;
  bool RequestThirdPartyStreams() override;
  bool StartThirdPartyStream(const char* user_id,
                             const char* uri,
                             bool push_audio) override;
  bool StopThirdPartyStream(const char* user_id) override;
  bool StartPublishing(const char* stream_name,
                       const char* publish_ip,
                       const char* domain,
                       const char* publish_port,
                       const char* push_hls,
                       int link_type,
                       const char* identifier,
                       int audio_codec,
                       int video_codec,
                       bool send_to_server,
                       int fps,
                       int source_type) override;
  bool ClosePublishing(const char* identifier, int source_type) override;
  bool ReleasePublishing(const char* identifier, int source_type) override;
  bool ReleaseAllPublishing() override;
  bool AttachCamera(const char* identifier) override;
  bool DetachCamera(const char* identifier, bool change_source) override;
  bool AttachStream(const char* identifier) override;
  bool DetachStream(const char* identifier) override;
  bool AttachDesktop(const char* identifier,
                     bool first_flag,
                     bool second_flag,
                     uint32_t fps,
                     uint32_t keyframe_interval,
                     uint32_t bitrate) override;
  bool DetachDesktop(const char* identifier, bool change_source) override;
  bool AttachWindow(const char* identifier,
                    const char* window_name,
                    uint32_t fps,
                    uint32_t keyframe_interval,
                    uint32_t bitrate,
                    bool fixed_window,
                    bool fix_black_window) override;
  bool DetachWindow(const char* identifier, bool change_source) override;
  const char* ListOpenWindows(uint32_t frame_width,
                              uint32_t frame_height,
                              bool small_class) override;
  bool AttachWhiteboard(const char* identifier,
                        uint32_t fps,
                        uint32_t keyframe_interval,
                        uint32_t bitrate) override;
  bool DetachWhiteboard(const char* identifier, bool change_source) override;
  bool AttachImage(const char* identifier) override;
  bool DetachImage(const char* identifier) override;
  bool AttachAudioSource(const char* identifier, const char* to_user) override;
  bool DetachAudioSource(const char* identifier) override;
  bool AttachMixedAudioSource(const char* identifier) override;
  bool DetachMixedAudioSource(const char* identifier) override;
  bool MuteMicrophone(const char* user_id) override;
  bool UnmuteMicrophone(const char* user_id) override;
  uint64_t AddRoomStream(const char* room_id,
                         int width,
                         int height,
                         int type,
                         int fps,
                         const char* user_setting,
                         bool single_video_source,
                         int keyframe_interval,
                         int spatial_layers,
                         int temporal_layers) override;
  bool RemoveRoomStream(const char* room_id, const char* stream_id) override;
  bool SwitchRoomRole(const char* room_id, int client_role) override;
  bool SetRoomEncoderParams(const char* room_id,
                            int max_bitrate,
                            int min_bitrate,
                            int start_bitrate,
                            int video_codec_mode,
                            int keyframe_interval,
                            int spatial_layers,
                            int temporal_layers) override;
  bool RequestRoomVideo(const char* room_id,
                        const char* stream_id,
                        int width,
                        int height) override;
  bool RequestRoomAudio(const char* room_id, const char* stream_id) override;
  bool RejectRoomVideo(const char* room_id, const char* stream_id) override;
  bool RejectRoomAudio(const char* room_id, const char* stream_id) override;
  bool RejectAllRoomStreams(const char* room_id) override;
  bool SetPlaySwitchLimits(int first_switch_limit,
                           int play_switch_limit,
                           int play_switch_offset) override;
  bool SetPushLinkKind(int push_link_type) override;
  bool StartPlaying(const char* stream_name,
                    const char* play_ip,
                    const char* domain,
                    const char* play_port,
                    const char* mount,
                    const char* audio_only,
                    const char* identifier,
                    int buffer_ms,
                    bool has_audio_stream,
                    int link_type,
                    const char* publish_ip,
                    const char* publish_port,
                    const char* user_id,
                    int video_codec,
                    int video_width,
                    int video_height) override;
  bool ClosePlaying(const char* stream_name) override;
  bool ReleasePlaying(const char* stream_name) override;
  bool ReleaseAllPlaying() override;
  bool PausePlaying(const char* stream_name, bool pause) override;
  bool SetPlayingBuffer(const char* stream_name, int buffer_ms) override;
  bool SetPlayingAudio(const char* stream_name, bool has_audio_stream) override;
  bool SetPlayingVolume(const char* stream_name, float volume) override;
  bool RequestStreamsInfo() override;
  bool RequestBitRateReport() override;
  bool RequestLinksVolume() override;
  bool MediaFileOpen(const char* path, const char* identifier) override;
  bool MediaFilePlay(bool pseudo_live) override;
  bool MediaFileSeek(int position) override;
  bool MediaFileSetVolume(int volume) override;
  bool MediaFilePause() override;
  bool MediaFileStop() override;
  bool MediaFileClose() override;
  bool MediaFileSendToMic(int send_mic_data) override;
  bool StartLocalRecording(bool full_screen,
                           int width,
                           int height,
                           const char* path,
                           bool add_watermark,
                           bool small_class) override;
  bool StopLocalRecording() override;
  bool PauseLocalRecording(bool pause) override;
  bool StartWhiteboardRecording(const char* path,
                                int clarity,
                                bool use_hw) override;
  bool BeginWhiteboardRecording(const char* path,
                                int width,
                                int height,
                                int clarity) override;
  bool StopWhiteboardRecording() override;
  bool PauseWhiteboardRecording(bool pause) override;
  bool NotifyNewMessage(bool has_new_message) override;
  bool SetSmallClassMode(bool small_class) override;
  bool SwapVideoAndWhiteboard(bool enable) override;
  bool SetUserInfo(const char* user_id, const char* user_number) override;
  bool SetAppToken(const char* app_token) override;
  bool SetLatencyThresholds(int latency_threshold,
                            int switch_downlink_threshold) override;
  bool SetBeautyParams(BeautyBaseParams params) override;
  bool SetBeautyParam(const char* key, float value) override;
  bool EnableBeauty(bool state) override;
  bool CloseBeautyFilters() override;
  bool EnterRoom(const char* room_id,
                 const char* user_id,
                 int keyframe_interval) override;
  bool EnterRoomV2(const char* room_id,
                   const char* user_id,
                   Json::Value& room_profile,
                   const char* app_token) override;
  bool ExitRoom() override;
  bool ExitRoomV2(const char* room_id) override;
  bool EnableWbMediaPlay(bool start) override;
  bool SetRuntimeInfoInterval(uint32_t interval) override;
  bool SetWatermarkPrefix(const char* prefix) override;
  bool EnableAiDenoise(bool on) override;
  bool EnableAudioCallback(bool enable) override;
  bool EnableLogReport(bool status) override;
  bool RelayRoomMessage(Json::Value& message) override;
  bool SetDataPipeName(const char* pipe_name) override;
  bool TakeScreenShot(const char* file_name) override;
  bool SetFlowKind(int flow_type) override;
  bool SetCameraH265(bool enable, const char* encoder_param) override;

 private:
  const char* AnswerText(const Json::Value& answer) {
    if (answer.isNull())
      return nullptr;
    text_ = answer.asString();
    return text_.c_str();
  }
  bool SetSource(const char* identifier, const char* kind) {
    state_["sources"][Text(identifier)] = kind;
    return true;
  }
  bool ClearSource(const char* identifier) {
    state_["sources"].removeMember(Text(identifier));
    return true;
  }
  // Events leave through the host callback, on the caller's thread.
  bool Relay(const char* name, const Json::Value& params) {
    CEFAsyncCallback* callback = callback_.load();
    if (!callback)
      return false;
    Json::Value event;
    event["funcName"] = Text(name);
    event["params"] = params;
    std::string text = Compact(event);
    callback->DispatchStatusEventAsync(nullptr, text.c_str());
    return true;
  }

  // Guards state_ against State() readers on other threads; the engine itself
  // calls everything but PostEvent on one thread.
  std::mutex state_lock_;
  Json::Value state_;
  std::atomic<CEFAsyncCallback*> callback_{nullptr};
  void* window_ = nullptr;
  uint64_t last_stream_id_ = 0;
  std::string text_;
};

const char* StrovaStandIn::QuerySignalingVersion() {
  std::optional<Json::Value> a = Log("QuerySignalingVersion", {});
  if (a)
    return AnswerText(*a);
  return "1.0.0";
}

bool StrovaStandIn::SetProductPrefix(const char* prefix) {
  std::optional<Json::Value> a =
      Log("SetProductPrefix", {Record::Text(prefix)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["productPrefix"] = Text(prefix);
  return true;
}

bool StrovaStandIn::SetSkin(const char* skin) {
  std::optional<Json::Value> a = Log("SetSkin", {Record::Text(skin)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["skin"] = Text(skin);
  return true;
}

bool StrovaStandIn::SetHostCallback(CEFAsyncCallback* callback) {
  std::optional<Json::Value> a =
      Log("SetHostCallback", {Record::Pointer(callback)});
  if (a)
    return a->asBool();
  callback_ = callback;
  return callback != nullptr;
}

bool StrovaStandIn::InitRoomEngine(int engine_type,
                                   const char* address,
                                   const char* room_id,
                                   int max_rate,
                                   bool is_cohost,
                                   bool multi_push,
                                   bool pure_video,
                                   const char* encoder_param,
                                   int encoder_param_index,
                                   int engine_variant,
                                   int spatial_layers,
                                   const char* token,
                                   int publisher_bitrate,
                                   int room_type,
                                   int publisher_width,
                                   int publisher_height,
                                   int shared_out_width,
                                   int shared_out_height,
                                   const char* app_name,
                                   const char* transfer_cdn_url,
                                   bool open_data_channel,
                                   bool h265) {
  return LogBool("InitRoomEngine", {Json::Value(engine_type),
                                    Record::Text(address),
                                    Record::Text(room_id),
                                    Json::Value(max_rate),
                                    Json::Value(is_cohost),
                                    Json::Value(multi_push),
                                    Json::Value(pure_video),
                                    Record::Text(encoder_param),
                                    Json::Value(encoder_param_index),
                                    Json::Value(engine_variant),
                                    Json::Value(spatial_layers),
                                    Record::Text(token),
                                    Json::Value(publisher_bitrate),
                                    Json::Value(room_type),
                                    Json::Value(publisher_width),
                                    Json::Value(publisher_height),
                                    Json::Value(shared_out_width),
                                    Json::Value(shared_out_height),
                                    Record::Text(app_name),
                                    Record::Text(transfer_cdn_url),
                                    Json::Value(open_data_channel),
                                    Json::Value(h265)});
}

bool StrovaStandIn::SetBizInfo(const char* biz_id, const char* biz_app_id) {
  return LogBool("SetBizInfo",
                 {Record::Text(biz_id), Record::Text(biz_app_id)});
}

bool StrovaStandIn::SetInClass(bool in_class) {
  std::optional<Json::Value> a = Log("SetInClass", {Json::Value(in_class)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["inClass"] = in_class;
  return true;
}

bool StrovaStandIn::SetMainWindow(void* window) {
  std::optional<Json::Value> a =
      Log("SetMainWindow", {Record::Pointer(window)});
  if (a)
    return a->asBool();
  window_ = window;
  return true;
}

bool StrovaStandIn::PostEvent(const char* name, Json::Value& params) {
  std::optional<Json::Value> a =
      Log("PostEvent", {Record::Text(name), Json::Value(params)});
  if (a)
    return a->asBool();
  return Relay(name, params);
}

const char* StrovaStandIn::ListAudioDevices() {
  std::optional<Json::Value> a = Log("ListAudioDevices", {});
  if (a)
    return AnswerText(*a);
  text_ = AudioDeviceListJson();
  return text_.c_str();
}

const char* StrovaStandIn::ListVideoDevices() {
  std::optional<Json::Value> a = Log("ListVideoDevices", {});
  if (a)
    return AnswerText(*a);
  text_ = VideoDeviceListJson();
  return text_.c_str();
}

bool StrovaStandIn::SelectAudioDevices(const char* mic_id,
                                       const char* speaker_id) {
  std::optional<Json::Value> a = Log(
      "SelectAudioDevices", {Record::Text(mic_id), Record::Text(speaker_id)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["micId"] = Text(mic_id);
  state_["speakerId"] = Text(speaker_id);
  return true;
}

bool StrovaStandIn::SelectCamera(const char* camera_id,
                                 int width,
                                 int height,
                                 int fps,
                                 int bandwidth,
                                 int keyframe_interval,
                                 const char* identifier,
                                 bool crop,
                                 bool hflip,
                                 bool vflip) {
  std::optional<Json::Value> a =
      Log("SelectCamera",
          {Record::Text(camera_id), Json::Value(width), Json::Value(height),
           Json::Value(fps), Json::Value(bandwidth),
           Json::Value(keyframe_interval), Record::Text(identifier),
           Json::Value(crop), Json::Value(hflip), Json::Value(vflip)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["cameras"][Text(identifier)] = Text(camera_id);
  return true;
}

bool StrovaStandIn::EnableCameraWideScreen(bool on, const char* identifier) {
  return LogBool("EnableCameraWideScreen",
                 {Json::Value(on), Record::Text(identifier)});
}

bool StrovaStandIn::ShowCameraSettings(const char* camera_id) {
  return LogBool("ShowCameraSettings", {Record::Text(camera_id)});
}

bool StrovaStandIn::SetVideoWindow(const char* identifier,
                                   int x,
                                   int y,
                                   int z) {
  return LogBool("SetVideoWindow", {Record::Text(identifier), Json::Value(x),
                                    Json::Value(y), Json::Value(z)});
}

bool StrovaStandIn::EnableBeautifyAndDenoise(bool on, const char* identifier) {
  return LogBool("EnableBeautifyAndDenoise",
                 {Json::Value(on), Record::Text(identifier)});
}

bool StrovaStandIn::SetShareQualityLevel(int level, const char* identifier) {
  return LogBool("SetShareQualityLevel",
                 {Json::Value(level), Record::Text(identifier)});
}

bool StrovaStandIn::SetDeviceVolumes(int mic_volume, int speaker_volume) {
  std::optional<Json::Value> a =
      Log("SetDeviceVolumes",
          {Json::Value(mic_volume), Json::Value(speaker_volume)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["micVolume"] = mic_volume;
  state_["speakerVolume"] = speaker_volume;
  return true;
}

bool StrovaStandIn::SetMicrophoneVolume(int volume) {
  std::optional<Json::Value> a =
      Log("SetMicrophoneVolume", {Json::Value(volume)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["micVolume"] = volume;
  return true;
}

int StrovaStandIn::GetMicrophoneVolume() {
  std::optional<Json::Value> a = Log("GetMicrophoneVolume", {});
  if (a)
    return a->asInt();
  std::lock_guard<std::mutex> hold(state_lock_);
  return state_["micVolume"].asInt();
}

bool StrovaStandIn::SetMicrophoneScaling(int level) {
  std::optional<Json::Value> a =
      Log("SetMicrophoneScaling", {Json::Value(level)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["micScaling"] = level;
  return true;
}

int StrovaStandIn::GetMicrophoneScaling() {
  std::optional<Json::Value> a = Log("GetMicrophoneScaling", {});
  if (a)
    return a->asInt();
  std::lock_guard<std::mutex> hold(state_lock_);
  return state_["micScaling"].asInt();
}

int StrovaStandIn::QuerySpeakerVolume() {
  std::optional<Json::Value> a = Log("QuerySpeakerVolume", {});
  if (a)
    return a->asInt();
  std::lock_guard<std::mutex> hold(state_lock_);
  return state_["speakerVolume"].asInt();
}

bool StrovaStandIn::GetBoostRange(float& current, float& maximum, float& step) {
  std::optional<Json::Value> a = Log("GetBoostRange", {});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  current = state_["boostLevel"].asFloat();
  maximum = 10;
  step = 1;
  return true;
}

bool StrovaStandIn::ApplyBoostLevel(float level) {
  std::optional<Json::Value> a =
      Log("ApplyBoostLevel", {Json::Value(double(level))});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["boostLevel"] = level;
  return true;
}

bool StrovaStandIn::EnableNoiseSuppression(bool on) {
  std::optional<Json::Value> a =
      Log("EnableNoiseSuppression", {Json::Value(on)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["noiseSuppression"] = on;
  return true;
}

bool StrovaStandIn::IsNoiseSuppressionOn() {
  std::optional<Json::Value> a = Log("IsNoiseSuppressionOn", {});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  return state_["noiseSuppression"].asBool();
}

bool StrovaStandIn::EnableEchoCancellation(bool on) {
  std::optional<Json::Value> a =
      Log("EnableEchoCancellation", {Json::Value(on)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["echoCancellation"] = on;
  return true;
}

bool StrovaStandIn::IsEchoCancellationOn() {
  std::optional<Json::Value> a = Log("IsEchoCancellationOn", {});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  return state_["echoCancellation"].asBool();
}

bool StrovaStandIn::EnableGainControl(bool on) {
  std::optional<Json::Value> a = Log("EnableGainControl", {Json::Value(on)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["gainControl"] = on;
  return true;
}

bool StrovaStandIn::IsGainControlOn() {
  std::optional<Json::Value> a = Log("IsGainControlOn", {});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  return state_["gainControl"].asBool();
}

bool StrovaStandIn::FixChannels(bool enable,
                                bool left,
                                bool right,
                                bool auto_fix) {
  return LogBool("FixChannels", {Json::Value(enable), Json::Value(left),
                                 Json::Value(right), Json::Value(auto_fix)});
}

bool StrovaStandIn::EnableMicrophonePlayback(bool on) {
  std::optional<Json::Value> a =
      Log("EnableMicrophonePlayback", {Json::Value(on)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["micPlayback"] = on;
  return true;
}

int StrovaStandIn::QuerySpeechLevel() {
  std::optional<Json::Value> a = Log("QuerySpeechLevel", {});
  if (a)
    return a->asInt();
  return 0;
}

bool StrovaStandIn::StartWaveFilePlayback(const char* path) {
  std::optional<Json::Value> a =
      Log("StartWaveFilePlayback", {Record::Text(path)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["waveFile"] = Text(path);
  return true;
}

bool StrovaStandIn::StopWaveFilePlayback() {
  std::optional<Json::Value> a = Log("StopWaveFilePlayback", {});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_.removeMember("waveFile");
  return true;
}

bool StrovaStandIn::StartCameraPreview(const char* identifier,
                                       const char* camera_id,
                                       int width,
                                       int height,
                                       int fps,
                                       bool crop,
                                       bool hflip,
                                       bool vflip,
                                       bool vertical_screen) {
  return LogBool(
      "StartCameraPreview",
      {Record::Text(identifier), Record::Text(camera_id), Json::Value(width),
       Json::Value(height), Json::Value(fps), Json::Value(crop),
       Json::Value(hflip), Json::Value(vflip), Json::Value(vertical_screen)});
}

bool StrovaStandIn::SetPreviewWideScreen(const char* identifier, bool on) {
  return LogBool("SetPreviewWideScreen",
                 {Record::Text(identifier), Json::Value(on)});
}

bool StrovaStandIn::SetPreviewBeauty(const char* identifier, bool on) {
  return LogBool("SetPreviewBeauty",
                 {Record::Text(identifier), Json::Value(on)});
}

bool StrovaStandIn::StartLocalVideo(const char* identifier, bool is_send) {
  std::optional<Json::Value> a =
      Log("StartLocalVideo", {Record::Text(identifier), Json::Value(is_send)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["localVideo"][Text(identifier)] = is_send;
  return true;
}

bool StrovaStandIn::StopLocalVideo(const char* identifier) {
  std::optional<Json::Value> a =
      Log("StopLocalVideo", {Record::Text(identifier)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["localVideo"].removeMember(Text(identifier));
  return true;
}

bool StrovaStandIn::RestartRtmpAgent() {
  std::optional<Json::Value> a = Log("RestartRtmpAgent", {});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["rtmpAgent"] = true;
  return true;
}

bool StrovaStandIn::StopRtmpAgent() {
  std::optional<Json::Value> a = Log("StopRtmpAgent", {});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["rtmpAgent"] = false;
  return true;
}

bool StrovaStandIn::IsRtmpAgentAvailable() {
  std::optional<Json::Value> a = Log("IsRtmpAgentAvailable", {});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  return state_["rtmpAgent"].asBool();
}

const char* StrovaStandIn::QueryRtmpAgentURL() {
  std::optional<Json::Value> a = Log("QueryRtmpAgentURL", {});
  if (a)
    return AnswerText(*a);
  return "rtmp://127.0.0.1:1935/live";
}

bool StrovaStandIn::RequestThirdPartyStreams() {
  return LogBool("RequestThirdPartyStreams", {});
}

bool StrovaStandIn::StartThirdPartyStream(const char* user_id,
                                          const char* uri,
                                          bool push_audio) {
  std::optional<Json::Value> a =
      Log("StartThirdPartyStream",
          {Record::Text(user_id), Record::Text(uri), Json::Value(push_audio)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["thirdParty"][Text(user_id)] = Text(uri);
  return true;
}

bool StrovaStandIn::StopThirdPartyStream(const char* user_id) {
  std::optional<Json::Value> a =
      Log("StopThirdPartyStream", {Record::Text(user_id)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["thirdParty"].removeMember(Text(user_id));
  return true;
}

bool StrovaStandIn::StartPublishing(const char* stream_name,
                                    const char* publish_ip,
                                    const char* domain,
                                    const char* publish_port,
                                    const char* push_hls,
                                    int link_type,
                                    const char* identifier,
                                    int audio_codec,
                                    int video_codec,
                                    bool send_to_server,
                                    int fps,
                                    int source_type) {
  std::optional<Json::Value> a = Log(
      "StartPublishing", {Record::Text(stream_name), Record::Text(publish_ip),
                          Record::Text(domain), Record::Text(publish_port),
                          Record::Text(push_hls), Json::Value(link_type),
                          Record::Text(identifier), Json::Value(audio_codec),
                          Json::Value(video_codec), Json::Value(send_to_server),
                          Json::Value(fps), Json::Value(source_type)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["publishing"][Text(identifier)] = Text(stream_name);
  return true;
}

bool StrovaStandIn::ClosePublishing(const char* identifier, int source_type) {
  std::optional<Json::Value> a = Log(
      "ClosePublishing", {Record::Text(identifier), Json::Value(source_type)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["publishing"].removeMember(Text(identifier));
  return true;
}

bool StrovaStandIn::ReleasePublishing(const char* identifier, int source_type) {
  std::optional<Json::Value> a =
      Log("ReleasePublishing",
          {Record::Text(identifier), Json::Value(source_type)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["publishing"].removeMember(Text(identifier));
  return true;
}

bool StrovaStandIn::ReleaseAllPublishing() {
  std::optional<Json::Value> a = Log("ReleaseAllPublishing", {});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["publishing"] = Json::Value(Json::objectValue);
  return true;
}

bool StrovaStandIn::AttachCamera(const char* identifier) {
  std::optional<Json::Value> a =
      Log("AttachCamera", {Record::Text(identifier)});
  if (a)
    return a->asBool();
  return SetSource(identifier, "camera");
}

bool StrovaStandIn::DetachCamera(const char* identifier, bool change_source) {
  std::optional<Json::Value> a = Log(
      "DetachCamera", {Record::Text(identifier), Json::Value(change_source)});
  if (a)
    return a->asBool();
  return ClearSource(identifier);
}

bool StrovaStandIn::AttachStream(const char* identifier) {
  std::optional<Json::Value> a =
      Log("AttachStream", {Record::Text(identifier)});
  if (a)
    return a->asBool();
  return SetSource(identifier, "stream");
}

bool StrovaStandIn::DetachStream(const char* identifier) {
  std::optional<Json::Value> a =
      Log("DetachStream", {Record::Text(identifier)});
  if (a)
    return a->asBool();
  return ClearSource(identifier);
}

bool StrovaStandIn::AttachDesktop(const char* identifier,
                                  bool first_flag,
                                  bool second_flag,
                                  uint32_t fps,
                                  uint32_t keyframe_interval,
                                  uint32_t bitrate) {
  std::optional<Json::Value> a = Log(
      "AttachDesktop", {Record::Text(identifier), Json::Value(first_flag),
                        Json::Value(second_flag), Json::Value(Json::UInt(fps)),
                        Json::Value(Json::UInt(keyframe_interval)),
                        Json::Value(Json::UInt(bitrate))});
  if (a)
    return a->asBool();
  return SetSource(identifier, "desktop");
}

bool StrovaStandIn::DetachDesktop(const char* identifier, bool change_source) {
  std::optional<Json::Value> a = Log(
      "DetachDesktop", {Record::Text(identifier), Json::Value(change_source)});
  if (a)
    return a->asBool();
  return ClearSource(identifier);
}

bool StrovaStandIn::AttachWindow(const char* identifier,
                                 const char* window_name,
                                 uint32_t fps,
                                 uint32_t keyframe_interval,
                                 uint32_t bitrate,
                                 bool fixed_window,
                                 bool fix_black_window) {
  std::optional<Json::Value> a = Log(
      "AttachWindow",
      {Record::Text(identifier), Record::Text(window_name),
       Json::Value(Json::UInt(fps)), Json::Value(Json::UInt(keyframe_interval)),
       Json::Value(Json::UInt(bitrate)), Json::Value(fixed_window),
       Json::Value(fix_black_window)});
  if (a)
    return a->asBool();
  return SetSource(identifier, "window");
}

bool StrovaStandIn::DetachWindow(const char* identifier, bool change_source) {
  std::optional<Json::Value> a = Log(
      "DetachWindow", {Record::Text(identifier), Json::Value(change_source)});
  if (a)
    return a->asBool();
  return ClearSource(identifier);
}

const char* StrovaStandIn::ListOpenWindows(uint32_t frame_width,
                                           uint32_t frame_height,
                                           bool small_class) {
  std::optional<Json::Value> a =
      Log("ListOpenWindows",
          {Json::Value(Json::UInt(frame_width)),
           Json::Value(Json::UInt(frame_height)), Json::Value(small_class)});
  if (a)
    return AnswerText(*a);
  return "[]";
}

bool StrovaStandIn::AttachWhiteboard(const char* identifier,
                                     uint32_t fps,
                                     uint32_t keyframe_interval,
                                     uint32_t bitrate) {
  std::optional<Json::Value> a =
      Log("AttachWhiteboard",
          {Record::Text(identifier), Json::Value(Json::UInt(fps)),
           Json::Value(Json::UInt(keyframe_interval)),
           Json::Value(Json::UInt(bitrate))});
  if (a)
    return a->asBool();
  return SetSource(identifier, "whiteboard");
}

bool StrovaStandIn::DetachWhiteboard(const char* identifier,
                                     bool change_source) {
  std::optional<Json::Value> a =
      Log("DetachWhiteboard",
          {Record::Text(identifier), Json::Value(change_source)});
  if (a)
    return a->asBool();
  return ClearSource(identifier);
}

bool StrovaStandIn::AttachImage(const char* identifier) {
  std::optional<Json::Value> a = Log("AttachImage", {Record::Text(identifier)});
  if (a)
    return a->asBool();
  return SetSource(identifier, "image");
}

bool StrovaStandIn::DetachImage(const char* identifier) {
  std::optional<Json::Value> a = Log("DetachImage", {Record::Text(identifier)});
  if (a)
    return a->asBool();
  return ClearSource(identifier);
}

bool StrovaStandIn::AttachAudioSource(const char* identifier,
                                      const char* to_user) {
  std::optional<Json::Value> a = Log(
      "AttachAudioSource", {Record::Text(identifier), Record::Text(to_user)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["audioSources"][Text(identifier)] = Text(to_user);
  return true;
}

bool StrovaStandIn::DetachAudioSource(const char* identifier) {
  std::optional<Json::Value> a =
      Log("DetachAudioSource", {Record::Text(identifier)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["audioSources"].removeMember(Text(identifier));
  return true;
}

bool StrovaStandIn::AttachMixedAudioSource(const char* identifier) {
  return LogBool("AttachMixedAudioSource", {Record::Text(identifier)});
}

bool StrovaStandIn::DetachMixedAudioSource(const char* identifier) {
  return LogBool("DetachMixedAudioSource", {Record::Text(identifier)});
}

bool StrovaStandIn::MuteMicrophone(const char* user_id) {
  std::optional<Json::Value> a = Log("MuteMicrophone", {Record::Text(user_id)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["muted"][Text(user_id)] = true;
  return true;
}

bool StrovaStandIn::UnmuteMicrophone(const char* user_id) {
  std::optional<Json::Value> a =
      Log("UnmuteMicrophone", {Record::Text(user_id)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["muted"].removeMember(Text(user_id));
  return true;
}

uint64_t StrovaStandIn::AddRoomStream(const char* room_id,
                                      int width,
                                      int height,
                                      int type,
                                      int fps,
                                      const char* user_setting,
                                      bool single_video_source,
                                      int keyframe_interval,
                                      int spatial_layers,
                                      int temporal_layers) {
  std::optional<Json::Value> a =
      Log("AddRoomStream",
          {Record::Text(room_id), Json::Value(width), Json::Value(height),
           Json::Value(type), Json::Value(fps), Record::Text(user_setting),
           Json::Value(single_video_source), Json::Value(keyframe_interval),
           Json::Value(spatial_layers), Json::Value(temporal_layers)});
  if (a)
    return a->asUInt64();
  std::lock_guard<std::mutex> hold(state_lock_);
  uint64_t id = ++last_stream_id_;
  state_["roomStreams"][std::to_string(id)] = Text(room_id);
  return id;
}

bool StrovaStandIn::RemoveRoomStream(const char* room_id,
                                     const char* stream_id) {
  std::optional<Json::Value> a =
      Log("RemoveRoomStream", {Record::Text(room_id), Record::Text(stream_id)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["roomStreams"].removeMember(Text(stream_id));
  return true;
}

bool StrovaStandIn::SwitchRoomRole(const char* room_id, int client_role) {
  return LogBool("SwitchRoomRole",
                 {Record::Text(room_id), Json::Value(client_role)});
}

bool StrovaStandIn::SetRoomEncoderParams(const char* room_id,
                                         int max_bitrate,
                                         int min_bitrate,
                                         int start_bitrate,
                                         int video_codec_mode,
                                         int keyframe_interval,
                                         int spatial_layers,
                                         int temporal_layers) {
  return LogBool("SetRoomEncoderParams",
                 {Record::Text(room_id), Json::Value(max_bitrate),
                  Json::Value(min_bitrate), Json::Value(start_bitrate),
                  Json::Value(video_codec_mode), Json::Value(keyframe_interval),
                  Json::Value(spatial_layers), Json::Value(temporal_layers)});
}

bool StrovaStandIn::RequestRoomVideo(const char* room_id,
                                     const char* stream_id,
                                     int width,
                                     int height) {
  return LogBool("RequestRoomVideo",
                 {Record::Text(room_id), Record::Text(stream_id),
                  Json::Value(width), Json::Value(height)});
}

bool StrovaStandIn::RequestRoomAudio(const char* room_id,
                                     const char* stream_id) {
  return LogBool("RequestRoomAudio",
                 {Record::Text(room_id), Record::Text(stream_id)});
}

bool StrovaStandIn::RejectRoomVideo(const char* room_id,
                                    const char* stream_id) {
  return LogBool("RejectRoomVideo",
                 {Record::Text(room_id), Record::Text(stream_id)});
}

bool StrovaStandIn::RejectRoomAudio(const char* room_id,
                                    const char* stream_id) {
  return LogBool("RejectRoomAudio",
                 {Record::Text(room_id), Record::Text(stream_id)});
}

bool StrovaStandIn::RejectAllRoomStreams(const char* room_id) {
  return LogBool("RejectAllRoomStreams", {Record::Text(room_id)});
}

bool StrovaStandIn::SetPlaySwitchLimits(int first_switch_limit,
                                        int play_switch_limit,
                                        int play_switch_offset) {
  return LogBool("SetPlaySwitchLimits", {Json::Value(first_switch_limit),
                                         Json::Value(play_switch_limit),
                                         Json::Value(play_switch_offset)});
}

bool StrovaStandIn::SetPushLinkKind(int push_link_type) {
  return LogBool("SetPushLinkKind", {Json::Value(push_link_type)});
}

bool StrovaStandIn::StartPlaying(const char* stream_name,
                                 const char* play_ip,
                                 const char* domain,
                                 const char* play_port,
                                 const char* mount,
                                 const char* audio_only,
                                 const char* identifier,
                                 int buffer_ms,
                                 bool has_audio_stream,
                                 int link_type,
                                 const char* publish_ip,
                                 const char* publish_port,
                                 const char* user_id,
                                 int video_codec,
                                 int video_width,
                                 int video_height) {
  std::optional<Json::Value> a = Log(
      "StartPlaying",
      {Record::Text(stream_name), Record::Text(play_ip), Record::Text(domain),
       Record::Text(play_port), Record::Text(mount), Record::Text(audio_only),
       Record::Text(identifier), Json::Value(buffer_ms),
       Json::Value(has_audio_stream), Json::Value(link_type),
       Record::Text(publish_ip), Record::Text(publish_port),
       Record::Text(user_id), Json::Value(video_codec),
       Json::Value(video_width), Json::Value(video_height)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  Json::Value stream(Json::objectValue);
  stream["identifier"] = Text(identifier);
  stream["bufferMs"] = buffer_ms;
  stream["hasAudio"] = has_audio_stream;
  // Whether one of this object's own publishers sends the stream: that one
  // plays back what is sent.
  bool published = false;
  for (const Json::Value& name : state_["publishing"])
    published = published || name.asString() == Text(stream_name);
  stream["published"] = published;
  state_["playing"][Text(stream_name)] = stream;
  return true;
}

bool StrovaStandIn::ClosePlaying(const char* stream_name) {
  std::optional<Json::Value> a =
      Log("ClosePlaying", {Record::Text(stream_name)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["playing"].removeMember(Text(stream_name));
  return true;
}

bool StrovaStandIn::ReleasePlaying(const char* stream_name) {
  std::optional<Json::Value> a =
      Log("ReleasePlaying", {Record::Text(stream_name)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["playing"].removeMember(Text(stream_name));
  return true;
}

bool StrovaStandIn::ReleaseAllPlaying() {
  std::optional<Json::Value> a = Log("ReleaseAllPlaying", {});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["playing"] = Json::Value(Json::objectValue);
  return true;
}

bool StrovaStandIn::PausePlaying(const char* stream_name, bool pause) {
  return LogBool("PausePlaying",
                 {Record::Text(stream_name), Json::Value(pause)});
}

bool StrovaStandIn::SetPlayingBuffer(const char* stream_name, int buffer_ms) {
  std::optional<Json::Value> a = Log(
      "SetPlayingBuffer", {Record::Text(stream_name), Json::Value(buffer_ms)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  std::string name = Text(stream_name);
  if (state_["playing"].isMember(name))
    state_["playing"][name]["bufferMs"] = buffer_ms;
  return true;
}

bool StrovaStandIn::SetPlayingAudio(const char* stream_name,
                                    bool has_audio_stream) {
  std::optional<Json::Value> a =
      Log("SetPlayingAudio",
          {Record::Text(stream_name), Json::Value(has_audio_stream)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  std::string name = Text(stream_name);
  if (state_["playing"].isMember(name))
    state_["playing"][name]["hasAudio"] = has_audio_stream;
  return true;
}

bool StrovaStandIn::SetPlayingVolume(const char* stream_name, float volume) {
  std::optional<Json::Value> a =
      Log("SetPlayingVolume",
          {Record::Text(stream_name), Json::Value(double(volume))});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["streamVolumes"][Text(stream_name)] = volume;
  return true;
}

bool StrovaStandIn::RequestStreamsInfo() {
  return LogBool("RequestStreamsInfo", {});
}

bool StrovaStandIn::RequestBitRateReport() {
  return LogBool("RequestBitRateReport", {});
}

bool StrovaStandIn::RequestLinksVolume() {
  return LogBool("RequestLinksVolume", {});
}

bool StrovaStandIn::MediaFileOpen(const char* path, const char* identifier) {
  std::optional<Json::Value> a =
      Log("MediaFileOpen", {Record::Text(path), Record::Text(identifier)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["mediaFile"] = Text(path);
  return true;
}

bool StrovaStandIn::MediaFilePlay(bool pseudo_live) {
  return LogBool("MediaFilePlay", {Json::Value(pseudo_live)});
}

bool StrovaStandIn::MediaFileSeek(int position) {
  return LogBool("MediaFileSeek", {Json::Value(position)});
}

bool StrovaStandIn::MediaFileSetVolume(int volume) {
  return LogBool("MediaFileSetVolume", {Json::Value(volume)});
}

bool StrovaStandIn::MediaFilePause() {
  return LogBool("MediaFilePause", {});
}

bool StrovaStandIn::MediaFileStop() {
  return LogBool("MediaFileStop", {});
}

bool StrovaStandIn::MediaFileClose() {
  std::optional<Json::Value> a = Log("MediaFileClose", {});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_.removeMember("mediaFile");
  return true;
}

bool StrovaStandIn::MediaFileSendToMic(int send_mic_data) {
  return LogBool("MediaFileSendToMic", {Json::Value(send_mic_data)});
}

bool StrovaStandIn::StartLocalRecording(bool full_screen,
                                        int width,
                                        int height,
                                        const char* path,
                                        bool add_watermark,
                                        bool small_class) {
  std::optional<Json::Value> a =
      Log("StartLocalRecording",
          {Json::Value(full_screen), Json::Value(width), Json::Value(height),
           Record::Text(path), Json::Value(add_watermark),
           Json::Value(small_class)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["recording"] = Text(path);
  return true;
}

bool StrovaStandIn::StopLocalRecording() {
  std::optional<Json::Value> a = Log("StopLocalRecording", {});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_.removeMember("recording");
  return true;
}

bool StrovaStandIn::PauseLocalRecording(bool pause) {
  return LogBool("PauseLocalRecording", {Json::Value(pause)});
}

bool StrovaStandIn::StartWhiteboardRecording(const char* path,
                                             int clarity,
                                             bool use_hw) {
  std::optional<Json::Value> a =
      Log("StartWhiteboardRecording",
          {Record::Text(path), Json::Value(clarity), Json::Value(use_hw)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["wbRecording"] = Text(path);
  return true;
}

bool StrovaStandIn::BeginWhiteboardRecording(const char* path,
                                             int width,
                                             int height,
                                             int clarity) {
  std::optional<Json::Value> a = Log(
      "BeginWhiteboardRecording", {Record::Text(path), Json::Value(width),
                                   Json::Value(height), Json::Value(clarity)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["wbRecording"] = Text(path);
  return true;
}

bool StrovaStandIn::StopWhiteboardRecording() {
  std::optional<Json::Value> a = Log("StopWhiteboardRecording", {});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_.removeMember("wbRecording");
  return true;
}

bool StrovaStandIn::PauseWhiteboardRecording(bool pause) {
  return LogBool("PauseWhiteboardRecording", {Json::Value(pause)});
}

bool StrovaStandIn::NotifyNewMessage(bool has_new_message) {
  return LogBool("NotifyNewMessage", {Json::Value(has_new_message)});
}

bool StrovaStandIn::SetSmallClassMode(bool small_class) {
  std::optional<Json::Value> a =
      Log("SetSmallClassMode", {Json::Value(small_class)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["smallClass"] = small_class;
  return true;
}

bool StrovaStandIn::SwapVideoAndWhiteboard(bool enable) {
  return LogBool("SwapVideoAndWhiteboard", {Json::Value(enable)});
}

bool StrovaStandIn::SetUserInfo(const char* user_id, const char* user_number) {
  std::optional<Json::Value> a =
      Log("SetUserInfo", {Record::Text(user_id), Record::Text(user_number)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["userId"] = Text(user_id);
  state_["userNumber"] = Text(user_number);
  return true;
}

bool StrovaStandIn::SetAppToken(const char* app_token) {
  std::optional<Json::Value> a = Log("SetAppToken", {Record::Text(app_token)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["appToken"] = Text(app_token);
  return true;
}

bool StrovaStandIn::SetLatencyThresholds(int latency_threshold,
                                         int switch_downlink_threshold) {
  return LogBool(
      "SetLatencyThresholds",
      {Json::Value(latency_threshold), Json::Value(switch_downlink_threshold)});
}

bool StrovaStandIn::SetBeautyParams(BeautyBaseParams params) {
  return LogBool("SetBeautyParams", {Record::Beauty(params)});
}

bool StrovaStandIn::SetBeautyParam(const char* key, float value) {
  return LogBool("SetBeautyParam",
                 {Record::Text(key), Json::Value(double(value))});
}

bool StrovaStandIn::EnableBeauty(bool state) {
  std::optional<Json::Value> a = Log("EnableBeauty", {Json::Value(state)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["beauty"] = state;
  return true;
}

bool StrovaStandIn::CloseBeautyFilters() {
  std::optional<Json::Value> a = Log("CloseBeautyFilters", {});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["beauty"] = false;
  return true;
}

bool StrovaStandIn::EnterRoom(const char* room_id,
                              const char* user_id,
                              int keyframe_interval) {
  std::optional<Json::Value> a =
      Log("EnterRoom", {Record::Text(room_id), Record::Text(user_id),
                        Json::Value(keyframe_interval)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["rooms"][Text(room_id)] = Text(user_id);
  return true;
}

bool StrovaStandIn::EnterRoomV2(const char* room_id,
                                const char* user_id,
                                Json::Value& room_profile,
                                const char* app_token) {
  std::optional<Json::Value> a =
      Log("EnterRoomV2", {Record::Text(room_id), Record::Text(user_id),
                          Json::Value(room_profile), Record::Text(app_token)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["rooms"][Text(room_id)] = Text(user_id);
  return true;
}

bool StrovaStandIn::ExitRoom() {
  std::optional<Json::Value> a = Log("ExitRoom", {});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["rooms"] = Json::Value(Json::objectValue);
  return true;
}

bool StrovaStandIn::ExitRoomV2(const char* room_id) {
  std::optional<Json::Value> a = Log("ExitRoomV2", {Record::Text(room_id)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["rooms"].removeMember(Text(room_id));
  return true;
}

bool StrovaStandIn::EnableWbMediaPlay(bool start) {
  return LogBool("EnableWbMediaPlay", {Json::Value(start)});
}

bool StrovaStandIn::SetRuntimeInfoInterval(uint32_t interval) {
  return LogBool("SetRuntimeInfoInterval", {Json::Value(Json::UInt(interval))});
}

bool StrovaStandIn::SetWatermarkPrefix(const char* prefix) {
  std::optional<Json::Value> a =
      Log("SetWatermarkPrefix", {Record::Text(prefix)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["watermarkPrefix"] = Text(prefix);
  return true;
}

bool StrovaStandIn::EnableAiDenoise(bool on) {
  return LogBool("EnableAiDenoise", {Json::Value(on)});
}

bool StrovaStandIn::EnableAudioCallback(bool enable) {
  return LogBool("EnableAudioCallback", {Json::Value(enable)});
}

bool StrovaStandIn::EnableLogReport(bool status) {
  return LogBool("EnableLogReport", {Json::Value(status)});
}

bool StrovaStandIn::RelayRoomMessage(Json::Value& message) {
  return LogBool("RelayRoomMessage", {Json::Value(message)});
}

bool StrovaStandIn::SetDataPipeName(const char* pipe_name) {
  std::optional<Json::Value> a =
      Log("SetDataPipeName", {Record::Text(pipe_name)});
  if (a)
    return a->asBool();
  std::lock_guard<std::mutex> hold(state_lock_);
  state_["dataPipeName"] = Text(pipe_name);
  return true;
}

bool StrovaStandIn::TakeScreenShot(const char* file_name) {
  return LogBool("TakeScreenShot", {Record::Text(file_name)});
}

bool StrovaStandIn::SetFlowKind(int flow_type) {
  return LogBool("SetFlowKind", {Json::Value(flow_type)});
}

bool StrovaStandIn::SetCameraH265(bool enable, const char* encoder_param) {
  return LogBool("SetCameraH265",
                 {Json::Value(enable), Record::Text(encoder_param)});
}
StrovaInterface* StrovaInterface::Create() {
  Log("Create", {});
  Shared& s = shared();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.create_fails)
    return nullptr;
  auto* object = new StrovaStandIn;
  s.live.insert(object);
  s.newest = object;
  return object;
}

void StrovaInterface::Terminate(StrovaInterface*& object) {
  Log("Terminate", {Record::Pointer(object)});
  if (!object)
    return;
  auto* stand_in = static_cast<StrovaStandIn*>(object);
  {
    Shared& s = shared();
    std::lock_guard<std::mutex> hold(s.lock);
    s.live.erase(stand_in);
    if (s.newest == stand_in)
      s.newest = s.live.empty() ? nullptr : *s.live.begin();
  }
  delete stand_in;
  object = nullptr;
}

void GlobalConfig::AddConfigItem(const char* key, const char* value) {
  Log("GlobalConfig::AddConfigItem", {Record::Text(key), Record::Text(value)});
  Shared& s = shared();
  std::lock_guard<std::mutex> hold(s.lock);
  s.config[Text(key)] = Text(value);
}

namespace strova_testing {

std::vector<std::string> CallLog() {
  Shared& s = shared();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.calls;
}

std::vector<std::string> CallsOf(const std::string& operation) {
  std::string prefix = "[\"" + operation + "\"";
  std::vector<std::string> calls;
  for (const std::string& call : CallLog()) {
    if (call.compare(0, prefix.size(), prefix) == 0 &&
        (call[prefix.size()] == ',' || call[prefix.size()] == ']'))
      calls.push_back(call);
  }
  return calls;
}

void ClearCallLog() {
  Shared& s = shared();
  std::lock_guard<std::mutex> hold(s.lock);
  s.calls.clear();
}

void SetAnswer(const std::string& operation, const Json::Value& answer) {
  Shared& s = shared();
  std::lock_guard<std::mutex> hold(s.lock);
  s.answers[operation] = answer;
}

void SetCreateFails(bool fails) {
  Shared& s = shared();
  std::lock_guard<std::mutex> hold(s.lock);
  s.create_fails = fails;
}

void SetDeviceSource(lorvan::AvDeviceSource* source) {
  lorvan::SetAvDevicesForTesting(source);
}

void Reset() {
  Shared& s = shared();
  std::lock_guard<std::mutex> hold(s.lock);
  s.calls.clear();
  s.answers.clear();
  s.config.clear();
  s.create_fails = false;
}

Json::Value State() {
  Shared& s = shared();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.newest ? s.newest->StateCopy() : Json::Value();
}

int LiveObjects() {
  Shared& s = shared();
  std::lock_guard<std::mutex> hold(s.lock);
  return static_cast<int>(s.live.size());
}

std::map<std::string, std::string> ConfigItems() {
  Shared& s = shared();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.config;
}

}  // namespace strova_testing
