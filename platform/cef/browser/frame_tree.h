// Internal: the frames of one browser by DevTools id and the page contexts
// Chromium reported for them. Looked up from any thread; changed on UI by
// the frame and context events of the browser's sessions.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_FRAME_TREE_H_
#define LORVAN_PLATFORM_CEF_BROWSER_FRAME_TREE_H_

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/cef/browser/devtools_transport.h"
#include "platform/cef/browser/frame_impl.h"

namespace lorvan::cef {

class FrameTree {
 public:
  // A page target's main frame has the target's id.
  FrameTree(BrowserImpl* browser, const std::string& main_id);

  // Any thread.
  CefRefPtr<FrameImpl> main() const { return main_; }
  CefRefPtr<FrameImpl> Find(const std::string& devtools_id) const;
  CefRefPtr<FrameImpl> FindByIdentifier(int64_t identifier) const;
  CefRefPtr<FrameImpl> FindByContext(const std::string& session,
                                     int context_id) const;
  std::vector<CefRefPtr<FrameImpl>> All() const;
  size_t size() const;

  // UI thread. The frame, made when new; with a session given, its document
  // lives there.
  CefRefPtr<FrameImpl> Ensure(const std::string& devtools_id,
                              const std::string& session);
  // Runtime.executionContextCreated, ...Destroyed, ...sCleared.
  void OnContextCreated(const Json& params, const std::string& session);
  void OnContextDestroyed(const Json& params, const std::string& session);
  void OnContextsCleared(const std::string& session);
  // Page.frameAttached, Page.frameDetached.
  void OnFrameAttached(const Json& params, const std::string& session);
  void OnFrameDetached(const Json& params);
  // The renderer died: no frame has a page context any more.
  void ForgetContexts();
  // The browser closed.
  void InvalidateAll();

 private:
  BrowserImpl* const browser_;
  const CefRefPtr<FrameImpl> main_;

  mutable std::mutex mutex_;
  std::map<std::string, CefRefPtr<FrameImpl>> frames_;  // by DevTools id
  // (session, context id) → frame DevTools id.
  std::map<std::pair<std::string, int>, std::string> contexts_;
};

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_FRAME_TREE_H_
