/*
 * Implements a variant value and the dictionary and list built from it, which nest by holding each
 * other through reference-counted pointers. Container entries are non-null CefValue objects, so
 * comparing and copying recurse through them without null checks. Reads hand out the stored
 * objects themselves, while writes store deep copies, and that keeps the structure a tree with no
 * reference cycles. Typed container setters put a fresh CefValue in place of the old entry instead
 * of changing it, so a reference obtained earlier keeps the old content and is no longer part of
 * the container.
 */
#include "platform/cef/runtime/cef_values.h"

#include <utility>

// CefValue

CefRefPtr<CefValue> CefValue::Create() {
  return new CefValue();
}

// Returns every field to its default, so that after a setter only the field matching type_ carries
// content and a replaced dictionary or list is released.
void CefValue::Reset() {
  type_ = VTYPE_NULL;
  bool_ = false;
  int_ = 0;
  double_ = 0;
  string_.clear();
  dictionary_ = nullptr;
  list_ = nullptr;
}

bool CefValue::IsEqual(CefRefPtr<CefValue> that) const {
  if (!that)
    return false;
  if (that.get() == this)
    return true;
  // Types must match exactly: integer 1 and double 1.0 are unequal, although GetDouble answers 1
  // for both.
  if (type_ != that->type_)
    return false;
  switch (type_) {
    case VTYPE_BOOL:
      return bool_ == that->bool_;
    case VTYPE_INT:
      return int_ == that->int_;
    case VTYPE_DOUBLE:
      return double_ == that->double_;
    case VTYPE_STRING:
      return string_ == that->string_;
    case VTYPE_DICTIONARY:
      return dictionary_->IsEqual(that->dictionary_);
    case VTYPE_LIST:
      return list_->IsEqual(that->list_);
    // Of the types the setters can produce, only VTYPE_NULL gets here, and two nulls are equal.
    default:
      return true;
  }
}

CefRefPtr<CefValue> CefValue::Copy() const {
  CefRefPtr<CefValue> copy = Create();
  copy->type_ = type_;
  copy->bool_ = bool_;
  copy->int_ = int_;
  copy->double_ = double_;
  copy->string_ = string_;
  // At most one of the two pointers is set, according to the type. Copying them deeply keeps later
  // changes to either value out of the other.
  if (dictionary_)
    copy->dictionary_ = dictionary_->Copy(false);
  if (list_)
    copy->list_ = list_->Copy();
  return copy;
}

bool CefValue::GetBool() const {
  return type_ == VTYPE_BOOL && bool_;
}

int CefValue::GetInt() const {
  return type_ == VTYPE_INT ? int_ : 0;
}

double CefValue::GetDouble() const {
  if (type_ == VTYPE_DOUBLE)
    return double_;
  if (type_ == VTYPE_INT)
    return int_;
  return 0;
}

CefString CefValue::GetString() const {
  return type_ == VTYPE_STRING ? CefString(string_) : CefString();
}

CefRefPtr<CefDictionaryValue> CefValue::GetDictionary() const {
  return type_ == VTYPE_DICTIONARY ? dictionary_ : nullptr;
}

CefRefPtr<CefListValue> CefValue::GetList() const {
  return type_ == VTYPE_LIST ? list_ : nullptr;
}

bool CefValue::SetNull() {
  Reset();
  return true;
}

bool CefValue::SetBool(bool value) {
  Reset();
  type_ = VTYPE_BOOL;
  bool_ = value;
  return true;
}

bool CefValue::SetInt(int value) {
  Reset();
  type_ = VTYPE_INT;
  int_ = value;
  return true;
}

bool CefValue::SetDouble(double value) {
  Reset();
  type_ = VTYPE_DOUBLE;
  double_ = value;
  return true;
}

bool CefValue::SetString(const CefString& value) {
  // The text is taken before Reset clears the old content.
  std::string copy = value;
  Reset();
  type_ = VTYPE_STRING;
  string_ = std::move(copy);
  return true;
}

bool CefValue::SetDictionary(CefRefPtr<CefDictionaryValue> value) {
  if (!value)
    return false;
  // The copy comes before Reset because this value may itself be an entry of the given dictionary.
  // If it holds 5 under key a, the copy is {a: 5}; resetting first would store {a: null}. A null
  // argument has already returned, leaving the old content in place.
  CefRefPtr<CefDictionaryValue> copy = value->Copy(false);
  Reset();
  type_ = VTYPE_DICTIONARY;
  dictionary_ = copy;
  return true;
}

bool CefValue::SetList(CefRefPtr<CefListValue> value) {
  if (!value)
    return false;
  // Copied before Reset for the same reason as in SetDictionary: the list may contain this value.
  CefRefPtr<CefListValue> copy = value->Copy();
  Reset();
  type_ = VTYPE_LIST;
  list_ = copy;
  return true;
}

// CefDictionaryValue

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() {
  return new CefDictionaryValue();
}

bool CefDictionaryValue::IsEqual(CefRefPtr<CefDictionaryValue> that) const {
  if (!that)
    return false;
  if (that.get() == this)
    return true;
  if (values_.size() != that->values_.size())
    return false;
  // Both maps are sorted by key and have the same size, so walking them in step pairs up equal
  // keys, and the first differing key proves the dictionaries unequal. The order of insertion has
  // no influence.
  auto a = values_.begin();
  auto b = that->values_.begin();
  for (; a != values_.end(); ++a, ++b) {
    if (a->first != b->first || !a->second->IsEqual(b->second))
      return false;
  }
  return true;
}

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Copy(
    bool exclude_empty_children) const {
  CefRefPtr<CefDictionaryValue> copy = Create();
  for (const auto& [key, value] : values_) {
    CefRefPtr<CefValue> child;
    if (exclude_empty_children && value->GetType() == VTYPE_DICTIONARY) {
      // The child is pruned first and tested afterwards, so a dictionary holding nothing but empty
      // dictionaries disappears as well: {a: {b: {}}} loses b, then a, and the result is {}.
      CefRefPtr<CefDictionaryValue> d = value->GetDictionary()->Copy(true);
      if (d->GetSize() == 0)
        continue;
      child = CefValue::Create();
      child->SetDictionary(d);
    } else if (exclude_empty_children && value->GetType() == VTYPE_LIST &&
               value->GetList()->GetSize() == 0) {
      continue;
    } else {
      child = value->Copy();
    }
    copy->values_[key] = child;
  }
  return copy;
}

bool CefDictionaryValue::Clear() {
  values_.clear();
  return true;
}

bool CefDictionaryValue::HasKey(const CefString& key) const {
  return values_.count(key) != 0;
}

bool CefDictionaryValue::GetKeys(KeyList& keys) const {
  // Keys are appended; anything already in the caller's vector stays in front of them.
  for (const auto& entry : values_)
    keys.push_back(entry.first);
  return true;
}

bool CefDictionaryValue::Remove(const CefString& key) {
  // True only when the key was present.
  return values_.erase(key) != 0;
}

CefValueType CefDictionaryValue::GetType(const CefString& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? VTYPE_INVALID : it->second->GetType();
}

CefRefPtr<CefValue> CefDictionaryValue::GetValue(const CefString& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : it->second;
}

bool CefDictionaryValue::GetBool(const CefString& key) const {
  // A missing key and a value of another type give the same false here; HasKey or GetType tells
  // them apart. The other typed getters below work the same way with their own defaults.
  CefRefPtr<CefValue> v = GetValue(key);
  return v && v->GetBool();
}

int CefDictionaryValue::GetInt(const CefString& key) const {
  CefRefPtr<CefValue> v = GetValue(key);
  return v ? v->GetInt() : 0;
}

double CefDictionaryValue::GetDouble(const CefString& key) const {
  CefRefPtr<CefValue> v = GetValue(key);
  return v ? v->GetDouble() : 0;
}

CefString CefDictionaryValue::GetString(const CefString& key) const {
  CefRefPtr<CefValue> v = GetValue(key);
  return v ? v->GetString() : CefString();
}

CefRefPtr<CefDictionaryValue> CefDictionaryValue::GetDictionary(
    const CefString& key) const {
  CefRefPtr<CefValue> v = GetValue(key);
  return v ? v->GetDictionary() : nullptr;
}

CefRefPtr<CefListValue> CefDictionaryValue::GetList(
    const CefString& key) const {
  CefRefPtr<CefValue> v = GetValue(key);
  return v ? v->GetList() : nullptr;
}

// Installs a new null value under the key, adding the key if needed, and returns it for the caller
// to fill. Whoever still holds the previous value keeps it unchanged.
CefRefPtr<CefValue> CefDictionaryValue::Slot(const CefString& key) {
  CefRefPtr<CefValue> v = CefValue::Create();
  values_[key] = v;
  return v;
}

bool CefDictionaryValue::SetValue(const CefString& key,
                                  CefRefPtr<CefValue> value) {
  if (!value)
    return false;
  values_[key] = value->Copy();
  return true;
}

bool CefDictionaryValue::SetNull(const CefString& key) {
  return Slot(key)->SetNull();
}
bool CefDictionaryValue::SetBool(const CefString& key, bool value) {
  return Slot(key)->SetBool(value);
}
bool CefDictionaryValue::SetInt(const CefString& key, int value) {
  return Slot(key)->SetInt(value);
}
bool CefDictionaryValue::SetDouble(const CefString& key, double value) {
  return Slot(key)->SetDouble(value);
}
bool CefDictionaryValue::SetString(const CefString& key,
                                   const CefString& value) {
  return Slot(key)->SetString(value);
}
bool CefDictionaryValue::SetDictionary(const CefString& key,
                                       CefRefPtr<CefDictionaryValue> value) {
  if (!value)
    return false;
  // The value is filled before it is stored, not through Slot, because the argument may be this
  // very dictionary. Storing {a: 1} in itself under key b gives {a: 1, b: {a: 1}}; with Slot the
  // inner copy would also contain b as null.
  CefRefPtr<CefValue> v = CefValue::Create();
  v->SetDictionary(value);
  values_[key] = v;
  return true;
}
bool CefDictionaryValue::SetList(const CefString& key,
                                 CefRefPtr<CefListValue> value) {
  if (!value)
    return false;
  // Built before it is stored, as in SetDictionary, since the list may lie inside this dictionary.
  CefRefPtr<CefValue> v = CefValue::Create();
  v->SetList(value);
  values_[key] = v;
  return true;
}

// CefListValue

CefRefPtr<CefListValue> CefListValue::Create() {
  return new CefListValue();
}

bool CefListValue::IsEqual(CefRefPtr<CefListValue> that) const {
  if (!that)
    return false;
  if (that.get() == this)
    return true;
  if (values_.size() != that->values_.size())
    return false;
  // Lists compare by position, so the same elements in another order are unequal.
  for (size_t i = 0; i < values_.size(); ++i) {
    if (!values_[i]->IsEqual(that->values_[i]))
      return false;
  }
  return true;
}

CefRefPtr<CefListValue> CefListValue::Copy() const {
  CefRefPtr<CefListValue> copy = Create();
  for (const auto& v : values_)
    copy->values_.push_back(v->Copy());
  return copy;
}

bool CefListValue::SetSize(size_t size) {
  if (size < values_.size()) {
    values_.resize(size);
  } else {
    // A plain resize would add null pointers, which IsEqual, Copy and GetType would dereference.
    // Each new position gets its own CefValue, so changing one does not affect the others.
    while (values_.size() < size)
      values_.push_back(CefValue::Create());
  }
  return true;
}

bool CefListValue::Clear() {
  values_.clear();
  return true;
}

bool CefListValue::Remove(size_t index) {
  if (index >= values_.size())
    return false;
  // Later elements move down by one index.
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

CefValueType CefListValue::GetType(size_t index) const {
  return index < values_.size() ? values_[index]->GetType() : VTYPE_INVALID;
}

CefRefPtr<CefValue> CefListValue::GetValue(size_t index) const {
  return index < values_.size() ? values_[index] : nullptr;
}

bool CefListValue::GetBool(size_t index) const {
  // An index past the end reads as false, just like an element of another type, and the list does
  // not grow. The other typed getters follow the same pattern.
  CefRefPtr<CefValue> v = GetValue(index);
  return v && v->GetBool();
}
int CefListValue::GetInt(size_t index) const {
  CefRefPtr<CefValue> v = GetValue(index);
  return v ? v->GetInt() : 0;
}
double CefListValue::GetDouble(size_t index) const {
  CefRefPtr<CefValue> v = GetValue(index);
  return v ? v->GetDouble() : 0;
}
CefString CefListValue::GetString(size_t index) const {
  CefRefPtr<CefValue> v = GetValue(index);
  return v ? v->GetString() : CefString();
}
CefRefPtr<CefDictionaryValue> CefListValue::GetDictionary(size_t index) const {
  CefRefPtr<CefValue> v = GetValue(index);
  return v ? v->GetDictionary() : nullptr;
}
CefRefPtr<CefListValue> CefListValue::GetList(size_t index) const {
  CefRefPtr<CefValue> v = GetValue(index);
  return v ? v->GetList() : nullptr;
}

// Makes the index exist, then replaces what is there with a new null value for the caller to fill.
// On a list of 2 elements, index 4 grows it to 5: positions 2 and 3 stay null and 4 is the
// returned value.
CefRefPtr<CefValue> CefListValue::Slot(size_t index) {
  if (index >= values_.size())
    SetSize(index + 1);
  CefRefPtr<CefValue> v = CefValue::Create();
  values_[index] = v;
  return v;
}

bool CefListValue::SetValue(size_t index, CefRefPtr<CefValue> value) {
  if (!value)
    return false;
  // Copied before the list grows, because the value may wrap this same list; the stored copy then
  // shows the list as it was before the call.
  CefRefPtr<CefValue> copy = value->Copy();
  if (index >= values_.size())
    SetSize(index + 1);
  values_[index] = copy;
  return true;
}
bool CefListValue::SetNull(size_t index) {
  return Slot(index)->SetNull();
}
bool CefListValue::SetBool(size_t index, bool value) {
  return Slot(index)->SetBool(value);
}
bool CefListValue::SetInt(size_t index, int value) {
  return Slot(index)->SetInt(value);
}
bool CefListValue::SetDouble(size_t index, double value) {
  return Slot(index)->SetDouble(value);
}
bool CefListValue::SetString(size_t index, const CefString& value) {
  return Slot(index)->SetString(value);
}
bool CefListValue::SetDictionary(size_t index,
                                 CefRefPtr<CefDictionaryValue> value) {
  if (!value)
    return false;
  // Slot changes the list, and the dictionary may contain this list, so the content is captured
  // first. CefValue::SetDictionary then makes its own copy of that snapshot.
  CefRefPtr<CefDictionaryValue> copy = value->Copy(false);
  return Slot(index)->SetDictionary(copy);
}
bool CefListValue::SetList(size_t index, CefRefPtr<CefListValue> value) {
  if (!value)
    return false;
  // Storing the list [1, 2] in itself at index 2 gives [1, 2, [1, 2]]. If Slot ran first, the
  // inner list would have picked up the new null element as well.
  CefRefPtr<CefListValue> copy = value->Copy();
  return Slot(index)->SetList(copy);
}
