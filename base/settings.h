// Hosts, endpoints and other deployment values. Each has a named default and
// can be overridden at run time by the environment variable LORVAN_<NAME>
// (the name in upper case), so tests and deployments can point the client at
// 127.0.0.1:port. README.md lists every setting.
#ifndef LORVAN_BASE_SETTINGS_H_
#define LORVAN_BASE_SETTINGS_H_

#include <string>
#include <string_view>
#include <vector>

namespace lorvan::settings {

struct Setting {
  const char* name;  // lower_snake_case, e.g. "web_host"
  const char* default_value;
  const char* description;
};

// Every known setting, in README order.
const std::vector<Setting>& All();

// The value of a known setting: $LORVAN_<NAME> when set (even to ""), else
// the default. An unknown name answers "".
std::string Get(std::string_view name);

// Whether $LORVAN_<NAME> is set at all (even to ""), for settings whose
// presence switches something on.
bool IsSet(std::string_view name);

// A comma-separated setting split into its trimmed, non-empty items.
std::vector<std::string> GetList(std::string_view name);

}  // namespace lorvan::settings

#endif  // LORVAN_BASE_SETTINGS_H_
