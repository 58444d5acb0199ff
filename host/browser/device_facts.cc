/*
 * Collects the system's name, version, network address, processor and memory by reading text files
 * under /etc, /proc and /sys. The public functions take a root directory that is put in front of
 * those paths, so a prepared directory tree can replace the live system. Small helpers read a file
 * and pick one value out of it, and the public functions join the values into text or numbers.
 * Failures are not reported separately: a missing file or value gives an empty string or zeros.
 */
#include "host/browser/device_facts.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace client {

namespace {

// An empty root means "/". The relative part must not start with a slash: "/tmp/t" and
// "etc/os-release" give "/tmp/t/etc/os-release".
std::string PathOf(const std::string& root, const std::string& relative) {
  std::string base = root.empty() ? "/" : root;
  if (base.back() != '/')
    base += '/';
  return base + relative;
}

// Reads to the end of the stream instead of asking for the size first, because /proc files report
// a size of zero. When the file can't be opened, *text keeps its old content.
bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream out;
  out << in.rdbuf();
  *text = out.str();
  return true;
}

std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos)
    return std::string();
  size_t e = text.find_last_not_of(" \t\r\n");
  return text.substr(b, e - b + 1);
}

std::string FirstLine(const std::string& path) {
  std::string text;
  if (!ReadFile(path, &text))
    return std::string();
  // Without a newline, find returns npos and substr takes the whole text.
  return Trim(text.substr(0, text.find('\n')));
}

// KEY=value of os-release; quotes removed, backslash escapes resolved.
std::string OsReleaseValue(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // The key is compared together with its "=" from the start of the line, so looking for NAME
    // does not match PRETTY_NAME=.
    if (line.compare(0, key.size() + 1, key + "=") != 0)
      continue;
    std::string value = Trim(line.substr(key.size() + 1));
    // The length check keeps a value that is one lone quote from being treated as a quoted pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
      // A backslash drops out and the next character is kept as it is; a backslash at the very end
      // has nothing to escape and stays.
      if (value[i] == '\\' && i + 1 < value.size())
        ++i;
      out += value[i];
    }
    return out;
  }
  return std::string();
}

// The first "key : value" entry of a /proc file.
std::string ProcValue(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    if (Trim(line.substr(0, colon)) == key)
      return Trim(line.substr(colon + 1));
  }
  return std::string();
}

// Directory order is unspecified, so the names are sorted to give the same answer on each run:
// eth0 is tried before wlan0.
std::string MacAddress(const std::string& root) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a directory that can't be opened gives an empty loop instead of an
  // exception.
  for (const auto& entry :
       std::filesystem::directory_iterator(PathOf(root, "sys/class/net"), ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name == "lo")
      continue;
    std::string address =
        FirstLine(PathOf(root, "sys/class/net/" + name + "/address"));
    if (!address.empty() && address != "00:00:00:00:00:00")
      return address + "\n";
  }
  return std::string();
}

std::string Memory(const std::string& root) {
  std::string text;
  if (!ReadFile(PathOf(root, "proc/meminfo"), &text))
    return std::string();
  std::string value = ProcValue(text, "MemTotal");
  char* end = nullptr;
  // Parsing stops at the " kB" suffix; an end pointer that has not moved means there was no
  // number.
  unsigned long long kb = std::strtoull(value.c_str(), &end, 10);
  if (end == value.c_str() || kb == 0)
    return std::string();
  // The kernel keeps some memory for itself: round to the installed size.
  constexpr unsigned long long kKbPerGb = 1024ull * 1024ull;
  // From 0.75 GB (786432 kB) up, the size is rounded to the nearest GB: 16303428 kB gives " 16
  // GB". Below that, 500000 kB gives " 488 MB".
  if (kb >= kKbPerGb / 2 + kKbPerGb / 4)
    return " " + std::to_string((kb + kKbPerGb / 2) / kKbPerGb) + " GB\n";
  return " " + std::to_string((kb + 512) / 1024) + " MB\n";
}

}  // namespace

// The parts are joined without spaces, as in "Ubuntu22.04(6.5.0)". A missing name empties the
// whole result, while a missing version or kernel release just leaves its place empty.
std::string ReadOsVersionText(const std::string& root) {
  std::string text;
  if (!ReadFile(PathOf(root, "etc/os-release"), &text))
    return std::string();
  std::string name = OsReleaseValue(text, "NAME");
  if (name.empty())
    return std::string();
  return name + OsReleaseValue(text, "VERSION_ID") + "(" +
         FirstLine(PathOf(root, "proc/sys/kernel/osrelease")) + ")";
}

DeviceFacts ReadDeviceFacts(const std::string& root) {
  DeviceFacts facts;
  facts.device_id = MacAddress(root);
  std::string cpuinfo;
  if (ReadFile(PathOf(root, "proc/cpuinfo"), &cpuinfo)) {
    std::string model = ProcValue(cpuinfo, "model name");
    if (!model.empty())
      facts.processor = model + "\n";
  }
  facts.memory = Memory(root);
  return facts;
}

// Fills the parts from left to right and stops at the first one that is not a number, so "22.04"
// gives 22, 4, 0. All three pointers must be valid, since they are zeroed before the file is read.
void ReadSystemVersion(long* major,
                       long* minor,
                       long* patch,
                       const std::string& root) {
  long* parts[3] = {major, minor, patch};
  for (long* p : parts)
    *p = 0;
  std::string text;
  if (!ReadFile(PathOf(root, "etc/os-release"), &text))
    return;
  std::string version = OsReleaseValue(text, "VERSION_ID");
  const char* at = version.c_str();
  for (long* p : parts) {
    char* end = nullptr;
    // Base 10 is given explicitly so that "04" reads as 4 and a leading zero does not select
    // octal.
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
