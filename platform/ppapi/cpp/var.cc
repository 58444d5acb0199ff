/*
 * Implements a tagged value: small types live in the value itself, while strings and containers
 * are ids counted by the host. A Var that holds such an id owns one reference, which its
 * constructors take or adopt and its destructor gives back. VarArray, VarDictionary and
 * VarArrayBuffer are the same value with calls to the host added. Their methods test the type
 * first, so an object that is null, for instance because it was made without a host, returns a
 * fallback or does nothing.
 */
#include "ppapi/cpp/var.h"

#include <cmath>
#include <cstdio>

#include "ppapi/cpp/browser.h"

namespace pp {
namespace {

// Types whose id is counted through var_add_ref and var_release. This relies on the enum placing
// the counted types from PP_VARTYPE_STRING on; a resource var is left out of the counting.
bool IsObjectType(int32_t type) {
  return type >= PP_VARTYPE_STRING && type != PP_VARTYPE_RESOURCE;
}

void AddRef(const PP_Var& v) {
  if (IsObjectType(v.type) && internal::Browser())
    internal::Browser()->var_add_ref(v);
}

void Release(const PP_Var& v) {
  if (IsObjectType(v.type) && internal::Browser())
    internal::Browser()->var_release(v);
}

PP_Var Make(int32_t type) {
  PP_Var v{};
  v.type = type;
  return v;
}

// The returned string already carries a reference, which the Var constructors adopt without
// AddRef(). length must fit in 32 bits.
PP_Var FromString(const char* data, size_t length) {
  if (!internal::Browser())
    return Make(PP_VARTYPE_NULL);
  return internal::Browser()->var_from_utf8(data,
                                            static_cast<uint32_t>(length));
}

}  // namespace

Var::Var() : var_(Make(PP_VARTYPE_UNDEFINED)) {}
Var::Var(Null) : var_(Make(PP_VARTYPE_NULL)) {}
Var::Var(bool b) : var_(Make(PP_VARTYPE_BOOL)) {
  var_.value.as_bool = b;
}
Var::Var(int32_t i) : var_(Make(PP_VARTYPE_INT32)) {
  var_.value.as_int = i;
}
Var::Var(double d) : var_(Make(PP_VARTYPE_DOUBLE)) {
  var_.value.as_double = d;
}
Var::Var(const char* utf8)
    : var_(FromString(utf8 ? utf8 : "",
                      utf8 ? std::char_traits<char>::length(utf8) : 0)) {}
Var::Var(const std::string& utf8)
    : var_(FromString(utf8.data(), utf8.size())) {}
Var::Var(PassRef, const PP_Var& var) : var_(var) {}
// Takes its own reference and leaves the caller's alone; the PassRef constructor above adopts the
// caller's instead.
Var::Var(const PP_Var& var) : var_(var) {
  AddRef(var_);
}
Var::Var(const Var& other) : var_(other.var_) {
  AddRef(var_);
}
Var::Var(Var&& other) noexcept : var_(other.var_) {
  other.var_ = Make(PP_VARTYPE_UNDEFINED);
}
Var::~Var() {
  Release(var_);
}

Var& Var::operator=(const Var& other) {
  if (this != &other) {
    AddRef(other.var_);
    Release(var_);
    var_ = other.var_;
  }
  return *this;
}

Var& Var::operator=(Var&& other) noexcept {
  if (this != &other) {
    Release(var_);
    var_ = other.var_;
    other.var_ = Make(PP_VARTYPE_UNDEFINED);
  }
  return *this;
}

// Nothing is converted between types: int 1 and double 1.0 differ. Strings with unlike ids are
// compared by content, while containers are equal only if they are the same host object. A NaN is
// not equal even to itself.
bool Var::operator==(const Var& other) const {
  if (var_.type != other.var_.type)
    return false;
  switch (var_.type) {
    case PP_VARTYPE_UNDEFINED:
    case PP_VARTYPE_NULL:
      return true;
    case PP_VARTYPE_BOOL:
      return var_.value.as_bool == other.var_.value.as_bool;
    case PP_VARTYPE_INT32:
      return var_.value.as_int == other.var_.value.as_int;
    case PP_VARTYPE_DOUBLE:
      return var_.value.as_double == other.var_.value.as_double;
    case PP_VARTYPE_STRING:
      return var_.value.as_id == other.var_.value.as_id ||
             AsString() == other.AsString();
    default:
      return var_.value.as_id == other.var_.value.as_id;
  }
}

bool Var::AsBool() const {
  return is_bool() && var_.value.as_bool;
}

// A double is truncated toward zero, so -2.7 gives -2. NaN, infinities and types other than int
// and double give 0.
int32_t Var::AsInt() const {
  if (is_int())
    return var_.value.as_int;
  if (!is_double())
    return 0;
  double d = std::trunc(var_.value.as_double);
  if (!std::isfinite(d))
    return 0;
  if (d >= -2147483648.0 && d <= 2147483647.0)
    return static_cast<int32_t>(d);
  // Values out of range wrap modulo 2^32, as in JavaScript's ToInt32: 3000000000.0 becomes
  // -1294967296, and -3000000000.0 has 2^32 added and becomes 1294967296. Casting such a double
  // straight to int32_t would be undefined behavior.
  double m = std::fmod(d, 4294967296.0);
  if (m < 0)
    m += 4294967296.0;
  return static_cast<int32_t>(static_cast<uint32_t>(m));
}

double Var::AsDouble() const {
  if (is_double())
    return var_.value.as_double;
  if (is_int())
    return var_.value.as_int;
  return 0.0;
}

std::string Var::AsString() const {
  if (!is_string() || !internal::Browser())
    return std::string();
  uint32_t len = 0;
  // The bytes are copied at once and by length, so the text may contain zero bytes.
  const char* s = internal::Browser()->var_to_utf8(var_, &len);
  return s ? std::string(s, len) : std::string();
}

std::string Var::DebugString() const {
  char buf[64];
  switch (var_.type) {
    case PP_VARTYPE_UNDEFINED:
      return "Var(UNDEFINED)";
    case PP_VARTYPE_NULL:
      return "Var(NULL)";
    case PP_VARTYPE_BOOL:
      return AsBool() ? "Var(true)" : "Var(false)";
    case PP_VARTYPE_INT32:
      std::snprintf(buf, sizeof(buf), "Var(%d)", var_.value.as_int);
      return buf;
    case PP_VARTYPE_DOUBLE:
      // A large double can print more than 63 characters; snprintf then cuts the text and still
      // ends it with a zero byte.
      std::snprintf(buf, sizeof(buf), "Var(%f)", var_.value.as_double);
      return buf;
    case PP_VARTYPE_STRING: {
      std::string s = AsString();
      if (s.size() > 32)
        s = s.substr(0, 32) + "...";
      return "Var<'" + s + "'>";
    }
    case PP_VARTYPE_ARRAY:
      return "Var(ARRAY)";
    case PP_VARTYPE_DICTIONARY:
      return "Var(DICTIONARY)";
    case PP_VARTYPE_ARRAY_BUFFER:
      return "Var(ARRAY_BUFFER)";
    default:
      return "Var(OBJECT)";
  }
}

// Hands the reference to the caller, who must release it; turning this Var undefined keeps the
// destructor from releasing it too.
PP_Var Var::Detach() {
  PP_Var v = var_;
  var_ = Make(PP_VARTYPE_UNDEFINED);
  return v;
}

// Containers. Without a host (plain unit tests of values) they stay null.

namespace {
// make runs only when there is a host, so the lambdas passed in can use Browser() untested. They
// must capture nothing, or they would not convert to a function pointer.
PP_Var Create(PP_Var (*make)()) {
  return internal::Browser() ? make() : Make(PP_VARTYPE_NULL);
}
}  // namespace

VarArray::VarArray()
    : Var(kPassRef,
          Create([] { return internal::Browser()->array_create(); })) {}
// Shares the host array that var names, so a Set() through either is seen by both. Another type
// becomes null.
VarArray::VarArray(const Var& var) : Var(var.is_array() ? var : Var(Null())) {}

Var VarArray::Get(uint32_t index) const {
  if (!is_array())
    return Var();
  return Var(kPassRef, internal::Browser()->array_get(var_, index));
}
bool VarArray::Set(uint32_t index, const Var& value) {
  return is_array() &&
         internal::Browser()->array_set(var_, index, value.pp_var());
}
uint32_t VarArray::GetLength() const {
  return is_array() ? internal::Browser()->array_get_length(var_) : 0;
}
bool VarArray::SetLength(uint32_t length) {
  return is_array() && internal::Browser()->array_set_length(var_, length);
}

VarDictionary::VarDictionary()
    : Var(kPassRef,
          Create([] { return internal::Browser()->dictionary_create(); })) {}
VarDictionary::VarDictionary(const Var& var)
    : Var(var.is_dictionary() ? var : Var(Null())) {}

Var VarDictionary::Get(const Var& key) const {
  if (!is_dictionary())
    return Var();
  return Var(kPassRef, internal::Browser()->dictionary_get(var_, key.pp_var()));
}
bool VarDictionary::Set(const Var& key, const Var& value) {
  return is_dictionary() && internal::Browser()->dictionary_set(
                                var_, key.pp_var(), value.pp_var());
}
void VarDictionary::Delete(const Var& key) {
  if (is_dictionary())
    internal::Browser()->dictionary_delete(var_, key.pp_var());
}
bool VarDictionary::HasKey(const Var& key) const {
  return is_dictionary() &&
         internal::Browser()->dictionary_has_key(var_, key.pp_var());
}
VarArray VarDictionary::GetKeys() const {
  // VarArray() would create a new array in the host; this makes a null one instead.
  if (!is_dictionary())
    return VarArray(Var(Null()));
  return VarArray(
      Var(kPassRef, internal::Browser()->dictionary_get_keys(var_)));
}

VarArrayBuffer::VarArrayBuffer() : VarArrayBuffer(0u) {}
// Does not go through Create(), since a lambda would have to capture size_in_bytes.
VarArrayBuffer::VarArrayBuffer(uint32_t size_in_bytes)
    : Var(kPassRef,
          internal::Browser()
              ? internal::Browser()->array_buffer_create(size_in_bytes)
              : Make(PP_VARTYPE_NULL)) {}
VarArrayBuffer::VarArrayBuffer(const Var& var)
    : Var(var.is_array_buffer() ? var : Var(Null())) {}

uint32_t VarArrayBuffer::ByteLength() const {
  uint32_t n = 0;
  if (is_array_buffer())
    internal::Browser()->array_buffer_byte_length(var_, &n);
  return n;
}
void* VarArrayBuffer::Map() {
  return is_array_buffer() ? internal::Browser()->array_buffer_map(var_)
                           : nullptr;
}
void VarArrayBuffer::Unmap() {
  if (is_array_buffer())
    internal::Browser()->array_buffer_unmap(var_);
}

}  // namespace pp
