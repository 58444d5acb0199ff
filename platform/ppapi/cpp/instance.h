#ifndef LORVAN_PLATFORM_PPAPI_CPP_INSTANCE_H_
#define LORVAN_PLATFORM_PPAPI_CPP_INSTANCE_H_

// One embedded element of the plug-in's type.
#include <vector>

#include "ppapi/c/pp_abi.h"
#include "ppapi/cpp/input_event.h"
#include "ppapi/cpp/rect.h"
#include "ppapi/cpp/url_loader.h"
#include "ppapi/cpp/var.h"
#include "ppapi/cpp/view.h"

namespace pp {

class Graphics2D;
class Graphics3D;
class Graphics3DClient;

class Instance {
 public:
  explicit Instance(PP_Instance instance);
  virtual ~Instance();

  PP_Instance pp_instance() const { return pp_instance_; }

  // The embed element's attributes, in the element's order. False makes the
  // host drop the instance.
  virtual bool Init(uint32_t argc, const char* argn[], const char* argv[]);
  // The default passes the rect and clip rect on to the other overload.
  virtual void DidChangeView(const View& view);
  virtual void DidChangeView(const Rect& position, const Rect& clip);
  virtual void DidChangeFocus(bool has_focus);
  // Events of requested classes; for filtered classes false hands the event
  // back to the page.
  virtual bool HandleInputEvent(const InputEvent& event);
  virtual bool HandleDocumentLoad(const URLLoader& url_loader);
  virtual void HandleMessage(const Var& message);

  // Sends a copy of `message` to the page. Callable from any thread.
  void PostMessage(const Var& message);
  // Makes the surface the element's output; a null surface unbinds.
  bool BindGraphics(const Graphics2D& graphics);
  bool BindGraphics(const Graphics3D& graphics);
  int32_t RequestInputEvents(uint32_t event_classes);
  int32_t RequestFilteringInputEvents(uint32_t event_classes);
  void ClearInputEventRequest(uint32_t event_classes);

  // Used by the library.
  void AddGraphics3DClient(Graphics3DClient* client);
  void RemoveGraphics3DClient(Graphics3DClient* client);
  void NotifyGraphics3DContextLost();

 private:
  PP_Instance pp_instance_;
  std::vector<Graphics3DClient*> graphics_3d_clients_;
};

}  // namespace pp

#endif  // LORVAN_PLATFORM_PPAPI_CPP_INSTANCE_H_
