/*
 * Resolves a setting name to its value through one table and the process environment. Get looks in
 * the table first, so the environment is consulted only for known names, and then takes the
 * variable or the default. GetList splits what Get returns, while IsSet looks at presence alone.
 * Environment values are not cached, so a changed variable shows at the next call.
 */
#include "base/settings.h"

#include <cctype>
#include <cstdlib>

#include "base/string_util.h"

namespace lorvan::settings {

const std::vector<Setting>& All() {
  // Built once, on the first call, and never changed, so the pointers Find returns into it stay
  // good while the program runs. A new entry also needs a row in the README table, which a test
  // compares with this list.
  static const std::vector<Setting> kAll = {
      {"web_host", "www.tessavo.com",
       "service web host: default class-room URL, room-access address"},
      {"login_host", "www.tessavo.com",
       "service host in the login URL handed to the engine"},
      {"cookie_domain", ".tessavo.com",
       "service cookie domain for login cookies"},
      {"click_report_host", "log.tessavo.com",
       "host of the start-up click report (/video/info)"},
      {"crash_report_host", "crash.tessavo.com",
       "host of the crash-report server (/crashReport)"},
      {"update_scheme", "https",
       "scheme of the update configuration and of the packages it names"},
      {"update_host", "update.tessavo.com", "host of the update configuration"},
      {"update_test_host", "update-test.tessavo.com",
       "host of the update configuration when the command line holds IsTest"},
      {"domain_conf_hosts",
       "conf1.tessavo.com,conf2.tessavo.com,conf3.tessavo.com",
       "comma-separated hosts of the domain-configuration endpoint, each "
       "also tried on port 8888"},
      {"room_access_token", "pqlvnrkbsoeywfa",
       "token of the room-access address"},
      {"allowed_origins", "",
       "comma-separated origins allowed to reach the engine, besides the "
       "service's own and the host's internal origin"},
      {"chromium", "",
       "path of the Chromium program (empty: chromium on PATH)"},
      {"picture_viewer", "xdg-open",
       "program that shows a picture file, given its path as one argument"},
      {"picture_host", "img.tessavo.com",
       "service picture host; the engine's DNS check tests it after web_host"},
      {"launch_scheme", "lorvn",
       "custom URL scheme of launch links (x-scheme-handler)"},
      {"qk1_table", "",
       "134 hex digits: the 67 constants of the qk1 descrambling mask, the "
       "scrambled media producer's (empty: zeros)"},
      {"selvo_output", "alsa",
       "where the player's outside audio device plays: alsa, alsa:NAME, "
       "none, file:/abs/path"},
      {"lensor_fake_cameras", "",
       "set (even empty): the camera library shows these fake cameras, "
       "';'-separated, instead of the machine's"},
      {"strova_call_log", "",
       "for tests: a file the audio/video library appends each call it "
       "received to, as one JSON line"},
      {"lensor_call_log", "",
       "for tests: a file the camera library appends each call it received "
       "to, as one JSON line"},
      {"selvo_call_log", "",
       "for tests: a file the outside audio device appends each call it "
       "received to, as one JSON line"},
      {"devtools_trace", "",
       "1: every DevTools message (shortened) printed on stderr"},
      {"test_windowed", "",
       "set: the browser tests show their windows instead of running "
       "headless"},
  };
  return kAll;
}

namespace {

// Compares exactly, case included. Null tells the callers that the name is unknown.
const Setting* Find(std::string_view name) {
  for (const Setting& s : All()) {
    if (name == s.name)
      return &s;
  }
  return nullptr;
}

// $LORVAN_<NAME>, or null when unset.
const char* FromEnvironment(std::string_view name) {
  std::string env = "LORVAN_";
  // Turns web_host into LORVAN_WEB_HOST. The cast to unsigned char is needed because toupper is
  // undefined for other negative values.
  for (char c : name)
    env += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return std::getenv(env.c_str());
}

}  // namespace

std::string Get(std::string_view name) {
  const Setting* setting = Find(name);
  if (!setting)
    return {};
  // A variable set to nothing is still a non-null pointer, so it replaces the default with an
  // empty string.
  if (const char* v = FromEnvironment(name))
    return v;
  return setting->default_value;
}

bool IsSet(std::string_view name) {
  // An unknown name counts as not set even when a matching variable exists.
  return Find(name) && FromEnvironment(name);
}

std::vector<std::string> GetList(std::string_view name) {
  std::vector<std::string> items;
  std::string value = Get(name);
  size_t start = 0;
  // The last item has no comma after it, so the end of the string stands in for one. For "a,,b",
  // of size 4, start takes the values 0, 2 and 3, then 5 ends the loop; the empty middle item is
  // skipped.
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos)
      comma = value.size();
    // The view points into value, which must therefore outlive it; the list stores its own copy.
    std::string_view item =
        Trim(std::string_view(value).substr(start, comma - start));
    if (!item.empty())
      items.emplace_back(item);
    start = comma + 1;
  }
  return items;
}

}  // namespace lorvan::settings
