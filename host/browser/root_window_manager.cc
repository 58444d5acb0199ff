/*
 * Keeps the constructor's flag for the object's lifetime; construction and destruction do nothing
 * else.
 */
#include "host/browser/root_window_manager.h"

namespace client {

RootWindowManager::RootWindowManager(bool terminate_when_all_windows_closed)
    : terminate_when_all_windows_closed_(terminate_when_all_windows_closed) {}

RootWindowManager::~RootWindowManager() = default;

}  // namespace client
