// A stand-in for the desktop's accessibility bridge: a fixed view origin,
// a settable focused element, and the notifications it was sent.
#ifndef LORVAN_HOST_BROWSER_TESTING_FAKE_AX_PLATFORM_H_
#define LORVAN_HOST_BROWSER_TESTING_FAKE_AX_PLATFORM_H_

#include <vector>

#include "host/browser/osr/osr_accessibility_node.h"
#include "host/browser/osr/osr_ax_node_object.h"

namespace client::testing {

class FakeAXPlatform : public OsrAXPlatform {
 public:
  bool GetViewScreenOrigin(CefPoint* origin) override {
    *origin = view_origin;
    return in_window;
  }
  OsrAXNodeObject* GetFocusedElement() override { return focused.get(); }
  void NotifyFocusChanged(OsrAXNode* node) override {
    focus_changes.push_back(node->OsrAXNodeId());
  }
  void NotifyElementDestroyed(OsrAXNodeObject* element) override {
    destroyed.push_back(element);
  }

  CefPoint view_origin;
  bool in_window = true;
  CefRefPtr<OsrAXNodeObject> focused;
  std::vector<int> focus_changes;  // node ids
  std::vector<OsrAXNodeObject*> destroyed;
};

}  // namespace client::testing

#endif  // LORVAN_HOST_BROWSER_TESTING_FAKE_AX_PLATFORM_H_
