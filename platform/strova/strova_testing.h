// What tests see of the audio/video stand-in: every call it received, in
// order, and knobs to make operations answer otherwise.
#ifndef LORVAN_PLATFORM_STROVA_STROVA_TESTING_H_
#define LORVAN_PLATFORM_STROVA_STROVA_TESTING_H_

#include <map>
#include <string>
#include <vector>

#include <json/value.h>

#include "platform/strova/av_devices.h"
#include "platform/strova/strova_interface.h"

namespace strova_testing {

// One entry per call, oldest first, each a compact JSON array: the
// operation's name then its arguments, e.g. ["SetUserInfo","u1",""]. Texts
// passed as null appear as null, pointers as integers, out-parameters not at
// all. Create, Terminate and GlobalConfig::AddConfigItem are recorded too.
// When the environment variable LORVAN_STROVA_CALL_LOG names a file, every
// entry is also appended to it as one line (for tests in another process).
STROVA_EXPORT std::vector<std::string> CallLog();
// Only the entries of one operation.
STROVA_EXPORT std::vector<std::string> CallsOf(const std::string& operation);
STROVA_EXPORT void ClearCallLog();

// From now on `operation` answers `answer` (read as the operation's result
// type; null makes a text-answering operation answer null) and changes no
// state.
STROVA_EXPORT void SetAnswer(const std::string& operation,
                             const Json::Value& answer);
// Makes StrovaInterface::Create answer null while set.
STROVA_EXPORT void SetCreateFails(bool fails);
// Clears the log, the answers, the create failure and the config items.
STROVA_EXPORT void Reset();

// The devices ListAudioDevices and ListVideoDevices answer from now on, in
// place of the machine's; null gives the machine's back. `source` must
// outlive its use.
STROVA_EXPORT void SetDeviceSource(lorvan::AvDeviceSource* source);

// The state the newest live object keeps (rooms, streams, devices, volumes,
// ...); null when no object lives.
STROVA_EXPORT Json::Value State();
STROVA_EXPORT int LiveObjects();
STROVA_EXPORT std::map<std::string, std::string> ConfigItems();

}  // namespace strova_testing

#endif  // LORVAN_PLATFORM_STROVA_STROVA_TESTING_H_
