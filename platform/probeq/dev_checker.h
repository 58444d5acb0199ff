// The outside device-check library: microphone, speaker and camera checks
// that report on the checker's own thread through a result callback.
#ifndef LORVAN_PLATFORM_PROBEQ_DEV_CHECKER_H_
#define LORVAN_PLATFORM_PROBEQ_DEV_CHECKER_H_

#include <cstdint>

#define PROBEQ_EXPORT __attribute__((visibility("default")))

namespace dev_checker {

enum CheckType : int {
  kCheckMic = 0,
  kCheckSpeaker = 1,
  kCheckCamera = 2,
};

// One device: a name that ends at its first zero byte (or fills all 512
// bytes), then 0 when the device works, anything else when it does not.
struct DevNameResult {
  char name[512];
  int32_t status;
};
static_assert(sizeof(DevNameResult) == 516);

// `results` points at `count` elements (it may be null when count is 0).
using CheckResultCallback = void (*)(void* context,
                                     CheckType type,
                                     DevNameResult* results,
                                     int count);

class PROBEQ_EXPORT DevCheckerInterface {
 public:
  static DevCheckerInterface* CreateDevChecker(CheckResultCallback callback,
                                               void* context);
  // Stops the checker's thread (no callback runs after this returns), frees
  // the object and clears the caller's pointer.
  static void FreeDevChecker(DevCheckerInterface*& checker);

  virtual void StartMicCheck() = 0;
  virtual void StartSpeakerCheck() = 0;
  virtual void StartCameraCheck() = 0;
  virtual void StopChecks() = 0;

 protected:
  virtual ~DevCheckerInterface() {}
};

}  // namespace dev_checker

#endif  // LORVAN_PLATFORM_PROBEQ_DEV_CHECKER_H_
