/*
 * Writes device lists as compact JSON text, with one shared helper building the array for both the
 * plain list and the microphone and speaker pair.
 */
#include "platform/strova/strova_devices.h"

#include <json/writer.h>

// FastWriter is the lists' compact form.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace strova_stand_in {
namespace {

Json::Value DeviceArray(const std::vector<lorvan::AvDevice>& devices) {
  // Typed as an array from the start, so no devices gives [] where an untyped value would give
  // null.
  Json::Value list(Json::arrayValue);
  for (const lorvan::AvDevice& device : devices) {
    Json::Value item;
    item["guid"] = device.id;
    item["name"] = device.name;
    list.append(item);
  }
  return list;
}

}  // namespace

std::string DeviceListJson(const std::vector<lorvan::AvDevice>& devices) {
  return Json::FastWriter().write(DeviceArray(devices));
}

std::string AudioDeviceListJson(const std::vector<lorvan::AvDevice>& mics,
                                const std::vector<lorvan::AvDevice>& speakers) {
  Json::Value list;
  list["mic"] = DeviceArray(mics);
  list["speaker"] = DeviceArray(speakers);
  return Json::FastWriter().write(list);
}

}  // namespace strova_stand_in
