// What the engine reads of the machine: processor ticks, memory and disk for
// the performance monitor, and the fixed facts of the system-information
// cache. Everything comes from Linux's files under one root ("/" unless a
// test points it at a fixture tree) or from system calls, never from a
// shell. A source that is missing gives 0 or "".
#ifndef LORVAN_LIBVQE_SYSTEM_INFO_H_
#define LORVAN_LIBVQE_SYSTEM_INFO_H_

#include <cstdint>
#include <string>
#include <vector>

#include "libvqe/vqe_export.h"

// Cumulative ticks since boot; they wrap at 2^32.
struct cpusample {
  uint32_t systemTicks;
  uint32_t userTicks;  // nice ticks included
  uint32_t idleTicks;
};

extern "C" {
// All zeros when the ticks cannot be read.
VQE_EXPORT void cpu_sample(cpusample& sample);
// Physical memory in MB (1,048,576 bytes), cut toward zero; 0 on failure.
VQE_EXPORT uint64_t total_memory();
// Memory in use in MB; 0 on failure.
VQE_EXPORT uint32_t used_memory();
}

// Total and free space in MB of the volume that holds the user's Documents
// folder; both 0 on failure.
void GetFreeDiskSpace(float& total, float& free);

namespace vqe_system {

// Reads /proc, /sys and /etc below `root` from now on ("" restores "/").
void SetRootForTesting(const std::string& root);
std::string Root();

// False (and zeros) when the ticks cannot be read.
bool ReadCpuSample(cpusample& sample);
bool MemInfoKb(const std::string& key, uint64_t* kb);
bool GetFreeDiskSpaceAt(const std::string& path, float& total, float& free);

// Processor name (at most 63 bytes) and frequency in hertz; "" and 0 when
// unknown.
std::string GetCpuBrand();
uint64_t GetCpuFrequencyHz();

// The probe texts of the cache, shaped as the page expects them: the three
// hardware facts start with a blank and end with a newline, the MAC address
// ends with a newline; each is "" when the machine does not tell.
std::string GetOsVersionText();  // name, version, "(" build ")"
std::string GetProductInfo();
std::string GetHostName();
std::string GetMacAddress();
std::string GetDisplayMemory();
std::string GetVideoType();

}  // namespace vqe_system

// The system-information cache, filled once at start-up.
class SystemInfo {
 public:
  bool InitSystemData();

  std::string OsVersion() const { return os_version_; }
  std::string BaseBoardInfo() const { return base_board_info_; }
  std::string Host() const { return host_; }
  std::string MacAddress() const { return mac_address_; }
  std::string TotalVideoMemory() const { return total_video_memory_; }
  std::vector<std::string> DisplayType() const { return display_type_; }

 private:
  void GetOsVersion();
  void GetBaseBoardInfo();
  void GetHost();
  void GetMac();
  void GetVideoMemory();
  void GetDisplayType();

  std::string os_version_;
  std::string base_board_info_;
  std::string host_;
  std::string mac_address_;
  std::string total_video_memory_;
  std::vector<std::string> display_type_;
};

#endif  // LORVAN_LIBVQE_SYSTEM_INFO_H_
