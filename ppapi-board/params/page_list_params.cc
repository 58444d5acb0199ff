#include "ppapi-board/params/page_list_params.h"

#include <optional>

#include "ppapi-board/log/file_logger.h"
#include "ppapi-board/params/params_util.h"
#include "ppapi/cpp/var_array_buffer.h"

namespace ParamsParser {

namespace {

// "docId" then "page", both required and 0 or more.
bool ReadPair(const pp::VarDictionary& d, int32_t& docId, int32_t& pageIndex) {
  std::optional<int32_t> doc = ReadNumber(d, "docId");
  if (!doc) {
    WB_LOG("cannot find docId key");
    return false;
  }
  if (*doc < 0) {
    WB_LOG("docId:%d less 0", *doc);
    return false;
  }
  docId = *doc;
  std::optional<int32_t> page = ReadNumber(d, "page");
  if (!page) {
    WB_LOG("cannot find page key");
    return false;
  }
  if (*page < 0) {
    WB_LOG("page:%d less 0", *page);
    return false;
  }
  pageIndex = *page;
  return true;
}

}  // namespace

bool GetNewPageParams(const pp::Var& params,
                      int32_t& docId,
                      int32_t& pageIndex,
                      sk_sp<SkData>& background,
                      bool& active,
                      bool& isPdf,
                      std::string& pageUrl) {
  if (!params.is_dictionary()) {
    WB_LOG("paramsVar is not a dictionary");
    return false;
  }
  pp::VarDictionary d(params);
  if (!ReadPair(d, docId, pageIndex))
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
      background = SkData::MakeWithCopy(buffer.Map(), size);
      buffer.Unmap();
    }
  }
  if (std::optional<bool> flag = ReadBool(d, "active"))
    active = *flag;
  else
    WB_LOG("cannot find active key");
  if (std::optional<std::string> type = ReadText(d, "dataType"))
    isPdf = type->find("pdf") != std::string::npos;
  else
    WB_LOG("cannot find dataType key");
  if (std::optional<std::string> url = ReadText(d, "pageUrl"))
    pageUrl = *url;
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
  std::optional<int32_t> doc = ReadNumber(d, "docId");
  if (!doc) {
    WB_LOG("cannot find docId key");
    return false;
  }
  if (*doc < 0) {
    WB_LOG("docId:%d less 0", *doc);
    return false;
  }
  docId = *doc;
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
  if (!value.is_int()) {
    WB_LOG("cannot find size key");
    return false;
  }
  size = value.AsInt();
  return true;
}

}  // namespace ParamsParser
