/*
 * Wraps pthread objects in heap-allocated structs that callers hold as opaque pointers. Creation
 * returns null on failure after freeing what it had allocated, and the lock, signal and wait calls
 * answer -1 for null handles. Each started thread needs one SDL_WaitThread call, which both joins
 * it and frees its struct. Condition waits need the mutex held by the caller, and both timed forms
 * share one absolute deadline calculation.
 */
#include "player/utils/sdl_thread.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <new>

struct SDL_Thread {
  pthread_t thread;
  int (*fn)(void*);
  void* data;
  int status;
};

struct SDL_mutex {
  pthread_mutex_t mutex;
};

struct SDL_cond {
  pthread_cond_t cond;
};

namespace {

void* RunThread(void* arg) {
  auto* t = static_cast<SDL_Thread*>(arg);
  // Stored before the thread ends and read only after the join, so status needs no lock.
  t->status = t->fn(t->data);
  return nullptr;
}

}  // namespace

extern "C" {

SDL_Thread* SDL_CreateThread(int (*fn)(void*), const char* name, void* data) {
  if (!fn)
    return nullptr;
  auto* t = new (std::nothrow) SDL_Thread{};
  if (!t)
    return nullptr;
  t->fn = fn;
  t->data = data;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete t;
    return nullptr;
  }
  bool ok = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE) == 0 &&
            pthread_create(&t->thread, &attr, RunThread, t) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) {
    delete t;
    return nullptr;
  }
  return t;
}

void SDL_WaitThread(SDL_Thread* thread, int* status) {
  if (!thread)
    return;
  pthread_join(thread->thread, nullptr);
  if (status)
    *status = thread->status;
  delete thread;
}

SDL_mutex* SDL_CreateMutex() {
  auto* m = new (std::nothrow) SDL_mutex;
  // Null attributes give the default mutex type, so a thread must not lock it again while holding
  // it.
  if (m && pthread_mutex_init(&m->mutex, nullptr) != 0) {
    delete m;
    return nullptr;
  }
  return m;
}

void SDL_DestroyMutex(SDL_mutex* mutex) {
  if (!mutex)
    return;
  pthread_mutex_destroy(&mutex->mutex);
  delete mutex;
}

int SDL_LockMutex(SDL_mutex* mutex) {
  return mutex ? pthread_mutex_lock(&mutex->mutex) : -1;
}

int SDL_UnlockMutex(SDL_mutex* mutex) {
  return mutex ? pthread_mutex_unlock(&mutex->mutex) : -1;
}

SDL_cond* SDL_CreateCond() {
  auto* c = new (std::nothrow) SDL_cond;
  if (!c)
    return nullptr;
  // Timed waits measure on the monotonic clock: a clock change must not
  // stretch or cut them.
  pthread_condattr_t attr;
  bool ok = pthread_condattr_init(&attr) == 0;
  if (ok) {
    ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
         pthread_cond_init(&c->cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
  }
  if (!ok) {
    delete c;
    return nullptr;
  }
  return c;
}

void SDL_DestroyCond(SDL_cond* cond) {
  if (!cond)
    return;
  pthread_cond_destroy(&cond->cond);
  delete cond;
}

int SDL_CondSignal(SDL_cond* cond) {
  return cond ? pthread_cond_signal(&cond->cond) : -1;
}

int SDL_CondWait(SDL_cond* cond, SDL_mutex* mutex) {
  if (!cond || !mutex)
    return -1;
  return pthread_cond_wait(&cond->cond, &mutex->mutex);
}

int SDL_CondWaitTimeout(SDL_cond* cond, SDL_mutex* mutex, int32_t ms) {
  if (!cond || !mutex)
    return -1;
  // Branches off before the conversion, because the microsecond form treats 0 as an immediate
  // timeout.
  if (ms <= 0)
    return SDL_CondWait(cond, mutex);
  return SDL_CondWaitTimeoutUs(cond, mutex, static_cast<int64_t>(ms) * 1000);
}

int SDL_CondWaitTimeoutUs(SDL_cond* cond, SDL_mutex* mutex, int64_t us) {
  if (!cond || !mutex)
    return -1;
  if (us <= 0)
    return SDL_MUTEX_TIMEDOUT;
  struct timespec until;
  // Must be the clock set in SDL_CreateCond, as the deadline is compared against it.
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += static_cast<time_t>(us / 1000000);
  until.tv_nsec += static_cast<long>(us % 1000000) * 1000;
  // Both parts are below one second, so one carry is enough: 0.7 s now plus 1500000 us gives
  // 1200000000 ns, which becomes one more second and 200000000 ns.
  if (until.tv_nsec >= 1000000000) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000;
  }
  // A result of 0 can also be a spurious wake, so callers recheck their condition.
  int r = pthread_cond_timedwait(&cond->cond, &mutex->mutex, &until);
  if (r == ETIMEDOUT)
    return SDL_MUTEX_TIMEDOUT;
  return r == 0 ? 0 : -1;
}

void SDL_Delay(uint32_t ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  // An interrupted nanosleep writes the remaining time back to t, so the loop sleeps only the
  // rest.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

const char* SDL_GetError() {
  return "no error";
}

}  // extern "C"
