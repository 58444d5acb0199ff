// Window and host requests: page functions of the engine's name table. Most
// hand one request to the host callback; what the host does with it is the
// host's business.
#include <json/writer.h>

#include <string>

#include "base/settings.h"
#include "libvqe/vqe_impl.h"
#include "libvqe/vqe_keys.h"
#include "shared_files/file_logger.h"

// Ties the names pages call to engine methods. A name has to keep its exact spelling here, because
// the string is what a page sends; the method behind it can be renamed freely.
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
  // The page's name has a capital S in "Screen" and the method's has not, so a search for one
  // spelling misses the other.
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

// FastWriter is the engine's compact form (final newline included).
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

using vqe_keys::Keys;
using vqe_params::IsFlag;
using vqe_params::IsText;

// The host of this system leaves CheckWebsiteDNS's name unset; the result
// is filed under this key then.
constexpr const char kUnnamedWebsite[] = "website";

// Copies the host's answer out of a buffer it may have filled to the brim.
std::string TerminatedText(char (&buffer)[64]) {
  // The array is taken by reference, so sizeof gives 64 and not the size of a pointer. Overwriting
  // the last byte limits the text to 63 characters: a buffer of 64 sevens comes back as 63.
  buffer[sizeof(buffer) - 1] = '\0';
  // The conversion to std::string stops at the first zero byte, so bytes the host left after its
  // terminator are dropped.
  return buffer;
}

}  // namespace

// Reports success without looking at the host or the parameters.
const char* VQEImple::StartUpdate(Json::Value& params) {
  return SucceededCode("");
}

const char* VQEImple::Shutdown(Json::Value& params) {
  // With no host callback set, this makes the method answer with a failure, so the line after it
  // can use the pointer. The other methods here that start with this check depend on it in the
  // same way.
  VQE_NEEDS_HOST();
  hostCallback->QuitApp();
  return SucceededCode("");
}

const char* VQEImple::SetEnterClass(Json::Value& params) {
  // This request needs both listeners. The library, the parameters and the host are all checked
  // before either listener is called, so a refused request leaves neither of them told.
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  // Flag also takes numbers: 0 reads as false. A missing key, the text "yes" or parameters that
  // are not an object turn keys false, which is tested once after the reads.
  bool enter = keys.Flag("isEnter");
  if (!keys)
    return FailedCode("");
  VQE_NEEDS_HOST();
  // The host hears of the change before the library does.
  hostCallback->SetEnterClass(enter);
  strovaInterface->SetInClass(enter);
  return SucceededCode("");
}

const char* VQEImple::ChangeTitleColor(Json::Value& params) {
  return FailedCode("");
}

const char* VQEImple::SetMinimize(Json::Value& params) {
  VQE_NEEDS_HOST();
  hostCallback->SetMinimize();
  return SucceededCode("");
}

const char* VQEImple::NotifyWindowClose(Json::Value& params) {
  VQE_NEEDS_HOST();
  hostCallback->NotifyWindowClose();
  return SucceededCode("");
}

const char* VQEImple::NotifyChangeSpecialWindow(Json::Value& params) {
  Keys keys(params);
  // Stricter than Flag: a JSON true or false is required here, and the number 1 is refused.
  bool status = keys.Typed("status", IsFlag).asBool();
  if (!keys)
    return FailedCode("");
  VQE_NEEDS_HOST();
  hostCallback->NotifyChangeSpecialWindow(status);
  return SucceededCode("");
}

const char* VQEImple::Show(Json::Value& params) {
  Keys keys(params);
  // A fraction is cut off, so 3.9 becomes 3. A number too large for an int, such as 4294967296,
  // counts as a bad key and the host is not called.
  int mode = keys.Int("mode");
  if (!keys)
    return FailedCode("");
  VQE_NEEDS_HOST();
  hostCallback->Show(mode);
  return SucceededCode("");
}

const char* VQEImple::PowerOff(Json::Value& params) {
  VQE_NEEDS_HOST();
  hostCallback->PowerOff();
  return SucceededCode("");
}

const char* VQEImple::ToggleFullscreen(Json::Value& params) {
  Keys keys(params);
  // Both keys are required. Reading them one after the other is fine because a bad one is
  // remembered in keys until the single check below.
  bool wanted = keys.Flag("fullscreen");
  bool occupied_model = keys.Flag("occupiedModel");
  if (!keys)
    return FailedCode("");
  VQE_NEEDS_HOST();
  hostCallback->ToggleFullscreen(wanted, occupied_model);
  return SucceededCode("");
}

// Both version fields carry the same constant, so a page sees no difference between them.
const char* VQEImple::GetVersion(Json::Value& params) {
  Json::Value data(Json::objectValue);
  data["machineId"] = "";
  data["proVersion"] = kVersion;
  data["version"] = kVersion;
  return SucceededCode(data);
}

const char* VQEImple::EnableTabletInputService(Json::Value& params) {
  return FailedCode("");
}

const char* VQEImple::GetClientLoginPage(Json::Value& params) {
  Json::Value data(Json::objectValue);
  // This is whatever SetLoginURL stored last; the host is not asked.
  data["login_page"] = loginURL;
  return SucceededCode(data);
}

const char* VQEImple::GetFullscreenState(Json::Value& params) {
  Json::Value data(Json::objectValue);
  // The state is kept as text, so after SetFullscreenState("true") the page gets the string "true"
  // and not a JSON boolean.
  data["isFullscreen"] = fullscreenState;
  return SucceededCode(data);
}

const char* VQEImple::TabletCanvas(Json::Value& params) {
  return FailedCode("");
}

const char* VQEImple::TabletSupport(Json::Value& params) {
  return FailedCode("");
}

const char* VQEImple::ReloadTablet(Json::Value& params) {
  return FailedCode("");
}

const char* VQEImple::ZoomIn(Json::Value& params) {
  VQE_NEEDS_HOST();
  // The argument is a change and not a level. ZoomOut sends the same step with the sign turned
  // round, so the two have to be altered together if one press of each is to cancel out.
  hostCallback->ModifyZoom(0.5f);
  return SucceededCode("");
}

const char* VQEImple::ZoomOut(Json::Value& params) {
  VQE_NEEDS_HOST();
  hostCallback->ModifyZoom(-0.5f);
  return SucceededCode("");
}

const char* VQEImple::RecSystemPlayout(Json::Value& params) {
  return FailedCode("");
}

const char* VQEImple::RecWbAudioPlayout(Json::Value& params) {
  return FailedCode("");
}

// The flag is kept even when nobody can be told: the performance texts, the
// window list and local recording read it.
const char* VQEImple::SetSmallClass(Json::Value& params) {
  // Bad parameters return before the flag is touched, so a refused request keeps the earlier
  // value.
  Keys keys(params);
  bool small_class = keys.Flag("isSmallClass");
  if (!keys)
    return FailedCode("");
  smallClass = small_class;
  // One listener is told, with the host coming first. When a host is set the library is not called
  // from here, even if it is present.
  if (hostCallback) {
    hostCallback->SetSmallClass(smallClass);
  } else if (strovaInterface) {
    strovaInterface->SetSmallClassMode(smallClass);
  } else {
    // The answer is a failure, yet smallClass already holds the new value.
    return FailedCode("");
  }
  return SucceededCode("");
}

const char* VQEImple::SetWindowStyle(Json::Value& params) {
  Keys keys(params);
  bool title = keys.Flag("hasTitle");
  if (!keys)
    return FailedCode("");
  // The host is optional here: with none set, a valid request still succeeds. Bad parameters fail
  // either way, since they are checked first.
  if (hostCallback)
    hostCallback->SetWindowStyle(title);
  return SucceededCode("");
}

const char* VQEImple::OpenFileDialog(Json::Value& params) {
  Keys keys(params);
  // The filter has to be JSON text; a number such as 5 is refused. The host gets a pointer into
  // this local string, which is gone once the method returns.
  std::string filters = keys.Typed("acceptFilters", IsText).asString();
  // Optional, and lenient as well: a missing key or a value that is no flag, such as "yes", gives
  // false and does not fail the request.
  bool multi_select = keys.FlagIf("multiSelect", false);
  if (!keys)
    return FailedCode("");
  VQE_NEEDS_HOST();
  hostCallback->OpenFileDialog(filters.c_str(), multi_select);
  return SucceededCode("");
}

const char* VQEImple::ChangeSkin(Json::Value& params) {
  Keys keys(params);
  std::string skin = keys.Typed("value", IsText).asString();
  if (!keys)
    return FailedCode("");
  // Nothing changes when the host cannot hear of it either.
  VQE_NEEDS_HOST();
  // The library is optional and hears of the skin before the host does. Without it the request
  // still succeeds through the host.
  if (strovaInterface)
    strovaInterface->SetSkin(skin.c_str());
  hostCallback->ChangeSkin(skin.c_str());
  return SucceededCode("");
}

const char* VQEImple::NotifyEnterClass(Json::Value& params) {
  Keys keys(params);
  // Text is looser than Typed with IsText: a class name given as the number 12 is accepted and
  // passed on as "12".
  std::string name = keys.Text("className");
  bool entered = keys.Flag("enterStatus");
  if (!keys)
    return FailedCode("");
  // Success here means the parameters were good, not that a host was told.
  if (hostCallback)
    hostCallback->NotifyEnterClass(entered, name.c_str());
  return SucceededCode("");
}

const char* VQEImple::CheckDNS(Json::Value& params) {
  VQE_LOG(4, "%s", "");
  VQE_NEEDS_HOST();
  Json::Value results(Json::arrayValue);
  // Appends one single-key object per check, such as {"room.example.test":true}. An array keeps
  // the order of the checks and lets the same host appear twice, which one object with the names
  // as keys could not do.
  auto add = [&results](const std::string& name, bool passed) {
    Json::Value entry(Json::objectValue);
    entry[name] = passed;
    results.append(entry);
  };

  // The host may point this at a name. It starts as null so that a host that leaves it alone can
  // be recognised, and the fixed key is used then.
  const char* website = nullptr;
  bool website_passed = hostCallback->CheckWebsiteDNS(&website);
  add(website ? website : kUnnamedWebsite, website_passed);
  bool failed = !website_passed;
  // These two hosts come from the settings and are checked on each call, before the names the page
  // asks for.
  for (const char* setting : {"web_host", "picture_host"}) {
    std::string host = lorvan::settings::Get(setting);
    bool passed = hostCallback->CheckDNS(host.c_str());
    add(host, passed);
    // The check has already run and been recorded above, so an earlier failure does not skip later
    // hosts; this line just gathers the overall outcome.
    failed = failed || !passed;
  }

  // Params other than an object list no further names.
  const Json::Value& list = Keys(params).Raw("domainList");
  if (list.isArray()) {
    for (const Json::Value& item : list) {
      // Entries that are not text are passed over without a result and without failing the
      // request: [5,"cdn.example.test",null] adds one check.
      if (!IsText(item))
        continue;
      std::string host = item.asString();
      bool passed = hostCallback->CheckDNS(host.c_str());
      add(host, passed);
      failed = failed || !passed;
    }
  }

  // The result is also kept in the engine, and a new call replaces the earlier one as a whole.
  dnsResult = Json::Value(Json::objectValue);
  dnsResult["domainDnsResult"] = results;
  VQE_LOG(4, "%s", Json::FastWriter().write(dnsResult).c_str());
  // FailedCode is used for both outcomes because it takes a code along with the data. If the
  // picture host alone fails, the page gets code 2 and still sees the results of the checks that
  // passed; with no failure the code is 0.
  return FailedCode(dnsResult, failed ? 2 : 0);
}

const char* VQEImple::FixDnsServer(Json::Value& params) {
  return FailedCode("");
}

const char* VQEImple::GetNewCefVersion(Json::Value& params) {
  VQE_NEEDS_HOST();
  // Zero-filled, so a host that writes nothing gives an empty version and not stray memory.
  char buffer[64] = {};
  hostCallback->GetNewCefVersion(buffer);
  // The buffer has to be terminated before it is logged or put in the answer, as a host may fill
  // it to the last byte.
  std::string version = TerminatedText(buffer);
  VQE_LOG(5, "%s", version.c_str());
  Json::Value data(Json::objectValue);
  data["new_version"] = version;
  return SucceededCode(data);
}

// Works like GetNewCefVersion, with the same buffer rule and the same "new_version" key; the host
// call is what differs.
const char* VQEImple::GetNewCefVersionTea(Json::Value& params) {
  VQE_NEEDS_HOST();
  char buffer[64] = {};
  hostCallback->GetNewCefVersionTea(buffer);
  std::string version = TerminatedText(buffer);
  VQE_LOG(5, "%s", version.c_str());
  Json::Value data(Json::objectValue);
  data["new_version"] = version;
  return SucceededCode(data);
}

const char* VQEImple::GetCefRole(Json::Value& params) {
  Json::Value data(Json::objectValue);
  // A constant, sent as text and not as a number.
  data["role"] = "2";
  return SucceededCode(data);
}

const char* VQEImple::ChangeCefSize(Json::Value& params) {
  return SucceededCode("");
}

const char* VQEImple::GetResolution(Json::Value& params) {
  return SucceededCode("");
}

const char* VQEImple::UpdateCef(Json::Value& params) {
  // Logged before the host check, so a request that fails for lack of a host still leaves a line.
  VQE_LOG(5, "%s", "");
  VQE_NEEDS_HOST();
  hostCallback->StartUpdateCef();
  return SucceededCode("");
}

namespace {

// The password goes to the host only; it never reaches a log.
const char* SecurityLock(VQEImple& engine, Json::Value& params, bool lock) {
  // Shared by LockCef and UnLockCef, which differ in the lock argument alone. As a free function
  // it has to reach the callback and the answers through the engine it is given.
  Keys keys(params);
  // A password sent as a number is accepted as its digits: 1234 becomes "1234".
  std::string password = keys.Text("password");
  if (!keys || !engine.hostCallback)
    return engine.FailedCode("");
  // The host's own verdict decides the answer, so a refused password reaches the page as a plain
  // failure, just like a missing one.
  return vqe_keys::Answer(
      engine, engine.hostCallback->SetSecurityLock(lock, password.c_str()));
}

}  // namespace

const char* VQEImple::LockCef(Json::Value& params) {
  return SecurityLock(*this, params, true);
}

const char* VQEImple::UnLockCef(Json::Value& params) {
  return SecurityLock(*this, params, false);
}

const char* VQEImple::GetLockStatus(Json::Value& params) {
  VQE_NEEDS_HOST();
  // Both states are successes with code 0; the page has to read the text to tell them apart.
  return SucceededCode(hostCallback->IsLocked() ? "locked" : "unlocked");
}

const char* VQEImple::GetServerPort(Json::Value& params) {
  Json::Value data(Json::objectValue);
  // The port is held as text. An engine on which it has not been set answers "-1".
  data["port"] = serverPort;
  return SucceededCode(data);
}

const char* VQEImple::ShowDevTools(Json::Value& params) {
  // A missing host is passed over and the page still gets success, unlike GoBack.
  if (hostCallback)
    hostCallback->ShowDevTools();
  return SucceededCode("");
}

const char* VQEImple::ClearCache(Json::Value& params) {
  return FailedCode("");
}

const char* VQEImple::GoBack(Json::Value& params) {
  VQE_LOG(4, "%s", "");
  // The host check is written out here so that the failure can be logged before the answer is
  // returned; the log then shows either "failed" or "success" after the opening line.
  if (!hostCallback) {
    VQE_LOG(4, "failed");
    return FailedCode("");
  }
  hostCallback->GoBack();
  VQE_LOG(4, "success");
  return SucceededCode("");
}
