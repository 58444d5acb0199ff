// Files, pictures and screenshots: page functions of the engine's name table.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "base/base64.h"
#include "base/file_util.h"
#include "libvqe/vqe_impl.h"
#include "libvqe/vqe_keys.h"
#include "platform/desktop/launcher.h"
#include "shared_files/file_logger.h"

void RegisterFilesFunctions(VQEImple::FuncTable& table) {
  table.emplace("GetFileSaveDirectory", &VQEImple::GetFileSaveDirectory);
  table.emplace("SetFileSaveDirectory", &VQEImple::SetFileSaveDirectory);
  table.emplace("DecodeBase64AndSave", &VQEImple::DecodeBase64AndSave);
  table.emplace("OpenImageFile", &VQEImple::OpenImageFile);
  table.emplace("ScreenShot", &VQEImple::ScreenShot);
}

namespace {

namespace fs = std::filesystem;
using vqe_keys::Keys;

// The process's file-creation mask, read without changing it (umask(2)
// would, for a moment, for every thread).
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0) {
      try {
        return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
      } catch (const std::exception&) {
        break;
      }
    }
  }
  return 022;
}

// Makes `folder` and its missing parents, each with mode 0700.
bool MakeFolders(const fs::path& folder) {
  if (folder.empty())
    return false;
  fs::path built;
  for (const fs::path& part : folder) {
    built /= part;
    if (access(built.c_str(), F_OK) == 0)
      continue;
    if (mkdir(built.c_str(), 0700) != 0 && errno != EEXIST)
      return false;
  }
  return access(folder.c_str(), F_OK) == 0;
}

// Writes `bytes` to `path` whole or not at all, so a failed write never
// leaves a truncated picture where the old one was; an old file keeps its
// mode, and a link its place.
bool ReplaceFile(const std::string& path, const std::string& bytes) {
  fs::path target(path);
  std::error_code ec;
  // Writing through a link keeps the link, as opening it would.
  if (fs::is_symlink(target, ec)) {
    fs::path resolved = fs::canonical(target, ec);
    if (!ec)
      target = resolved;
  }
  if (!target.has_filename())
    return false;
  struct stat old {};
  bool replacing = stat(target.c_str(), &old) == 0;
  if (replacing && !S_ISREG(old.st_mode))
    return false;
  // The mode a new file would have had, or the old file's.
  mode_t mode = replacing ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());
  return lorvan::WriteFileAtomically(target, bytes, mode);
}

}  // namespace

void VQEImple::CheckPNGFilePath(const std::string& path) {
  VQE_LOG(4, "filepath:%s", path.c_str());
  size_t slash = path.rfind('/');
  // A bare name goes to the working folder, and "/name" to the root: both
  // exist.
  if (slash == std::string::npos || slash == 0)
    return;
  std::string folder = path.substr(0, slash);
  if (access(folder.c_str(), F_OK) == 0)
    return;
  VQE_LOG(4, "file directory is not exist");
  if (mkdir(folder.c_str(), 0700) != 0)
    VQE_LOG(4, "construct %s error", folder.c_str());
}

const char* VQEImple::GetFileSaveDirectory(Json::Value& params) {
  Json::Value data(Json::objectValue);
  data["fileDir"] = fileSaveDirectory;
  return SucceededCode(data);
}

const char* VQEImple::SetFileSaveDirectory(Json::Value& params) {
  return FailedCode("MacOS don't support this interface");
}

const char* VQEImple::DecodeBase64AndSave(Json::Value& params) {
  Keys keys(params);
  std::string text = keys.Text("base64");
  if (!keys)
    return FailedCode("");
  if (text.empty()) {
    VQE_LOG(5, "The base64 string is empty");
    return FailedCode("Invalid base64 string");
  }
  std::string file_path = keys.Text("filePath");
  if (!keys)
    return FailedCode("");
  std::string bytes;
  if (!lorvan::Base64Decode(text, &bytes)) {
    VQE_LOG(5, "Failed to decode");
    return FailedCode("Failed to decode base64");
  }
  // The default folder (on the Desktop, which may not exist yet) is made
  // with its parents.
  if (access(fileSaveDirectory.c_str(), F_OK) != 0 &&
      !MakeFolders(fileSaveDirectory)) {
    VQE_LOG(5, "Failed to create folder");
    return FailedCode("Failed to create folder");
  }
  if (!ReplaceFile(file_path, bytes)) {
    VQE_LOG(5, "Failed to create file,name is %s", file_path.c_str());
    return FailedCode("Failed to create file");
  }
  return SucceededCode("");
}

const char* VQEImple::OpenImageFile(Json::Value& params) {
  Keys keys(params);
  std::string file_path = keys.Text("filePath");
  if (!keys)
    return FailedCode("");
  // The launcher hands only an existing picture file to the viewer, as one
  // absolute argument (never one that reads as an option), without a shell.
  lorvan::desktop::Launcher::Get().OpenPicture(file_path);
  return SucceededCode("");
}

const char* VQEImple::ScreenShot(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  std::string file_name = keys.Text("fileName");
  if (!keys)
    return FailedCode("");
  CheckPNGFilePath(file_name);
  strovaInterface->TakeScreenShot(file_name.c_str());
  return SucceededCode("");
}
