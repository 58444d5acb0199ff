/*
 * Turns the plug-in's file path into the places of the bundle's resources and snipping program,
 * then loads pictures or starts the program from there. PluginPath supplies the path, either the
 * test's override or the library's own, and the path functions work on text alone. An empty string
 * means "unknown" and is passed along each step until the loader returns none or StartSnip
 * returns.
 */
#include "ppapi-board/desktop/desktop_util.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>

#include "base/spawn.h"
#include "platform/ppapi/plugin_log/file_logger.h"
#include "platform/skia/sk_data.h"

namespace {

// In the order of TOOL_IMAGE_ID, which indexes it. An entry short would leave a null pointer at
// the end, which ToolImageName would hand out.
constexpr const char* kToolImageNames[TOOL_IMAGE_COUNT] = {
    "brush.png",   "erase.png", "laser.png",  "drag.png",
    "pointer.png", "line.png",  "adjust.png", "delete.png"};

std::mutex& PathLock() {
  static std::mutex lock;
  return lock;
}

// Returns a reference to the shared string, so callers hold PathLock while they use it.
std::string& PathForTesting() {
  static std::string* const path = new std::string;
  return *path;
}

// Asks the loader which file holds this function's address, then resolves links so that the folder
// levels are counted on the real path.
std::string OwnLibraryPath() {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void*>(&OwnLibraryPath), &info) ||
      !info.dli_fname)
    return std::string();
  char resolved[PATH_MAX];
  if (!realpath(info.dli_fname, resolved))
    return std::string();
  return resolved;
}

}  // namespace

const char* ToolImageName(int id) {
  return id >= 0 && id < TOOL_IMAGE_COUNT ? kToolImageNames[id] : "";
}

std::string ContentsDirForPluginPath(const std::string& plugin_path) {
  if (plugin_path.empty() || plugin_path[0] != '/')
    return std::string();
  std::string dir = plugin_path;
  // Cuts one part per round: "/a/b/c/x.so" becomes "/a/b/c", "/a/b", then "/a". "/b/c/x.so"
  // reaches "/b" after two rounds, and the third finds only the leading slash and gives up.
  for (int level = 0; level < 3; ++level) {
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos || slash == 0)
      return std::string();
    dir.resize(slash);
  }
  return dir;
}

std::string ResourceDirForPluginPath(const std::string& plugin_path) {
  std::string contents = ContentsDirForPluginPath(plugin_path);
  return contents.empty() ? contents : contents + "/Resources";
}

std::string SnipProgramForPluginPath(const std::string& plugin_path) {
  std::string contents = ContentsDirForPluginPath(plugin_path);
  return contents.empty() ? contents : contents + "/Frameworks/Voze.vuv";
}

std::string PluginPath() {
  {
    std::lock_guard<std::mutex> hold(PathLock());
    if (!PathForTesting().empty())
      return PathForTesting();
  }
  // The result is kept even when the lookup failed, so an empty path stays empty for the life of
  // the process.
  static const std::string* const path = new std::string(OwnLibraryPath());
  return *path;
}

void SetPluginPathForTesting(const std::string& path) {
  std::lock_guard<std::mutex> hold(PathLock());
  PathForTesting() = path;
}

std::string GetResourceDir() {
  return ResourceDirForPluginPath(PluginPath());
}

sk_sp<SkImage> LoadToolImageFrom(const std::string& resource_dir,
                                 TOOL_IMAGE_ID id) {
  const char* name = ToolImageName(id);
  if (resource_dir.empty() || !*name)
    return nullptr;
  sk_sp<SkData> bytes =
      SkData::MakeFromFileName((resource_dir + "/" + name).c_str());
  return bytes ? SkImage::MakeFromEncoded(std::move(bytes)) : nullptr;
}

sk_sp<SkImage> loadImageFromResource(TOOL_IMAGE_ID id) {
  return LoadToolImageFrom(GetResourceDir(), id);
}

void StartSnip() {
  // Always the bundle's own program: nothing of the page reaches this path.
  std::string path = SnipProgramForPluginPath(PluginPath());
  // Logged before the checks, so a path that is then refused still shows.
  WB_LOG("snip path:%s", path.c_str());
  struct stat st;
  // The regular file test matters because a folder can pass the X_OK check too.
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      access(path.c_str(), X_OK) != 0)
    return;
  lorvan::SpawnOptions options;
  options.detach = true;
  options.search_path = false;
  lorvan::Spawn({path}, options);
}
