// Audio devices and processing: page functions of the engine's name table.
#include <filesystem>
#include <system_error>

#include "libvqe/vqe_impl.h"
#include "libvqe/vqe_keys.h"

// The text on the left is the "funcName" a page request carries, so changing it changes what the
// page can call. MicPlayback is a switch with no matching getter here.
void RegisterAudioFunctions(VQEImple::FuncTable& table) {
  table.emplace("EnumAudioDevices", &VQEImple::EnumAudioDevices);
  table.emplace("SetAudioDevice", &VQEImple::SetAudioDevice);
  table.emplace("PopupSoundCplWindow", &VQEImple::PopupSoundCplWindow);
  table.emplace("SetAudioDevicesVolume", &VQEImple::SetAudioDevicesVolume);
  table.emplace("SetMicVolume", &VQEImple::SetMicVolume);
  table.emplace("GetMicVolume", &VQEImple::GetMicVolume);
  table.emplace("GetMicScaling", &VQEImple::GetMicScaling);
  table.emplace("SetMicScaling", &VQEImple::SetMicScaling);
  table.emplace("GetSpeakerVolume", &VQEImple::GetSpeakerVolume);
  table.emplace("SetAGC", &VQEImple::SetAGC);
  table.emplace("GetAGC", &VQEImple::GetAGC);
  table.emplace("SetNS", &VQEImple::SetNS);
  table.emplace("GetNS", &VQEImple::GetNS);
  table.emplace("SetEC", &VQEImple::SetEC);
  table.emplace("GetEC", &VQEImple::GetEC);
  table.emplace("SetAiDenoise", &VQEImple::SetAiDenoise);
  table.emplace("FixChannelBug", &VQEImple::FixChannelBug);
  table.emplace("GetBoostParam", &VQEImple::GetBoostParam);
  table.emplace("SetBoostLevel", &VQEImple::SetBoostLevel);
  table.emplace("MicPlayback", &VQEImple::MicPlayback);
  table.emplace("GetSpeechLevel", &VQEImple::GetSpeechLevel);
  table.emplace("StartPlayingWaveFile", &VQEImple::StartPlayingWaveFile);
  table.emplace("StopPlayingWaveFile", &VQEImple::StopPlayingWaveFile);
}

namespace {

using vqe_keys::Answer;
using vqe_keys::Keys;

}  // namespace

// Finds a resource file from the path of `program`, or of the running executable when `program` is
// empty. It answers the full path, or "" when the executable cannot be resolved or no such file
// exists, so callers test for an empty string and need no exception handling for these cases.
std::string MainBundleResourcePath(const char* name,
                                   const char* type,
                                   const std::string& program) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path exe = program.empty() ? fs::read_symlink("/proc/self/exe", error)
                                 : fs::path(program);
  // Only read_symlink can have set `error` by now; with a given `program` it is still clear.
  if (error || exe.empty())
    return "";
  fs::path folder = exe.parent_path();
  // In a bundle, X/Contents/MacOS/Lorvan leads to X/Contents/Resources/SpeakerTest.wav. In any
  // other folder the file is looked for beside the program: flat/program leads to
  // flat/SpeakerTest.wav.
  fs::path resources = folder.filename() == "MacOS"
                           ? folder.parent_path() / "Resources"
                           : folder;
  fs::path file = resources / (std::string(name) + "." + type);
  // A folder with the right name is refused too. The overload with `error` reports a failed lookup
  // as false instead of throwing.
  if (!fs::is_regular_file(file, error))
    return "";
  return file.string();
}

// The library's text is parsed into "data", not quoted as a string: "[]" becomes an empty list. A
// null list answers code -1 with "return NULL", and text that is not whole JSON gives the plain
// failure.
const char* VQEImple::EnumAudioDevices(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  return vqe_keys::DeviceListAnswer(*this, strovaInterface->ListAudioDevices());
}

// Both ids are required. A number is accepted as its text, so 5 reaches the library as "5", but
// null is refused.
const char* VQEImple::SetAudioDevice(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  std::string mic = keys.Text("micGuid");
  std::string speaker = keys.Text("speakerGuid");
  // `keys` remembers a failed read, so a single check after the last one covers them all. It must
  // come before the library call, or a bad request would change the devices.
  if (!keys)
    return FailedCode("");
  return Answer(
      *this, strovaInterface->SelectAudioDevices(mic.c_str(), speaker.c_str()));
}

// The system's sound settings are not opened from here.
const char* VQEImple::PopupSoundCplWindow(Json::Value& params) {
  return SucceededCode("");
}

// Both volumes must be present as JSON numbers; the text "10" is refused. With one missing,
// neither is set.
const char* VQEImple::SetAudioDevicesVolume(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  int mic = keys.Int("micVolume");
  int speaker = keys.Int("speakerVolume");
  if (!keys)
    return FailedCode("");
  return Answer(*this, strovaInterface->SetDeviceVolumes(mic, speaker));
}

const char* VQEImple::SetMicVolume(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  // A fraction is cut off, so 7.9 sets 7.
  int volume = keys.Int("micVolume");
  if (!keys)
    return FailedCode("");
  return Answer(*this, strovaInterface->SetMicrophoneVolume(volume));
}

// The library's number is passed on as it is, so -1 arrives as data with code 0. The returned text
// lives in the engine's resultText and lasts until the next answer is written there.
const char* VQEImple::GetMicVolume(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Json::Value data(Json::objectValue);
  data["micVolume"] = strovaInterface->GetMicrophoneVolume();
  return SucceededCode(data);
}

const char* VQEImple::GetMicScaling(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Json::Value data(Json::objectValue);
  data["level"] = strovaInterface->GetMicrophoneScaling();
  return SucceededCode(data);
}

const char* VQEImple::SetMicScaling(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  int level = keys.Int("level");
  if (!keys)
    return FailedCode("");
  return Answer(*this, strovaInterface->SetMicrophoneScaling(level));
}

const char* VQEImple::GetSpeakerVolume(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  int volume = strovaInterface->QuerySpeakerVolume();
  // Here -1 from the library means failure, while 0 is a valid volume and is answered with code 0.
  if (volume == -1)
    return FailedCode("");
  Json::Value data(Json::objectValue);
  data["speakerVolume"] = volume;
  return SucceededCode(data);
}

namespace {

// The switches: "enable" required, the library's answer decides.
template <bool (StrovaInterface::*kSwitch)(bool)>
const char* SetSwitch(VQEImple& engine, Json::Value& params) {
  // These helpers stand outside the class, so they test the engine's library pointer themselves
  // before using it.
  if (!engine.strovaInterface)
    return engine.FailedCode("");
  Keys keys(params);
  // The number 1 counts as true, but a text such as "yes" is refused without a library call.
  bool on = keys.Flag("enable");
  if (!keys)
    return engine.FailedCode("");
  // The switch is a template argument, so each instance is tied to one library method. The
  // parentheses are needed because the call binds tighter than ->*.
  return Answer(engine, (engine.strovaInterface->*kSwitch)(on));
}

// The getter's counterpart to SetSwitch. The queried state goes into "enabled" and never into the
// code, so a switch that is off still answers code 0.
template <bool (StrovaInterface::*kQuery)()>
const char* GetSwitch(VQEImple& engine) {
  if (!engine.strovaInterface)
    return engine.FailedCode("");
  Json::Value data(Json::objectValue);
  data["enabled"] = (engine.strovaInterface->*kQuery)();
  return engine.SucceededCode(data);
}

}  // namespace

const char* VQEImple::SetAGC(Json::Value& params) {
  return SetSwitch<&StrovaInterface::EnableGainControl>(*this, params);
}

const char* VQEImple::GetAGC(Json::Value& params) {
  return GetSwitch<&StrovaInterface::IsGainControlOn>(*this);
}

const char* VQEImple::SetNS(Json::Value& params) {
  return SetSwitch<&StrovaInterface::EnableNoiseSuppression>(*this, params);
}

const char* VQEImple::GetNS(Json::Value& params) {
  return GetSwitch<&StrovaInterface::IsNoiseSuppressionOn>(*this);
}

const char* VQEImple::SetEC(Json::Value& params) {
  return SetSwitch<&StrovaInterface::EnableEchoCancellation>(*this, params);
}

const char* VQEImple::GetEC(Json::Value& params) {
  return GetSwitch<&StrovaInterface::IsEchoCancellationOn>(*this);
}

const char* VQEImple::MicPlayback(Json::Value& params) {
  return SetSwitch<&StrovaInterface::EnableMicrophonePlayback>(*this, params);
}

// Only a JSON boolean switches it, and the library's answer is not read.
const char* VQEImple::SetAiDenoise(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  if (!params.isObject())
    return FailedCode("");
  const Json::Value& enable = vqe_params::Member(params, "enable");
  // Stricter than SetSwitch: the number 1 is refused here, though SetAGC accepts it.
  if (!vqe_params::IsFlag(enable))
    return FailedCode("");
  strovaInterface->EnableAiDenoise(enable.asBool());
  return SucceededCode("");
}

const char* VQEImple::FixChannelBug(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  bool enable = keys.Flag("enable");
  bool left = keys.Flag("left");
  bool right = keys.Flag("right");
  // "auto" may be left out and then counts as false; the three flags before it are required.
  bool auto_fix = keys.Flag("auto", false);
  if (!keys)
    return FailedCode("");
  return Answer(*this,
                strovaInterface->FixChannels(enable, left, right, auto_fix));
}

const char* VQEImple::GetBoostParam(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  // The library fills these through references. Starting from 0 gives a defined answer when it
  // reports success but leaves some of them unwritten.
  float current = 0, maximum = 0, step = 0;
  if (!strovaInterface->GetBoostRange(current, maximum, step))
    return FailedCode("");
  Json::Value data(Json::objectValue);
  data["curLevel"] = current;
  data["maxLevel"] = maximum;
  data["step"] = step;
  return SucceededCode(data);
}

const char* VQEImple::SetBoostLevel(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  // A missing "level" is sent as 0, while a level given as text, or null params, is still a
  // failure.
  float level = static_cast<float>(keys.Number("level", 0));
  if (!keys)
    return FailedCode("");
  return Answer(*this, strovaInterface->ApplyBoostLevel(level));
}

// No value is singled out as an error here, unlike in GetSpeakerVolume.
const char* VQEImple::GetSpeechLevel(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Json::Value data(Json::objectValue);
  data["speechLevel"] = strovaInterface->QuerySpeechLevel();
  return SucceededCode(data);
}

const char* VQEImple::StartPlayingWaveFile(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  // Without a `program` argument the search starts from the running executable. When the sound is
  // missing, the request fails before the library is asked to play anything.
  std::string path = MainBundleResourcePath("SpeakerTest", "wav");
  if (path.empty())
    return FailedCode("");
  return Answer(*this, strovaInterface->StartWaveFilePlayback(path.c_str()));
}

// Stopping does not look for the sound file or check that playback was started; the library's
// answer alone decides the code.
const char* VQEImple::StopPlayingWaveFile(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  return Answer(*this, strovaInterface->StopWaveFilePlayback());
}
