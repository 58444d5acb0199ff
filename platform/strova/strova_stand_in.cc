// A stand-in for the outside audio/video library: it keeps plausible state,
// lists the machine's devices, relays events to the host callback and
// records every call for tests. Its operations live by family in
// strova_<family>.h; this file makes and ends the objects and keeps the
// library-wide configuration.
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/strova/strova_call_log.h"
#include "platform/strova/strova_interface.h"
#include "platform/strova/strova_settings.h"
#include "platform/strova/strova_testing.h"

namespace {

using strova_log::Log;

class StrovaStandIn final : public strova_stand_in::SettingsOps {};

struct Objects {
  // Taken before an object's state lock, as State() does; code that holds a state lock must not
  // wait for this one.
  std::mutex lock;
  std::set<StrovaStandIn*> live;
  StrovaStandIn* newest = nullptr;
  bool create_fails = false;
  std::map<std::string, std::string> config;
};

Objects& objects() {
  // Never deleted, so calls made during static destruction at exit still find it.
  static Objects* o = new Objects;
  return *o;
}

std::string Text(const char* text) {
  return text ? text : "";
}

}  // namespace

// Logs first, so a creation that is made to fail is recorded too.
StrovaInterface* StrovaInterface::Create() {
  Log("Create", {});
  Objects& o = objects();
  std::lock_guard<std::mutex> hold(o.lock);
  if (o.create_fails)
    return nullptr;
  auto* object = new StrovaStandIn;
  o.live.insert(object);
  o.newest = object;
  return object;
}

void StrovaInterface::Terminate(StrovaInterface*& object) {
  Log("Terminate", {strova_log::Pointer(object)});
  if (!object)
    return;
  // The cast is unchecked: the pointer must come from Create.
  auto* stand_in = static_cast<StrovaStandIn*>(object);
  {
    Objects& o = objects();
    std::lock_guard<std::mutex> hold(o.lock);
    o.live.erase(stand_in);
    // The replacement is the first in the set's pointer order, not necessarily the most recently
    // made.
    if (o.newest == stand_in)
      o.newest = o.live.empty() ? nullptr : *o.live.begin();
  }
  // By now State() can no longer reach the object, and a copy under way has finished, since it
  // holds the registry lock.
  delete stand_in;
  object = nullptr;
}

void GlobalConfig::AddConfigItem(const char* key, const char* value) {
  Log("GlobalConfig::AddConfigItem", {key, value});
  Objects& o = objects();
  std::lock_guard<std::mutex> hold(o.lock);
  // A repeated key keeps the last value.
  o.config[Text(key)] = Text(value);
}

namespace strova_testing {

void SetCreateFails(bool fails) {
  Objects& o = objects();
  std::lock_guard<std::mutex> hold(o.lock);
  o.create_fails = fails;
}

void SetDeviceSource(lorvan::AvDeviceSource* source) {
  lorvan::SetAvDevicesForTesting(source);
}

// Live objects and their states stay; only the call log, the configuration and the failure switch
// are reset.
void Reset() {
  strova_log::Clear(true);
  Objects& o = objects();
  std::lock_guard<std::mutex> hold(o.lock);
  o.config.clear();
  o.create_fails = false;
}

// Gives a null value when no object is alive.
Json::Value State() {
  Objects& o = objects();
  std::lock_guard<std::mutex> hold(o.lock);
  return o.newest ? o.newest->StateCopy() : Json::Value();
}

int LiveObjects() {
  Objects& o = objects();
  std::lock_guard<std::mutex> hold(o.lock);
  return static_cast<int>(o.live.size());
}

std::map<std::string, std::string> ConfigItems() {
  Objects& o = objects();
  std::lock_guard<std::mutex> hold(o.lock);
  return o.config;
}

}  // namespace strova_testing
