// The update check and the updater launch.
//
// At start `updateThread` fetches the update configuration from
// `g_updateURL`, and when the service offers a newer version copies the
// updater into the bundle's Contents/Frameworks/temp and starts the copy. It
// runs on a thread of its own, but the start-up waits for that thread to end
// before the message loop runs, so the check delays the first window. The page
// can do the same through the bridge: it fetches and stores the configuration
// (`FetchNewVersion`) and later starts the updater from what it stored
// (`StartUpdateFromConfig`).
//
// These functions are the only implementation; the bridge calls them for its
// own getTextByValue, CompareVer, BeginUpdate and GetInterNetURLTextMac.
//
// The configuration URL's scheme is the setting "update_scheme" (https by
// default) and its host the setting "update_host" ("update_test_host" when
// the command line holds "IsTest"); with that host set empty there is no
// URL and no check. A package URL is accepted only with that
// same scheme, so a configuration fetched over https cannot send the updater
// to a plain-http package.
#ifndef LORVAN_HOST_BROWSER_UPDATE_CHECK_H_
#define LORVAN_HOST_BROWSER_UPDATE_CHECK_H_

#include <ctime>
#include <string>

#include "platform/cef/runtime/cef_command_line.h"

namespace client {

// The client's own version, the one offered versions are compared with.
inline constexpr char kClientVersion[] = "8.8.9";

// Size of the caller's buffer that FetchNewVersion fills (63 characters and
// a zero byte).
inline constexpr size_t kNewVersionBufferSize = 64;

// The URL of the start-up check; set before updateThread starts, then only
// read by it.
extern std::string g_updateURL;

// The six values of an update configuration, in the order they are read and
// checked. "ver" newer than the client forces an update with "zipurl" and
// "zipmd5"; else "newver" newer offers one with "newurl" and "newmd5".
struct UpdateConfig {
  std::string ver;
  std::string zipurl;
  std::string zipmd5;
  std::string newver;
  std::string newurl;
  std::string newmd5;
};

// The update-configuration URL for a whole command-line text: the test
// endpoint when the text holds "IsTest" anywhere, with the local time `now`
// appended as "?HHMMSS"; else the production endpoint.
std::string UpdateConfigURL(const std::string& command_line_text,
                            const std::tm& now);
// The same for a command line at this moment. A null command line takes the
// production endpoint.
std::string ChooseUpdateURL(CefRefPtr<CefCommandLine> command_line);

// Fetches `url` (GET, 60-second time-out, caches bypassed) and answers the
// reply as text; its first line (at most 1 KB) goes to the system log. Empty
// when the request fails or times out, when the reply is not valid UTF-8,
// and when it passes 1 MiB (refused at once, announced or streamed). Blocks.
std::string FetchUpdateConfigText(const std::string& url);

// Sets `value` to the text between the first "<name>" and the first
// "</name>" of `reply`, taken as plain text; empty when either tag is
// missing or the closing tag does not come after the opening one.
void getTextByValue(const std::string& reply,
                    const std::string& name,
                    std::string& value);
// The six values of `reply`.
UpdateConfig ReadUpdateConfig(const std::string& reply);
// Every value is non-empty and differs from its own opening tag.
bool IsValidUpdateConfig(const UpdateConfig& config);

// 1 when `version` is newer than kClientVersion, 0 when equal, 2 when older.
// The first three "."-separated parts compare as numbers (a run of dots is
// one separator; a part without leading digits, or a missing one, counts
// as 0); only the first 49 characters are looked at.
int CompareVer(const std::string& version);

// Copies the installed updater into Contents/Frameworks/temp (created 0700;
// an earlier copy is removed first) and starts the copy, detached, with the
// four arguments "-url=<url>", "-md5=<md5>", "-pagecallparam=" and
// "-forcedupdate=1" or "-forcedupdate=0". True when the updater started; a
// package URL of another scheme than the configuration's is refused. The
// bridge's BeginUpdate answers true whatever this answers.
bool BeginUpdate(const std::string& url, const std::string& md5, bool forced);

// Starts a forced update when config.ver is newer than the client, else an
// optional one when config.newver is; else nothing. Checks no validity: the
// start-up check tests the configuration first, StartUpdateCef does not.
void StartUpdateFromConfig(const UpdateConfig& config);

// The start-up check; the argument is ignored, the answer is null.
void* updateThread(void* ignored);

// GetNewCefVersion and GetNewCefVersionTea: fetches the configuration of the
// endpoint chosen from `command_line`. An empty reply changes nothing and
// answers false. Otherwise all six values of `stored` are replaced, and when
// they are valid `buffer` (kNewVersionBufferSize bytes) receives "newver"
// cut to 63 characters and zero-terminated; else `buffer` is not touched.
bool FetchNewVersion(CefRefPtr<CefCommandLine> command_line,
                     UpdateConfig* stored,
                     char* buffer);

// Sets `dir` to the folder that holds the bundle: three levels above the
// program's folder (X/Lorvan.app/Contents/MacOS/Lorvan gives X).
void getAppDir(std::string& dir);
// Makes getAppDir answer `dir`; an empty text restores the real answer.
void SetAppDirForTesting(const std::string& dir);

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_UPDATE_CHECK_H_
