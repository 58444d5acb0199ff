// The host calls a plug-in only for instances it has: views, focus, input,
// messages and destruction aimed at a destroyed instance or at one never
// made reach nothing. The test program is the plug-in, on the bare entries,
// recording every call it gets (no C++ layer, which would hide a stray one).
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ppapi/c/pp_abi.h"
#include "ppapi/host/plugin_host.h"

namespace {

const LorvanPPB* g_ppb = nullptr;
std::mutex g_mutex;
std::vector<std::string> g_calls;

void Record(const char* what, PP_Instance instance) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_calls.push_back(std::string(what) + " " + std::to_string(instance));
}

std::vector<std::string> TakeCalls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<std::string> calls;
  calls.swap(g_calls);
  return calls;
}

bool DidCreate(PP_Instance instance, uint32_t, const char*[], const char*[]) {
  Record("create", instance);
  // Input of every class, so an event for a live instance is delivered.
  g_ppb->request_input_events(instance, 0xFFFFFFFFu);
  return true;
}

void DidDestroy(PP_Instance instance) {
  Record("destroy", instance);
}

void DidChangeView(PP_Instance instance, const PP_ViewData*) {
  Record("view", instance);
}

void DidChangeFocus(PP_Instance instance, bool) {
  Record("focus", instance);
}

bool HandleInputEvent(PP_Instance instance, const PP_InputEventData*) {
  Record("input", instance);
  return true;
}

void HandleMessage(PP_Instance instance, PP_Var) {
  Record("message", instance);
}

const LorvanPPP kEntries = {DidCreate,      DidDestroy,       DidChangeView,
                            DidChangeFocus, HandleInputEvent, HandleMessage,
                            nullptr};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) int32_t LorvanPPP_InitializeModule(
    PP_Module,
    LorvanGetInterface get) {
  g_ppb = static_cast<const LorvanPPB*>(get(LORVAN_PPB_INTERFACE));
  return g_ppb ? PP_OK : PP_ERROR_FAILED;
}
__attribute__((visibility("default"))) const void* LorvanPPP_GetInterface(
    const char* name) {
  return std::string(name) == LORVAN_PPP_INTERFACE ? &kEntries : nullptr;
}
}

namespace lorvan::ppapi {
namespace {

// Every call the host makes for one instance, in order.
void CallEverything(PluginHost& host, PP_Instance instance) {
  host.ChangeView(instance, PP_Rect{{0, 0}, {10, 10}});
  host.ChangeFocus(instance, true);
  host.SendInputEvent(instance,
                      MakeMouseEvent(PP_INPUTEVENT_TYPE_MOUSEDOWN, 1, 1));
  host.SendMessage(instance, "hello");
  host.DestroyInstance(instance);
}

TEST(KnownInstanceTest, OnlyLiveInstancesAreCalled) {
  PluginHost host;
  std::string error;
  ASSERT_TRUE(host.LoadOwnEntries(&error)) << error;
  PP_Instance gone = host.CreateInstance({});
  PP_Instance live = host.CreateInstance({});
  ASSERT_NE(gone, 0);
  ASSERT_NE(live, 0);
  host.DestroyInstance(gone);
  EXPECT_EQ(TakeCalls(),
            (std::vector<std::string>{"create " + std::to_string(gone),
                                      "create " + std::to_string(live),
                                      "destroy " + std::to_string(gone)}));

  const PP_Instance never_made = live + 100;
  for (PP_Instance unknown : {gone, never_made, PP_Instance{0}}) {
    SCOPED_TRACE(unknown);
    CallEverything(host, unknown);
    EXPECT_EQ(host.SendInputEvent(unknown, MakeWheelEvent(0, 40)),
              InputResult::kNotDelivered);
    host.Sync();
    EXPECT_EQ(TakeCalls(), std::vector<std::string>());
  }

  // The live one gets each call, the last of them its destruction.
  CallEverything(host, live);
  const std::string id = " " + std::to_string(live);
  EXPECT_EQ(TakeCalls(),
            (std::vector<std::string>{"view" + id, "focus" + id, "input" + id,
                                      "message" + id, "destroy" + id}));
  EXPECT_TRUE(host.instances().empty());
}

}  // namespace
}  // namespace lorvan::ppapi
