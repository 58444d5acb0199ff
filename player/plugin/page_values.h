// Page data the actions take, checked before use.
#ifndef LORVAN_PLAYER_PLUGIN_PAGE_VALUES_H_
#define LORVAN_PLAYER_PLUGIN_PAGE_VALUES_H_

#include <cstdint>
#include <optional>
#include <string>

#include "ppapi/cpp/var.h"

namespace player {

// Longest host the page may give, in bytes.
constexpr size_t kMaxHostBytes = 255;

// The value when it is an integer.
std::optional<int32_t> IntOf(const pp::Var& v);

// The value when it is a text.
std::optional<std::string> TextOf(const pp::Var& v);

// "seek" data in milliseconds: an integer or a number of seconds, the
// number truncated. Null for other types, non-finite values and targets
// outside int32.
std::optional<int32_t> SeekMillis(const pp::Var& seconds);

// "playbackRate" data: a finite number above zero, or null.
std::optional<double> PlaybackRateOf(const pp::Var& rate);

// Why a host text cannot become a Host header, or null.
const char* HostRefusal(const std::string& host);

// A page value for a log line: a text as it is, others in their short form.
std::string ShownValue(const pp::Var& v);

}  // namespace player

#endif  // LORVAN_PLAYER_PLUGIN_PAGE_VALUES_H_
