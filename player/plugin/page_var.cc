/*
 * Builds the dictionary for one page message: ToVarDictionary sets the fixed members and sends the
 * variant ones through ToVar, which picks the Pepper type by the alternative held.
 */
#include "player/plugin/page_var.h"

#include <cstring>

#include "ppapi/cpp/var_array_buffer.h"

namespace player {
namespace {

pp::Var ToVar(const PageValue& value) {
  if (const auto* s = std::get_if<std::string>(&value))
    return pp::Var(*s);
  if (const auto* i = std::get_if<int32_t>(&value))
    return pp::Var(*i);
  if (const auto* d = std::get_if<double>(&value))
    return pp::Var(*d);
  // Bytes are taken without a test as the remaining alternative, so a type added to PageValue
  // needs its own branch above.
  const auto& bytes = std::get<PageBytes>(value).bytes;
  pp::VarArrayBuffer buffer(static_cast<uint32_t>(bytes.size()));
  // An empty vector may have a null data(), which memcpy must not get; the page still receives an
  // empty buffer.
  if (!bytes.empty()) {
    memcpy(buffer.Map(), bytes.data(), bytes.size());
    buffer.Unmap();
  }
  return buffer;
}

}  // namespace

pp::VarDictionary ToVarDictionary(const PageMessage& message) {
  pp::VarDictionary dict;
  dict.Set("event", message.event);
  dict.Set("code", ToVar(message.code));
  if (message.id)
    dict.Set("id", *message.id);
  dict.Set("msg", message.msg);
  // When neither alternative matches, "data" is left out of the dictionary, as "id" is when unset.
  if (const auto* value = std::get_if<PageValue>(&message.data)) {
    dict.Set("data", ToVar(*value));
  } else if (const auto* fields = std::get_if<PageFields>(&message.data)) {
    pp::VarDictionary data;
    for (const auto& [key, field] : *fields)
      data.Set(key, ToVar(field));
    dict.Set("data", data);
  }
  return dict;
}

}  // namespace player
