/*
 * Parses the two commands that carry a user id into targets the caller owns. Each parse runs
 * straight down the keys and returns false at the first unusable required one. Both go through
 * ReadUserId, so one set of id rules holds for either command. The optional keys come after the
 * required ones, so a bad required key leaves the optional targets untouched.
 */
#include "ppapi-board/params/identity_params.h"

#include <cfloat>
#include <cmath>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/params/params_util.h"

namespace ParamsParser {
namespace {

// A user id enters every drawn-object id, a field of comma-separated
// journal lines: a comma or a line break would split the record.
bool FitsInRecords(const std::string& id) {
  // An empty id passes this test; ReadUserId turns it away beforehand.
  return id.find_first_of(",\r\n") == std::string::npos;
}

// Reads the key "userId" into `user_id` before it is checked.
bool ReadUserId(const pp::VarDictionary& d, std::string& user_id) {
  std::optional<std::string> text = ReadText(d, "userId");
  if (!text) {
    WB_LOG("cannot find userId key");
    return false;
  }
  // After a false return the output may hold the refused id, such as "a,b"; a missing key leaves
  // it as it was.
  user_id = *text;
  if (user_id.empty()) {
    WB_LOG("userId is a empty string");
    return false;
  }
  if (!FitsInRecords(user_id)) {
    WB_LOG("userId holds a comma or a line break");
    return false;
  }
  return true;
}

}  // namespace

bool GetInitInstanceParams(const pp::Var& params,
                           const InitInstanceTargets& out,
                           std::string& class_id) {
  if (!params.is_dictionary()) {
    WB_LOG("paramsVar is not a dictionary");
    return false;
  }
  pp::VarDictionary d(params);
  std::optional<int32_t> number = ReadNumber(d, "xPos");
  if (!number) {
    WB_LOG("cannot find xPos key");
    return false;
  }
  *out.x = *number;
  // A negative position is logged but accepted, unlike a width or height of 0 or less, which ends
  // the parse.
  if (*out.x < 0)
    WB_LOG("xPos:%d less 0", *out.x);
  number = ReadNumber(d, "yPos");
  if (!number) {
    WB_LOG("cannot find yPos key");
    return false;
  }
  *out.y = *number;
  if (*out.y < 0)
    WB_LOG("yPos:%d less 0", *out.y);
  number = ReadNumber(d, "width");
  if (!number) {
    WB_LOG("cannot find width key");
    return false;
  }
  *out.width = *number;
  if (*out.width <= 0) {
    WB_LOG("width:%d less 0", *out.width);
    return false;
  }
  number = ReadNumber(d, "height");
  if (!number) {
    WB_LOG("cannot find height key");
    return false;
  }
  *out.height = *number;
  if (*out.height <= 0) {
    WB_LOG("height:%d less 0", *out.height);
    return false;
  }
  std::optional<std::string> text = ReadText(d, "classId");
  if (!text) {
    WB_LOG("cannot find classId key");
    return false;
  }
  // Checked before it is stored, unlike the user id and client name, so `class_id` only ever
  // receives a non-empty text.
  if (text->empty()) {
    WB_LOG("classId is a empty string");
    return false;
  }
  class_id = *text;
  if (!ReadUserId(d, *out.user_id))
    return false;
  text = ReadText(d, "clientName");
  if (!text) {
    WB_LOG("cannot find clientName key");
    return false;
  }
  *out.client_name = *text;
  if (out.client_name->empty()) {
    WB_LOG("clientName is a empty string");
    return false;
  }
  *out.device_pixel_ratio = 1.0f;
  std::optional<double> ratio = ReadDouble(d, "devicePixelRatio");
  // No ratio keeps the 1.0 set above, but a ratio of 0, a negative, NaN or infinity fails the
  // call. The FLT_MAX bound is tested on the double because a larger value, such as 1e39, has no
  // defined conversion to float.
  if (!ratio) {
    WB_LOG("cannot find devicePixelRatio key");
  } else if (!(std::isfinite(*ratio) && *ratio > 0 && *ratio <= FLT_MAX)) {
    WB_LOG("devicePixelRatio:%g is not a finite number above 0", *ratio);
    return false;
  } else {
    *out.device_pixel_ratio = static_cast<float>(*ratio);
  }
  // An absent flag stores false, so a true from an earlier call does not survive.
  out.open_data_channel->store(ReadBool(d, "openDataChannel").value_or(false));
  *out.clip_fit_doc = false;
  std::optional<bool> flag = ReadBool(d, "clipFitDoc");
  if (!flag)
    WB_LOG("cannot find clipFitDoc key");
  else
    *out.clip_fit_doc = *flag;
  // Only an int counts: 2.5 is skipped without a log line, and the target then keeps its earlier
  // value, as no default is stored for it.
  pp::Var factor = d.Get("dataChannelFactor");
  if (factor.is_int())
    out.data_channel_factor->store(factor.AsInt());
  return true;
}

bool GetUserIdParams(const pp::Var& params, std::string& user_id) {
  if (!params.is_dictionary()) {
    WB_LOG("paramsVar is not a dictionary");
    return false;
  }
  return ReadUserId(pp::VarDictionary(params), user_id);
}

}  // namespace ParamsParser
