/*
 * Supplies the separate steps of the client's start: the click report, the crash reporter's
 * configuration, the cache folder, the command-line switches and the handling of launch links. The
 * report is built in stages, from start time and device facts to a query, then to an escaped URL
 * that is sent. Launch links are picked out of the arguments, checked for length and parsed for a
 * store supplied by the caller. Most functions take their inputs as parameters, but hosts and the
 * launch scheme come from the settings.
 */
#include "host/browser/start/startup.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/net/http_client.h"
#include "base/settings.h"
#include "base/url_escape.h"
#include "host/browser/start/client_application.h"
#include "host/browser/start/launch_forwarder.h"
#include "host/browser/update/update_check.h"

namespace client {

// The map can be changed at run time: operator[] with an unknown name adds that name with the id
// 0.
std::map<std::string, int64_t> partnerid_map = {
    {"Mirvane", 49752473},
    {"zor", 53864840},
    {"Lorvan", 53865096},
};

std::string StartTimeText(std::time_t now) {
  return std::to_string(static_cast<long long>(now));
}

// The start time goes in twice, as time and as play_index. Nothing is escaped at this stage;
// ClickReportURL does that for the whole address.
std::string ClickReportQuery(int64_t partner_id,
                             const std::string& start_time,
                             const DeviceFacts& facts) {
  // Facts can be long: the text grows as needed.
  std::string query;
  query += "partner_id=" + std::to_string(partner_id);
  query += "&client_type=5&time=" + start_time;
  query += "&device_id=" + facts.device_id;
  query += "&pc_version=";
  query += kClientVersion;
  query += "&sdk_version=0&user_number=0&info_type=86&type=0&cpu=";
  query += facts.processor;
  query += "&ram=" + facts.memory;
  query += "&play_index=" + start_time;
  return query;
}

std::string ClickReportEndpoint() {
  std::string host = lorvan::settings::Get("click_report_host");
  // Without a host the result is empty rather than an address that lacks its host.
  if (host.empty())
    return std::string();
  return "http://" + host + "/video/info";
}

std::string EscapeURL(const std::string& text) {
  // The listed punctuation gives a URL its structure, so a complete address can be passed in one
  // piece. The percent sign is not in the list, so the text should not be escaped already.
  return lorvan::EscapePercent(text, "-._~:/?#[]@!$&'()*+,;=");
}

std::string ClickReportURL(const std::string& endpoint,
                           const std::string& os_version,
                           const std::string& query) {
  return EscapeURL(endpoint + "?os=" + os_version + "&" + query);
}

// The report is best effort: the result of Fetch is not looked at, and the caller learns nothing
// of the outcome.
void SendClickReport(const std::string& url) {
  lorvan::http::Request request;
  request.url = url;
  request.connect_timeout = std::chrono::seconds(10);
  request.timeout = std::chrono::seconds(30);
  // The request holds a pointer to the termination flag, not a copy of its value, so a change made
  // during the transfer can be seen.
  request.cancel = &TerminationRequested();
  lorvan::http::Fetch(request);
}

std::string CrashReporterConfigText(const std::string& start_time) {
  const std::string indent(16, ' ');
  std::string text = "[Config]\n";
  text += indent + "ProductName=" + kProductName + "\n";
  text += indent + "ProductVersion=" + kClientVersion + "\n";
  text += indent + "FirstLoginTime=" + start_time + "\n";
  text += indent + "ServerURL=http://" +
          lorvan::settings::Get("crash_report_host") + "/crashReport\n";
  text += indent + "RateLimitEnabled=false\n";
  text += indent + "AppName=" + kBundleName + "\n";
  return text;
}

bool WriteCrashReporterConfig(const std::string& app_dir,
                              const std::string& start_time) {
  std::string path =
      app_dir + "/" + kBundleName + "/Contents/Resources/crash_reporter.cfg";
  // Opening with "w+" empties an existing file, so no lines of an earlier configuration remain.
  // Folders are not created: without the Resources folder the open fails and the function returns
  // false.
  std::FILE* file = std::fopen(path.c_str(), "w+");
  if (!file)
    return false;
  std::string text = CrashReporterConfigText(start_time);
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  return true;
}

// The two getenv results are borrowed pointers, so the structure should be used before the
// environment is changed.
CacheFolderEnv CurrentCacheFolderEnv() {
  CacheFolderEnv env;
  env.xdg_cache_home = std::getenv("XDG_CACHE_HOME");
  env.home = std::getenv("HOME");
  // Kept as a function so that the password database is consulted only when HOME is not set.
  env.password_home = [] {
    struct passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? std::string(pw->pw_dir) : std::string();
  };
  return env;
}

namespace {

bool MakeDir(const std::string& path) {
  // A path that exists already counts as success and keeps its present permissions; 0700 applies
  // only to what is made here.
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// mkdir -p with 0700 for the folders it makes.
bool MakeDirs(const std::string& path) {
  if (path.empty())
    return false;
  // The search starts at 1 to pass over the leading slash. "/home/u/.cache" makes "/home", then
  // "/home/u", and the call after the loop makes the full path.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (!MakeDir(path.substr(0, slash)))
      return false;
  }
  return MakeDir(path);
}

}  // namespace

std::string PrepareCacheFolder(const CacheFolderEnv& env) {
  std::string base;
  // Only an absolute XDG_CACHE_HOME counts; an empty or relative one is treated as if it were not
  // set.
  if (env.xdg_cache_home && env.xdg_cache_home[0] == '/') {
    base = env.xdg_cache_home;
  } else {
    std::string home = env.home ? std::string(env.home) : std::string();
    // The password entry stands in for a HOME that is missing. A HOME that is set but empty does
    // not reach it and ends in an empty result.
    if (!env.home && env.password_home)
      home = env.password_home();
    if (home.empty())
      return std::string();
    base = home + "/.cache";
  }
  // "/x//" becomes "/x". The size test keeps a lone "/" from being reduced to nothing.
  while (base.size() > 1 && base.back() == '/')
    base.pop_back();
  if (!MakeDirs(base))
    return std::string();
  // The result has the form base/product/cache. Each level is made before the next because MakeDir
  // creates a single folder, and any failure gives an empty string.
  std::string app = base + "/" + kProductName;
  if (!MakeDir(app))
    return std::string();
  std::string cache = app + "/cache";
  if (!MakeDir(cache))
    return std::string();
  return cache;
}

void AppendStartSwitches(CefRefPtr<CefCommandLine> command_line) {
  command_line->AppendSwitch("no-sandbox");
  command_line->AppendSwitch("process-per-site");
  // This policy lets pages start media without waiting for a click or key press.
  command_line->AppendSwitchWithValue("--autoplay-policy",
                                      "no-user-gesture-required");
}

std::string LaunchScheme() {
  return lorvan::settings::Get("launch_scheme");
}

bool IsCustomUrlArgument(const std::string& arg, const std::string& scheme) {
  // The length test keeps the indexing below within the argument and leaves room for "://". An
  // empty scheme matches nothing.
  if (scheme.empty() || arg.size() < scheme.size() + 3)
    return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(arg[i])) !=
        std::tolower(static_cast<unsigned char>(scheme[i])))
      return false;
  }
  return arg.compare(scheme.size(), 3, "://") == 0;
}

std::vector<std::string> TakeCustomUrlArguments(std::vector<std::string>& argv,
                                                const std::string& scheme) {
  std::vector<std::string> taken;
  std::vector<std::string> kept;
  for (size_t i = 0; i < argv.size(); ++i) {
    // The first argument is the program path and is kept whatever it looks like. Both lists
    // preserve the original order.
    if (i > 0 && IsCustomUrlArgument(argv[i], scheme))
      taken.push_back(argv[i]);
    else
      kept.push_back(argv[i]);
  }
  argv.swap(kept);
  return taken;
}

bool CheckLaunchUrlLengths(const std::vector<std::string>& urls) {
  for (const std::string& url : urls) {
    // A link of exactly the maximum length still passes. The first one above it ends the check, so
    // at most one message is printed.
    if (url.size() <= LaunchForwarder::kMaxUrlLength)
      continue;
    std::fprintf(stderr,
                 "Lorvan: a launch link of %zu bytes is refused (at most "
                 "%zu are taken)\n",
                 url.size(), LaunchForwarder::kMaxUrlLength);
    return false;
  }
  return true;
}

void SayAlreadyRunning(bool link_not_taken) {
  std::fprintf(stderr, "%s",
               link_not_taken
                   ? "Lorvan: the client already running did not take the "
                     "launch link; this start ends.\n"
                   : "Lorvan: the client is already running; this start "
                     "ends and the running client stays as it is.\n");
}

bool ApplyControlsSwitch(CefRefPtr<CefCommandLine> command_line) {
  std::string text = command_line->GetCommandLineString().ToString();
  // This is a case-sensitive search through the whole command line text, so the word counts
  // wherever it stands, not just as a switch.
  if (text.find("IsAdmin") == std::string::npos)
    command_line->AppendSwitch("hide-controls");
  // Asked of the command line again because hide-controls may have been given by the user, and
  // then it wins even when IsAdmin is present.
  return !command_line->HasSwitch("hide-controls");
}

int TakeLaunchParams(CefRefPtr<CefCommandLine> command_line,
                     const std::function<bool(const LaunchParams&)>& store) {
  std::vector<CefString> argv;
  command_line->GetArgv(argv);
  int stored = 0;
  for (const CefString& arg : argv) {
    std::optional<LaunchParams> params = ParseLaunchArgument(arg.ToString());
    if (!params)
      continue;
    // A refusal by the store ends the loop. If it takes the first of three links and refuses the
    // second, the third is not offered and the result is 1.
    if (!store(*params))
      break;
    ++stored;
  }
  return stored;
}

}  // namespace client
