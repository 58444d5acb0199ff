// A stand-in's record of the calls it received, one compact JSON line each,
// shared by the stand-ins' testing headers. Every line is also appended to
// the file a setting names (base/settings), for tests in another process.
#ifndef LORVAN_PLATFORM_STROVA_CALL_RECORD_H_
#define LORVAN_PLATFORM_STROVA_CALL_RECORD_H_

#include <mutex>
#include <string>
#include <vector>

namespace lorvan {

class CallRecord {
 public:
  // `file_setting` names the setting, read at every line.
  explicit CallRecord(const char* file_setting) : file_setting_(file_setting) {}

  // Any thread.
  void Append(std::string line);
  std::vector<std::string> Lines();
  // The lines of one operation: those that start ["<operation>", or are
  // ["<operation>"].
  std::vector<std::string> LinesOf(const std::string& operation);
  void Clear();

 private:
  const char* const file_setting_;
  std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace lorvan

#endif  // LORVAN_PLATFORM_STROVA_CALL_RECORD_H_
