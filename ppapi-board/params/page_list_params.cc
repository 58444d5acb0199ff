/*
 * Unpacks the Pepper dictionaries of the page commands into plain outputs and answers whether a
 * command can be carried out. Each parser first refuses a value that is not a dictionary, then
 * reads its keys one after another and logs what is missing. A required key ends the parse with
 * false, while a missing optional key leaves the caller's preset in place.
 */
#include "ppapi-board/params/page_list_params.h"

#include <optional>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/params/params_util.h"
#include "ppapi/cpp/var_array_buffer.h"

namespace ParamsParser {

namespace {

// A required number, 0 or more: "docId" and "page".
bool ReadIndex(const pp::VarDictionary& d, const char* key, int32_t& out) {
  std::optional<int32_t> value = ReadNumber(d, key);
  if (!value) {
    WB_LOG("cannot find %s key", key);
    return false;
  }
  // The reader has already cut the fraction, so -0.5 arrives as 0 and passes, while -1 is refused.
  if (*value < 0) {
    WB_LOG("%s:%d less 0", key, *value);
    return false;
  }
  out = *value;
  return true;
}

// docId is stored before "page" is read, so a false answer can still leave a new docId behind.
bool ReadPair(const pp::VarDictionary& d, int32_t& docId, int32_t& pageIndex) {
  return ReadIndex(d, "docId", docId) && ReadIndex(d, "page", pageIndex);
}

}  // namespace

bool GetNewPageParams(const pp::Var& params, NewPageParams& out) {
  if (!params.is_dictionary()) {
    WB_LOG("paramsVar is not a dictionary");
    return false;
  }
  pp::VarDictionary d(params);
  if (!ReadPair(d, out.docId, out.pageIndex))
    return false;
  pp::Var bytes = d.Get("backGround");
  if (!bytes.is_array_buffer()) {
    WB_LOG("cannot find backGround key");
  } else {
    pp::VarArrayBuffer buffer(bytes);
    const uint32_t size = buffer.ByteLength();
    if (size == 0) {
      WB_LOG("buffer_size is 0");
    } else {
      // The bytes are copied because the mapping ends with Unmap, while the SkData lives on in
      // `out`.
      out.background = SkData::MakeWithCopy(buffer.Map(), size);
      buffer.Unmap();
    }
  }
  if (std::optional<bool> flag = ReadBool(d, "active"))
    out.active = *flag;
  else
    WB_LOG("cannot find active key");
  if (std::optional<std::string> type = ReadText(d, "dataType"))
    out.isPdf = type->find("pdf") != std::string::npos;
  else
    WB_LOG("cannot find dataType key");
  if (std::optional<std::string> url = ReadText(d, "pageUrl"))
    out.pageUrl = *url;
  else
    WB_LOG("cannot find pageUrl key");
  return true;
}

bool GetSwitchPageParams(const pp::Var& params,
                         int32_t& docId,
                         int32_t& pageIndex) {
  if (!params.is_dictionary()) {
    WB_LOG("paramsVar is not a dictionary");
    return false;
  }
  return ReadPair(pp::VarDictionary(params), docId, pageIndex);
}

bool GetDeletePageParams(const pp::Var& params,
                         int32_t& docId,
                         int32_t& pageIndex) {
  if (!params.is_dictionary()) {
    WB_LOG("paramsVar is not a dictionary");
    return false;
  }
  pp::VarDictionary d(params);
  if (!ReadIndex(d, "docId", docId))
    return false;
  // Unlike ReadIndex, this takes a negative page too; without the key pageIndex keeps what the
  // caller put there.
  if (std::optional<int32_t> page = ReadNumber(d, "page"))
    pageIndex = *page;
  else
    WB_LOG("cannot find page key");
  return true;
}

bool GetSetReleaseMemoryParams(const pp::Var& params, int32_t& size) {
  if (!params.is_dictionary()) {
    WB_LOG("paramsVar is not a dictionary");
    return false;
  }
  pp::Var value = pp::VarDictionary(params).Get("size");
  // is_int turns away a double such as 64.0, which ReadNumber would take.
  if (!value.is_int()) {
    WB_LOG("cannot find size key");
    return false;
  }
  size = value.AsInt();
  return true;
}

}  // namespace ParamsParser
