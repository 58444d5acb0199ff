// Threads, mutexes and conditions over POSIX threads under the names the
// player core calls. Hidden in the module: another library in the process
// may export the same names, and each side keeps its own.
#ifndef LORVAN_PLAYER_UTILS_SDL_THREAD_H_
#define LORVAN_PLAYER_UTILS_SDL_THREAD_H_

#include <cstdint>

#define PLAYER_HIDDEN __attribute__((visibility("hidden")))

extern "C" {

struct SDL_Thread;
struct SDL_mutex;
struct SDL_cond;

// What SDL_CondWaitTimeout answers when the time ran out.
constexpr int SDL_MUTEX_TIMEDOUT = 1;

// A joinable thread running fn(data); null when it cannot be started. The
// name is not used.
PLAYER_HIDDEN SDL_Thread* SDL_CreateThread(int (*fn)(void*),
                                           const char* name,
                                           void* data);
// Joins and frees; status receives fn's answer when not null.
PLAYER_HIDDEN void SDL_WaitThread(SDL_Thread* thread, int* status);

PLAYER_HIDDEN SDL_mutex* SDL_CreateMutex();
PLAYER_HIDDEN void SDL_DestroyMutex(SDL_mutex* mutex);
PLAYER_HIDDEN int SDL_LockMutex(SDL_mutex* mutex);
PLAYER_HIDDEN int SDL_UnlockMutex(SDL_mutex* mutex);

PLAYER_HIDDEN SDL_cond* SDL_CreateCond();
PLAYER_HIDDEN void SDL_DestroyCond(SDL_cond* cond);
PLAYER_HIDDEN int SDL_CondSignal(SDL_cond* cond);
PLAYER_HIDDEN int SDL_CondWait(SDL_cond* cond, SDL_mutex* mutex);
// Waits until now + ms (0 or less: without limit); 0, or SDL_MUTEX_TIMEDOUT.
PLAYER_HIDDEN int SDL_CondWaitTimeout(SDL_cond* cond,
                                      SDL_mutex* mutex,
                                      int32_t ms);
// Not SDL's: waits until now + us; 0 or less times out at once.
PLAYER_HIDDEN int SDL_CondWaitTimeoutUs(SDL_cond* cond,
                                        SDL_mutex* mutex,
                                        int64_t us);

PLAYER_HIDDEN void SDL_Delay(uint32_t ms);
PLAYER_HIDDEN const char* SDL_GetError();

}  // extern "C"

#endif  // LORVAN_PLAYER_UTILS_SDL_THREAD_H_
