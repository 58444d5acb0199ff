// Logs, diagnostics, processes and transcoding: page functions of the engine's
// name table.
#include <sys/socket.h>

#include <string>

#include "libvqe/host_resolver.h"
#include "libvqe/vqe_impl.h"
#include "shared_files/file_logger.h"

// Page requests find these functions by the strings given here, so the spelling is part of the
// contract with the page, including "OnCallVodTranscodeCaptureSignalImagsFinish".
void RegisterDiagFunctions(VQEImple::FuncTable& table) {
  table.emplace("GetBlackList", &VQEImple::GetBlackList);
  table.emplace("KillProcesses", &VQEImple::KillProcesses);
  table.emplace("SetLogInfo", &VQEImple::SetLogInfo);
  table.emplace("DoUpLoad", &VQEImple::DoUpLoad);
  table.emplace("WriteFELog", &VQEImple::WriteFELog);
  table.emplace("StartCheckNetwork", &VQEImple::StartCheckNetwork);
  table.emplace("StopCheckNetwork", &VQEImple::StopCheckNetwork);
  table.emplace("SetClientConfig", &VQEImple::SetClientConfig);
  table.emplace("GetProcessList", &VQEImple::GetProcessList);
  table.emplace("TerminateProcessByPID", &VQEImple::TerminateProcessByPID);
  table.emplace("GetHostInfos", &VQEImple::GetHostInfos);
  table.emplace("InitVodTranscode", &VQEImple::InitVodTranscode);
  table.emplace("StartVodTranscode", &VQEImple::StartVodTranscode);
  table.emplace("StopVodTranscode", &VQEImple::StopVodTranscode);
  table.emplace("GetVodTranscodePath", &VQEImple::GetVodTranscodePath);
  table.emplace("OnCallVodTranscodeCaptureSignalImagsFinish",
                &VQEImple::OnCallVodTranscodeCaptureSignalImagsFinish);
}

namespace {

using vqe_params::IsText;
using vqe_params::Member;

}  // namespace

// Parameters aren't looked at, so even a null gets code 0 with empty data.
const char* VQEImple::GetBlackList(Json::Value& params) {
  return SucceededCode("");
}

// Ends no process; it succeeds whatever list the page passes.
const char* VQEImple::KillProcesses(Json::Value& params) {
  return SucceededCode("");
}

// Each text is kept as soon as it passed, so a later failure leaves the
// earlier ones stored.
const char* VQEImple::SetLogInfo(Json::Value& params) {
  if (!params.isObject())
    return FailedCode("");
  const Json::Value& class_id = Member(params, "classId");
  if (!IsText(class_id))
    return FailedCode("");
  logClassId = class_id.asString();
  // With {"classId":"c1","userNumber":42} the call fails here: c1 is already stored, the old user
  // number stays, and userName is never looked at.
  const Json::Value& user_number = Member(params, "userNumber");
  if (!IsText(user_number))
    return FailedCode("");
  // An empty text passes the check and clears the stored number, after which DoUpLoad fails until
  // a new number is set.
  logUserNumber = user_number.asString();
  const Json::Value& user_name = Member(params, "userName");
  if (!IsText(user_name))
    return FailedCode("");
  logUserName = user_name.asString();
  return SucceededCode("");
}

// Nothing is uploaded on this platform; the answer only tells whether the
// page gave its identity.
const char* VQEImple::DoUpLoad(Json::Value& params) {
  // Only the user number counts; a stored class id or user name makes no difference.
  if (logUserNumber.empty())
    return FailedCode("");
  return SucceededCode("");
}

const char* VQEImple::WriteFELog(Json::Value& params) {
  if (!params.isObject())
    return FailedCode("");
  const Json::Value& msg = Member(params, "msg");
  if (!IsText(msg))
    return FailedCode("");
  // The page's text goes in as an argument, not as the format, so a message such as "100% ok" is
  // written as it stands. The answer doesn't depend on whether the line could be written.
  FE_LOG(5, "%s", msg.asCString());
  return SucceededCode("");
}

// No check is started, so no result follows the answer.
const char* VQEImple::StartCheckNetwork(Json::Value& params) {
  return SucceededCode("");
}

const char* VQEImple::StopCheckNetwork(Json::Value& params) {
  return SucceededCode("");
}

const char* VQEImple::SetClientConfig(Json::Value& params) {
  // Only the outer shape matters: {"a":1} succeeds, null and [1] fail, and the contents are not
  // kept.
  if (!params.isObject())
    return FailedCode("");
  return SucceededCode("");
}

// No process helper exists on this platform.
const char* VQEImple::GetProcessList(Json::Value& params) {
  return FailedCode("");
}

// Fails before reading any pid, so the form of the parameters plays no part.
const char* VQEImple::TerminateProcessByPID(Json::Value& params) {
  return FailedCode("");
}

// The page parses the styled text itself.
const char* VQEImple::GetHostInfos(Json::Value& params) {
  if (!params.isObject())
    return FailedCode("");
  const Json::Value& host = Member(params, "host");
  if (!IsText(host))
    return FailedCode("");
  vqe_net::HostEntry entry;
  // The data text lets the page tell a failed lookup from bad parameters, which fail with empty
  // data.
  if (!vqe_net::Resolve(host.asString(), &entry))
    return FailedCode("DNS parse error");
  Json::Value info(Json::objectValue);
  info["host"] = entry.name;
  // Every family other than AF_INET is reported as AF_INET6.
  info["addrtype"] = entry.addrtype == AF_INET ? "AF_INET" : "AF_INET6";
  // Created as an array up front so that a host without addresses is written as [] and not as
  // null; the aliases below work the same way.
  Json::Value ip(Json::arrayValue);
  for (const std::string& address : entry.addresses)
    ip.append(address);
  info["ip"] = ip;
  Json::Value aliases(Json::arrayValue);
  for (const std::string& alias : entry.aliases)
    aliases.append(alias);
  info["aliases"] = aliases;
  // The data member holds JSON as text, not a nested object. The styled string is a temporary that
  // lives only until this statement ends.
  return SucceededCode(info.toStyledString().c_str());
}

const char* VQEImple::InitVodTranscode(Json::Value& params) {
  return FailedCode("");
}

const char* VQEImple::StartVodTranscode(Json::Value& params) {
  return FailedCode("");
}

// Succeeds although InitVodTranscode and StartVodTranscode fail, so a page may stop without having
// started.
const char* VQEImple::StopVodTranscode(Json::Value& params) {
  return SucceededCode("");
}

const char* VQEImple::GetVodTranscodePath(Json::Value& params) {
  return FailedCode("");
}

const char* VQEImple::OnCallVodTranscodeCaptureSignalImagsFinish(
    Json::Value& params) {
  if (!params.isObject())
    return FailedCode("");
  // The value itself is not used. Text or a number, such as "done" or 3, succeeds; for [3]
  // JsonCpp's asString throws, and the page gets a failed answer.
  const Json::Value& finished = Member(params, "captureSignalImagsFnish");
  if (finished.isNull())
    return FailedCode("");
  // Read as text only so that a container there fails like any reading.
  static_cast<void>(finished.asString());
  return SucceededCode("");
}
