/*
 * Keeps one process-wide set of address and kind pairs, and turns decimal text back into a pointer
 * when that exact pair is in it. Registering, removing and looking up take the same mutex; the
 * text lookup parses first and then asks the set.
 */
#include "media_ext/mx_address.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

namespace {

// Allocated once and not deleted, so calls during static destruction still find a live mutex.
std::mutex& Mu() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

std::set<std::pair<uintptr_t, int>>& Registered() {
  static auto* set = new std::set<std::pair<uintptr_t, int>>;
  return *set;
}

}  // namespace

extern "C" {

void mx_register_address(const void* addr, int kind) {
  if (!addr)
    return;
  std::lock_guard<std::mutex> lock(Mu());
  Registered().insert({reinterpret_cast<uintptr_t>(addr), kind});
}

void mx_unregister_address(const void* addr, int kind) {
  std::lock_guard<std::mutex> lock(Mu());
  Registered().erase({reinterpret_cast<uintptr_t>(addr), kind});
}

}  // extern "C"

bool mx_address_registered(uintptr_t addr, int kind) {
  std::lock_guard<std::mutex> lock(Mu());
  return Registered().count({addr, kind}) > 0;
}

void* mx_registered_address_from_text(const char* text, int kind) {
  if (!text || !*text)
    return nullptr;
  // strtoull tells overflow through errno, so an older value must be cleared first.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(text, &end, 10);
  if (errno || *end || text[0] == '-' || !v)
    return nullptr;
  auto addr = static_cast<uintptr_t>(v);
  return mx_address_registered(addr, kind) ? reinterpret_cast<void*>(addr)
                                           : nullptr;
}
