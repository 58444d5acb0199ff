/*
 * Turns small system text files into single values: a path is built below the root, the file is
 * read whole, and its text is then cut or searched line by line and trimmed. FindProcValue and
 * OsReleaseValue work on text already read, so one read can serve several lookups, as in
 * ReadOsVersionText.
 */
#include "base/sys_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "base/string_util.h"

namespace lorvan {

std::string SysFilePath(const std::string& root, const std::string& relative) {
  // An empty root becomes "/" first, so that back() has a character to look at.
  std::string base = root.empty() ? "/" : root;
  if (base.back() != '/')
    base += '/';
  return base + relative;
}

bool ReadSysFile(const std::string& root,
                 const std::string& relative,
                 std::string* text) {
  std::ifstream in(SysFilePath(root, relative), std::ios::binary);
  if (!in)
    return false;
  std::ostringstream out;
  // Copies to the end of the stream without asking for a size, which /proc files commonly report
  // as zero.
  out << in.rdbuf();
  *text = out.str();
  return true;
}

std::string TrimSysText(const std::string& text) {
  return std::string(Trim(text, " \t\r\n"));
}

std::string ReadSysFirstLine(const std::string& root,
                             const std::string& relative) {
  std::string text;
  if (!ReadSysFile(root, relative, &text))
    return std::string();
  // Without a line end find gives npos, and substr then takes the whole text.
  return TrimSysText(text.substr(0, text.find('\n')));
}

bool FindProcValue(const std::string& text,
                   const std::string& key,
                   std::string* value) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    if (TrimSysText(line.substr(0, colon)) == key) {
      *value = TrimSysText(line.substr(colon + 1));
      return true;
    }
  }
  return false;
}

std::string OsReleaseValue(const std::string& text,
                           const std::string& key,
                           bool resolve_escapes) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // The "=" is part of the comparison, so the key VERSION does not match a VERSION_ID line.
    if (line.compare(0, key.size() + 1, key + "=") != 0)
      continue;
    std::string value = TrimSysText(line.substr(key.size() + 1));
    // The size check keeps a lone quote from being taken as its own partner.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (!resolve_escapes)
      return value;
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
      // Drops the backslash and keeps what follows, so x\"y becomes x"y; a backslash at the very
      // end stays.
      if (value[i] == '\\' && i + 1 < value.size())
        ++i;
      out += value[i];
    }
    return out;
  }
  return std::string();
}

std::string ReadOsVersionText(const std::string& root, bool resolve_escapes) {
  std::string text;
  if (!ReadSysFile(root, "etc/os-release", &text))
    return std::string();
  std::string name = OsReleaseValue(text, "NAME", resolve_escapes);
  if (name.empty())
    return std::string();
  // Only NAME is required: without the other two parts the result looks like "Debian GNU/Linux()".
  return name + OsReleaseValue(text, "VERSION_ID", resolve_escapes) + "(" +
         ReadSysFirstLine(root, "proc/sys/kernel/osrelease") + ")";
}

std::string ReadFirstMacAddress(const std::string& root) {
  std::vector<std::string> names;
  std::error_code ec;
  // With `ec` a missing directory gives an empty loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(
           SysFilePath(root, "sys/class/net"), ec))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified. Names sort by bytes, so eth10 comes before eth2.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name == "lo")
      continue;
    std::string address =
        ReadSysFirstLine(root, "sys/class/net/" + name + "/address");
    if (!address.empty() && address != "00:00:00:00:00:00")
      return address + "\n";
  }
  return std::string();
}

}  // namespace lorvan
