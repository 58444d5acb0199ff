// Touching a shared mapping another process can shrink: a page past the
// end of its file is a SIGBUS. As display servers do for client buffers,
// a fault inside the guarded range of the guarded thread ends the guarded
// call (false) instead of the process; any other SIGBUS goes on to the
// handler before ours, or kills as it would have.
#ifndef LORVAN_PPAPI_BOARD_SYNC_MAPPED_GUARD_H_
#define LORVAN_PPAPI_BOARD_SYNC_MAPPED_GUARD_H_

#include <cstddef>

// Runs `touch(arg)`; false when it faulted on [start, start + size). What
// `touch` does must be safe to abandon at any instruction (no lock of its
// own, no allocation).
bool RunMappedGuarded(const void* start,
                      size_t size,
                      void (*touch)(void* arg),
                      void* arg);

#endif  // LORVAN_PPAPI_BOARD_SYNC_MAPPED_GUARD_H_
