// The camera library's fake cameras for the board's tests: the list the
// process sees, the library's answers and call log reset, frames only when
// a test delivers one.
#ifndef LORVAN_PPAPI_BOARD_PAGE_TESTING_FAKE_CAMERA_H_
#define LORVAN_PPAPI_BOARD_PAGE_TESTING_FAKE_CAMERA_H_

#include <string>

#include "base/testing/scoped_env.h"
#include "platform/lensor/lensor_testing.h"

// Sets `list` as LORVAN_LENSOR_FAKE_CAMERAS, e.g. "cam-hd=1280x720/i420",
// for this object's life. Make one while the board is idle (the library reads
// the variable on its threads only while it lists or opens cameras) and keep
// it until the board is done with its cameras.
class FakeCameras {
 public:
  explicit FakeCameras(const std::string& list)
      : env_("LORVAN_LENSOR_FAKE_CAMERAS", list.c_str()) {
    lensor_testing::Reset();
    lensor_testing::PauseAutomaticFrames(true);
  }

 private:
  lorvan::ScopedEnv env_;
};

#endif  // LORVAN_PPAPI_BOARD_PAGE_TESTING_FAKE_CAMERA_H_
