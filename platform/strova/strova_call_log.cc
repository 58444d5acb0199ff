/*
 * Turns each call into a JSON line, appends it to the record and looks up whether a test has set
 * an answer for that operation. Both halves live in one process-wide object that the
 * strova_testing functions read and change. The record locks itself, and a second mutex covers the
 * answers, so the two are not updated as one step.
 */
#include "platform/strova/strova_call_log.h"

#include <json/writer.h>

#include <map>
#include <mutex>

#include "platform/strova/call_record.h"
#include "platform/strova/strova_testing.h"

// FastWriter is the log's compact form.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace strova_log {
namespace {

struct CallLog {
  // Tests in other processes (the host driving the engine) read the calls
  // from the file that LORVAN_STROVA_CALL_LOG names.
  lorvan::CallRecord calls{"strova_call_log"};
  std::mutex lock;  // guards answers
  std::map<std::string, Json::Value> answers;
};

CallLog& call_log() {
  // Never deleted, so calls made during static destruction still find it.
  static CallLog* log = new CallLog;
  return *log;
}

}  // namespace

Arg::Arg(const BeautyBaseParams& params) : value_(Json::arrayValue) {
  const float* f = reinterpret_cast<const float*>(&params);
  // Relies on the record being nothing but floats; the array follows their declaration order.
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
  // Append() writes its own newline, so keeping this one would leave blank lines in the file.
  line.pop_back();  // the writer's newline
  CallLog& log = call_log();
  log.calls.Append(std::move(line));
  std::lock_guard<std::mutex> hold(log.lock);
  auto it = log.answers.find(operation);
  // No answer set is distinct from an answer that is JSON null, which is returned as a value.
  if (it == log.answers.end())
    return std::nullopt;
  return it->second;
}

void Clear(bool answers_too) {
  CallLog& log = call_log();
  log.calls.Clear();
  std::lock_guard<std::mutex> hold(log.lock);
  if (answers_too)
    log.answers.clear();
}

}  // namespace strova_log

namespace strova_testing {

std::vector<std::string> CallLog() {
  return strova_log::call_log().calls.Lines();
}

std::vector<std::string> CallsOf(const std::string& operation) {
  return strova_log::call_log().calls.LinesOf(operation);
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
