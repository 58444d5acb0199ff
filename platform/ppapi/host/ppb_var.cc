// The var table: the plug-in's side of var_store.h.
#include <string>

#include "ppapi/host/host_internal.h"
#include "ppapi/var/var_store.h"

namespace lorvan::ppapi {

void VarAddRef(PP_Var v) {
  AddRefVar(v);
}

void VarRelease(PP_Var v) {
  ReleaseVar(v);
}

PP_Var VarFromUtf8(const char* data, uint32_t length) {
  // Null data gives an empty string whatever the length says; a view over null with a non-zero
  // length would read through the null pointer.
  return MakeString(std::string_view(data ? data : "", data ? length : 0));
}

// Returns a pointer into the stored string, not a copy, so it holds only while that string lives
// unchanged. A var that is not a string gives null, and a length of 0 where one is asked for.
const char* VarToUtf8(PP_Var v, uint32_t* length) {
  const std::string* s = StringOf(v);
  if (length)
    *length = s ? static_cast<uint32_t>(s->size()) : 0;
  return s ? s->c_str() : nullptr;
}

PP_Var VarArrayCreate() {
  return MakeArray();
}

PP_Var VarArrayGet(PP_Var a, uint32_t i) {
  return ArrayGet(a, i);
}

bool VarArraySet(PP_Var a, uint32_t i, PP_Var v) {
  return ArraySet(a, i, v);
}

uint32_t VarArrayGetLength(PP_Var a) {
  return ArrayLength(a);
}

bool VarArraySetLength(PP_Var a, uint32_t n) {
  return ArraySetLength(a, n);
}

PP_Var VarDictionaryCreate() {
  return MakeDictionary();
}

PP_Var VarDictionaryGet(PP_Var d, PP_Var k) {
  const std::string* key = StringOf(k);
  // A key that is not a string reads as undefined, without looking into the dictionary.
  return key ? DictionaryGet(d, *key) : MakeUndefined();
}

bool VarDictionarySet(PP_Var d, PP_Var k, PP_Var v) {
  const std::string* key = StringOf(k);
  return key && DictionarySet(d, *key, v);
}

void VarDictionaryDelete(PP_Var d, PP_Var k) {
  if (const std::string* key = StringOf(k))
    DictionaryDelete(d, *key);
}

bool VarDictionaryHasKey(PP_Var d, PP_Var k) {
  const std::string* key = StringOf(k);
  return key && DictionaryHasKey(d, *key);
}

PP_Var VarDictionaryGetKeys(PP_Var d) {
  // This check keeps two cases apart: a var that is no dictionary gives null, while an empty
  // dictionary gives an empty array.
  if (d.type != PP_VARTYPE_DICTIONARY)
    return MakeNull();
  PP_Var a = MakeArray();
  uint32_t i = 0;
  for (const std::string& k : DictionaryKeys(d)) {
    PP_Var s = MakeString(k);
    ArraySet(a, i++, s);
    // Gives up the reference that came with making the string, so the array's own reference is the
    // one left to keep the key alive.
    ReleaseVar(s);
  }
  return a;
}

PP_Var VarArrayBufferCreate(uint32_t n) {
  return MakeArrayBuffer(n);
}

bool VarArrayBufferByteLength(PP_Var v, uint32_t* n) {
  auto* b = BufferOf(v);
  // On failure the caller's length is left untouched.
  if (!b)
    return false;
  *n = static_cast<uint32_t>(b->size());
  return true;
}

void* VarArrayBufferMap(PP_Var v) {
  auto* b = BufferOf(v);
  if (!b)
    return nullptr;
  // A zero-length buffer still maps to a valid address.
  return b->empty() ? static_cast<void*>(b) : b->data();
}

// Mapping hands out the buffer's own storage, so writes have already reached the var and there is
// nothing to copy back or free.
void VarArrayBufferUnmap(PP_Var) {}

}  // namespace lorvan::ppapi
