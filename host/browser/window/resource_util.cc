/*
 * Finds the resource folder, reads files from it and registers it with the resource manager as the
 * source for internal pages and internal extensions. GetResourceDir sits under the rest: it
 * answers with the test override first and the bundle's folder second, and file reads, provider
 * set-up and path shortening all ask it. The three functions bound to a thread check it on entry
 * and post themselves there, so their work may still be pending when the call returns. Manifest
 * reading shortens the path, loads the text, then parses it.
 */
#include "host/browser/window/resource_util.h"

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "base/log.h"
#include "platform/cef/runtime/cef_parser.h"
#include "platform/cef/runtime/cef_task.h"

namespace client {

namespace {

namespace fs = std::filesystem;

// Matched as a whole leading path component, so an entry covers its own folder and what lies below
// it, but not a longer name that starts the same.
const char* const kInternalExtensions[] = {"set_page_color"};
constexpr char kExtensionsFolder[] = "extensions/";

std::mutex& DirMutex() {
  static std::mutex mutex;
  return mutex;
}

// Empty means no override. The returned reference carries no lock, so hold DirMutex() for as long
// as it is used.
std::string& DirOverride() {
  static std::string dir;
  return dir;
}

// Decided once: whether the program runs from X.app/Contents/MacOS.
const std::string& BundleResourceDir() {
  // The language runs this initialiser once even when threads race to it, so readers need no lock.
  // An empty result is kept for the life of the process as well.
  static const std::string dir = [] {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
      return std::string();
    // For /opt/X.app/Contents/MacOS/prog the three steps up give /opt/X.app.
    fs::path bundle = exe.parent_path().parent_path().parent_path();
    const std::string name = bundle.filename().string();
    // The length test must come first: for a shorter name size() - 4 would wrap round and compare
    // would throw.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".app") != 0)
      return std::string();
    return exe.parent_path().string() + "/../Resources";
  }();
  return dir;
}

}  // namespace

std::string InternalResourceOrigin() {
  return std::string(kInternalOrigin) + "/";
}

bool GetResourceDir(std::string& dir) {
  {
    std::lock_guard<std::mutex> hold(DirMutex());
    if (!DirOverride().empty()) {
      dir = DirOverride();
      return true;
    }
  }
  if (BundleResourceDir().empty())
    return false;
  dir = BundleResourceDir();
  return true;
}

void SetResourceDirForTesting(const std::string& dir) {
  std::lock_guard<std::mutex> hold(DirMutex());
  DirOverride() = dir;
}

bool LoadBinaryResource(const char* resource_name, std::string& data) {
  std::string dir;
  if (!resource_name || !GetResourceDir(dir))
    return false;
  FILE* f = std::fopen((dir + "/" + resource_name).c_str(), "rb");
  if (!f)
    return false;
  char buffer[65536];
  size_t n;
  // Only the n bytes just read are appended: a 70000-byte file arrives as 65536 and then 4464,
  // without stale buffer contents behind it.
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
    data.append(buffer, n);
  std::fclose(f);
  return true;
}

std::string RequestUrlFilter(const std::string& url) {
  const std::string origin = InternalResourceOrigin();
  // The origin ends in "/", so a host that merely begins with the same letters does not match.
  if (url.compare(0, origin.size(), origin) != 0)
    return url;
  // With a query present the tail starts there and carries the fragment along: page?a=b#c splits
  // into page and ?a=b#c.
  size_t suffix = url.find('?');
  if (suffix == std::string::npos)
    suffix = url.find('#');
  std::string head = url.substr(0, suffix);
  std::string tail = suffix == std::string::npos ? "" : url.substr(suffix);
  size_t slash = head.rfind('/');
  if (slash == std::string::npos)
    return url;
  // The search starts at the last slash, so a dot in a folder name does not count: a.b/page still
  // gets its ".html".
  if (head.find('.', slash) != std::string::npos)
    return url;
  return head + ".html" + tail;
}

void SetupResourceManager(CefRefPtr<CefResourceManager> resource_manager) {
  if (!CefCurrentlyOn(TID_IO)) {
    CefPostTask(TID_IO,
                [resource_manager] { SetupResourceManager(resource_manager); });
    return;
  }
  // The filter is installed even when there is no resource folder to serve from.
  resource_manager->SetUrlFilter(RequestUrlFilter);
  std::string dir;
  if (GetResourceDir(dir))
    resource_manager->AddDirectoryProvider(InternalResourceOrigin(), dir, 100,
                                           std::string());
}

namespace file_util {

std::string JoinPath(const std::string& path1, const std::string& path2) {
  // The empty cases go first because back() and front() below are undefined on an empty string.
  if (path1.empty() && path2.empty())
    return std::string();
  if (path1.empty())
    return path2;
  if (path2.empty())
    return path1;
  std::string result = path1;
  if (result.back() != kPathSep)
    result += kPathSep;
  // One leading slash of path2 is dropped at most, and runs are not collapsed: "a//" and "//b"
  // give "a///b".
  if (path2.front() == kPathSep)
    result += path2.substr(1);
  else
    result += path2;
  return result;
}

}  // namespace file_util

namespace extension_util {

std::string GetInternalExtensionResourcePath(
    const std::string& extension_path) {
  std::string dir;
  if (GetResourceDir(dir) && !dir.empty()) {
    // The closing slash keeps a sibling out: with the folder /r, /r2/x is no match. The comparison
    // is on plain text, so ".." and links are not resolved.
    const std::string prefix = dir + "/";
    if (extension_path.compare(0, prefix.size(), prefix) == 0)
      return extension_path.substr(prefix.size());
  }
  return extension_path;
}

bool IsInternalExtension(const std::string& extension_path) {
  const std::string internal = GetInternalExtensionResourcePath(extension_path);
  for (const char* name : kInternalExtensions) {
    const std::string n = name;
    // compare cuts its range to the string's length, so a short path is simply unequal. For
    // set_page_color_2 the fifteenth character is "_" and not "/", so it is refused.
    if (internal == n || internal.compare(0, n.size() + 1, n + "/") == 0)
      return true;
  }
  return false;
}

std::string GetExtensionOrigin(const std::string& extension_id) {
  return "chrome-extension://" + extension_id + "/";
}

std::string GetExtensionURL(CefRefPtr<CefExtension> extension) {
  if (!extension)
    return std::string();
  CefRefPtr<CefDictionaryValue> manifest = extension->GetManifest();
  if (!manifest)
    return std::string();
  CefRefPtr<CefDictionaryValue> action =
      manifest->GetDictionary("browser_action");
  if (!action)
    return std::string();
  const std::string popup = action->GetString("default_popup").ToString();
  if (popup.empty())
    return std::string();
  return GetExtensionOrigin(extension->GetIdentifier().ToString()) + popup;
}

// On success |error| is left as it was, so test the result and not the text. |error| must not be
// null.
CefRefPtr<CefDictionaryValue> ReadInternalManifest(
    const std::string& extension_path,
    std::string* error) {
  // The file name is joined on before the path is shortened: with the folder /r, /r/set_page_color
  // becomes extensions/set_page_color/manifest.json.
  const std::string manifest_path =
      kExtensionsFolder + GetInternalExtensionResourcePath(file_util::JoinPath(
                              extension_path, "manifest.json"));
  std::string text;
  if (!LoadBinaryResource(manifest_path.c_str(), text) || text.empty()) {
    *error = "Failed to load manifest from " + manifest_path;
    return nullptr;
  }
  cef_json_parser_error_t code;
  CefString parse_error;
  CefRefPtr<CefValue> value =
      CefParseJSONAndReturnError(text, JSON_PARSER_RFC, code, parse_error);
  if (!value || value->GetType() != VTYPE_DICTIONARY) {
    // Valid JSON that is not a dictionary, such as [1, 2], leaves no parser message, hence the
    // fixed text below.
    std::string why = parse_error.ToString();
    if (why.empty())
      why = "Incorrectly formatted dictionary contents.";
    *error = "Failed to parse manifest from " + manifest_path + "; " + why;
    return nullptr;
  }
  return value->GetDictionary();
}

void LoadExtension(CefRefPtr<CefRequestContext> request_context,
                   const std::string& extension_path,
                   CefRefPtr<CefBaseRefCounted> handler) {
  if (!CefCurrentlyOn(TID_UI)) {
    CefPostTask(TID_UI, [request_context, extension_path, handler] {
      LoadExtension(request_context, extension_path, handler);
    });
    return;
  }
  if (IsInternalExtension(extension_path)) {
    // The disk read stays off the UI thread; the last log line is posted back to UI whether or not
    // the manifest could be read.
    CefPostTask(TID_FILE, [request_context, extension_path, handler] {
      std::string error;
      CefRefPtr<CefDictionaryValue> manifest =
          ReadInternalManifest(extension_path, &error);
      if (!manifest)
        LORVAN_LOG(kError, "%s", error.c_str());
      CefPostTask(TID_UI, [extension_path] {
        // Chromium driven over DevTools cannot load an extension into a
        // running profile.
        LORVAN_LOG(kError, "cannot load extension %s", extension_path.c_str());
      });
    });
    return;
  }
  LORVAN_LOG(kError, "cannot load extension %s", extension_path.c_str());
}

void AddInternalExtensionToResourceManager(
    CefRefPtr<CefExtension> extension,
    CefRefPtr<CefResourceManager> resource_manager) {
  if (!CefCurrentlyOn(TID_IO)) {
    CefPostTask(TID_IO, [extension, resource_manager] {
      AddInternalExtensionToResourceManager(extension, resource_manager);
    });
    return;
  }
  std::string dir;
  if (!extension || !GetResourceDir(dir))
    return;
  const std::string origin =
      GetExtensionOrigin(extension->GetIdentifier().ToString());
  // Shortening the path first lets an absolute path inside the resource folder and a relative one
  // name the same folder: /r/set_page_color and set_page_color both give
  // /r/extensions/set_page_color.
  const std::string folder =
      dir + "/" + kExtensionsFolder +
      GetInternalExtensionResourcePath(extension->GetPath().ToString());
  resource_manager->AddDirectoryProvider(origin, folder, 50, std::string());
}

}  // namespace extension_util

}  // namespace client
