#include "platform/strova/strova_call_log.h"

#include <json/writer.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/strova/strova_testing.h"

// FastWriter is the log's compact form.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace strova_log {
namespace {

struct CallLog {
  std::mutex lock;
  std::vector<std::string> calls;
  std::map<std::string, Json::Value> answers;
};

CallLog& call_log() {
  static CallLog* log = new CallLog;
  return *log;
}

// Tests in other processes (the host driving the engine) read the calls from
// the file that LORVAN_STROVA_CALL_LOG names, one entry per line.
void AppendToLogFile(const std::string& line) {
  static const char* path = std::getenv("LORVAN_STROVA_CALL_LOG");
  if (!path || !*path)
    return;
  if (std::FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

}  // namespace

Arg::Arg(const BeautyBaseParams& params) : value_(Json::arrayValue) {
  const float* f = reinterpret_cast<const float*>(&params);
  for (size_t i = 0; i < sizeof(params) / sizeof(float); ++i)
    value_.append(double(f[i]));
}

Arg Pointer(const void* pointer) {
  return Json::Value(Json::UInt64(reinterpret_cast<uintptr_t>(pointer)));
}

std::optional<Json::Value> Log(const char* operation, Args args) {
  Json::Value entry(Json::arrayValue);
  entry.append(operation);
  for (const Arg& arg : args)
    entry.append(arg.value());
  std::string line = Json::FastWriter().write(entry);
  line.pop_back();  // the writer's newline
  CallLog& log = call_log();
  std::lock_guard<std::mutex> hold(log.lock);
  AppendToLogFile(line);
  log.calls.push_back(std::move(line));
  auto it = log.answers.find(operation);
  if (it == log.answers.end())
    return std::nullopt;
  return it->second;
}

void Clear(bool answers_too) {
  CallLog& log = call_log();
  std::lock_guard<std::mutex> hold(log.lock);
  log.calls.clear();
  if (answers_too)
    log.answers.clear();
}

}  // namespace strova_log

namespace strova_testing {

std::vector<std::string> CallLog() {
  strova_log::CallLog& log = strova_log::call_log();
  std::lock_guard<std::mutex> hold(log.lock);
  return log.calls;
}

std::vector<std::string> CallsOf(const std::string& operation) {
  std::string prefix = "[\"" + operation + "\"";
  std::vector<std::string> calls;
  for (const std::string& call : CallLog()) {
    if (call.compare(0, prefix.size(), prefix) == 0 &&
        (call[prefix.size()] == ',' || call[prefix.size()] == ']'))
      calls.push_back(call);
  }
  return calls;
}

void ClearCallLog() {
  strova_log::Clear(false);
}

void SetAnswer(const std::string& operation, const Json::Value& answer) {
  strova_log::CallLog& log = strova_log::call_log();
  std::lock_guard<std::mutex> hold(log.lock);
  log.answers[operation] = answer;
}

}  // namespace strova_testing
