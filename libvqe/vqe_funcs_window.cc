// Window and host requests: page functions of the engine's name table.
#include "libvqe/vqe_impl.h"

void RegisterWindowFunctions(VQEImple::FuncTable& table) {
  table.emplace("StartUpdate", &VQEImple::StartUpdate);
  table.emplace("Shutdown", &VQEImple::Shutdown);
  table.emplace("SetEnterClass", &VQEImple::SetEnterClass);
  table.emplace("ChangeTitleColor", &VQEImple::ChangeTitleColor);
  table.emplace("SetMinimize", &VQEImple::SetMinimize);
  table.emplace("NotifyWindowClose", &VQEImple::NotifyWindowClose);
  table.emplace("NotifyChangeSpecialWindow",
                &VQEImple::NotifyChangeSpecialWindow);
  table.emplace("Show", &VQEImple::Show);
  table.emplace("PowerOff", &VQEImple::PowerOff);
  table.emplace("ToggleFullScreen", &VQEImple::ToggleFullscreen);
  table.emplace("GetVersion", &VQEImple::GetVersion);
  table.emplace("EnableTabletInputService",
                &VQEImple::EnableTabletInputService);
  table.emplace("GetClientLoginPage", &VQEImple::GetClientLoginPage);
  table.emplace("GetFullscreenState", &VQEImple::GetFullscreenState);
  table.emplace("TabletCanvas", &VQEImple::TabletCanvas);
  table.emplace("TabletSupport", &VQEImple::TabletSupport);
  table.emplace("ReloadTablet", &VQEImple::ReloadTablet);
  table.emplace("ZoomIn", &VQEImple::ZoomIn);
  table.emplace("ZoomOut", &VQEImple::ZoomOut);
  table.emplace("RecSystemPlayout", &VQEImple::RecSystemPlayout);
  table.emplace("RecWbAudioPlayout", &VQEImple::RecWbAudioPlayout);
  table.emplace("SetSmallClass", &VQEImple::SetSmallClass);
  table.emplace("SetWindowStyle", &VQEImple::SetWindowStyle);
  table.emplace("OpenFileDialog", &VQEImple::OpenFileDialog);
  table.emplace("ChangeSkin", &VQEImple::ChangeSkin);
  table.emplace("NotifyEnterClass", &VQEImple::NotifyEnterClass);
  table.emplace("CheckDNS", &VQEImple::CheckDNS);
  table.emplace("FixDnsServer", &VQEImple::FixDnsServer);
  table.emplace("GetNewCefVersion", &VQEImple::GetNewCefVersion);
  table.emplace("GetNewCefVersionTea", &VQEImple::GetNewCefVersionTea);
  table.emplace("GetCefRole", &VQEImple::GetCefRole);
  table.emplace("ChangeCefSize", &VQEImple::ChangeCefSize);
  table.emplace("GetResolution", &VQEImple::GetResolution);
  table.emplace("UpdateCef", &VQEImple::UpdateCef);
  table.emplace("LockCef", &VQEImple::LockCef);
  table.emplace("UnLockCef", &VQEImple::UnLockCef);
  table.emplace("GetLockStatus", &VQEImple::GetLockStatus);
  table.emplace("GetServerPort", &VQEImple::GetServerPort);
  table.emplace("ShowDevTools", &VQEImple::ShowDevTools);
  table.emplace("ClearCache", &VQEImple::ClearCache);
  table.emplace("GoBack", &VQEImple::GoBack);
}

// Not built yet: each answers code -1 with empty data.
const char* VQEImple::StartUpdate(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::Shutdown(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetEnterClass(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::ChangeTitleColor(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetMinimize(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::NotifyWindowClose(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::NotifyChangeSpecialWindow(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::Show(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::PowerOff(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::ToggleFullscreen(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetVersion(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::EnableTabletInputService(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetClientLoginPage(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetFullscreenState(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::TabletCanvas(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::TabletSupport(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::ReloadTablet(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::ZoomIn(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::ZoomOut(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::RecSystemPlayout(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::RecWbAudioPlayout(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetSmallClass(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetWindowStyle(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::OpenFileDialog(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::ChangeSkin(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::NotifyEnterClass(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::CheckDNS(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::FixDnsServer(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetNewCefVersion(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetNewCefVersionTea(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetCefRole(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::ChangeCefSize(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetResolution(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::UpdateCef(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::LockCef(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::UnLockCef(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetLockStatus(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetServerPort(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::ShowDevTools(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::ClearCache(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GoBack(Json::Value& params) {
  return NotBuilt();
}
