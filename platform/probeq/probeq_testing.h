// What tests may change in the device-check stand-in.
#ifndef LORVAN_PLATFORM_PROBEQ_PROBEQ_TESTING_H_
#define LORVAN_PLATFORM_PROBEQ_PROBEQ_TESTING_H_

#include "platform/probeq/dev_checker.h"
#include "platform/strova/av_devices.h"

namespace probeq_testing {

// The devices the checks list and open from now on, in place of the
// machine's; null gives the machine's back. `source` must outlive its use.
PROBEQ_EXPORT void SetDeviceSource(lorvan::AvDeviceSource* source);

}  // namespace probeq_testing

#endif  // LORVAN_PLATFORM_PROBEQ_PROBEQ_TESTING_H_
