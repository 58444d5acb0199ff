// What tests see of the audio-device plug-in: every call it received and
// the bytes its devices played.
#ifndef LORVAN_PLATFORM_SELVO_SELVO_TESTING_H_
#define LORVAN_PLATFORM_SELVO_SELVO_TESTING_H_

#include <cstdint>

#include "platform/strova/call_record.h"

#define SELVO_EXPORT __attribute__((visibility("default")))

namespace selvo_testing {

// One entry per call, oldest first, each a compact JSON array: the
// operation's name then its arguments, e.g. ["registerSelvo",true] or
// ["open",44100,2,1024]; LinesOf gives one operation's entries. When
// LORVAN_SELVO_CALL_LOG names a file, every entry is also appended to it as
// one line (for tests in another process). Writes are not recorded one by
// one; "close" carries the bytes the device played. A test links
// lorvan_call_record for the record's methods.
SELVO_EXPORT lorvan::CallRecord& CallLog();

// Bytes every device handed to its output so far.
SELVO_EXPORT int64_t PlayedBytes();
// Waits until PlayedBytes() reaches `bytes`; false after `timeout_ms`.
SELVO_EXPORT bool WaitForPlayedBytes(int64_t bytes, int timeout_ms);

}  // namespace selvo_testing

#endif  // LORVAN_PLATFORM_SELVO_SELVO_TESTING_H_
