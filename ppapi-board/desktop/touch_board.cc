/*
 * Keeps two separate sets of hooks: a permanent one from Instance, and one that Reinit makes and
 * Destroy ends. The desktop hooks themselves hold no state and return fixed values.
 */
#include "ppapi-board/desktop/touch_board.h"

#include <mutex>

namespace {

// A plain mutex, so a thread that holds it must not lock it again. It is never destroyed and stays
// usable during process exit.
std::mutex& HookLock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

TouchBoard* reinit_hooks = nullptr;  // under HookLock

}  // namespace

TouchBoard* TouchBoard::Instance() {
  static TouchBoard* const hooks = new TouchBoardDesktop;
  return hooks;
}

void TouchBoard::Reinit(const std::string& client_name, WBInstance* instance) {
  // Deleting null does nothing, so the first call needs no check.
  delete reinit_hooks;
  reinit_hooks = new TouchBoardDesktop;
  reinit_hooks->InitHandwritingBoard(client_name);
  reinit_hooks->SetInstance(instance);
}

void TouchBoard::Destroy() {
  if (!reinit_hooks)
    return;
  reinit_hooks->DeInitHandwritingBoard();
  delete reinit_hooks;
  reinit_hooks = nullptr;
}

void TouchBoard::Lock() {
  HookLock().lock();
}

void TouchBoard::Unlock() {
  HookLock().unlock();
}

bool TouchBoardDesktop::InitHandwritingBoard(const std::string&) {
  return true;
}
void TouchBoardDesktop::DeInitHandwritingBoard() {}
std::string TouchBoardDesktop::ClientName() {
  return std::string();
}
WBInstance* TouchBoardDesktop::WbInstance() {
  return nullptr;
}
void TouchBoardDesktop::SetInstance(WBInstance*) {}
void TouchBoardDesktop::EmptyInstance(WBInstance*) {}
bool TouchBoardDesktop::UseTouch() {
  return false;
}
