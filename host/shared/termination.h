// The client's end, requested once: SIGINT or SIGTERM, or quitting before
// the first window is there (the application, start/client_application.cc).
// Start-up's and the update check's network waits give up on it, and the
// first window is not created any more.
#ifndef LORVAN_HOST_SHARED_TERMINATION_H_
#define LORVAN_HOST_SHARED_TERMINATION_H_

#include <atomic>

namespace client {

// Any thread.
const std::atomic<bool>& TerminationRequested();
void RequestTermination();

}  // namespace client

#endif  // LORVAN_HOST_SHARED_TERMINATION_H_
