/*
 * Reads machine facts from text files under a replaceable root and from statvfs, and turns them
 * into numbers or short texts. The vqe_system functions read and parse; the exported functions and
 * SystemInfo sit on top of them. File reads ask Root() each time, so a new root counts from the
 * next read, while texts held by SystemInfo stay until InitSystemData runs again.
 */
#include "libvqe/system_info.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <system_error>

#include "base/sys_files.h"
#include "base/xdg_dirs.h"

namespace vqe_system {
namespace {

std::mutex root_lock;
// Allocated once and never deleted, so it stays valid while the process exits. Callers hold
// root_lock.
std::string& RootStorage() {
  static std::string* root = new std::string("/");
  return *root;
}

std::string PathOf(const std::string& relative) {
  return lorvan::SysFilePath(Root(), relative);
}

bool ReadFile(const std::string& relative, std::string* text) {
  return lorvan::ReadSysFile(Root(), relative, text);
}

std::string FirstLineOf(const std::string& relative) {
  return lorvan::ReadSysFirstLine(Root(), relative);
}

using lorvan::FindProcValue;
using lorvan::TrimSysText;

}  // namespace

// A /proc/meminfo entry in kB.
bool MemInfoKb(const std::string& key, uint64_t* kb) {
  std::string text, value;
  if (!ReadFile("proc/meminfo", &text) || !FindProcValue(text, key, &value))
    return false;
  // Only the leading number is read and the unit is left over; a value such as "lots kB" fails.
  std::istringstream in(value);
  return static_cast<bool>(in >> *kb);
}

namespace {

// The DRM cards ("card0", "card1", ...; not their connectors), in order.
std::vector<std::string> DrmCards() {
  std::vector<std::string> cards;
  std::error_code ec;
  // With the error code, a missing directory gives an empty list instead of an exception.
  for (const auto& entry :
       std::filesystem::directory_iterator(PathOf("sys/class/drm"), ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.compare(0, 4, "card") == 0 &&
        std::all_of(name.begin() + 4, name.end(), ::isdigit))
      cards.push_back(name);
  }
  // Directory order is unspecified; sorting makes the first card that answers predictable. The
  // order is by text, so card10 comes before card2.
  std::sort(cards.begin(), cards.end());
  return cards;
}

}  // namespace

void SetRootForTesting(const std::string& root) {
  std::lock_guard<std::mutex> hold(root_lock);
  RootStorage() = root.empty() ? "/" : root;
}

std::string Root() {
  std::lock_guard<std::mutex> hold(root_lock);
  // Returns a copy made under the lock, so callers read files without holding it.
  return RootStorage();
}

bool ReadCpuSample(cpusample& sample) {
  sample = {};
  std::string text;
  if (!ReadFile("proc/stat", &text))
    return false;
  // The first line holds the sum over all processors; the cpu0, cpu1 lines that follow are not
  // read.
  std::istringstream in(text.substr(0, text.find('\n')));
  std::string label;
  uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0,
           softirq = 0;
  if (!(in >> label >> user >> nice >> system >> idle) || label != "cpu")
    return false;
  in >> iowait >> irq >> softirq;  // absent on old kernels
  // The 64-bit counts are cut to 32 bits, so 4294967306 becomes 10; differences between two
  // samples stay right modulo 2^32.
  sample.systemTicks = static_cast<uint32_t>(system + irq + softirq);
  sample.userTicks = static_cast<uint32_t>(user + nice);
  sample.idleTicks = static_cast<uint32_t>(idle + iowait);
  return true;
}

bool GetFreeDiskSpaceAt(const std::string& path, float& total, float& free) {
  total = 0;
  free = 0;
  struct statvfs st;
  if (statvfs(path.c_str(), &st) != 0)
    return false;
  total = static_cast<float>(st.f_blocks) * st.f_frsize / 1024 / 1024;
  // f_bavail leaves out blocks reserved for the superuser, so free can be below the volume's
  // unused space.
  free = static_cast<float>(st.f_bavail) * st.f_frsize / 1024 / 1024;
  return true;
}

std::string GetCpuBrand() {
  std::string text, brand;
  if (!ReadFile("proc/cpuinfo", &text) ||
      !FindProcValue(text, "model name", &brand))
    return std::string();
  return brand.substr(0, 63);
}

uint64_t GetCpuFrequencyHz() {
  std::string khz =
      FirstLineOf("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
  // The maximum in kHz is preferred: 3100000 gives 3,100,000,000. Missing or unreadable text falls
  // through to the MHz figure in cpuinfo.
  if (!khz.empty()) {
    try {
      return std::stoull(khz) * 1000;
    } catch (const std::exception&) {
    }
  }
  std::string text, mhz;
  if (!ReadFile("proc/cpuinfo", &text) || !FindProcValue(text, "cpu MHz", &mhz))
    return 0;
  try {
    return static_cast<uint64_t>(std::stod(mhz) * 1e6 + 0.5);
  } catch (const std::exception&) {
    return 0;
  }
}

std::string GetOsVersionText() {
  return lorvan::ReadOsVersionText(Root(), /*resolve_escapes=*/false);
}

std::string GetProductInfo() {
  std::string product = FirstLineOf("sys/class/dmi/id/product_name");
  return product.empty() ? std::string() : " " + product + "\n";
}

std::string GetHostName() {
  return FirstLineOf("proc/sys/kernel/hostname");
}

std::string GetMacAddress() {
  return lorvan::ReadFirstMacAddress(Root());
}

std::string GetDisplayMemory() {
  for (const std::string& card : DrmCards()) {
    std::string bytes =
        FirstLineOf("sys/class/drm/" + card + "/device/mem_info_vram_total");
    if (bytes.empty())
      continue;
    try {
      // 2147483648 bytes shifted right by 20 gives 2048. A card without a usable figure is passed
      // over for the next.
      return " " + std::to_string(std::stoull(bytes) >> 20) + " MB\n";
    } catch (const std::exception&) {
    }
  }
  return std::string();
}

std::string GetVideoType() {
  for (const std::string& card : DrmCards()) {
    std::string text, driver;
    if (!ReadFile("sys/class/drm/" + card + "/device/uevent", &text))
      continue;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      if (line.compare(0, 7, "DRIVER=") == 0 && line.size() > 7)
        return " " + TrimSysText(line.substr(7)) + "\n";
    }
  }
  return std::string();
}

}  // namespace vqe_system

void cpu_sample(cpusample& sample) {
  vqe_system::ReadCpuSample(sample);
}

uint64_t total_memory() {
  uint64_t kb = 0;
  if (!vqe_system::MemInfoKb("MemTotal", &kb))
    return 0;
  return kb >> 10;
}

uint32_t used_memory() {
  uint64_t total = 0, available = 0;
  // Available above total is refused because the unsigned difference would wrap. 8388608 kB less
  // 2097152 kB is 6291456 kB, or 6144 MB.
  if (!vqe_system::MemInfoKb("MemTotal", &total) ||
      !vqe_system::MemInfoKb("MemAvailable", &available) || available > total)
    return 0;
  return static_cast<uint32_t>((total - available) >> 10);
}

void GetFreeDiskSpace(float& total, float& free) {
  vqe_system::GetFreeDiskSpaceAt(lorvan::UserDir("DOCUMENTS").string(), total,
                                 free);
}

// Returns true even when probes find nothing; a missing fact shows as an empty text.
bool SystemInfo::InitSystemData() {
  GetOsVersion();
  GetBaseBoardInfo();
  GetHost();
  GetMac();
  GetVideoMemory();
  GetDisplayType();
  return true;
}

void SystemInfo::GetOsVersion() {
  os_version_ = vqe_system::GetOsVersionText();
}
void SystemInfo::GetBaseBoardInfo() {
  base_board_info_ = vqe_system::GetProductInfo();
}
void SystemInfo::GetHost() {
  host_ = vqe_system::GetHostName();
}
void SystemInfo::GetMac() {
  mac_address_ = vqe_system::GetMacAddress();
}
void SystemInfo::GetVideoMemory() {
  total_video_memory_ = vqe_system::GetDisplayMemory();
}
void SystemInfo::GetDisplayType() {
  // Cleared first so that a repeated call leaves one entry, which is empty when no driver is
  // found.
  display_type_.clear();
  display_type_.push_back(vqe_system::GetVideoType());
}
