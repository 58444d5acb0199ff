// The engine as the host sees it: one object behind CreateVQE/DestroyVQE,
// called by slot position, so the order of the operations is part of the
// binary interface.
#ifndef LORVAN_LIBVQE_VQE_INTERFACE_H_
#define LORVAN_LIBVQE_VQE_INTERFACE_H_

#include "libvqe/vqe_export.h"
#include "platform/host_callback/cef_async_callback.h"

class VQEInterface {
 public:
  virtual void SetLogPrefix(const char* prefix) = 0;
  // Answers one page request. The answer text is the engine's one result
  // text, shared by all threads: it stays valid until the next CallFunc or
  // RunVQE2 from any thread, so copy it before calling again.
  virtual const char* CallFunc(const char* request) = 0;
  virtual bool SetCefRunSucceed() = 0;
  virtual bool InitPipe() = 0;
  virtual void SetLoginURL(const char* url) = 0;
  virtual bool SetParentWindow(void* window) = 0;
  virtual void SetFullscreenState(const char* state) = 0;
  virtual void OperationNotAllowed() = 0;
  virtual bool StartHttpServer() = 0;
  virtual void RunVQE2() = 0;
  virtual ~VQEInterface() {}
};

extern "C" {
// The one engine: made on the first call, the same object afterwards (a
// later callback is ignored).
VQE_EXPORT VQEInterface* CreateVQE(CEFAsyncCallback* callback);
// Deletes the engine, if any, and clears `*engine` (which is never read).
VQE_EXPORT void DestroyVQE(VQEInterface** engine);
}

#endif  // LORVAN_LIBVQE_VQE_INTERFACE_H_
