// Where the bundle is, found from the plug-in library's own path, and what
// lies in it: the tool pictures in Contents/Resources and the snipping
// program in Contents/Frameworks. The plug-in sits in
// Contents/Frameworks/plugins, so Contents is three levels above its file.
#ifndef LORVAN_PPAPI_BOARD_DESKTOP_DESKTOP_UTIL_H_
#define LORVAN_PPAPI_BOARD_DESKTOP_DESKTOP_UTIL_H_

#include <string>

#include "platform/skia/sk_image.h"

// Index into the table of tool pictures.
enum TOOL_IMAGE_ID {
  TOOL_IMAGE_BRUSH = 0,
  TOOL_IMAGE_ERASE = 1,
  TOOL_IMAGE_LASER = 2,
  TOOL_IMAGE_DRAG = 3,
  TOOL_IMAGE_POINTER = 4,
  TOOL_IMAGE_LINE = 5,
  TOOL_IMAGE_ADJUST = 6,
  TOOL_IMAGE_DELETE = 7,
  TOOL_IMAGE_COUNT = 8,
};

// The file name of a tool picture; empty for an id outside the table.
const char* ToolImageName(int id);

// Pure functions of the plug-in's real path; empty when the path is not
// absolute or has fewer than three folders above the file.
std::string ContentsDirForPluginPath(const std::string& plugin_path);
std::string ResourceDirForPluginPath(const std::string& plugin_path);
std::string SnipProgramForPluginPath(const std::string& plugin_path);

// The real path of the library holding this code (found once), or the
// path a test set.
std::string PluginPath();
void SetPluginPathForTesting(const std::string& path);

// The bundle's resource folder; empty when unknown.
std::string GetResourceDir();

// Reads and decodes the tool picture anew on every call; none when the
// folder is unknown or the file is missing or not a picture.
sk_sp<SkImage> loadImageFromResource(TOOL_IMAGE_ID id);
sk_sp<SkImage> LoadToolImageFrom(const std::string& resource_dir,
                                 TOOL_IMAGE_ID id);

// Starts the bundle's snipping program, detached and without a shell, when
// it is an executable regular file.
void StartSnip();

#endif  // LORVAN_PPAPI_BOARD_DESKTOP_DESKTOP_UTIL_H_
