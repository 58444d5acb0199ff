// Start-up, identity and the performance monitor.
#include <algorithm>
#include <cstring>

#include "base/clock.h"
#include "libvqe/vqe_impl.h"
#include "shared_files/file_logger.h"

void RegisterStartupFunctions(VQEImple::FuncTable& table) {
  table.emplace("InitVQE", &VQEImple::InitVQE);
  table.emplace("SetIdentifier", &VQEImple::SetIdentifier);
  table.emplace("RunVQE", &VQEImple::RunVQE);
}

namespace {

// Opens one of the engine's logs in "<data home>/<folder>/logs/", named by
// `name_format` with the monotonic millisecond count cut to 32 bits.
void OpenLog(FileLogger* log, const char* folder, const char* name_format) {
  // The file name is appended to this path with no separator between them, so the path has to end
  // in a slash.
  std::string dir = log->GetLogPath(folder, "");
  log->CleanOldFiles(dir);
  if (dir.empty())
    return;
  char name[64];
  // The 32-bit cut leaves at most ten digits: the longest name, "vqe_4294967295.log", has 18
  // characters and fits the buffer.
  std::snprintf(name, sizeof(name), name_format,
                static_cast<unsigned>(
                    static_cast<uint32_t>(lorvan::Clock::Get()->NowTicksMs())));
  if (log->Init(dir + name))
    log->SetLevel(5, -1);
}

}  // namespace

// Reads neither the parameters nor the library, so it answers the same before `RunVQE` as after
// it.
const char* VQEImple::InitVQE(Json::Value& params) {
  Json::Value data(Json::objectValue);
  data["initVQE"] = 1;
  return SucceededCode(data);
}

const char* VQEImple::SetIdentifier(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  if (!params.isObject())
    return FailedCode("");
  const Json::Value& user_id = vqe_params::Member(params, "userid");
  if (user_id.isNull())
    return FailedCode("");
  const Json::Value& number = vqe_params::Member(params, "usernumber");
  const Json::Value& token = vqe_params::Member(params, "appToken");
  // A number or token that is not text becomes an empty string instead of failing the call: a
  // `usernumber` of 7 is handed over as "".
  std::string user_number = vqe_params::IsText(number) ? number.asString() : "";
  std::string app_token = vqe_params::IsText(token) ? token.asString() : "";
  // jsoncpp turns 123 into "123" but throws on an array or object. Converting into a local first
  // means a throw leaves `userId` and `mediaFileId` as they were.
  std::string id = user_id.asString();
  userId = id;
  mediaFileId = id;
  strovaInterface->SetUserInfo(userId.c_str(), user_number.c_str());
  strovaInterface->SetAppToken(app_token.c_str());
  return SucceededCode("");
}

const char* VQEImple::RunVQE(Json::Value& params) {
  VQE_LOG(5, "%s", "");
  if (cefRunSucceed) {
    VQE_LOG(5, "_initialized");
    return SucceededCode("");
  }
  // Fills the cache that the system information functions read later.
  systemInfo.InitSystemData();
  // A second start keeps the first library object rather than leaking it.
  if (!strovaInterface) {
    // Created before the logs are opened, so a failed creation returns with both still closed.
    strovaInterface = StrovaInterface::Create();
    if (!strovaInterface)
      return FailedCode("Create Strova interface failed");
  }
  strovaInterface->SetProductPrefix(logPrefix.c_str());
  OpenLog(FileLogger::Instance(), "VQE", "vqe_%u.log");
  OpenLog(FileLogger::Instance2(), "fe", "fe_%u.log");
  // A refusal ends the start here: the library object and the logs stay, but the CPU and memory
  // figures are not filled in and no monitor starts.
  if (!strovaInterface->SetHostCallback(hostCallback))
    return FailedCode("");

  std::memset(cpuBrand, 0, sizeof(cpuBrand));
  std::string brand = vqe_system::GetCpuBrand();
  // Leaves the last byte zero: the brand stays terminated.
  std::memcpy(cpuBrand, brand.data(),
              std::min(brand.size(), sizeof(cpuBrand) - 1));
  std::memset(cpuFrequency, 0, sizeof(cpuFrequency));
  uint64_t hertz = vqe_system::GetCpuFrequencyHz();
  // The frequency is kept as the raw bytes of the integer, not as text; `GetCPUType` copies them
  // back the same way.
  std::memcpy(cpuFrequency, &hertz, sizeof(hertz));
  // Set before the first monitor thread starts, because the monitor works out the memory load from
  // this total.
  totalMemoryMB = static_cast<uint32_t>(total_memory());
  float total = 0, free = 0;
  GetFreeDiskSpace(total, free);
  diskTotalMB = static_cast<uint32_t>(total);

  // Cleared before the thread exists; a flag still set would end the monitor's loop at its first
  // test.
  stopMonitor = false;
  // Assigning to a `std::thread` that is still joinable terminates the process, so a second start
  // has to keep the running monitor.
  if (!monitorThread.joinable())
    monitorThread = std::thread(&VQEImple::PerformanceMonitor, this);
  InitDefaultFilePath();
  VQE_LOG(5, "%s, %s", kVersion, kBuild);
  return SucceededCode("");
}

// The host's start of the engine: RunVQE with no parameters.
void VQEImple::RunVQE2() {
  Json::Value params;
  RunVQE(params);
}

void VQEImple::InitDefaultFilePath() {
  fileSaveDirectory = getDesktopPath() + "/" + "笔记截图";
}

// One pass takes the disk, memory and CPU readings, publishes them for the page functions and then
// waits up to a second. The lock is held for the stop test and the wait but released while
// sampling and posting, so whoever takes it need not wait for a slow reading.
void VQEImple::PerformanceMonitor() {
  vqe_perf::LoadWindow window;
  std::unique_lock<std::mutex> hold(monitorLock);
  while (!stopMonitor) {
    hold.unlock();
    float total = 0, free = 0;
    GetFreeDiskSpace(total, free);
    diskFreeMB = static_cast<uint32_t>(free);
    uint32_t used = used_memory();
    usedMemoryMB = used;
    memoryUsage = vqe_perf::MemoryLoadPercent(used, totalMemoryMB, memoryUsage);
    cpusample sample;
    cpu_sample(sample);
    vqe_perf::LoadWindow::Cycle cycle = window.Step(sample, memoryUsage);
    lastCpuSample = window.last();
    cpuSamples = window.samples();
    // Until the window has a load to report, `cpuUsage` keeps its earlier value.
    if (cycle.has_cpu_load)
      cpuUsage = cycle.cpu_load;
    if (cycle.warning) {
      Json::Value event(Json::objectValue);
      event["code"] = 0;
      event["data"] = cycle.warning;
      // Runs on the monitor's thread, so the library object must outlive that thread: join first,
      // release afterwards.
      strovaInterface->PostEvent("PerformanceWarning", event);
    }
    hold.lock();
    // The engine's end wakes this at once instead of after the second.
    monitorWake.wait_for(hold, std::chrono::seconds(1),
                         [this] { return stopMonitor.load(); });
  }
}
