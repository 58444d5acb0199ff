/*
 * Fetches a small tagged text over HTTP, cuts six values out of it and, when one of its two
 * versions is newer than the client, copies the updater and starts the copy. The start-up path
 * runs straight through in updateThread; the other path splits it, with FetchNewVersion filling a
 * configuration that the caller keeps and later hands to StartUpdateFromConfig. Failures travel as
 * empty text: no host gives an empty URL, that gives an empty reply, and that gives six empty
 * values which fail the validity test. The only state kept here is the start-up URL and a folder
 * override for tests, the latter behind a mutex.
 */
#include "host/browser/update/update_check.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "base/net/http_client.h"
#include "base/settings.h"
#include "base/spawn.h"
#include "host/shared/termination.h"

namespace client {

std::string g_updateURL;

namespace {

namespace fs = std::filesystem;

constexpr char kConfigPath[] = "/default/home/liveclientUpdateConfig";
constexpr char kProductionQuery[] = "?type=mac&partner_id=53865096";
constexpr char kTestQuery[] = "?type=mac&partner_id=37087769";
constexpr char kBundleName[] = "Lorvan.app";
constexpr std::chrono::seconds kFetchTimeout(60);
// A configuration is a few KB; an answer past this is not one.
constexpr size_t kMaxConfigBytes = 1 << 20;
// What of a reply reaches the log: its first line, at most this much.
constexpr size_t kLoggedConfigBytes = 1024;

// A static inside a function is built at first use, so neither this mutex nor the text it guards
// depends on the order in which globals are set up.
std::mutex& AppDirMutex() {
  static std::mutex mu;
  return mu;
}
std::string& AppDirOverride() {
  static std::string dir;
  return dir;
}

// Decodes each sequence to its code point instead of only matching bit patterns, which is what
// lets it refuse overlong forms, surrogates and values past 0x10FFFF. Empty text is valid.
bool ValidUtf8(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned min;
    unsigned cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      min = 0x80;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      min = 0x800;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      min = 0x10000;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The subtraction cannot wrap, as i < n holds here; it refuses a sequence cut off by the end
    // of the text.
    if (n - i < len)
      return false;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // C0 80 decodes to 0, below the 0x80 a two-byte form must reach, and is refused as overlong;
    // ED A0 80 decodes to 0xD800, a surrogate.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// The first three parts of a version text, as strtok_r and atoi read them.
void VersionParts(const std::string& version, long parts[3]) {
  // strtok_r writes into the text it splits, so it gets a copy; snprintf cuts that copy to 49
  // characters and a zero byte.
  char buffer[50];
  std::snprintf(buffer, sizeof(buffer), "%s", version.c_str());
  parts[0] = parts[1] = parts[2] = 0;
  char* save = nullptr;
  char* token = strtok_r(buffer, ".", &save);
  for (int i = 0; i < 3 && token; ++i) {
    // atoi's reading without its overflow: clamp to int.
    long v = std::strtol(token, nullptr, 10);
    parts[i] = v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : v);
    token = strtok_r(nullptr, ".", &save);
  }
}

bool PackageURLAllowed(const std::string& url) {
  const std::string prefix = lorvan::settings::Get("update_scheme") + "://";
  return prefix.size() > 3 && url.size() > prefix.size() &&
         strncasecmp(url.c_str(), prefix.c_str(), prefix.size()) == 0;
}

}  // namespace

std::string UpdateConfigURL(const std::string& command_line_text,
                            const std::tm& now) {
  const std::string scheme = lorvan::settings::Get("update_scheme");
  // No host set, no update check: "https:///default/..." would send the
  // resolver looking for a host named "default" while start-up waits.
  if (command_line_text.find("IsTest") == std::string::npos) {
    const std::string host = lorvan::settings::Get("update_host");
    if (host.empty())
      return std::string();
    return scheme + "://" + host + kConfigPath + kProductionQuery;
  }
  const std::string host = lorvan::settings::Get("update_test_host");
  if (host.empty())
    return std::string();
  char suffix[32];
  std::snprintf(suffix, sizeof(suffix), "?%02d%02d%02d", now.tm_hour,
                now.tm_min, now.tm_sec);
  return scheme + "://" + host + kConfigPath + kTestQuery + suffix;
}

std::string ChooseUpdateURL(CefRefPtr<CefCommandLine> command_line) {
  std::time_t t = std::time(nullptr);
  std::tm now{};
  localtime_r(&t, &now);
  // A null command line becomes empty text, which cannot hold "IsTest".
  return UpdateConfigURL(
      command_line ? command_line->GetCommandLineString() : std::string(), now);
}

std::string FetchUpdateConfigText(const std::string& url) {
  // An empty URL is how UpdateConfigURL says that the check is switched off.
  if (url.empty())
    return std::string();
  lorvan::http::Request request;
  request.url = url;
  request.no_cache = true;
  request.connect_timeout = kFetchTimeout;
  request.timeout = kFetchTimeout;
  // A client that is to end does not wait a minute for the service.
  request.cancel = &TerminationRequested();
  request.max_body = kMaxConfigBytes;
  lorvan::http::Response response = lorvan::http::Fetch(request);
  if (response.too_large) {
    LORVAN_LOG(kInfo, "update configuration refused: more than %zu bytes",
               kMaxConfigBytes);
    return std::string();
  }
  if (!response.completed || !ValidUtf8(response.body))
    return std::string();
  const size_t line = response.body.find_first_of("\r\n");
  // With no line break `line` is npos, and min() turns it into the 1024-byte limit. The body is
  // already known to be valid, so a cut inside a character costs at most three more bytes below.
  std::string head =
      response.body.substr(0, std::min(line, kLoggedConfigBytes));
  // Not cut inside a character.
  while (!head.empty() && !ValidUtf8(head))
    head.pop_back();
  LORVAN_LOG(kInfo, "%s", head.c_str());
  return response.body;
}

// Both searches start at the beginning of the reply. In "</ver><ver>8.8.10</ver>" the closing tag
// is found at 0 and the opening one at 6, so the value is empty.
void getTextByValue(const std::string& reply,
                    const std::string& name,
                    std::string& value) {
  const std::string open = "<" + name + ">";
  const std::string close = "</" + name + ">";
  size_t begin = reply.find(open);
  size_t end = reply.find(close);
  // The last test also keeps the length passed to substr from wrapping below zero.
  if (begin == std::string::npos || end == std::string::npos ||
      end < begin + open.size()) {
    value.clear();
    return;
  }
  value = reply.substr(begin + open.size(), end - begin - open.size());
}

UpdateConfig ReadUpdateConfig(const std::string& reply) {
  UpdateConfig c;
  // The search includes the "<", so "ver" does not match inside "<newver>".
  getTextByValue(reply, "ver", c.ver);
  getTextByValue(reply, "zipurl", c.zipurl);
  getTextByValue(reply, "zipmd5", c.zipmd5);
  getTextByValue(reply, "newver", c.newver);
  getTextByValue(reply, "newurl", c.newurl);
  getTextByValue(reply, "newmd5", c.newmd5);
  return c;
}

bool IsValidUpdateConfig(const UpdateConfig& c) {
  const std::pair<const std::string*, const char*> values[] = {
      {&c.ver, "<ver>"},       {&c.zipurl, "<zipurl>"}, {&c.zipmd5, "<zipmd5>"},
      {&c.newver, "<newver>"}, {&c.newurl, "<newurl>"}, {&c.newmd5, "<newmd5>"},
  };
  for (const auto& [value, open_tag] : values) {
    // A value can equal its own tag when the tag is doubled: "<ver><ver></ver>" yields "<ver>".
    if (value->empty() || *value == open_tag)
      return false;
  }
  return true;
}

int CompareVer(const std::string& version) {
  long given[3];
  long own[3];
  VersionParts(version, given);
  VersionParts(kClientVersion, own);
  // The first part that differs decides: 8.9.0 against 8.8.9 is settled by 9 > 8, and the last
  // parts are not compared.
  for (int i = 0; i < 3; ++i) {
    if (given[i] > own[i])
      return 1;
    if (given[i] < own[i])
      return 2;
  }
  return 0;
}

bool BeginUpdate(const std::string& url, const std::string& md5, bool forced) {
  // Tested before the disk is touched, so a refused URL leaves no folder and no copy.
  if (!PackageURLAllowed(url)) {
    LORVAN_LOG(kWarning, "update package refused: scheme is not %s",
               lorvan::settings::Get("update_scheme").c_str());
    return false;
  }
  std::string app_dir;
  getAppDir(app_dir);
  const fs::path frameworks =
      fs::path(app_dir + "/" + kBundleName) / "Contents" / "Frameworks";
  // mkdir below makes this one level only; without an installed bundle it fails and nothing is
  // started.
  const fs::path temp = frameworks / "temp";
  const fs::path copy = temp / "zorUpdater.app";

  // Only the owner may change what is about to be run.
  if (mkdir(temp.c_str(), 0700) != 0 && errno != EEXIST)
    return false;
  // A copy left by an earlier start would otherwise receive the new one
  // inside it, and the stale updater would start.
  std::error_code ec;
  fs::remove_all(copy, ec);
  ec.clear();
  // Links inside the bundle are copied as links, not as the files they point to.
  fs::copy(frameworks / "zorUpdater.app", copy,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    LORVAN_LOG(kWarning, "updater copy failed: %s", ec.message().c_str());
    return false;
  }

  // Each argument is an element of its own and no command line is put together, so blanks in the
  // URL need no quoting.
  const std::vector<std::string> argv = {
      (copy / "Contents" / "MacOS" / "zorUpdater").string(),
      "-url=" + url,
      "-md5=" + md5,
      "-pagecallparam=",
      std::string("-forcedupdate=") + (forced ? "1" : "0"),
  };
  lorvan::SpawnOptions options;
  options.detach = true;
  options.search_path = false;
  lorvan::SpawnResult result = lorvan::Spawn(argv, options);
  if (!result.started) {
    LORVAN_LOG(kWarning, "updater start failed: %s",
               std::strerror(result.error));
  }
  // Tells that the process started, not that the update succeeded.
  return result.started;
}

void StartUpdateFromConfig(const UpdateConfig& config) {
  // The forced update is asked about first and wins: "ver" 8.8.10 with "newver" 8.8.8 still
  // updates. If its launch fails, the optional one is not tried instead.
  if (CompareVer(config.ver) == 1)
    BeginUpdate(config.zipurl, config.zipmd5, true);
  else if (CompareVer(config.newver) == 1)
    BeginUpdate(config.newurl, config.newmd5, false);
}

// The signature is the one pthread_create expects.
void* updateThread(void* ignored) {
  UpdateConfig config = ReadUpdateConfig(FetchUpdateConfigText(g_updateURL));
  if (IsValidUpdateConfig(config))
    StartUpdateFromConfig(config);
  return nullptr;
}

bool FetchNewVersion(CefRefPtr<CefCommandLine> command_line,
                     UpdateConfig* stored,
                     char* buffer) {
  std::string reply = FetchUpdateConfigText(ChooseUpdateURL(command_line));
  // Leaves before `stored` is assigned, so a failed fetch keeps the earlier configuration.
  if (reply.empty())
    return false;
  *stored = ReadUpdateConfig(reply);
  if (IsValidUpdateConfig(*stored)) {
    std::snprintf(buffer, kNewVersionBufferSize, "%s", stored->newver.c_str());
  }
  // Also true for a reply with invalid values; the caller can tell by `buffer` being unchanged.
  return true;
}

void getAppDir(std::string& dir) {
  {
    // Held only while the override is read; the link is read outside the lock.
    std::lock_guard<std::mutex> lock(AppDirMutex());
    if (!AppDirOverride().empty()) {
      dir = AppDirOverride();
      return;
    }
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Lorvan.app/Contents/MacOS/Lorvan: the program, MacOS, Contents, bundle.
  dir =
      ec ? std::string()
         : exe.parent_path().parent_path().parent_path().parent_path().string();
}

void SetAppDirForTesting(const std::string& dir) {
  std::lock_guard<std::mutex> lock(AppDirMutex());
  AppDirOverride() = dir;
}

}  // namespace client
