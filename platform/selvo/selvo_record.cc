/*
 * Keeps two process-wide objects, a log of calls and a count of played bytes, which the plug-in
 * writes and tests read. NotePlayed and WaitForPlayedBytes meet through the mutex and condition
 * variable in Played.
 */
#include "platform/selvo/selvo_record.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/selvo/selvo_testing.h"
#include "platform/strova/call_record.h"

namespace selvo {
namespace {

// Created on first use and never deleted, so it stays usable while other statics are destroyed at
// exit.
lorvan::CallRecord& call_log() {
  static auto* log = new lorvan::CallRecord("selvo_call_log");
  return *log;
}

struct Played {
  std::mutex lock;
  std::condition_variable grew;
  int64_t bytes = 0;
};

Played& played() {
  static auto* p = new Played;
  return *p;
}

}  // namespace

void Record(nlohmann::json::initializer_list_t entry) {
  // A setting from the environment need not be UTF-8; replace what is not.
  call_log().Append(nlohmann::json::array(entry).dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The lock is released before notifying, so a woken waiter need not block on it at once.
void NotePlayed(int64_t bytes) {
  Played& p = played();
  {
    std::lock_guard<std::mutex> hold(p.lock);
    p.bytes += bytes;
  }
  p.grew.notify_all();
}

}  // namespace selvo

namespace selvo_testing {

lorvan::CallRecord& CallLog() {
  return selvo::call_log();
}

int64_t PlayedBytes() {
  selvo::Played& p = selvo::played();
  std::lock_guard<std::mutex> hold(p.lock);
  return p.bytes;
}

// The predicate is tested before sleeping and after each wake-up, so a count already reached
// returns true immediately.
bool WaitForPlayedBytes(int64_t bytes, int timeout_ms) {
  selvo::Played& p = selvo::played();
  std::unique_lock<std::mutex> hold(p.lock);
  return p.grew.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                         [&] { return p.bytes >= bytes; });
}

}  // namespace selvo_testing
