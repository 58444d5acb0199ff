/*
 * Changes shared 32-bit counts by reading the value and retrying a compare-and-swap until no other
 * thread has altered it in between.
 */
#include "player/base/ref_count.h"

bool atomic_int_compare_and_swap(volatile int32_t* value,
                                 int32_t expected,
                                 int32_t desired) {
  // On failure the builtin stores the value it saw in expected, which is a local copy, so Add has
  // to load the count again.
  return __atomic_compare_exchange_n(value, &expected, desired, false,
                                     __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

namespace {

int32_t Add(volatile int32_t* count, int32_t delta) {
  for (;;) {
    int32_t n = __atomic_load_n(count, __ATOMIC_ACQUIRE);
    if (atomic_int_compare_and_swap(count, n, n + delta))
      return n + delta;
  }
}

}  // namespace

int32_t incRef(void* record) {
  return Add(static_cast<volatile int32_t*>(record), 1);
}

int32_t decRef(void* record) {
  return Add(static_cast<volatile int32_t*>(record), -1);
}

int32_t incRef(Ref* ref) {
  return Add(&ref->refCount, 1);
}

int32_t decRef(Ref* ref) {
  return Add(&ref->refCount, -1);
}
