// Framework values: a variant (CefValue) and the two containers.
//
// Getters of containers answer live references: changing the dictionary or
// list that GetDictionary/GetList/GetValue returned changes the container.
// Setters store a deep copy of what they are given, so a container never ends
// up holding itself. Values are not thread-safe; hand them between threads,
// do not share them.
#ifndef LORVAN_PLATFORM_CEF_RUNTIME_CEF_VALUES_H_
#define LORVAN_PLATFORM_CEF_RUNTIME_CEF_VALUES_H_

#include <map>
#include <string>
#include <vector>

#include "platform/cef/runtime/cef_ref_counted.h"
#include "platform/cef/runtime/cef_string.h"
#include "platform/cef/runtime/cef_types.h"

class CefDictionaryValue;
class CefListValue;

class CefValue : public virtual CefBaseRefCounted {
 public:
  // A new value of type VTYPE_NULL.
  static CefRefPtr<CefValue> Create();

  bool IsValid() const { return true; }
  bool IsOwned() const { return false; }
  bool IsReadOnly() const { return false; }
  bool IsSame(CefRefPtr<CefValue> that) const { return that.get() == this; }
  // Deep comparison of type and content.
  bool IsEqual(CefRefPtr<CefValue> that) const;
  CefRefPtr<CefValue> Copy() const;

  CefValueType GetType() const { return type_; }
  // Each getter answers false/0/empty/null for a value of another type;
  // GetDouble also answers an integer's value.
  bool GetBool() const;
  int GetInt() const;
  double GetDouble() const;
  CefString GetString() const;
  CefRefPtr<CefDictionaryValue> GetDictionary() const;
  CefRefPtr<CefListValue> GetList() const;

  bool SetNull();
  bool SetBool(bool value);
  bool SetInt(int value);
  bool SetDouble(double value);
  bool SetString(const CefString& value);
  bool SetDictionary(CefRefPtr<CefDictionaryValue> value);
  bool SetList(CefRefPtr<CefListValue> value);

 private:
  CefValue() = default;
  void Reset();

  CefValueType type_ = VTYPE_NULL;
  bool bool_ = false;
  int int_ = 0;
  double double_ = 0;
  std::string string_;
  CefRefPtr<CefDictionaryValue> dictionary_;
  CefRefPtr<CefListValue> list_;

  IMPLEMENT_REFCOUNTING(CefValue);
};

class CefDictionaryValue : public virtual CefBaseRefCounted {
 public:
  typedef std::vector<CefString> KeyList;

  static CefRefPtr<CefDictionaryValue> Create();

  bool IsValid() const { return true; }
  bool IsOwned() const { return false; }
  bool IsReadOnly() const { return false; }
  bool IsSame(CefRefPtr<CefDictionaryValue> that) const {
    return that.get() == this;
  }
  bool IsEqual(CefRefPtr<CefDictionaryValue> that) const;
  // With exclude_empty_children, empty dictionaries and lists are left out
  // (recursively).
  CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children) const;

  size_t GetSize() const { return values_.size(); }
  bool Clear();
  bool HasKey(const CefString& key) const;
  // Keys in sorted order.
  bool GetKeys(KeyList& keys) const;
  bool Remove(const CefString& key);
  // VTYPE_INVALID for a missing key.
  CefValueType GetType(const CefString& key) const;
  // Null for a missing key.
  CefRefPtr<CefValue> GetValue(const CefString& key) const;
  bool GetBool(const CefString& key) const;
  int GetInt(const CefString& key) const;
  double GetDouble(const CefString& key) const;
  CefString GetString(const CefString& key) const;
  CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& key) const;
  CefRefPtr<CefListValue> GetList(const CefString& key) const;

  bool SetValue(const CefString& key, CefRefPtr<CefValue> value);
  bool SetNull(const CefString& key);
  bool SetBool(const CefString& key, bool value);
  bool SetInt(const CefString& key, int value);
  bool SetDouble(const CefString& key, double value);
  bool SetString(const CefString& key, const CefString& value);
  bool SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value);
  bool SetList(const CefString& key, CefRefPtr<CefListValue> value);

 private:
  CefDictionaryValue() = default;
  CefRefPtr<CefValue> Slot(const CefString& key);

  std::map<std::string, CefRefPtr<CefValue>> values_;

  IMPLEMENT_REFCOUNTING(CefDictionaryValue);
};

class CefListValue : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefListValue> Create();

  bool IsValid() const { return true; }
  bool IsOwned() const { return false; }
  bool IsReadOnly() const { return false; }
  bool IsSame(CefRefPtr<CefListValue> that) const { return that.get() == this; }
  bool IsEqual(CefRefPtr<CefListValue> that) const;
  CefRefPtr<CefListValue> Copy() const;

  // Growing fills with null values.
  bool SetSize(size_t size);
  size_t GetSize() const { return values_.size(); }
  bool Clear();
  bool Remove(size_t index);
  CefValueType GetType(size_t index) const;
  CefRefPtr<CefValue> GetValue(size_t index) const;
  bool GetBool(size_t index) const;
  int GetInt(size_t index) const;
  double GetDouble(size_t index) const;
  CefString GetString(size_t index) const;
  CefRefPtr<CefDictionaryValue> GetDictionary(size_t index) const;
  CefRefPtr<CefListValue> GetList(size_t index) const;

  // Setting an index at or past the end grows the list (null-filled).
  bool SetValue(size_t index, CefRefPtr<CefValue> value);
  bool SetNull(size_t index);
  bool SetBool(size_t index, bool value);
  bool SetInt(size_t index, int value);
  bool SetDouble(size_t index, double value);
  bool SetString(size_t index, const CefString& value);
  bool SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value);
  bool SetList(size_t index, CefRefPtr<CefListValue> value);

 private:
  CefListValue() = default;
  CefRefPtr<CefValue> Slot(size_t index);

  std::vector<CefRefPtr<CefValue>> values_;

  IMPLEMENT_REFCOUNTING(CefListValue);
};

#endif  // LORVAN_PLATFORM_CEF_RUNTIME_CEF_VALUES_H_
