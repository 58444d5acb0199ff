// The outside audio/video library as the engine sees it. The engine calls the
// object by slot position, so the order of the operations is part of the
// binary interface: never reorder, insert or remove one.
//
// Texts are zero-terminated UTF-8 that the library only reads during the call.
// Texts the library answers stay valid until the next call on the object.
#ifndef LORVAN_PLATFORM_STROVA_STROVA_INTERFACE_H_
#define LORVAN_PLATFORM_STROVA_STROVA_INTERFACE_H_

#include <cstdint>

#include <json/value.h>

// Declares what the engine and the library share: an abstract class of operations, a flat float
// record that one of them takes, and a static configuration entry. The engine obtains an object
// from Create(), calls it through its virtual table and hands it back to Terminate(). Operations
// report through a bool, a number or a text, and a few exchange data through references. Classes
// such as DeviceOps and AudioOps override groups of these operations in whatever order suits them,
// since an override keeps the slot of its base declaration. The macro keeps marked symbols visible
// in a library built with hidden visibility.
#define STROVA_EXPORT __attribute__((visibility("default")))

// Declared but not defined, which is enough to pass a pointer through; code that sees only this
// header cannot call into it.
class CEFAsyncCallback;

// The beauty record, passed by value: 33 floats in this order.
struct BeautyBaseParams {
  // When the record is passed by value only positions count, so renaming a field leaves the binary
  // layout alone, while moving one sends its value to another setting. Each field sits at four
  // times its index: glow is index 6, byte 24.
  float smooth = 0;
  float whiten = 0;
  float saturate = 0;
  float sharpen = 0;
  float eyeSize = 0;
  float sharpFace = 0;
  float glow = 0;
  float slimFace = 0;
  float slimBody = 0;
  float smallface = 0;
  float narrownose = 0;
  float mouth = 0;
  float strTop = 0;
  float strBottom = 0;
  float eyeDist = 0;
  float makeupLips = 0;
  float makeupBluhher = 0;
  float makeupFacial = 0;
  float makeupEye = 0;
  float makeupBrow = 0;
  float makeupTypeEyeliner = 0;
  float makeupTypeEyeLash = 0;
  float eyeAngleRatio3D = 0;
  float reddenStrength = 0;
  float contrastStrength = 0;
  // A different field from saturate, which is index 2; this one is index 25, and both travel in
  // the same record.
  float saturationStrength = 0;
  float whiteTeethRatio3D = 0;
  float greenThreshold = 0;
  // This field and greenSpill are the only ones that do not start at zero, so a record cleared to
  // zero bytes differs from a default one. In the call log's array they appear at indexes 28 and
  // 29.
  float greenSmooth = 80;
  float greenSpill = 100;
  float greenConstrast = 0;
  float greenBrightness = 0;
  float greenGama = 0;
};
// 33 floats of 4 bytes make 132 bytes. This catches an added or removed field or a changed width,
// but not two fields trading places, which keeps the size the same.
static_assert(sizeof(BeautyBaseParams) == 33 * sizeof(float));

// The attribute on the class covers its static members as well as its virtual table and type
// information. Create and Terminate take no slot in that table; they are reached by symbol name,
// so their names and parameter types must stay as they are.
class STROVA_EXPORT StrovaInterface {
 public:
  // A new library object, or null when it cannot be made.
  static StrovaInterface* Create();
  // Releases `object` and clears the caller's pointer.
  static void Terminate(StrovaInterface*& object);

  // Slots count from 0 here. SetBizInfo, for example, is slot 5, at byte 40 of the table with
  // 8-byte pointers; with one more operation declared above it, a caller built earlier would reach
  // InitRoomEngine through that slot.
  virtual const char* QuerySignalingVersion() = 0;
  virtual bool SetProductPrefix(const char* prefix) = 0;
  virtual bool SetSkin(const char* skin) = 0;
  virtual bool SetHostCallback(CEFAsyncCallback* callback) = 0;
  // Bools and ints convert to each other silently, so two neighbouring arguments in the wrong
  // order, such as is_cohost and multi_push, still compile. Check calls against this list position
  // by position.
  virtual bool InitRoomEngine(int engine_type,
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
                              bool h265) = 0;
  virtual bool SetBizInfo(const char* biz_id, const char* biz_app_id) = 0;
  virtual bool SetInClass(bool in_class) = 0;
  // An untyped handle. The call log refuses such a pointer as a plain argument, since it would
  // otherwise turn into a bool, so it has to be logged through Pointer().
  virtual bool SetMainWindow(void* window) = 0;
  // The JSON object crosses by reference, so both sides must agree on jsoncpp's class layout, not
  // just on the text format. Being non-const, it needs a named value from the caller and may be
  // changed by the call.
  virtual bool PostEvent(const char* name, Json::Value& params) = 0;
  // Copy the text before calling the object again: once ListVideoDevices has been called, the
  // pointer from this call may no longer be read.
  virtual const char* ListAudioDevices() = 0;
  virtual const char* ListVideoDevices() = 0;
  virtual bool SelectAudioDevices(const char* mic_id,
                                  const char* speaker_id) = 0;
  // The camera id comes first and the identifier seventh. StartCameraPreview has the identifier
  // first and the camera id second, and as both are texts, mixing up the two orders compiles.
  virtual bool SelectCamera(const char* camera_id,
                            int width,
                            int height,
                            int fps,
                            int bandwidth,
                            int keyframe_interval,
                            const char* identifier,
                            bool crop,
                            bool hflip,
                            bool vflip) = 0;
  virtual bool EnableCameraWideScreen(bool on, const char* identifier) = 0;
  virtual bool ShowCameraSettings(const char* camera_id) = 0;
  virtual bool SetVideoWindow(const char* identifier, int x, int y, int z) = 0;
  virtual bool EnableBeautifyAndDenoise(bool on, const char* identifier) = 0;
  virtual bool SetShareQualityLevel(int level, const char* identifier) = 0;
  virtual bool SetDeviceVolumes(int mic_volume, int speaker_volume) = 0;
  virtual bool SetMicrophoneVolume(int volume) = 0;
  // The number is the whole reply, with no separate flag for failure, unlike GetBoostRange, which
  // returns a bool beside its values.
  virtual int GetMicrophoneVolume() = 0;
  virtual bool SetMicrophoneScaling(int level) = 0;
  virtual int GetMicrophoneScaling() = 0;
  virtual int QuerySpeakerVolume() = 0;
  // The three results come back through references, which cross the interface as addresses, so the
  // caller must supply three real floats. The bool is separate from them.
  virtual bool GetBoostRange(float& current, float& maximum, float& step) = 0;
  virtual bool ApplyBoostLevel(float level) = 0;
  virtual bool EnableNoiseSuppression(bool on) = 0;
  virtual bool IsNoiseSuppressionOn() = 0;
  virtual bool EnableEchoCancellation(bool on) = 0;
  virtual bool IsEchoCancellationOn() = 0;
  virtual bool EnableGainControl(bool on) = 0;
  virtual bool IsGainControlOn() = 0;
  virtual bool FixChannels(bool enable,
                           bool left,
                           bool right,
                           bool auto_fix) = 0;
  virtual bool EnableMicrophonePlayback(bool on) = 0;
  virtual int QuerySpeechLevel() = 0;
  virtual bool StartWaveFilePlayback(const char* path) = 0;
  virtual bool StopWaveFilePlayback() = 0;
  virtual bool StartCameraPreview(const char* identifier,
                                  const char* camera_id,
                                  int width,
                                  int height,
                                  int fps,
                                  bool crop,
                                  bool hflip,
                                  bool vflip,
                                  bool vertical_screen) = 0;
  // The identifier comes before the flag here, the reverse of EnableCameraWideScreen. Swapping
  // them does not compile, because a bool does not convert to a text pointer.
  virtual bool SetPreviewWideScreen(const char* identifier, bool on) = 0;
  virtual bool SetPreviewBeauty(const char* identifier, bool on) = 0;
  virtual bool StartLocalVideo(const char* identifier, bool is_send) = 0;
  virtual bool StopLocalVideo(const char* identifier) = 0;
  virtual bool RestartRtmpAgent() = 0;
  virtual bool StopRtmpAgent() = 0;
  virtual bool IsRtmpAgentAvailable() = 0;
  virtual const char* QueryRtmpAgentURL() = 0;
  virtual bool RequestThirdPartyStreams() = 0;
  virtual bool StartThirdPartyStream(const char* user_id,
                                     const char* uri,
                                     bool push_audio) = 0;
  virtual bool StopThirdPartyStream(const char* user_id) = 0;
  // The ports and push_hls are texts, while link_type, the codecs and source_type are numbers. The
  // first four texts follow the same order as in StartPlaying: stream name, address, domain, port.
  virtual bool StartPublishing(const char* stream_name,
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
                               int source_type) = 0;
  // Closing and releasing name a publication by identifier and source type, not by the stream name
  // given to StartPublishing. For playing it is the other way round: ClosePlaying and
  // ReleasePlaying take the stream name.
  virtual bool ClosePublishing(const char* identifier, int source_type) = 0;
  virtual bool ReleasePublishing(const char* identifier, int source_type) = 0;
  virtual bool ReleaseAllPublishing() = 0;
  // Carries no camera id; SelectCamera and StartCameraPreview are the operations that pair an
  // identifier with one.
  virtual bool AttachCamera(const char* identifier) = 0;
  virtual bool DetachCamera(const char* identifier, bool change_source) = 0;
  virtual bool AttachStream(const char* identifier) = 0;
  virtual bool DetachStream(const char* identifier) = 0;
  // The rates are unsigned here, while SelectCamera takes ints. A negative value does not stay
  // negative: -1 arrives as 4294967295.
  virtual bool AttachDesktop(const char* identifier,
                             bool first_flag,
                             bool second_flag,
                             uint32_t fps,
                             uint32_t keyframe_interval,
                             uint32_t bitrate) = 0;
  virtual bool DetachDesktop(const char* identifier, bool change_source) = 0;
  virtual bool AttachWindow(const char* identifier,
                            const char* window_name,
                            uint32_t fps,
                            uint32_t keyframe_interval,
                            uint32_t bitrate,
                            bool fixed_window,
                            bool fix_black_window) = 0;
  virtual bool DetachWindow(const char* identifier, bool change_source) = 0;
  virtual const char* ListOpenWindows(uint32_t frame_width,
                                      uint32_t frame_height,
                                      bool small_class) = 0;
  virtual bool AttachWhiteboard(const char* identifier,
                                uint32_t fps,
                                uint32_t keyframe_interval,
                                uint32_t bitrate) = 0;
  virtual bool DetachWhiteboard(const char* identifier, bool change_source) = 0;
  // Attaching and detaching an image take the identifier alone; DetachImage has no change_source
  // flag, unlike the detach operations for camera, desktop, window and whiteboard.
  virtual bool AttachImage(const char* identifier) = 0;
  virtual bool DetachImage(const char* identifier) = 0;
  virtual bool AttachAudioSource(const char* identifier,
                                 const char* to_user) = 0;
  virtual bool DetachAudioSource(const char* identifier) = 0;
  virtual bool AttachMixedAudioSource(const char* identifier) = 0;
  virtual bool DetachMixedAudioSource(const char* identifier) = 0;
  virtual bool MuteMicrophone(const char* user_id) = 0;
  virtual bool UnmuteMicrophone(const char* user_id) = 0;
  // Returns a 64-bit number, not a flag, so storing it in an int or bool can lose part of it.
  // RemoveRoomStream takes its stream id as text, so this number cannot be passed there unchanged.
  virtual uint64_t AddRoomStream(const char* room_id,
                                 int width,
                                 int height,
                                 int type,
                                 int fps,
                                 const char* user_setting,
                                 bool single_video_source,
                                 int keyframe_interval,
                                 int spatial_layers,
                                 int temporal_layers) = 0;
  virtual bool RemoveRoomStream(const char* room_id, const char* stream_id) = 0;
  virtual bool SwitchRoomRole(const char* room_id, int client_role) = 0;
  // Seven ints in a row after the room id, with the maximum bitrate before the minimum; the
  // compiler cannot notice two of them swapped.
  virtual bool SetRoomEncoderParams(const char* room_id,
                                    int max_bitrate,
                                    int min_bitrate,
                                    int start_bitrate,
                                    int video_codec_mode,
                                    int keyframe_interval,
                                    int spatial_layers,
                                    int temporal_layers) = 0;
  virtual bool RequestRoomVideo(const char* room_id,
                                const char* stream_id,
                                int width,
                                int height) = 0;
  virtual bool RequestRoomAudio(const char* room_id, const char* stream_id) = 0;
  virtual bool RejectRoomVideo(const char* room_id, const char* stream_id) = 0;
  virtual bool RejectRoomAudio(const char* room_id, const char* stream_id) = 0;
  virtual bool RejectAllRoomStreams(const char* room_id) = 0;
  virtual bool SetPlaySwitchLimits(int first_switch_limit,
                                   int play_switch_limit,
                                   int play_switch_offset) = 0;
  virtual bool SetPushLinkKind(int push_link_type) = 0;
  // audio_only is a text although has_audio_stream is a bool. Passing false for audio_only does
  // not compile, but a literal 0 does and arrives as a null pointer.
  virtual bool StartPlaying(const char* stream_name,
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
                            int video_height) = 0;
  virtual bool ClosePlaying(const char* stream_name) = 0;
  virtual bool ReleasePlaying(const char* stream_name) = 0;
  virtual bool ReleaseAllPlaying() = 0;
  // The flag carries the direction, so a single slot serves both; MediaFilePause takes no such
  // argument.
  virtual bool PausePlaying(const char* stream_name, bool pause) = 0;
  virtual bool SetPlayingBuffer(const char* stream_name, int buffer_ms) = 0;
  virtual bool SetPlayingAudio(const char* stream_name,
                               bool has_audio_stream) = 0;
  // A float here but an int in MediaFileSetVolume. An int argument converts without a complaint,
  // so a value on the wrong scale is not caught by the compiler.
  virtual bool SetPlayingVolume(const char* stream_name, float volume) = 0;
  virtual bool RequestStreamsInfo() = 0;
  virtual bool RequestBitRateReport() = 0;
  virtual bool RequestLinksVolume() = 0;
  // The only media file operation that takes an identifier or a path. The ones after it name no
  // file, so which file they act on depends on earlier calls on the object.
  virtual bool MediaFileOpen(const char* path, const char* identifier) = 0;
  virtual bool MediaFilePlay(bool pseudo_live) = 0;
  virtual bool MediaFileSeek(int position) = 0;
  virtual bool MediaFileSetVolume(int volume) = 0;
  virtual bool MediaFilePause() = 0;
  virtual bool MediaFileStop() = 0;
  virtual bool MediaFileClose() = 0;
  virtual bool MediaFileSendToMic(int send_mic_data) = 0;
  virtual bool StartLocalRecording(bool full_screen,
                                   int width,
                                   int height,
                                   const char* path,
                                   bool add_watermark,
                                   bool small_class) = 0;
  virtual bool StopLocalRecording() = 0;
  virtual bool PauseLocalRecording(bool pause) = 0;
  virtual bool StartWhiteboardRecording(const char* path,
                                        int clarity,
                                        bool use_hw) = 0;
  // Clarity is the last argument here but the second in StartWhiteboardRecording, where a bool
  // follows it. Changing a call from one to the other means reordering the arguments, not just the
  // name.
  virtual bool BeginWhiteboardRecording(const char* path,
                                        int width,
                                        int height,
                                        int clarity) = 0;
  virtual bool StopWhiteboardRecording() = 0;
  virtual bool PauseWhiteboardRecording(bool pause) = 0;
  virtual bool NotifyNewMessage(bool has_new_message) = 0;
  virtual bool SetSmallClassMode(bool small_class) = 0;
  virtual bool SwapVideoAndWhiteboard(bool enable) = 0;
  virtual bool SetUserInfo(const char* user_id, const char* user_number) = 0;
  virtual bool SetAppToken(const char* app_token) = 0;
  virtual bool SetLatencyThresholds(int latency_threshold,
                                    int switch_downlink_threshold) = 0;
  // The whole record is copied into the call, so later changes to the caller's record have no
  // effect on it, and its size is part of how the call is made. SetBeautyParam is the form for a
  // single value, chosen by a text key instead of a position.
  virtual bool SetBeautyParams(BeautyBaseParams params) = 0;
  virtual bool SetBeautyParam(const char* key, float value) = 0;
  virtual bool EnableBeauty(bool state) = 0;
  virtual bool CloseBeautyFilters() = 0;
  virtual bool EnterRoom(const char* room_id,
                         const char* user_id,
                         int keyframe_interval) = 0;
  // Has its own slot and name instead of overloading EnterRoom, so both can be called. The third
  // argument is a JSON object here and an int there, and it must be a named value because the
  // reference is non-const.
  virtual bool EnterRoomV2(const char* room_id,
                           const char* user_id,
                           Json::Value& room_profile,
                           const char* app_token) = 0;
  virtual bool ExitRoom() = 0;
  // Names the room to leave, while ExitRoom takes no argument and so leaves the choice of room to
  // the object.
  virtual bool ExitRoomV2(const char* room_id) = 0;
  virtual bool EnableWbMediaPlay(bool start) = 0;
  virtual bool SetRuntimeInfoInterval(uint32_t interval) = 0;
  virtual bool SetWatermarkPrefix(const char* prefix) = 0;
  virtual bool EnableAiDenoise(bool on) = 0;
  virtual bool EnableAudioCallback(bool enable) = 0;
  virtual bool EnableLogReport(bool status) = 0;
  // Subject to the same jsoncpp layout agreement as PostEvent, and the library may write to the
  // message during the call.
  virtual bool RelayRoomMessage(Json::Value& message) = 0;
  virtual bool SetDataPipeName(const char* pipe_name) = 0;
  virtual bool TakeScreenShot(const char* file_name) = 0;
  virtual bool SetFlowKind(int flow_type) = 0;
  virtual bool SetCameraH265(bool enable, const char* encoder_param) = 0;

 protected:
  // Protected, so deleting through this type does not compile for callers and Terminate() stays
  // the way to release an object. Its table entries follow those of the operations because it is
  // declared last; moving it to the top would shift the slot of every operation.
  virtual ~StrovaInterface() {}
};

// Has no virtual functions, so callers reach it by exported symbol name and not by slot; renaming
// the class or method breaks linking instead of misdirecting a call.
class STROVA_EXPORT GlobalConfig {
 public:
  // A library-wide configuration item; works without a library object.
  static void AddConfigItem(const char* key, const char* value);
};

#endif  // LORVAN_PLATFORM_STROVA_STROVA_INTERFACE_H_
