/*
 * Checks the thread wrappers with a two-way handshake and a timed wait. The test thread and worker
 * share one mutex and one condition: ready wakes the worker, seen answers back, and the exit
 * status comes through the join.
 */
#include "player/utils/sdl_thread.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Shared {
  SDL_mutex* mutex;
  SDL_cond* cond;
  bool ready = false;
  int seen = 0;
};

int Worker(void* data) {
  auto* s = static_cast<Shared*>(data);
  SDL_LockMutex(s->mutex);
  // Testing the flag first covers a signal sent before this thread began waiting.
  while (!s->ready)
    SDL_CondWait(s->cond, s->mutex);
  s->seen = 1;
  SDL_CondSignal(s->cond);
  SDL_UnlockMutex(s->mutex);
  return 42;
}

TEST(SdlThreadTest, ThreadsWaitAndSignalOverPosix) {
  Shared s;
  s.mutex = SDL_CreateMutex();
  s.cond = SDL_CreateCond();
  ASSERT_NE(s.mutex, nullptr);
  ASSERT_NE(s.cond, nullptr);
  SDL_Thread* t = SDL_CreateThread(Worker, "worker", &s);
  ASSERT_NE(t, nullptr);
  // Held until the wait below releases it, so the worker cannot set seen and signal before this
  // thread is waiting.
  SDL_LockMutex(s.mutex);
  s.ready = true;
  SDL_CondSignal(s.cond);
  // No time limit (0): woken by the worker.
  while (!s.seen)
    EXPECT_EQ(SDL_CondWaitTimeout(s.cond, s.mutex, 0), 0);
  SDL_UnlockMutex(s.mutex);
  int status = 0;
  SDL_WaitThread(t, &status);
  EXPECT_EQ(status, 42);
  SDL_DestroyCond(s.cond);
  SDL_DestroyMutex(s.mutex);
}

TEST(SdlThreadTest, TimedWaitWithNobodySignallingTimesOut) {
  SDL_mutex* mutex = SDL_CreateMutex();
  SDL_cond* cond = SDL_CreateCond();
  SDL_LockMutex(mutex);
  EXPECT_EQ(SDL_CondWaitTimeout(cond, mutex, 1), SDL_MUTEX_TIMEDOUT);
  SDL_UnlockMutex(mutex);
  SDL_DestroyCond(cond);
  SDL_DestroyMutex(mutex);
  EXPECT_EQ(SDL_CreateThread(nullptr, "none", nullptr), nullptr);
  EXPECT_STREQ(SDL_GetError(), "no error");
}

}  // namespace
