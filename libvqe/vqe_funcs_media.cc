// Media files and recording: page functions of the engine's name table.
//
// The file and folder panels are modal, so they never run inside a page
// call: the handler posts a block to the main queue and answers at once, and
// the block hands its outcome to the library's PostEvent.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "libvqe/vqe_impl.h"
#include "libvqe/vqe_keys.h"
#include "libvqe/vqe_media.h"
#include "platform/desktop/file_panel.h"
#include "platform/desktop/launcher.h"
#include "platform/desktop/main_queue.h"
#include "shared_files/file_logger.h"

// Puts the media and recording functions into the table. The string is the name a page uses in its
// request and matches the method's own name; renaming one of them here changes what pages have to
// send.
void RegisterMediaFunctions(VQEImple::FuncTable& table) {
  table.emplace("GetMediaFileName", &VQEImple::GetMediaFileName);
  table.emplace("GetMediaFileNameWithID", &VQEImple::GetMediaFileNameWithID);
  table.emplace("OpenMediaFile", &VQEImple::OpenMediaFile);
  table.emplace("PlayMediaFile", &VQEImple::PlayMediaFile);
  table.emplace("SeekMediaFile", &VQEImple::SeekMediaFile);
  table.emplace("SetMediaFileVolume", &VQEImple::SetMediaFileVolume);
  table.emplace("PauseMediaFile", &VQEImple::PauseMediaFile);
  table.emplace("StopMediaFile", &VQEImple::StopMediaFile);
  table.emplace("CloseMediaFile", &VQEImple::CloseMediaFile);
  table.emplace("SendMicDataMediaFile", &VQEImple::SendMicDataMediaFile);
  table.emplace("StartRecord", &VQEImple::StartRecord);
  table.emplace("StopRecord", &VQEImple::StopRecord);
  table.emplace("PauseRecording", &VQEImple::PauseRecording);
  table.emplace("PopupFileFolder", &VQEImple::PopupFileFolder);
  table.emplace("GetRecordFilePath", &VQEImple::GetRecordFilePath);
  table.emplace("StartRecordFile", &VQEImple::StartRecordFile);
  table.emplace("GetRecordFileDirectory", &VQEImple::GetRecordFileDirectory);
  table.emplace("GetRecordFileDefaultDirectory",
                &VQEImple::GetRecordFileDefaultDirectory);
  table.emplace("StartWbRecord", &VQEImple::StartWbRecord);
  table.emplace("BeginWbRecord", &VQEImple::BeginWbRecord);
  table.emplace("StopWbRecord", &VQEImple::StopWbRecord);
  table.emplace("PauseWbRecord", &VQEImple::PauseWbRecord);
}

namespace vqe_media {

namespace {

// Null means the system's statvfs. It is atomic because a test may set it while another thread
// asks for free space.
std::atomic<StatvfsFunction> statvfs_function{nullptr};

}  // namespace

// Works on the text alone and never looks at the disk. "/a/b/c.mp4" gives "/a/b", "/a/b/" gives
// "/a", "/c.mp4" gives "/", and a bare "c.mp4" gives an empty string, which CheckPathAndSpace
// treats as a missing folder.
std::string FolderPart(const std::string& path) {
  std::string p = path;
  // Trailing slashes go first, or the last slash found would be the one at the end. The size test
  // keeps a lone "/" from becoming empty.
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos)
    return std::string();
  if (slash == 0)
    return "/";
  p.resize(slash);
  // Doubled separators: "/a//c.mp4" is cut to "/a/" and then to "/a".
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  return p;
}

// Space open to ordinary users, in units of 1048576 bytes: 262144 available blocks of 4096 bytes
// give 1024. A failed query gives 0, so a volume that cannot be asked looks like a full one.
double FreeSpaceMB(const std::string& folder) {
  StatvfsFunction query = statvfs_function.load();
  struct statvfs st {};
  if ((query ? query : &::statvfs)(folder.c_str(), &st) != 0)
    return 0;
  // The cast comes before the multiplication, so the product is formed in floating point and
  // cannot overflow an integer.
  return static_cast<double>(st.f_bavail) * st.f_frsize / 1048576.0;
}

// Passing null brings the system's statvfs back.
void SetStatvfsForTesting(StatvfsFunction function) {
  statvfs_function = function;
}

}  // namespace vqe_media

namespace {

using vqe_keys::Answer;
using vqe_keys::Keys;

// File endings without the dot, for the panel's filter. The vector is allocated once and never
// freed, so it stays usable for blocks that run while the process is ending.
const std::vector<std::string>& MediaFileTypes() {
  static const std::vector<std::string>* types = new std::vector<std::string>{
      "mp4", "avi", "mp3", "wav", "wmv", "wma",  "mkv",
      "flv", "m4a", "m4p", "aac", "asf", "mpeg", "mpg",
      "mpe", "3gp", "3g2", "mov", "m2v", "ogg",  "rmvb"};
  return *types;
}

const char kLowDiskSpace[] =
    "本地录制失败, 磁盘空间不足(Local Recording failed, Disk space is not "
    "enough)";
const char kMissingFolder[] =
    "本地录制失败, 路径不存在(Local Recording failed, path does not exist)";
// Answered both for an unusable size and when the library refuses to start the recording.
const char kBadParameters[] =
    "本地录制失败, 参数错误(Local Recording failed, Parameters are wrong)";

// Pages may send paths with backslashes. They are turned into slashes before a folder is cut off
// or shown: "C\rec\a.mp4" becomes "C/rec/a.mp4".
std::string Slashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Runs `step` on the main queue unless the engine is gone by then. The host
// may destroy the engine while blocks still wait in its UI loop.
template <typename Step>
void PostEngineStep(VQEImple* engine, Step step) {
  // The engine owns the token and the block holds just a weak reference, so an expired token means
  // the engine is gone and the raw pointer must not be used. The token is tested, not held: the
  // engine must not be destroyed on another thread while a step runs.
  std::weak_ptr<bool> token = engine->mainQueueToken;
  lorvan::desktop::PostToMainQueue([engine, token, step]() mutable {
    // The step gets the token too, because a step that opens a modal panel has to test it again
    // afterwards.
    if (!token.expired())
      step(engine, token);
  });
}

// The media-file panel; the chosen file is opened under `identifier`, the
// identifier of the request that asked, whatever later requests set.
void GetMediaFileNameMacThread(VQEImple* engine) {
  PostEngineStep(
      engine, [identifier = engine->mediaFileId](
                  VQEImple* engine, const std::weak_ptr<bool>& token) {
        lorvan::desktop::PanelResult chosen =
            lorvan::desktop::FilePanel::Get().ChooseFile(MediaFileTypes());
        // The panel is modal: the engine may have gone while it was open.
        if (token.expired())
          return;
        // Read after the panel has closed, since the library may have changed meanwhile. Without
        // one there is nobody to open the file or post the event, so the request ends silently.
        StrovaInterface* library = engine->strovaInterface;
        if (!library)
          return;
        Json::Value event(Json::objectValue);
        // The order matters: the library is asked to open a file only when the panel returned a
        // path. A cancelled panel, an empty path and a refused open all end in the same event with
        // code -1.
        if (chosen.chosen && !chosen.path.empty() &&
            library->MediaFileOpen(chosen.path.c_str(), identifier.c_str())) {
          // The page gets the name without its folder: "/home/media/a.mp4" is reported as "a.mp4".
          size_t slash = chosen.path.rfind('/');
          event["code"] = 0;
          event["fileName"] = slash == std::string::npos
                                  ? chosen.path
                                  : chosen.path.substr(slash + 1);
        } else {
          event["code"] = -1;
          event["fileName"] = "";
        }
        // Posted for success and failure alike, since the page's own call was answered before the
        // panel opened and told it nothing of the outcome.
        library->PostEvent("GetMediaFileNameComplete", event);
      });
}

// The folder panel. Whether the request asked for "funcname" is taken when
// it is posted; a chosen folder clears the engine's request flag, a
// cancelled panel leaves it for the next selection.
void chooseRecordFileDirectoryThread(VQEImple* engine) {
  // The flag's value is copied into the block here, so a caller has to set recordFolderRequest
  // before calling this function.
  PostEngineStep(engine,
                 [request = engine->recordFolderRequest](
                     VQEImple* engine, const std::weak_ptr<bool>& token) {
                   lorvan::desktop::PanelResult chosen =
                       lorvan::desktop::FilePanel::Get().ChooseFolder();
                   // A cancelled panel posts no event at all, unlike the media-file panel, which
                   // reports -1.
                   if (token.expired() || !chosen.chosen)
                     return;
                   StrovaInterface* library = engine->strovaInterface;
                   if (!library)
                     return;
                   Json::Value event(Json::objectValue);
                   event["fileDirectory"] = chosen.path;
                   if (request == 1) {
                     event["funcname"] = 1;
                     // Cleared once the request has been met, so a later selection without
                     // "funcname" gets an event without it.
                     engine->recordFolderRequest = 0;
                   }
                   library->PostEvent("GetRecordFileDirectoryComplete", event);
                 });
}

// The reason and folder of this failure are taken now: a second failure
// before the block runs reports its own.
void CancelRecordFileThread(VQEImple* engine) {
  PostEngineStep(engine, [reason = engine->cancelRecordReason,
                          path = engine->cancelRecordPath](
                             VQEImple* engine, const std::weak_ptr<bool>&) {
    StrovaInterface* library = engine->strovaInterface;
    if (!library)
      return;
    Json::Value event(Json::objectValue);
    event["code"] = 0;
    event["reason"] = reason;
    // Reason 1002 is a missing folder, and the page is told which. Reason 1001, too little space,
    // goes out without a path.
    if (reason == 1002)
      event["path"] = path;
    library->PostEvent("cancelRecordComplete", event);
  });
}

// Needs no engine: the block owns its copy of the path, so it runs without the token check, even
// after the engine has gone.
void PopMacFileFolder(const std::string& path) {
  lorvan::desktop::PostToMainQueue([path = Slashes(path)] {
    lorvan::desktop::Launcher::Get().RevealInFileManager(path);
  });
}

// A failed recording check is told to the page by an event as well as by the
// answer.
const char* RefuseRecording(VQEImple& engine, const std::string& message) {
  // The event takes the host callback, not the library's PostEvent, and carries the same message
  // as the answer. After a failed CheckPathAndSpace the page therefore gets this event, the answer
  // and a "cancelRecordComplete" event, the last one only if a library is present when its block
  // runs.
  Json::Value event(Json::objectValue);
  event["code"] = -1;
  event["data"] = message;
  DispatchStatusEventAsync(engine.hostCallback, "StartRecordComplete", event);
  return engine.FailedCode(message.c_str());
}

// A recording's "filePath" and the check of its folder: null when the
// recording may go there, else the answer to give.
const char* TakeRecordingPath(VQEImple& engine,
                              Keys& keys,
                              std::string* file_path) {
  *file_path = keys.Text("filePath");
  if (!keys)
    return engine.FailedCode("");
  // An empty message means the folder exists and has room; any other text is the reason for
  // refusing.
  std::string message = engine.CheckPathAndSpace(*file_path);
  if (!message.empty())
    return RefuseRecording(engine, message);
  return nullptr;
}

// The recordings' pause switch: "enable" is required; what the library
// makes of it is not told.
template <typename Pause>
const char* SwitchPause(VQEImple& engine, Json::Value& params, Pause pause) {
  // The callers check for the library first, as `pause` uses it without a test of its own.
  Keys keys(params);
  bool enable = keys.Flag("enable");
  if (!keys)
    return engine.FailedCode("");
  pause(enable);
  return engine.SucceededCode("");
}

}  // namespace

// Returns an empty string when a recording may be written to `path`, else the message for the
// page. It is more than a check: it creates missing folders, overwrites cancelRecordPath even on
// success, and on failure posts "cancelRecordComplete". For "/rec/new/a.mp4" it makes "/rec/new"
// and measures the space there.
std::string VQEImple::CheckPathAndSpace(const std::string& path) {
  std::string normalised = Slashes(path);
  std::string folder = vqe_media::FolderPart(normalised);
  std::error_code ec;
  // Creation errors show as a missing folder below.
  if (!folder.empty())
    std::filesystem::create_directories(folder, ec);
  cancelRecordPath = normalised;
  // Existence decides, not the result of create_directories, which returns false as well for a
  // folder that was already there.
  if (!folder.empty() && std::filesystem::exists(folder, ec)) {
    // The volume the recording goes to, not some other folder's.
    if (vqe_media::FreeSpaceMB(folder) < vqe_media::kMinFreeSpaceMB) {
      // Set before the call below, which copies the reason and path into its block at once.
      cancelRecordReason = 1001;
      CancelRecordFileThread(this);
      return kLowDiskSpace;
    }
    return std::string();
  }
  // The event names the folder, not the file: "/none/a.mp4" is cut to "/none". A bare name has no
  // slash and is reported as it came.
  size_t slash = cancelRecordPath.rfind('/');
  if (slash != std::string::npos)
    cancelRecordPath.resize(slash);
  cancelRecordReason = 1002;
  CancelRecordFileThread(this);
  return kMissingFolder;
}

// Success means that the panel was asked for, not that a file was chosen. The file is opened under
// whatever identifier the engine holds at this moment.
const char* VQEImple::GetMediaFileName(Json::Value& params) {
  GetMediaFileNameMacThread(this);
  return SucceededCode("");
}

const char* VQEImple::GetMediaFileNameWithID(Json::Value& params) {
  Keys keys(params);
  std::string identifier = keys.Text("identifier");
  if (!keys)
    return FailedCode("");
  // Stored in the engine, so it also applies to later GetMediaFileName requests until another
  // identifier replaces it. It must be set before the panel is posted, because the block copies it
  // then.
  mediaFileId = identifier;
  GetMediaFileNameMacThread(this);
  return SucceededCode("");
}

// Opens nothing and answers success with null data; the opening is done in the panel's block once
// a file has been chosen.
const char* VQEImple::OpenMediaFile(Json::Value& params) {
  return SucceededCode(Json::Value());
}

const char* VQEImple::PlayMediaFile(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  // "pseudoLive" is optional. Parameters that are no object, a missing key or a value that is no
  // flag all play the file normally instead of failing the request.
  bool pseudo_live = false;
  if (params.isObject()) {
    const Json::Value& v = vqe_params::Member(params, "pseudoLive");
    pseudo_live = vqe_params::IsFlag(v) && v.asBool();
  }
  return Answer(*this, strovaInterface->MediaFilePlay(pseudo_live));
}

const char* VQEImple::SeekMediaFile(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  // Required, whereas the volume below has 0 to fall back on.
  int position = keys.Int("position");
  if (!keys)
    return FailedCode("");
  return Answer(*this, strovaInterface->MediaFileSeek(position));
}

const char* VQEImple::SetMediaFileVolume(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  int volume = keys.Int("volume", 0);
  if (!keys)
    return FailedCode("");
  return Answer(*this, strovaInterface->MediaFileSetVolume(volume));
}

const char* VQEImple::PauseMediaFile(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  return Answer(*this, strovaInterface->MediaFilePause());
}

const char* VQEImple::StopMediaFile(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  return Answer(*this, strovaInterface->MediaFileStop());
}

const char* VQEImple::CloseMediaFile(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  return Answer(*this, strovaInterface->MediaFileClose());
}

const char* VQEImple::SendMicDataMediaFile(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  // Read as a number and handed to the library as such, not as a flag.
  int send = keys.Int("sendMicData");
  if (!keys)
    return FailedCode("");
  VQE_LOG(5, "sendMicData:%d", send);
  return Answer(*this, strovaInterface->MediaFileSendToMic(send));
}

// Refuses every request without reading it; local recordings are started by StartRecordFile.
const char* VQEImple::StartRecord(Json::Value& params) {
  return FailedCode("");
}

// Ends the local recording begun by StartRecordFile; the whiteboard has its own pair of calls.
const char* VQEImple::StopRecord(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  return Answer(*this, strovaInterface->StopLocalRecording());
}

const char* VQEImple::PauseRecording(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  return SwitchPause(*this, params, [this](bool enable) {
    strovaInterface->PauseLocalRecording(enable);
  });
}

// Success says that "path" was given. The folder is shown later from the main queue, and a failure
// there is not reported to the page.
const char* VQEImple::PopupFileFolder(Json::Value& params) {
  Keys keys(params);
  std::string path = keys.Text("path");
  if (!keys)
    return FailedCode("");
  PopMacFileFolder(path);
  return SucceededCode("");
}

const char* VQEImple::GetRecordFilePath(Json::Value& params) {
  Keys keys(params);
  keys.Text("fileName");
  // The name is read just to see that it is there; its value is dropped and no path is returned.
  return Answer(*this, static_cast<bool>(keys));
}

// The path is checked before the size, so a request refused for its size may already have created
// the recording's folder.
const char* VQEImple::StartRecordFile(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  std::string file_path;
  if (const char* refused = TakeRecordingPath(*this, keys, &file_path))
    return refused;
  bool watermark = keys.Flag("addWaterMark", false);
  bool full_screen = keys.Flag("isFullscreen", true);
  int width = 0, height = 0;
  // Full screen is the default and leaves both sizes at 0 without reading them. Otherwise both are
  // needed and must be positive: "isFullscreen" false with width 640 and height 0 is answered with
  // kBadParameters.
  if (!full_screen) {
    width = keys.Int("width");
    height = keys.Int("height");
    if (!keys || width <= 0 || height <= 0)
      return FailedCode(kBadParameters);
  }
  // `smallClass` is the engine's own setting, not part of the request.
  if (!strovaInterface->StartLocalRecording(
          full_screen, width, height, file_path.c_str(), watermark, smallClass))
    return FailedCode(kBadParameters);
  return SucceededCode("");
}

const char* VQEImple::GetRecordFileDirectory(Json::Value& params) {
  // Only the presence of "funcname" counts, whatever its value.
  if (params.find("funcname", "funcname" + 8))
    recordFolderRequest = 1;
  // Called after the flag has been set, because the block copies the flag when it is posted.
  chooseRecordFileDirectoryThread(this);
  return SucceededCode("");
}

// Reports the desktop folder as the default, whatever folder was last chosen in the panel.
const char* VQEImple::GetRecordFileDefaultDirectory(Json::Value& params) {
  Json::Value data(Json::objectValue);
  data["fileDirectory"] = getDesktopPath();
  return SucceededCode(data);
}

// Only "filePath" is required. The other settings are read without Keys, so a wrong type falls
// back to a default and does not fail the request: "clarity" given as the text "3" becomes 2, and
// a missing "useHW" counts as false.
const char* VQEImple::StartWbRecord(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  VQE_LOG(5, "%s", "");
  if (!params.isObject())
    return FailedCode("");
  const Json::Value& path = vqe_params::Member(params, "filePath");
  if (!vqe_params::IsText(path))
    return FailedCode("");
  std::string file_path = path.asString();
  // The path is passed on to the library as the page wrote it; the check turns backslashes into
  // slashes only in its own copy.
  std::string message = CheckPathAndSpace(file_path);
  if (!message.empty())
    return RefuseRecording(*this, message);
  const Json::Value& clarity = vqe_params::Member(params, "clarity");
  const Json::Value& use_hw = vqe_params::Member(params, "useHW");
  return Answer(*this, strovaInterface->StartWhiteboardRecording(
                           file_path.c_str(),
                           vqe_params::IsInt32(clarity) ? clarity.asInt() : 2,
                           vqe_params::IsFlag(use_hw) && use_hw.asBool()));
}

const char* VQEImple::BeginWbRecord(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  std::string file_path;
  if (const char* refused = TakeRecordingPath(*this, keys, &file_path))
    return refused;
  // Falls back when the key is missing or no 32-bit integer, but hands on any integer unchecked, 0
  // and negative ones included. With "wbWidth" 1920 and "wbHeight" as the text "1080" the library
  // gets 1920 by 720.
  auto int_or = [&](const char* key, int fallback) {
    const Json::Value& v = vqe_params::Member(params, key);
    return vqe_params::IsInt32(v) ? v.asInt() : fallback;
  };
  int width = int_or("wbWidth", 1280);
  int height = int_or("wbHeight", 720);
  int clarity = int_or("recordClarity", 2);
  return Answer(*this, strovaInterface->BeginWhiteboardRecording(
                           file_path.c_str(), width, height, clarity));
}

const char* VQEImple::StopWbRecord(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  // The library's result becomes the answer here, while PauseWbRecord below drops it.
  return Answer(*this, strovaInterface->StopWhiteboardRecording());
}

const char* VQEImple::PauseWbRecord(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  return SwitchPause(*this, params, [this](bool enable) {
    strovaInterface->PauseWhiteboardRecording(enable);
  });
}
