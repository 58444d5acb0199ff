/*
 * Turns the text of a few system files below a root directory into start-up facts. The lorvan
 * helpers read files and look up keys; the code here rounds the memory size and splits the version
 * into numbers. An unreadable file yields an empty string or zeros, not an error.
 */
#include "host/browser/start/device_facts.h"

#include <cstdlib>

#include "base/sys_files.h"

namespace client {

namespace {

// The first "key : value" entry of a /proc file; "" when there is none.
std::string ProcValue(const std::string& text, const std::string& key) {
  std::string value;
  lorvan::FindProcValue(text, key, &value);
  return value;
}

std::string Memory(const std::string& root) {
  std::string text;
  if (!lorvan::ReadSysFile(root, "proc/meminfo", &text))
    return std::string();
  std::string value = ProcValue(text, "MemTotal");
  char* end = nullptr;
  // Parsing stops at the blank before "kB"; when no digit was read, end still equals the start.
  unsigned long long kb = std::strtoull(value.c_str(), &end, 10);
  if (end == value.c_str() || kb == 0)
    return std::string();
  // The kernel keeps some memory for itself: round to the installed size.
  constexpr unsigned long long kKbPerGb = 1024ull * 1024ull;
  // From 786432 kB up the size goes to the nearest GB: (16303412 + 524288) / 1048576 gives 16.
  if (kb >= kKbPerGb / 2 + kKbPerGb / 4)
    return " " + std::to_string((kb + kKbPerGb / 2) / kKbPerGb) + " GB\n";
  return " " + std::to_string((kb + 512) / 1024) + " MB\n";
}

}  // namespace

std::string ReadOsVersionText(const std::string& root) {
  return lorvan::ReadOsVersionText(root, /*resolve_escapes=*/true);
}

DeviceFacts ReadDeviceFacts(const std::string& root) {
  DeviceFacts facts;
  facts.device_id = lorvan::ReadFirstMacAddress(root);
  std::string cpuinfo;
  if (lorvan::ReadSysFile(root, "proc/cpuinfo", &cpuinfo)) {
    std::string model = ProcValue(cpuinfo, "model name");
    if (!model.empty())
      facts.processor = model + "\n";
  }
  facts.memory = Memory(root);
  return facts;
}

void ReadSystemVersion(long* major,
                       long* minor,
                       long* patch,
                       const std::string& root) {
  long* parts[3] = {major, minor, patch};
  // Zeroed first, so each early return below leaves the unread parts at 0.
  for (long* p : parts)
    *p = 0;
  std::string text;
  if (!lorvan::ReadSysFile(root, "etc/os-release", &text))
    return;
  std::string version =
      lorvan::OsReleaseValue(text, "VERSION_ID", /*resolve_escapes=*/true);
  const char* at = version.c_str();
  for (long* p : parts) {
    char* end = nullptr;
    // Base 10 is explicit, so the "04" of "22.04" is 4 and not read as octal.
    long value = std::strtol(at, &end, 10);
    if (end == at || value < 0)
      return;
    *p = value;
    if (*end != '.')
      return;
    at = end + 1;
  }
}

}  // namespace client
