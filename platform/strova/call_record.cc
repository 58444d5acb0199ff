/*
 * Keeps call lines in memory and, while the setting gives a path, appends each to that file too.
 * One mutex covers both writes, so the two orders agree.
 */
#include "platform/strova/call_record.h"

#include <cstdio>

#include "base/settings.h"

namespace lorvan {

void CallRecord::Append(std::string line) {
  std::lock_guard<std::mutex> hold(lock_);
  const std::string path = settings::Get(file_setting_);
  if (!path.empty()) {
    if (std::FILE* file = std::fopen(path.c_str(), "a")) {
      std::fprintf(file, "%s\n", line.c_str());
      std::fclose(file);
    }
  }
  lines_.push_back(std::move(line));
}

std::vector<std::string> CallRecord::Lines() {
  std::lock_guard<std::mutex> hold(lock_);
  return lines_;
}

std::vector<std::string> CallRecord::LinesOf(const std::string& operation) {
  std::string prefix = "[\"" + operation + "\"";
  std::vector<std::string> lines;
  // Lines() locks the mutex, which is not recursive, so this method must not hold it here. The
  // search runs on a copy.
  for (const std::string& line : Lines()) {
    if (line.compare(0, prefix.size(), prefix) == 0 &&
        (line[prefix.size()] == ',' || line[prefix.size()] == ']'))
      lines.push_back(line);
  }
  return lines;
}

void CallRecord::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  lines_.clear();
}

}  // namespace lorvan
