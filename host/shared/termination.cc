/*
 * One process-wide atomic flag, handed out by reference so that waiting code sees a later request.
 */
#include "host/shared/termination.h"

namespace client {

namespace {
std::atomic<bool> g_termination_requested{false};
}  // namespace

const std::atomic<bool>& TerminationRequested() {
  return g_termination_requested;
}

void RequestTermination() {
  g_termination_requested = true;
}

}  // namespace client
