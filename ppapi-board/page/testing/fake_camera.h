// The camera library's fake cameras for the board's tests: the list the
// process sees, the library's answers and call log reset, frames only when
// a test delivers one.
#ifndef LORVAN_PPAPI_BOARD_PAGE_TESTING_FAKE_CAMERA_H_
#define LORVAN_PPAPI_BOARD_PAGE_TESTING_FAKE_CAMERA_H_

#include <stdlib.h>

#include <string>

#include "platform/lensor/lensor_testing.h"

// `list` as LORVAN_LENSOR_FAKE_CAMERAS, e.g. "cam-hd=1280x720/i420". Call
// while the board is idle (the library reads the variable on its threads
// only while it lists or opens cameras).
inline void UseFakeCameras(const std::string& list) {
  setenv("LORVAN_LENSOR_FAKE_CAMERAS", list.c_str(), 1);
  lensor_testing::Reset();
  lensor_testing::PauseAutomaticFrames(true);
}

#endif  // LORVAN_PPAPI_BOARD_PAGE_TESTING_FAKE_CAMERA_H_
