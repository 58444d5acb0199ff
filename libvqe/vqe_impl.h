// The engine object: its state, the name table and the dispatch of page
// requests. Handlers are members named after their page function; each
// family of them lives in its own vqe_funcs_<family>.cc with one
// Register<Family>Functions that puts its names into the table.
//
// Threads: CallFunc, every handler and the other VQEInterface operations run
// on the host's UI thread and share the members below without locks. The
// device checker's thread runs CheckResult; the performance monitor's thread
// writes the atomic readings. Neither touches resultText or scratchValue.
#ifndef LORVAN_LIBVQE_VQE_IMPL_H_
#define LORVAN_LIBVQE_VQE_IMPL_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <json/value.h>

#include "libvqe/performance_monitor.h"
#include "libvqe/system_info.h"
#include "libvqe/vqe_interface.h"
#include "libvqe/vqe_params.h"
#include "platform/host_callback/cef_async_callback.h"
#include "platform/probeq/dev_checker.h"
#include "platform/strova/strova_interface.h"

// Builds {"funcName":name,"params":params} and hands it to the host
// callback with a null first argument; nothing when `callback` is null. Safe
// on any thread (it does not touch the engine's result text).
void DispatchStatusEventAsync(CEFAsyncCallback* callback,
                              const char* name,
                              Json::Value& params);

// The user's desktop folder.
std::string getDesktopPath();

// The path of the main bundle's resource "<name>.<type>" (the bundle's
// Contents/Resources when the program sits in Contents/MacOS, else the
// program's own folder), or "" when there is none. `program` defaults to
// the running program.
std::string MainBundleResourcePath(const char* name,
                                   const char* type,
                                   const std::string& program = "");

// A handler that needs the audio/video library answers code -1 with empty
// data, calling nothing, while the library object does not exist.
#define VQE_NEEDS_LIBRARY()  \
  do {                       \
    if (!strovaInterface)    \
      return FailedCode(""); \
  } while (0)

// A handler that needs the host callback answers the same way while the
// engine was made without one.
#define VQE_NEEDS_HOST()     \
  do {                       \
    if (!hostCallback)       \
      return FailedCode(""); \
  } while (0)

class VQEImple : public VQEInterface {
 public:
  using Handler = const char* (VQEImple::*)(Json::Value& params);
  using FuncTable = std::map<std::string, Handler, std::less<>>;

  // The answer of the three beauty queries: no JSON at all.
  static const char kEmptyAnswer[];
  static constexpr const char* kVersion = "8.8.9";
  static constexpr const char* kBuild = ".1019.2";

  explicit VQEImple(CEFAsyncCallback* callback);
  ~VQEImple() override;
  VQEImple(const VQEImple&) = delete;
  VQEImple& operator=(const VQEImple&) = delete;

  // VQEInterface:
  void SetLogPrefix(const char* prefix) override;
  const char* CallFunc(const char* request) override;
  bool SetCefRunSucceed() override;
  bool InitPipe() override;
  void SetLoginURL(const char* url) override;
  bool SetParentWindow(void* window) override;
  void SetFullscreenState(const char* state) override;
  void OperationNotAllowed() override;
  bool StartHttpServer() override;
  void RunVQE2() override;

  // Result texts: {"code":0|code,"data":data} written compactly with a final
  // newline into resultText; the answer is its characters.
  const char* SucceededCode(const char* data);
  const char* SucceededCode(const Json::Value& data);
  const char* FailedCode(const char* data, int code = -1);
  const char* FailedCode(const Json::Value& data, int code = -1);

  // The device checker's result callback; runs on the checker's thread.
  static void CheckResult(void* context,
                          dev_checker::CheckType type,
                          dev_checker::DevNameResult* results,
                          int count);

  // Start-up helpers.
  void InitDefaultFilePath();
  void PerformanceMonitor();

  // Handlers, by family.
  // Start-up and identity (vqe_funcs_startup.cc).
  const char* InitVQE(Json::Value& params);
  const char* SetIdentifier(Json::Value& params);
  const char* RunVQE(Json::Value& params);

  // Room-engine configuration and rooms (vqe_funcs_room.cc).
  const char* SetRoomEngineConfig(Json::Value& params);
  const char* JoinRoom(Json::Value& params);
  const char* JoinRoom_v2(Json::Value& params);
  const char* LeaveRoom(Json::Value& params);
  const char* LeaveRoom_v2(Json::Value& params);
  const char* StartWbPlayMedia(Json::Value& params);
  const char* SetRuntimeInfoInter(Json::Value& params);

  // Device checks (vqe_funcs_device_check.cc).
  const char* CheckCamera(Json::Value& params);
  const char* CheckMic(Json::Value& params);
  const char* CheckSpeaker(Json::Value& params);
  const char* ReSetMic(Json::Value& params);
  const char* ReSetSpeaker(Json::Value& params);
  const char* CancelCheck(Json::Value& params);

  // Audio devices and processing (vqe_funcs_audio.cc).
  const char* EnumAudioDevices(Json::Value& params);
  const char* SetAudioDevice(Json::Value& params);
  const char* PopupSoundCplWindow(Json::Value& params);
  const char* SetAudioDevicesVolume(Json::Value& params);
  const char* SetMicVolume(Json::Value& params);
  const char* GetMicVolume(Json::Value& params);
  const char* GetMicScaling(Json::Value& params);
  const char* SetMicScaling(Json::Value& params);
  const char* GetSpeakerVolume(Json::Value& params);
  const char* SetAGC(Json::Value& params);
  const char* GetAGC(Json::Value& params);
  const char* SetNS(Json::Value& params);
  const char* GetNS(Json::Value& params);
  const char* SetEC(Json::Value& params);
  const char* GetEC(Json::Value& params);
  const char* SetAiDenoise(Json::Value& params);
  const char* FixChannelBug(Json::Value& params);
  const char* GetBoostParam(Json::Value& params);
  const char* SetBoostLevel(Json::Value& params);
  const char* MicPlayback(Json::Value& params);
  const char* GetSpeechLevel(Json::Value& params);
  const char* StartPlayingWaveFile(Json::Value& params);
  const char* StopPlayingWaveFile(Json::Value& params);

  // Video devices and preview (vqe_funcs_video.cc).
  const char* EnumVideoDevices(Json::Value& params);
  const char* SetVideoDevice(Json::Value& params);
  const char* SetVideoDeviceWithID(Json::Value& params);
  const char* SetWideScreen(Json::Value& params);
  const char* SetWideScreenWithID(Json::Value& params);
  const char* PopupCameraSettingWindow(Json::Value& params);
  const char* PopupVideoWindow(Json::Value& params);
  const char* BeautifyAndDenoise(Json::Value& params);
  const char* BeautifyAndDenoiseWithID(Json::Value& params);
  const char* SetScreenShareQuality(Json::Value& params);
  const char* SetScreenShareQualityWithID(Json::Value& params);
  const char* SetPreviewCamera(Json::Value& params);
  const char* SetPreviewCameraWidescreen(Json::Value& params);
  const char* SetPreviewCameraBeauty(Json::Value& params);
  const char* StartPlayLocalVideo(Json::Value& params);
  const char* StopPlayLocalVideo(Json::Value& params);
  const char* StopPlayLocalVideoWithID(Json::Value& params);

  // Publishing and attaching (vqe_funcs_publish.cc).
  const char* PublishAV(Json::Value& params);
  const char* PublishAVWithID(Json::Value& params);
  const char* PublishAVClose(Json::Value& params);
  const char* PublishAVCloseWithID(Json::Value& params);
  const char* PublishAVRelease(Json::Value& params);
  const char* PublishAVReleaseWithID(Json::Value& params);
  const char* AllPublishAVRelease(Json::Value& params);
  const char* AttachVideo(Json::Value& params);
  const char* DetachVideo(Json::Value& params);
  const char* DetachVideoWithID(Json::Value& params);
  const char* AttachAudio(Json::Value& params);
  const char* AttachAudioWithID(Json::Value& params);
  const char* DetachAudio(Json::Value& params);
  const char* DetachAudioWithID(Json::Value& params);
  const char* AttachMixedAudioWithID(Json::Value& params);
  const char* DetachMixedAudioWithID(Json::Value& params);
  const char* MuteMic(Json::Value& params);
  const char* UnMuteMic(Json::Value& params);
  const char* SetPushLinkType(Json::Value& params);

  // Stream playing and statistics (vqe_funcs_play.cc).
  const char* SetPlayStreamLimits(Json::Value& params);
  const char* PlayAV(Json::Value& params);
  const char* PlayAV2(Json::Value& params);
  const char* PlayAVClose(Json::Value& params);
  const char* PlayAVRelease(Json::Value& params);
  const char* AllPlayAVRelease(Json::Value& params);
  const char* SetStreamBuffer(Json::Value& params);
  const char* SwitchAudioStream(Json::Value& params);
  const char* ChangeStreamVolume(Json::Value& params);
  const char* GetBitRateReport(Json::Value& params);
  const char* GetLinksInfo(Json::Value& params);
  const char* GetLinksVolume(Json::Value& params);
  const char* GetStreamsInfo(Json::Value& params);
  const char* RestartRtmpAgentService(Json::Value& params);
  const char* StopRtmpAgentService(Json::Value& params);
  const char* GetRtmpAgentURL(Json::Value& params);
  const char* GetRtmpAgentStatus(Json::Value& params);
  const char* GetThirdPartyStreams(Json::Value& params);
  const char* StartPlayThirdPartyStream(Json::Value& params);
  const char* StopPlayThirdPartyStream(Json::Value& params);

  // Streams of the second room interface (vqe_funcs_room_v2.cc).
  const char* AddVideoStream_v2(Json::Value& params);
  const char* RemoveVideoStream_v2(Json::Value& params);
  const char* SetVideoEncoderParams_v2(Json::Value& params);
  const char* SwitchClientRole_v2(Json::Value& params);
  const char* RequestVideoStream_v2(Json::Value& params);
  const char* RejectVideoStream_v2(Json::Value& params);
  const char* RequestAudioStream_v2(Json::Value& params);
  const char* RejectAudioStream_v2(Json::Value& params);
  const char* RejectAllStream_v2(Json::Value& params);

  // System information and performance (vqe_funcs_system.cc).
  const char* GetCurrentPerform(Json::Value& params);
  const char* GetCPUType(Json::Value& params);
  const char* GetOSVersion(Json::Value& params);
  const char* GetUserSystemInfo(Json::Value& params);
  const char* GetBrightness(Json::Value& params);
  const char* SetBrightness(Json::Value& params);
  const char* GetCurrentPerformEx(Json::Value& params);
  const char* GetSystemInfo(Json::Value& params);
  const char* GetPCInfo(Json::Value& params);

  // Window and host requests (vqe_funcs_window.cc).
  const char* StartUpdate(Json::Value& params);
  const char* Shutdown(Json::Value& params);
  const char* SetEnterClass(Json::Value& params);
  const char* ChangeTitleColor(Json::Value& params);
  const char* SetMinimize(Json::Value& params);
  const char* NotifyWindowClose(Json::Value& params);
  const char* NotifyChangeSpecialWindow(Json::Value& params);
  const char* Show(Json::Value& params);
  const char* PowerOff(Json::Value& params);
  const char* ToggleFullscreen(Json::Value& params);
  const char* GetVersion(Json::Value& params);
  const char* EnableTabletInputService(Json::Value& params);
  const char* GetClientLoginPage(Json::Value& params);
  const char* GetFullscreenState(Json::Value& params);
  const char* TabletCanvas(Json::Value& params);
  const char* TabletSupport(Json::Value& params);
  const char* ReloadTablet(Json::Value& params);
  const char* ZoomIn(Json::Value& params);
  const char* ZoomOut(Json::Value& params);
  const char* RecSystemPlayout(Json::Value& params);
  const char* RecWbAudioPlayout(Json::Value& params);
  const char* SetSmallClass(Json::Value& params);
  const char* SetWindowStyle(Json::Value& params);
  const char* OpenFileDialog(Json::Value& params);
  const char* ChangeSkin(Json::Value& params);
  const char* NotifyEnterClass(Json::Value& params);
  const char* CheckDNS(Json::Value& params);
  const char* FixDnsServer(Json::Value& params);
  const char* GetNewCefVersion(Json::Value& params);
  const char* GetNewCefVersionTea(Json::Value& params);
  const char* GetCefRole(Json::Value& params);
  const char* ChangeCefSize(Json::Value& params);
  const char* GetResolution(Json::Value& params);
  const char* UpdateCef(Json::Value& params);
  const char* LockCef(Json::Value& params);
  const char* UnLockCef(Json::Value& params);
  const char* GetLockStatus(Json::Value& params);
  const char* GetServerPort(Json::Value& params);
  const char* ShowDevTools(Json::Value& params);
  const char* ClearCache(Json::Value& params);
  const char* GoBack(Json::Value& params);

  // Media files and recording (vqe_funcs_media.cc).
  const char* GetMediaFileName(Json::Value& params);
  const char* GetMediaFileNameWithID(Json::Value& params);
  const char* OpenMediaFile(Json::Value& params);
  const char* PlayMediaFile(Json::Value& params);
  const char* SeekMediaFile(Json::Value& params);
  const char* SetMediaFileVolume(Json::Value& params);
  const char* PauseMediaFile(Json::Value& params);
  const char* StopMediaFile(Json::Value& params);
  const char* CloseMediaFile(Json::Value& params);
  const char* SendMicDataMediaFile(Json::Value& params);
  const char* StartRecord(Json::Value& params);
  const char* StopRecord(Json::Value& params);
  const char* PauseRecording(Json::Value& params);
  const char* PopupFileFolder(Json::Value& params);
  const char* GetRecordFilePath(Json::Value& params);
  const char* StartRecordFile(Json::Value& params);
  const char* GetRecordFileDirectory(Json::Value& params);
  const char* GetRecordFileDefaultDirectory(Json::Value& params);
  const char* StartWbRecord(Json::Value& params);
  const char* BeginWbRecord(Json::Value& params);
  const char* StopWbRecord(Json::Value& params);
  const char* PauseWbRecord(Json::Value& params);

  // Beauty (vqe_funcs_beauty.cc).
  const char* GetBeautyBaseInfo(Json::Value& params);
  const char* SetBeautyBase(Json::Value& params);
  const char* UpdateBeautyBase(Json::Value& params);
  const char* GetBeautyFilterInfo(Json::Value& params);
  const char* SetBeautyFilter(Json::Value& params);
  const char* SetMakeupFilters(Json::Value& params);
  const char* SetBeautyVirtual(Json::Value& params);
  const char* GetBeautyVirtualInfo(Json::Value& params);
  const char* DownloadBeautyRc(Json::Value& params);
  const char* SwitchBeauty(Json::Value& params);
  const char* CloseBeauty(Json::Value& params);

  // Display, sleep and eye care (vqe_funcs_display.cc).
  const char* OpenEyeCareModel(Json::Value& params);
  const char* CloseEyeCareModel(Json::Value& params);
  const char* JudgeEyeCareState(Json::Value& params);
  const char* DisableSleep(Json::Value& params);

  // Files, pictures and screenshots (vqe_funcs_files.cc).
  const char* GetFileSaveDirectory(Json::Value& params);
  const char* SetFileSaveDirectory(Json::Value& params);
  const char* DecodeBase64AndSave(Json::Value& params);
  const char* OpenImageFile(Json::Value& params);
  const char* ScreenShot(Json::Value& params);
  // The recording check: "" when a recording may start at `path`, else the
  // message to answer (media functions).
  std::string CheckPathAndSpace(const std::string& path);
  // Makes the folder of a picture file exist (one level).
  void CheckPNGFilePath(const std::string& path);

  // Library settings and relays (vqe_funcs_relay.cc).
  const char* GetQuillonSignalingVersion(Json::Value& params);
  const char* GetOpenWindowList(Json::Value& params);
  const char* NewMessageNotify(Json::Value& params);
  const char* UseHardwareAccelerate(Json::Value& params);
  const char* SwapVideoWb(Json::Value& params);
  const char* SetLatencyThreshold(Json::Value& params);
  const char* EnableCallbackAudio(Json::Value& params);
  const char* ControlLogReport(Json::Value& params);
  const char* ChangeWaterMask(Json::Value& params);
  const char* SendRoomMessage(Json::Value& params);
  const char* OnDataChannelPipeServerCreated(Json::Value& params);
  const char* SetFlowType(Json::Value& params);
  const char* SetCameraStreamUseH265(Json::Value& params);

  // Logs, diagnostics, processes and transcoding (vqe_funcs_diag.cc).
  const char* GetBlackList(Json::Value& params);
  const char* KillProcesses(Json::Value& params);
  const char* SetLogInfo(Json::Value& params);
  const char* DoUpLoad(Json::Value& params);
  const char* WriteFELog(Json::Value& params);
  const char* StartCheckNetwork(Json::Value& params);
  const char* StopCheckNetwork(Json::Value& params);
  const char* SetClientConfig(Json::Value& params);
  const char* GetProcessList(Json::Value& params);
  const char* TerminateProcessByPID(Json::Value& params);
  const char* GetHostInfos(Json::Value& params);
  const char* InitVodTranscode(Json::Value& params);
  const char* StartVodTranscode(Json::Value& params);
  const char* StopVodTranscode(Json::Value& params);
  const char* GetVodTranscodePath(Json::Value& params);
  const char* OnCallVodTranscodeCaptureSignalImagsFinish(Json::Value& params);
  // State, in the order the engine declares it.
  bool cefRunSucceed = false;
  CEFAsyncCallback* hostCallback = nullptr;    // borrowed
  StrovaInterface* strovaInterface = nullptr;  // owned
  void* processManager = nullptr;              // nothing creates it
  FuncTable funcTable;
  void* parentWindow = nullptr;

  // Performance readings. The monitor thread writes the atomic ones; the
  // page functions read them without a lock.
  cpusample lastCpuSample = {};
  char cpuBrand[64] = {};
  char cpuFrequency[64] = {};  // first 8 bytes: hertz as uint64_t
  std::atomic<uint32_t> totalMemoryMB{0};
  std::atomic<uint32_t> usedMemoryMB{0};
  std::atomic<uint32_t> cpuUsage{0};
  std::atomic<uint32_t> memoryUsage{0};
  std::atomic<uint32_t> diskTotalMB{0};
  std::atomic<uint32_t> diskFreeMB{0};
  uint32_t warnThreshold = vqe_perf::kWarnThreshold;
  std::atomic<bool> stopMonitor{false};
  std::vector<uint32_t> cpuSamples;
  std::thread monitorThread;
  // Wakes the monitor from its one-second pause when the engine ends.
  std::mutex monitorLock;
  std::condition_variable monitorWake;

  std::string resultText;
  std::string logClassId;
  std::string logUserNumber;
  std::string logUserName;
  Json::Value nullValue;
  Json::Value scratchValue;
  std::string cancelRecordPath;
  int cancelRecordReason = 0;
  std::string logPrefix;
  std::string userId;
  std::string mediaFileId;
  std::string loginURL;
  std::string fullscreenState;
  std::string serverPort = "-1";
  bool smallClass = false;
  dev_checker::DevCheckerInterface* devChecker = nullptr;  // owned
  SystemInfo systemInfo;
  int eyeCareOn = 0;
  bool gammaSaved = false;
  int recordFolderRequest = 0;
  // Main-queue blocks hold this weakly and do nothing once the engine is
  // gone (the host may destroy it before they run).
  std::shared_ptr<bool> mainQueueToken = std::make_shared<bool>(true);
  std::string fileSaveDirectory;
  int roomEngineType = -1;
  // Written by CheckResult on the checker's thread only.
  Json::Value lastMicResult;
  Json::Value lastSpeakerResult;
  Json::Value lastCameraResult;
  Json::Value dnsResult;
};

// One per family file.
void RegisterStartupFunctions(VQEImple::FuncTable& table);
void RegisterRoomFunctions(VQEImple::FuncTable& table);
void RegisterDeviceCheckFunctions(VQEImple::FuncTable& table);
void RegisterAudioFunctions(VQEImple::FuncTable& table);
void RegisterVideoFunctions(VQEImple::FuncTable& table);
void RegisterPublishFunctions(VQEImple::FuncTable& table);
void RegisterPlayFunctions(VQEImple::FuncTable& table);
void RegisterRoomV2Functions(VQEImple::FuncTable& table);
void RegisterSystemFunctions(VQEImple::FuncTable& table);
void RegisterWindowFunctions(VQEImple::FuncTable& table);
void RegisterMediaFunctions(VQEImple::FuncTable& table);
void RegisterBeautyFunctions(VQEImple::FuncTable& table);
void RegisterDisplayFunctions(VQEImple::FuncTable& table);
void RegisterFilesFunctions(VQEImple::FuncTable& table);
void RegisterRelayFunctions(VQEImple::FuncTable& table);
void RegisterDiagFunctions(VQEImple::FuncTable& table);

#endif  // LORVAN_LIBVQE_VQE_IMPL_H_
