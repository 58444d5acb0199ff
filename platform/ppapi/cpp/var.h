// Script values exchanged with the page. Copies share the host object
// (reference counts are thread-safe); a var may be made and dropped on any
// thread, but one container should not be changed from two threads at once.
#ifndef LORVAN_PLATFORM_PPAPI_CPP_VAR_H_
#define LORVAN_PLATFORM_PPAPI_CPP_VAR_H_

#include <cstdint>
#include <string>

#include "ppapi/c/pp_abi.h"

namespace pp {

class Var {
 public:
  struct Null {};
  enum PassRef { kPassRef };  // take over a reference the caller owns

  Var();  // undefined
  Var(Null);
  Var(bool b);
  Var(int32_t i);
  Var(double d);
  Var(const char* utf8);
  Var(const std::string& utf8);
  Var(PassRef, const PP_Var& var);
  explicit Var(const PP_Var& var);  // adds a reference
  Var(const Var& other);
  Var(Var&& other) noexcept;
  virtual ~Var();
  Var& operator=(const Var& other);
  Var& operator=(Var&& other) noexcept;

  // Same type and value; objects compare by identity.
  bool operator==(const Var& other) const;

  bool is_undefined() const { return var_.type == PP_VARTYPE_UNDEFINED; }
  bool is_null() const { return var_.type == PP_VARTYPE_NULL; }
  bool is_bool() const { return var_.type == PP_VARTYPE_BOOL; }
  bool is_string() const { return var_.type == PP_VARTYPE_STRING; }
  bool is_object() const { return var_.type == PP_VARTYPE_OBJECT; }
  bool is_array() const { return var_.type == PP_VARTYPE_ARRAY; }
  bool is_dictionary() const { return var_.type == PP_VARTYPE_DICTIONARY; }
  bool is_array_buffer() const { return var_.type == PP_VARTYPE_ARRAY_BUFFER; }
  bool is_resource() const { return var_.type == PP_VARTYPE_RESOURCE; }
  bool is_int() const { return var_.type == PP_VARTYPE_INT32; }
  bool is_double() const { return var_.type == PP_VARTYPE_DOUBLE; }
  bool is_number() const { return is_int() || is_double(); }

  // Of another type: false, 0, 0.0, "".
  bool AsBool() const;
  // A double is truncated toward zero; beyond the 32-bit range it wraps
  // modulo 2^32 (4294901760.0 gives -65536); NaN and infinities give 0.
  int32_t AsInt() const;
  double AsDouble() const;
  std::string AsString() const;

  // A short text form for logs.
  std::string DebugString() const;

  const PP_Var& pp_var() const { return var_; }
  // Hands the reference to the caller; this var becomes undefined.
  PP_Var Detach();

 protected:
  PP_Var var_;
};

class VarArray : public Var {
 public:
  VarArray();  // empty array
  // Shares `var` when it is an array, else holds null.
  explicit VarArray(const Var& var);
  VarArray(const VarArray& other) = default;
  VarArray& operator=(const VarArray& other) = default;

  Var Get(uint32_t index) const;               // undefined beyond the end
  bool Set(uint32_t index, const Var& value);  // grows the array
  uint32_t GetLength() const;
  bool SetLength(uint32_t length);
};

class VarDictionary : public Var {
 public:
  VarDictionary();  // empty dictionary
  // Shares `var` when it is a dictionary, else holds null.
  explicit VarDictionary(const Var& var);
  VarDictionary(const VarDictionary& other) = default;
  VarDictionary& operator=(const VarDictionary& other) = default;

  Var Get(const Var& key) const;  // undefined when absent
  bool Set(const Var& key, const Var& value);
  void Delete(const Var& key);
  bool HasKey(const Var& key) const;
  VarArray GetKeys() const;
};

class VarArrayBuffer : public Var {
 public:
  VarArrayBuffer();                                 // zero bytes
  explicit VarArrayBuffer(uint32_t size_in_bytes);  // zero-filled
  // Shares `var` when it is an array buffer, else holds null.
  explicit VarArrayBuffer(const Var& var);
  VarArrayBuffer(const VarArrayBuffer& other) = default;
  VarArrayBuffer& operator=(const VarArrayBuffer& other) = default;

  uint32_t ByteLength() const;
  // The bytes stay valid while any var refers to the buffer.
  void* Map();
  void Unmap();
};

}  // namespace pp

#endif  // LORVAN_PLATFORM_PPAPI_CPP_VAR_H_
