/*
 * Tells the process type from the command line and finds the bundle folder from the running
 * program's /proc link. A path set through SetMainBundlePathForTesting takes precedence; both
 * functions reach it under BundleMutex.
 */
#include "host/browser/start/client_app.h"

#include <filesystem>
#include <mutex>

namespace client {

namespace {

std::mutex& BundleMutex() {
  static std::mutex mutex;
  return mutex;
}

// Built on first use, so calls during static initialization work too. Hold BundleMutex while using
// the reference.
std::string& BundleOverride() {
  static std::string path;
  return path;
}

std::string ExecutablePath() {
  std::error_code ec;
  // The error_code form lets a failure come back as an empty path instead of an exception.
  std::filesystem::path exe =
      std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

}  // namespace

ClientApp::ClientApp() = default;

ClientApp::ProcessType ClientApp::GetProcessType(
    CefRefPtr<CefCommandLine> command_line) {
  if (!command_line->HasSwitch("type"))
    return BrowserProcess;
  if (command_line->GetSwitchValue("type") == "renderer")
    return RendererProcess;
  return OtherProcess;
}

void ClientApp::OnRegisterCustomSchemes(
    CefRawPtr<CefSchemeRegistrar> registrar) {}

std::string GetMainBundlePath() {
  {
    std::lock_guard<std::mutex> lock(BundleMutex());
    if (!BundleOverride().empty())
      return BundleOverride();
  }
  std::string exe = ExecutablePath();
  if (exe.empty())
    return std::string();
  return std::filesystem::path(exe)
      .parent_path()
      .parent_path()
      .parent_path()
      .string();
}

void SetMainBundlePathForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(BundleMutex());
  BundleOverride() = path;
}

}  // namespace client
