/*
 * Publishes the live context through one atomic pointer, set by construction and cleared by
 * destruction; a later construction replaces it.
 */
#include "host/shared/main_context.h"

#include <atomic>

namespace client {

namespace {
std::atomic<MainContext*> g_main_context{nullptr};
}  // namespace

MainContext::MainContext() {
  g_main_context = this;
}

MainContext::~MainContext() {
  g_main_context = nullptr;
}

MainContext* MainContext::Get() {
  return g_main_context;
}

}  // namespace client
