// System information and performance: page functions of the engine's name
// table. They only format what start-up, the monitor and the information
// cache already hold; none of them samples the machine.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "libvqe/vqe_impl.h"

void RegisterSystemFunctions(VQEImple::FuncTable& table) {
  table.emplace("GetCurrentPerform", &VQEImple::GetCurrentPerform);
  table.emplace("GetCPUType", &VQEImple::GetCPUType);
  table.emplace("GetOSVersion", &VQEImple::GetOSVersion);
  table.emplace("GetUserSystemInfo", &VQEImple::GetUserSystemInfo);
  table.emplace("GetBrightness", &VQEImple::GetBrightness);
  table.emplace("SetBrightness", &VQEImple::SetBrightness);
  table.emplace("GetCurrentPerformEx", &VQEImple::GetCurrentPerformEx);
  table.emplace("GetSystemInfo", &VQEImple::GetSystemInfo);
  table.emplace("GetPCInfo", &VQEImple::GetPCInfo);
}

namespace {

// cpuBrand is written with its last byte zero; never read past it anyway.
std::string BrandOf(const char (&brand)[64]) {
  // The length is capped at 63, so a brand that fills all the usable bytes comes back whole.
  return std::string(brand, strnlen(brand, sizeof(brand) - 1));
}

}  // namespace

// The page parses both forms itself: the single-quoted one in small classes,
// the sentence otherwise.
const char* VQEImple::GetCurrentPerform(Json::Value& params) {
  // Either form holds at most five numbers of ten digits, and the sentence adds a brand of up to
  // 63 characters, so both fit in 512 bytes with their fixed text.
  char text[512];
  if (smallClass) {
    // `freePhysicalMemory` carries the memory in use: with 6144 MB used of 8192 the page reads
    // 6144. The fields are loaded one by one, so an answer given during a monitor pass can mix old
    // and new readings.
    std::snprintf(text, sizeof(text),
                  "{'totalDiskSpace':'%u','freeDiskSpace':'%u',"
                  "'totalPhysicalMemory':'%u','freePhysicalMemory':'%u',"
                  "'cpuLoad':'%u'}",
                  diskTotalMB.load(), diskFreeMB.load(), totalMemoryMB.load(),
                  usedMemoryMB.load(), cpuUsage.load());
  } else {
    std::snprintf(text, sizeof(text),
                  "CPU info:%s, Total Physical Memory:%u MB, CPU load:%u%%, "
                  "Memory load:%u%%",
                  BrandOf(cpuBrand).c_str(), totalMemoryMB.load(),
                  cpuUsage.load(), memoryUsage.load());
  }
  return SucceededCode(text);
}

const char* VQEImple::GetCPUType(Json::Value& params) {
  uint64_t hertz = 0;
  // Undoes the copy made by `RunVQE`. Before a start the bytes are zero and the answer says "0HZ".
  std::memcpy(&hertz, cpuFrequency, sizeof(hertz));
  char frequency[32];
  // `PRIu64` picks the right conversion for `uint64_t` on each platform; its 20 digits at most fit
  // the buffer.
  std::snprintf(frequency, sizeof(frequency), "%" PRIu64, hertz);
  std::string text =
      "{'cpuType':'" + BrandOf(cpuBrand) + "','cpuFreq':'" + frequency + "HZ'}";
  return SucceededCode(text.c_str());
}

const char* VQEImple::GetOSVersion(Json::Value& params) {
  // Until `InitSystemData` has run, the version is empty and the answer is still a success.
  std::string text = "{'osVersion':'" + systemInfo.OsVersion() + "'}";
  return SucceededCode(text.c_str());
}

// This name and the next three answer failure whatever the parameters are.
const char* VQEImple::GetUserSystemInfo(Json::Value& params) {
  return FailedCode("");
}

const char* VQEImple::GetBrightness(Json::Value& params) {
  return FailedCode("");
}

const char* VQEImple::SetBrightness(Json::Value& params) {
  return FailedCode("");
}

const char* VQEImple::GetCurrentPerformEx(Json::Value& params) {
  return FailedCode("");
}

// Answers a real JSON object, with the figures as numbers, unlike the quoted texts above. jsoncpp
// writes an object's keys in sorted order, so the order of the assignments does not show:
// `MemoryLoad` comes out first because capitals sort before small letters.
const char* VQEImple::GetSystemInfo(Json::Value& params) {
  Json::Value data(Json::objectValue);
  data["osVersion"] = systemInfo.OsVersion();
  data["cpuInfo"] = BrandOf(cpuBrand);
  data["cpuLoad"] = Json::UInt(cpuUsage.load());
  data["MemoryLoad"] = Json::UInt(memoryUsage.load());
  data["totalDiskSpace"] = Json::UInt(diskTotalMB.load());
  data["freeDiskSpace"] = Json::UInt(diskFreeMB.load());
  data["totalPhysicalMemory"] = Json::UInt(totalMemoryMB.load());
  // The page's name; the value is the memory in use.
  data["freePhysicalMemory"] = Json::UInt(usedMemoryMB.load());
  // Passed on as cached, including the line end that the address file carries.
  data["mac"] = systemInfo.MacAddress();
  data["host"] = systemInfo.Host();
  data["baseBoardInfo"] = systemInfo.BaseBoardInfo();
  data["totalVideoMemory"] = systemInfo.TotalVideoMemory();
  // Created as an array so that a machine with no display adapter answers `[]` and not `null`.
  Json::Value types(Json::arrayValue);
  for (const std::string& type : systemInfo.DisplayType())
    types.append(type);
  data["displayType"] = types;
  return SucceededCode(data);
}

const char* VQEImple::GetPCInfo(Json::Value& params) {
  Json::Value data(Json::objectValue);
  data["host"] = systemInfo.Host();
  data["mac"] = systemInfo.MacAddress();
  return SucceededCode(data);
}
