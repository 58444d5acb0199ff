// The pieces of the start-up sequence that stand on their own: the click
// report, the crash-reporter file, the cache folder, the switches start-up
// adds, custom-URL arguments and the launch parameters of the command line.
#ifndef LORVAN_HOST_BROWSER_STARTUP_H_
#define LORVAN_HOST_BROWSER_STARTUP_H_

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/browser/bridge/launch_params.h"
#include "host/browser/start/device_facts.h"
#include "platform/cef/runtime/cef_command_line.h"

namespace client {

inline constexpr char kProductName[] = "Lorvan";
inline constexpr char kBundleName[] = "Lorvan.app";

// Product key to partner id; only "Lorvan" is looked up.
extern std::map<std::string, int64_t> partnerid_map;

// Whole seconds since 1970 in decimal.
std::string StartTimeText(std::time_t now);

// The report's query text; the facts go in as they are, line ends included.
std::string ClickReportQuery(int64_t partner_id,
                             const std::string& start_time,
                             const DeviceFacts& facts);
// "http://" + the setting "click_report_host" + "/video/info"; "" when the
// setting is empty (no report is sent then).
std::string ClickReportEndpoint();
// endpoint + "?os=" + os_version + "&" + query, escaped once: characters a
// URL cannot hold become %XX, URL delimiters ("?", "&", "=", "/", ":", ...)
// stay.
std::string ClickReportURL(const std::string& endpoint,
                           const std::string& os_version,
                           const std::string& query);
std::string EscapeURL(const std::string& text);
// A GET that waits for its end (10 s to connect, 30 s in all); the answer
// is not looked at.
void SendClickReport(const std::string& url);

// The seven lines of "crash_reporter.cfg".
std::string CrashReporterConfigText(const std::string& start_time);
// Writes them into <app_dir>/Lorvan.app/Contents/Resources/
// crash_reporter.cfg, emptying an earlier file; false when the file cannot
// be opened.
bool WriteCrashReporterConfig(const std::string& app_dir,
                              const std::string& start_time);

// Where the cache folder goes: $XDG_CACHE_HOME when set to an absolute
// path, else the home folder + "/.cache"; the home folder is $HOME, or the
// password database's when HOME is not set.
struct CacheFolderEnv {
  const char* xdg_cache_home = nullptr;
  const char* home = nullptr;
  std::function<std::string()> password_home;
};
CacheFolderEnv CurrentCacheFolderEnv();
// Creates the XDG cache folder with its parents when missing, then
// "Lorvan" and "Lorvan/cache", each with mode 0700 ("already exists" is
// fine). The cache folder's path, or "" when one of them cannot be made.
std::string PrepareCacheFolder(const CacheFolderEnv& env);

// The switches start-up adds after the program's own arguments.
void AppendStartSwitches(CefRefPtr<CefCommandLine> command_line);

// The custom URL scheme of launch links (setting "launch_scheme").
std::string LaunchScheme();
// `arg` begins with scheme + "://" (scheme compared without case).
bool IsCustomUrlArgument(const std::string& arg, const std::string& scheme);
// Takes the custom-URL arguments out of `argv` (never argv[0]) and answers
// them in order.
std::vector<std::string> TakeCustomUrlArguments(std::vector<std::string>& argv,
                                                const std::string& scheme);

// False, said on standard error, when a launch link is longer than the
// running client would take (64 KiB): such a link is refused, not opened.
bool CheckLaunchUrlLengths(const std::vector<std::string>& urls);
// Says on standard error that a client already runs for this user: this
// start ends (with |link_not_taken|: the running client did not take the
// start's link).
void SayAlreadyRunning(bool link_not_taken);

// Appends "hide-controls" unless the whole command-line text holds
// "IsAdmin"; answers whether the controls are shown afterwards.
bool ApplyControlsSwitch(CefRefPtr<CefCommandLine> command_line);

// Goes through every element of the command line in order and hands each
// one that yields launch parameters to `store`; stops when `store` answers
// false. Answers how many were stored.
int TakeLaunchParams(CefRefPtr<CefCommandLine> command_line,
                     const std::function<bool(const LaunchParams&)>& store);

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_STARTUP_H_
