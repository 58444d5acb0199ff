// Local resources: the bundle's resource folder, the host's internal pages
// served from it, and internal browser extensions.
#ifndef LORVAN_HOST_BROWSER_RESOURCE_UTIL_H_
#define LORVAN_HOST_BROWSER_RESOURCE_UTIL_H_

#include <string>

#include "host/browser/bridge/allowed_origins.h"
#include "platform/cef/browser/cef_browser.h"
#include "platform/cef/browser/cef_client.h"
#include "platform/cef/browser/cef_resource_manager.h"
#include "platform/cef/runtime/cef_values.h"

namespace client {

// The internal origin with its closing "/"; internal page addresses are this
// followed by the page name.
std::string InternalResourceOrigin();

// The bundle's Contents/Resources folder (the program runs from
// Contents/MacOS). False, leaving |dir| alone, outside a bundle.
bool GetResourceDir(std::string& dir);
// Tests point the resource folder elsewhere; empty restores the real one.
void SetResourceDirForTesting(const std::string& dir);
// Appends the file of the resource folder to |data|; false when it cannot be
// read (|data| unchanged).
bool LoadBinaryResource(const char* resource_name, std::string& data);

// Adds ".html" to internal page addresses whose last component names no
// file type, before the query or fragment.
std::string RequestUrlFilter(const std::string& url);

// Installs the URL filter and the resource folder's provider for the
// internal origin. IO thread (posts itself there).
void SetupResourceManager(CefRefPtr<CefResourceManager> resource_manager);

namespace file_util {

inline constexpr char kPathSep = '/';

// Joins with exactly one separator between the two.
std::string JoinPath(const std::string& path1, const std::string& path2);

}  // namespace file_util

namespace extension_util {

// The extension path relative to the resource folder when it lies inside
// it, else the path unchanged.
std::string GetInternalExtensionResourcePath(const std::string& extension_path);
bool IsInternalExtension(const std::string& extension_path);
// "chrome-extension://" + id + "/".
std::string GetExtensionOrigin(const std::string& extension_id);
// The manifest's browser_action popup under the extension's origin, or "".
std::string GetExtensionURL(CefRefPtr<CefExtension> extension);

// Reads an internal extension's manifest from the resource folder. Null
// with |error| set to the log line when it cannot be read or parsed.
CefRefPtr<CefDictionaryValue> ReadInternalManifest(
    const std::string& extension_path,
    std::string* error);

// Loads the extension into the request context (UI thread; posts itself).
void LoadExtension(CefRefPtr<CefRequestContext> request_context,
                   const std::string& extension_path,
                   CefRefPtr<CefBaseRefCounted> handler);

// Serves the internal extension's files under its origin (IO thread).
void AddInternalExtensionToResourceManager(
    CefRefPtr<CefExtension> extension,
    CefRefPtr<CefResourceManager> resource_manager);

}  // namespace extension_util

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_RESOURCE_UTIL_H_
