// The plug-in's call record and played-byte count (selvo_testing.h).
#ifndef LORVAN_PLATFORM_SELVO_SELVO_RECORD_H_
#define LORVAN_PLATFORM_SELVO_SELVO_RECORD_H_

#include <cstdint>

#include <nlohmann/json.hpp>

namespace selvo {

void Record(nlohmann::json::initializer_list_t entry);
// Any thread; wakes WaitForPlayedBytes.
void NotePlayed(int64_t bytes);

}  // namespace selvo

#endif  // LORVAN_PLATFORM_SELVO_SELVO_RECORD_H_
