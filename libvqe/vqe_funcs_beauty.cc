// Beauty: page functions of the engine's name table. The engine keeps no
// beauty state; each call forwards one record or switch to the library.
#include "libvqe/vqe_exports.h"
#include "libvqe/vqe_impl.h"

// Only SetBeautyBase, UpdateBeautyBase, SwitchBeauty and CloseBeauty call the library. The other
// names give a fixed answer whatever the params hold: the Info getters the empty reply, the rest a
// failure.
void RegisterBeautyFunctions(VQEImple::FuncTable& table) {
  table.emplace("GetBeautyBaseInfo", &VQEImple::GetBeautyBaseInfo);
  table.emplace("SetBeautyBase", &VQEImple::SetBeautyBase);
  table.emplace("UpdateBeautyBase", &VQEImple::UpdateBeautyBase);
  table.emplace("GetBeautyFilterInfo", &VQEImple::GetBeautyFilterInfo);
  table.emplace("SetBeautyFilter", &VQEImple::SetBeautyFilter);
  table.emplace("SetMakeupFilters", &VQEImple::SetMakeupFilters);
  table.emplace("SetBeautyVirtual", &VQEImple::SetBeautyVirtual);
  table.emplace("GetBeautyVirtualInfo", &VQEImple::GetBeautyVirtualInfo);
  table.emplace("DownloadBeautyRc", &VQEImple::DownloadBeautyRc);
  table.emplace("SwitchBeauty", &VQEImple::SwitchBeauty);
  table.emplace("CloseBeauty", &VQEImple::CloseBeauty);
}

void ParseBase(Json::Value& params, const char* key, float& out) {
  const Json::Value& value = vqe_params::Member(params, key);
  if (vqe_params::IsNumber(value))
    out = static_cast<float>(value.asInt()) / 100;
}

// Takes the number unscaled, so 0.35 stays 0.35.
void ParseGreenBase(Json::Value& params, const char* key, float& out) {
  const Json::Value& value = vqe_params::Member(params, key);
  if (vqe_params::IsNumber(value))
    out = value.asFloat();
}

// A fraction is cut off: 2.7 is read as 2.
void ParseVender(Json::Value& params, const char* key, int& out) {
  const Json::Value& value = vqe_params::Member(params, key);
  if (vqe_params::IsNumber(value))
    out = value.asInt();
}

// The page's empty reply: no result object at all.
const char* VQEImple::GetBeautyBaseInfo(Json::Value& params) {
  return kEmptyAnswer;
}

// Every field starts from its default, so what the page leaves out is reset.
// The reading order matters: "enlargeEye" after "bigEye" wins the eye size.
const char* VQEImple::SetBeautyBase(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  // A new record for each request, so nothing carries over from an earlier one. The readers below
  // write a field only when its key holds a number.
  BeautyBaseParams p;
  ParseBase(params, "bigEye", p.eyeSize);
  ParseBase(params, "saturate", p.saturate);
  ParseBase(params, "smooth", p.smooth);
  ParseBase(params, "whiten", p.whiten);
  ParseBase(params, "sharpen", p.sharpen);
  // With "bigEye" 20 and "enlargeEye" 50 the eye size ends as 0.5; without a numeric "enlargeEye"
  // the 0.2 read earlier stays.
  ParseBase(params, "enlargeEye", p.eyeSize);
  ParseBase(params, "sharpFace", p.sharpFace);
  ParseBase(params, "slimBody", p.slimBody);
  ParseBase(params, "slimFace", p.slimFace);
  ParseBase(params, "glow", p.glow);
  ParseBase(params, "smallface", p.smallface);
  ParseBase(params, "narrownose", p.narrownose);
  ParseBase(params, "mouth", p.mouth);
  ParseBase(params, "strTop", p.strTop);
  ParseBase(params, "strBottom", p.strBottom);
  ParseBase(params, "eyeDist", p.eyeDist);
  ParseBase(params, "makeupLips", p.makeupLips);
  ParseBase(params, "makeupBluhher", p.makeupBluhher);
  ParseBase(params, "makeupFacial", p.makeupFacial);
  ParseBase(params, "makeupEye", p.makeupEye);
  ParseBase(params, "makeupBrow", p.makeupBrow);
  ParseBase(params, "makeupTypeEyeliner", p.makeupTypeEyeliner);
  ParseBase(params, "makeupTypeEyeLash", p.makeupTypeEyeLash);
  // The page's key starts with a digit, which a C++ field name cannot do, so key and field differ
  // in spelling here and at "3DWhithTeethRatio".
  ParseBase(params, "3DEyeAngleRatio", p.eyeAngleRatio3D);
  ParseBase(params, "ReddenStrength", p.reddenStrength);
  ParseBase(params, "contrastStrength", p.contrastStrength);
  ParseBase(params, "saturationStrength", p.saturationStrength);
  ParseBase(params, "3DWhithTeethRatio", p.whiteTeethRatio3D);
  // This green value is still in hundredths, so 30 becomes 0.3. The green values after it are
  // taken as they are, so the page must send 0.3 itself.
  ParseBase(params, "greenThreshold", p.greenThreshold);
  ParseGreenBase(params, "greenSmooth", p.greenSmooth);
  ParseGreenBase(params, "greenSpill", p.greenSpill);
  ParseGreenBase(params, "greenConstrast", p.greenConstrast);
  ParseGreenBase(params, "greenBrightness", p.greenBrightness);
  ParseGreenBase(params, "greenGama", p.greenGama);
  // The library gets the whole record in one call, after all keys are read. A number that throws
  // while being read therefore leaves the library's settings as they were.
  if (!strovaInterface->SetBeautyParams(p))
    return FailedCode("");
  return SucceededCode("");
}

// Changes one setting by name and leaves the others alone, unlike SetBeautyBase. The value is not
// divided by 100: 0.5 is passed on as 0.5. The name is not checked here; the library's answer
// decides whether the request succeeds.
const char* VQEImple::UpdateBeautyBase(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  const Json::Value& key = vqe_params::Member(params, "key");
  if (!vqe_params::IsText(key))
    return FailedCode("");
  const Json::Value& value = vqe_params::Member(params, "value");
  if (!vqe_params::IsNumber(value))
    return FailedCode("");
  if (!strovaInterface->SetBeautyParam(key.asCString(), value.asFloat()))
    return FailedCode("");
  return SucceededCode("");
}

// Returns the constant directly, without going through FailedCode, so the engine's resultText
// keeps its earlier content.
const char* VQEImple::GetBeautyFilterInfo(Json::Value& params) {
  return kEmptyAnswer;
}

const char* VQEImple::SetBeautyFilter(Json::Value& params) {
  return FailedCode("");
}

const char* VQEImple::SetMakeupFilters(Json::Value& params) {
  return FailedCode("");
}

const char* VQEImple::SetBeautyVirtual(Json::Value& params) {
  return FailedCode("");
}

const char* VQEImple::GetBeautyVirtualInfo(Json::Value& params) {
  return kEmptyAnswer;
}

const char* VQEImple::DownloadBeautyRc(Json::Value& params) {
  return FailedCode("");
}

const char* VQEImple::SwitchBeauty(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  if (!params.isObject())
    return FailedCode("");
  const Json::Value& state = vqe_params::Member(params, "state");
  // A missing or non-numeric "state" is a failure and leaves the beauty switch as it is.
  if (!vqe_params::IsNumber(state))
    return FailedCode("");
  // Anything but 0 switches on, including negative numbers. The fraction is cut off first, so 0.5
  // counts as 0 and switches off.
  strovaInterface->EnableBeauty(state.asInt() != 0);
  return SucceededCode("");
}

// Succeeds without a library as well, since there are then no filters to close. That is why it
// tests the pointer itself instead of using VQE_NEEDS_LIBRARY like the other forwarding functions
// here.
const char* VQEImple::CloseBeauty(Json::Value& params) {
  if (strovaInterface)
    strovaInterface->CloseBeautyFilters();
  return SucceededCode("");
}
