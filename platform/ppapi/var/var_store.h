// Host-side values behind PP_Var: strings, arrays, dictionaries and array
// buffers as objects with atomic reference counts. A PP_Var names its object
// by address, so lookups take no lock.
#ifndef LORVAN_PLATFORM_PPAPI_VAR_VAR_STORE_H_
#define LORVAN_PLATFORM_PPAPI_VAR_VAR_STORE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ppapi/c/pp_abi.h"

namespace lorvan::ppapi {

// Plain values.
PP_Var MakeUndefined();
PP_Var MakeNull();
PP_Var MakeBool(bool value);
PP_Var MakeInt(int32_t value);
PP_Var MakeDouble(double value);

// New objects with one reference, owned by the caller.
PP_Var MakeString(std::string_view utf8);
PP_Var MakeArray();
PP_Var MakeDictionary();
PP_Var MakeArrayBuffer(uint32_t byte_length);
PP_Var MakeArrayBuffer(const void* data, size_t byte_length);

bool IsRefCounted(const PP_Var& var);
void AddRefVar(const PP_Var& var);
void ReleaseVar(const PP_Var& var);

// Readers; of another type they answer empty/null/false.
const std::string* StringOf(const PP_Var& var);
// Array and dictionary access: results carry a new reference.
PP_Var ArrayGet(const PP_Var& array, uint32_t index);
bool ArraySet(const PP_Var& array, uint32_t index, const PP_Var& value);
uint32_t ArrayLength(const PP_Var& array);
bool ArraySetLength(const PP_Var& array, uint32_t length);
PP_Var DictionaryGet(const PP_Var& dict, std::string_view key);
bool DictionarySet(const PP_Var& dict,
                   std::string_view key,
                   const PP_Var& value);
void DictionaryDelete(const PP_Var& dict, std::string_view key);
bool DictionaryHasKey(const PP_Var& dict, std::string_view key);
std::vector<std::string> DictionaryKeys(const PP_Var& dict);
// Bytes of an array buffer; null for other vars.
std::vector<uint8_t>* BufferOf(const PP_Var& var);

// Objects alive now (for leak checks in tests).
int64_t LiveVarObjects();

// A var holding one reference, released on destruction.
class ScopedVar {
 public:
  ScopedVar() : var_(MakeUndefined()) {}
  explicit ScopedVar(PP_Var owned) : var_(owned) {}
  ScopedVar(const ScopedVar&) = delete;
  ScopedVar& operator=(const ScopedVar&) = delete;
  ~ScopedVar() { ReleaseVar(var_); }
  const PP_Var& get() const { return var_; }
  PP_Var Release() {
    PP_Var v = var_;
    var_ = MakeUndefined();
    return v;
  }

 private:
  PP_Var var_;
};

}  // namespace lorvan::ppapi

#endif  // LORVAN_PLATFORM_PPAPI_VAR_VAR_STORE_H_
