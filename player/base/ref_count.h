// Reference counts changed only by compare-and-swap, for the plain records
// the player shares between threads (contexts, windows, bitmaps) and for the
// devices' Ref base.
#ifndef LORVAN_PLAYER_BASE_REF_COUNT_H_
#define LORVAN_PLAYER_BASE_REF_COUNT_H_

#include <cstdint>

// True when *value was `expected` and is now `desired`.
bool atomic_int_compare_and_swap(volatile int32_t* value,
                                 int32_t expected,
                                 int32_t desired);

// The record begins with its 32-bit count; both return the new count.
int32_t incRef(void* record);
int32_t decRef(void* record);

class Ref {
 public:
  int32_t refCount = 0;
};
int32_t incRef(Ref* ref);
int32_t decRef(Ref* ref);

namespace player_internal {

// One reference more on *slot's record (T starts with its count). With
// check 1 a record whose count already reached zero is refused: the slot is
// cleared and the answer is false.
template <typename T>
bool RefSlot(T** slot, int check) {
  if (!slot || !*slot)
    return false;
  auto* count = reinterpret_cast<volatile int32_t*>(*slot);
  for (;;) {
    int32_t n = __atomic_load_n(count, __ATOMIC_ACQUIRE);
    if (check && n <= 0) {
      *slot = nullptr;
      return false;
    }
    if (atomic_int_compare_and_swap(count, n, n + 1))
      return true;
  }
}

// Takes the record out of the slot, drops its reference and, at zero,
// hands it to its release function (when set).
template <typename T>
void UnrefSlot(T** slot) {
  if (!slot || !*slot)
    return;
  T* record = *slot;
  *slot = nullptr;
  if (decRef(record) == 0 && record->release)
    record->release(record);
}

}  // namespace player_internal

#endif  // LORVAN_PLAYER_BASE_REF_COUNT_H_
