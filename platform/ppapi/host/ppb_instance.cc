// The instance table: messages to the page, the bound surface, input
// requests and the cursor.
#include "ppapi/host/host_internal.h"
#include "ppapi/var/var_json.h"

namespace lorvan::ppapi {
namespace {

// Adding classes to one mask removes them from the other, so the two masks stay disjoint and the
// latest request decides how a class is delivered. With requested at 0b011, a filtering request
// for 0b010 leaves requested 0b001 and filtering 0b010. Classes not named in the call keep their
// mode.
int32_t RequestInput(PP_Instance instance, uint32_t classes, bool filtering) {
  PluginHost::State* s = HostState();
  if (!s)
    return PP_ERROR_FAILED;
  std::lock_guard<std::mutex> lock(s->mutex);
  InstanceState* known = FindInstance(s, instance);
  if (!known)
    return PP_ERROR_BADARGUMENT;
  if (filtering) {
    known->filtering |= classes;
    known->requested &= ~classes;
  } else {
    known->requested |= classes;
    known->filtering &= ~classes;
  }
  return PP_OK;
}

}  // namespace

void InstancePostMessage(PP_Instance instance, PP_Var message) {
  PluginHost::State* s = HostState();
  if (!s)
    return;
  PostedMessage m;
  m.instance = instance;
  m.data = VarToJson(message);
  // The callback runs before the state mutex is taken, so it can call functions here that lock
  // that mutex. It must also come before the move below, which empties the message.
  if (s->options.on_message)
    s->options.on_message(m);
  if (!s->options.queue_messages)
    return;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->messages.push_back(std::move(m));
  }
  s->changed.notify_all();
}

bool InstanceBindGraphics(PP_Instance instance, PP_Resource device) {
  PluginHost::State* s = HostState();
  if (!s)
    return false;
  std::shared_ptr<HostResource> r;
  // A device of 0 skips the lookup and leaves the pointer empty, so the store below unbinds the
  // current surface. A resource of another instance or kind returns early and the old binding
  // stays.
  if (device) {
    r = FindResource(device);
    if (!r || r->instance != instance ||
        (r->kind != HostResource::kGraphics2D &&
         r->kind != HostResource::kGraphics3D))
      return false;
  }
  std::lock_guard<std::mutex> lock(s->mutex);
  InstanceState* known = FindInstance(s, instance);
  if (!known)
    return false;
  known->bound = std::move(r);
  return true;
}

int32_t InstanceRequestInputEvents(PP_Instance i, uint32_t c) {
  return RequestInput(i, c, false);
}

int32_t InstanceRequestFilteringInputEvents(PP_Instance i, uint32_t c) {
  return RequestInput(i, c, true);
}

void InstanceClearInputEventRequest(PP_Instance instance, uint32_t classes) {
  PluginHost::State* s = HostState();
  if (!s)
    return;
  std::lock_guard<std::mutex> lock(s->mutex);
  if (InstanceState* known = FindInstance(s, instance)) {
    // The caller does not say in which mode a class was requested, so it is cleared from both
    // masks.
    known->requested &= ~classes;
    known->filtering &= ~classes;
  }
}

bool InstanceSetCursor(PP_Instance instance,
                       int32_t type,
                       PP_Resource image,
                       const PP_Point* hot) {
  PluginHost::State* s = HostState();
  if (!s)
    return false;
  CursorChange change;
  change.instance = instance;
  change.type = type;
  // The custom type is tested first because its value is negative and would fail the range check
  // below.
  if (type == PP_MOUSECURSOR_TYPE_CUSTOM) {
    int32_t format = 0;
    Frame& img = change.image;
    // The short-circuit order matters: the size is known only after the read succeeds, and the hot
    // spot is tested for null before its fields are used. For an image 32 pixels wide, x may run
    // from 0 to 31.
    if (!ImageDataRead(image, &format, &img) ||
        format != PP_IMAGEDATAFORMAT_BGRA_PREMUL || img.width > 32 ||
        img.height > 32 || !hot || hot->x < 0 || hot->y < 0 ||
        hot->x >= img.width || hot->y >= img.height)
      return false;
    change.hot_spot = *hot;
  } else if (type < 0 || type > PP_MOUSECURSOR_TYPE_NONE + 5) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    InstanceState* known = FindInstance(s, instance);
    if (!known)
      return false;
    // Stored as a copy because the callback below still reads the change once the lock is
    // released.
    known->cursors.push_back(change);
  }
  if (s->options.on_cursor)
    s->options.on_cursor(change);
  return true;
}

}  // namespace lorvan::ppapi
