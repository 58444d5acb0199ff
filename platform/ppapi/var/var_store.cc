/*
 * Creates, shares and destroys the heap objects behind PP_Var. The makers of strings, arrays,
 * dictionaries and buffers hand out an object with one reference; AddRefVar and ReleaseVar move
 * that count, and the last release deletes the object, which for a container also releases what it
 * holds. A container owns one reference to each counted element, so its getters add one for the
 * caller and its setters add one for the container. Each container has its own mutex, while the
 * reference counts and the live total are atomics. Callers must hold a reference to a var for as
 * long as a call uses it.
 */
#include "ppapi/var/var_store.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace lorvan::ppapi {
namespace {

// Moved only by Object's constructor and destructor, so plain values such as ints never show up in
// it.
std::atomic<int64_t> g_live{0};

struct Object {
  explicit Object(int32_t t) : type(t) { g_live.fetch_add(1); }
  // Virtual because ReleaseVar deletes through Object*; the containers rely on it to have their
  // elements released.
  virtual ~Object() { g_live.fetch_sub(1); }
  std::atomic<int32_t> refs{1};
  const int32_t type;
};

struct StringObject : Object {
  explicit StringObject(std::string_view s)
      : Object(PP_VARTYPE_STRING), value(s) {}
  const std::string value;
};

// Containers guard their contents so that reads from a worker thread and
// reference drops elsewhere stay consistent.
struct ArrayObject : Object {
  ArrayObject() : Object(PP_VARTYPE_ARRAY) {}
  // Runs once the last reference is gone, so it takes no lock. Releasing an element may delete it
  // in turn, which carries on down through nested containers.
  ~ArrayObject() override {
    for (const PP_Var& v : items)
      ReleaseVar(v);
  }
  std::mutex mutex;
  std::vector<PP_Var> items;
};

struct DictObject : Object {
  DictObject() : Object(PP_VARTYPE_DICTIONARY) {}
  ~DictObject() override {
    for (auto& [k, v] : items)
      ReleaseVar(v);
  }
  std::mutex mutex;
  // The transparent comparator lets find take a string_view without building a std::string first.
  std::map<std::string, PP_Var, std::less<>> items;
};

struct BufferObject : Object {
  explicit BufferObject(size_t n)
      : Object(PP_VARTYPE_ARRAY_BUFFER), bytes(n, 0) {}
  std::vector<uint8_t> bytes;
};

// Passes the creator's single reference on to the var and adds none. The address stored is that of
// the Object base, which is what As and ReleaseVar cast back to.
PP_Var Wrap(Object* o) {
  PP_Var v{};
  v.type = o->type;
  v.value.as_id = reinterpret_cast<int64_t>(o);
  return v;
}

// Goes by the var's own tag before casting down, and takes id 0 as no object. The pointer is
// borrowed: it adds no reference.
template <typename T>
T* As(const PP_Var& v, int32_t type) {
  if (v.type != type || v.value.as_id == 0)
    return nullptr;
  return static_cast<T*>(reinterpret_cast<Object*>(v.value.as_id));
}

}  // namespace

PP_Var MakeUndefined() {
  PP_Var v{};
  v.type = PP_VARTYPE_UNDEFINED;
  return v;
}
PP_Var MakeNull() {
  PP_Var v{};
  v.type = PP_VARTYPE_NULL;
  return v;
}
PP_Var MakeBool(bool b) {
  PP_Var v{};
  v.type = PP_VARTYPE_BOOL;
  v.value.as_bool = b;
  return v;
}
PP_Var MakeInt(int32_t i) {
  PP_Var v{};
  v.type = PP_VARTYPE_INT32;
  v.value.as_int = i;
  return v;
}
PP_Var MakeDouble(double d) {
  PP_Var v{};
  v.type = PP_VARTYPE_DOUBLE;
  v.value.as_double = d;
  return v;
}
PP_Var MakeString(std::string_view s) {
  return Wrap(new StringObject(s));
}
PP_Var MakeArray() {
  return Wrap(new ArrayObject);
}
PP_Var MakeDictionary() {
  return Wrap(new DictObject);
}
PP_Var MakeArrayBuffer(uint32_t n) {
  return Wrap(new BufferObject(n));
}
PP_Var MakeArrayBuffer(const void* data, size_t n) {
  auto* b = new BufferObject(n);
  // An empty buffer may come with a null data pointer, which memcpy must not be given even for
  // zero bytes.
  if (n)
    std::memcpy(b->bytes.data(), data, n);
  return Wrap(b);
}

bool IsRefCounted(const PP_Var& v) {
  switch (v.type) {
    case PP_VARTYPE_STRING:
    case PP_VARTYPE_ARRAY:
    case PP_VARTYPE_DICTIONARY:
    case PP_VARTYPE_ARRAY_BUFFER:
      return v.value.as_id != 0;
    default:
      return false;
  }
}

void AddRefVar(const PP_Var& v) {
  if (IsRefCounted(v))
    reinterpret_cast<Object*>(v.value.as_id)->refs.fetch_add(1);
}

void ReleaseVar(const PP_Var& v) {
  if (!IsRefCounted(v))
    return;
  auto* o = reinterpret_cast<Object*>(v.value.as_id);
  // fetch_sub answers the count before the drop, so 1 means this was the last reference. Of two
  // holders releasing at once, one sees 2 and the other 1, and only the latter deletes.
  if (o->refs.fetch_sub(1) == 1)
    delete o;
}

// Points into the object, so the string lasts only while a reference is held. The value is const
// after construction and needs no lock.
const std::string* StringOf(const PP_Var& v) {
  auto* s = As<StringObject>(v, PP_VARTYPE_STRING);
  return s ? &s->value : nullptr;
}

PP_Var ArrayGet(const PP_Var& array, uint32_t index) {
  auto* a = As<ArrayObject>(array, PP_VARTYPE_ARRAY);
  if (!a)
    return MakeUndefined();
  std::lock_guard<std::mutex> lock(a->mutex);
  if (index >= a->items.size())
    return MakeUndefined();
  // Counted while still locked: otherwise an ArraySet on another thread could release the element
  // between the read and the new reference.
  AddRefVar(a->items[index]);
  return a->items[index];
}

bool ArraySet(const PP_Var& array, uint32_t index, const PP_Var& value) {
  auto* a = As<ArrayObject>(array, PP_VARTYPE_ARRAY);
  if (!a)
    return false;
  // The new reference comes before the old one is dropped, so storing the value a slot already
  // holds takes its count from 1 to 2 and back, never through 0.
  AddRefVar(value);
  PP_Var old = MakeUndefined();
  {
    std::lock_guard<std::mutex> lock(a->mutex);
    // Writing index 5 of an array of length 2 grows it to 6 and leaves 2 to 4 undefined.
    if (index >= a->items.size())
      a->items.resize(size_t{index} + 1, MakeUndefined());
    old = a->items[index];
    a->items[index] = value;
  }
  // Released after the lock, since this may delete the old value and everything nested in it.
  ReleaseVar(old);
  return true;
}

uint32_t ArrayLength(const PP_Var& array) {
  auto* a = As<ArrayObject>(array, PP_VARTYPE_ARRAY);
  if (!a)
    return 0;
  std::lock_guard<std::mutex> lock(a->mutex);
  return static_cast<uint32_t>(a->items.size());
}

bool ArraySetLength(const PP_Var& array, uint32_t length) {
  auto* a = As<ArrayObject>(array, PP_VARTYPE_ARRAY);
  if (!a)
    return false;
  std::vector<PP_Var> dropped;
  {
    std::lock_guard<std::mutex> lock(a->mutex);
    // Cutting 5 elements to 2 copies elements 2, 3 and 4 out first, because resize discards vars
    // without releasing them. When growing, dropped stays empty.
    if (length < a->items.size())
      dropped.assign(a->items.begin() + length, a->items.end());
    a->items.resize(length, MakeUndefined());
  }
  for (const PP_Var& v : dropped)
    ReleaseVar(v);
  return true;
}

PP_Var DictionaryGet(const PP_Var& dict, std::string_view key) {
  auto* d = As<DictObject>(dict, PP_VARTYPE_DICTIONARY);
  if (!d)
    return MakeUndefined();
  std::lock_guard<std::mutex> lock(d->mutex);
  auto it = d->items.find(key);
  if (it == d->items.end())
    return MakeUndefined();
  AddRefVar(it->second);
  return it->second;
}

bool DictionarySet(const PP_Var& dict,
                   std::string_view key,
                   const PP_Var& value) {
  auto* d = As<DictObject>(dict, PP_VARTYPE_DICTIONARY);
  if (!d)
    return false;
  AddRefVar(value);
  // Stays undefined when the key is new, which makes the release below do nothing.
  PP_Var old = MakeUndefined();
  {
    std::lock_guard<std::mutex> lock(d->mutex);
    auto it = d->items.find(key);
    if (it == d->items.end()) {
      d->items.emplace(std::string(key), value);
    } else {
      old = it->second;
      it->second = value;
    }
  }
  ReleaseVar(old);
  return true;
}

void DictionaryDelete(const PP_Var& dict, std::string_view key) {
  auto* d = As<DictObject>(dict, PP_VARTYPE_DICTIONARY);
  if (!d)
    return;
  PP_Var old = MakeUndefined();
  {
    std::lock_guard<std::mutex> lock(d->mutex);
    auto it = d->items.find(key);
    if (it == d->items.end())
      return;
    // Erasing the entry does not release its reference, so the var is saved here and released
    // after the lock.
    old = it->second;
    d->items.erase(it);
  }
  ReleaseVar(old);
}

bool DictionaryHasKey(const PP_Var& dict, std::string_view key) {
  auto* d = As<DictObject>(dict, PP_VARTYPE_DICTIONARY);
  if (!d)
    return false;
  std::lock_guard<std::mutex> lock(d->mutex);
  return d->items.find(key) != d->items.end();
}

std::vector<std::string> DictionaryKeys(const PP_Var& dict) {
  std::vector<std::string> keys;
  auto* d = As<DictObject>(dict, PP_VARTYPE_DICTIONARY);
  if (!d)
    return keys;
  std::lock_guard<std::mutex> lock(d->mutex);
  // The names are copies in the map's sorted order, not in order of insertion.
  for (auto& [k, v] : d->items)
    keys.push_back(k);
  return keys;
}

// The bytes are borrowed from the object and have no mutex, so threads sharing a buffer must order
// their own access.
std::vector<uint8_t>* BufferOf(const PP_Var& v) {
  auto* b = As<BufferObject>(v, PP_VARTYPE_ARRAY_BUFFER);
  return b ? &b->bytes : nullptr;
}

int64_t LiveVarObjects() {
  return g_live.load();
}

}  // namespace lorvan::ppapi
