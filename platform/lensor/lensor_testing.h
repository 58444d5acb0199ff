// What tests see of the camera stand-in: every call it received, answers in
// place of its own, and the fake cameras' frames on demand.
//
// Fake cameras: LORVAN_LENSOR_FAKE_CAMERAS holds entries separated by ';',
// each "<id>=<width>x<height>/<i420|rgba>", optionally followed by
// "/<display name>" (else the name is "Fake camera <n>", counted from 1),
// e.g. "cam-hd=1280x720/i420;cam-rgba=960x720/rgba". Set but empty: no
// cameras. Malformed entries are skipped. The list is read whenever a
// device information counts cameras and whenever Create runs. Each camera
// delivers a fixed picture, left half red and right half blue, at the
// requested frame rate.
#ifndef LORVAN_PLATFORM_LENSOR_LENSOR_TESTING_H_
#define LORVAN_PLATFORM_LENSOR_LENSOR_TESTING_H_

#include <string>
#include <vector>

#include "platform/lensor/lensor.h"
#include "platform/strova/av_devices.h"

namespace lensor_testing {

// One entry per call, oldest first, each a compact JSON array: the
// operation's name then its arguments, e.g. ["Create","cam-hd",0] or
// ["BeginCapture","cam-hd",960,720,30,0,false]. Module operations name
// their module's camera id first. When LORVAN_LENSOR_CALL_LOG names a file,
// every entry is also appended to it as one line (for tests in another
// process).
LENSOR_EXPORT std::vector<std::string> CallLog();
// Only the entries of one operation.
LENSOR_EXPORT std::vector<std::string> CallsOf(const std::string& operation);
LENSOR_EXPORT void ClearCallLog();

// While set, BeginCapture logs a text and answers -1; Create and
// CreateDeviceInfo answer null. Both backends.
LENSOR_EXPORT void SetBeginCaptureFails(bool fails);
LENSOR_EXPORT void SetCreateFails(bool fails);
LENSOR_EXPORT void SetCreateDeviceInfoFails(bool fails);

// While paused, fake cameras deliver no frames of their own (DeliverFrame
// still does).
LENSOR_EXPORT void PauseAutomaticFrames(bool paused);

// Delivers one frame of the fake picture, `width` x `height` of `kind`
// (kinds other than kFrameI420 carry RGBA pixels), to the sink of the newest
// capturing fake module of camera `id`, on its capture thread. Returns once
// OnFrame returned: true, or false when no such module captures or it has
// no sink.
LENSOR_EXPORT bool DeliverFrame(const std::string& id,
                                int width,
                                int height,
                                int kind);
// The same with a frame record as given (planes owned by the caller).
LENSOR_EXPORT bool DeliverFrameRecord(const std::string& id,
                                      const vexo::VideoFrame& frame);

// The cameras the V4L2 backend lists from now on, in place of the machine's;
// null gives the machine's back. `source` must outlive its use.
LENSOR_EXPORT void SetDeviceSource(lorvan::AvDeviceSource* source);

// Clears the log, the answers and the pause.
LENSOR_EXPORT void Reset();

}  // namespace lensor_testing

#endif  // LORVAN_PLATFORM_LENSOR_LENSOR_TESTING_H_
