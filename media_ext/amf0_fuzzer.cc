// Fuzzes the AMF0 reader: walk the bytes as one value tree, as a list of
// values and as members of an open object, asking every number for its
// integer.
#include <cstddef>
#include <cstdint>

#include "media_ext/mx_amf0.h"

namespace {

class Touch : public Amf0Visitor {
 public:
  bool OnScalar(const std::string_view* key,
                int depth,
                const Amf0Value& v) override {
    if (depth > kAmf0MaxDepth + 1 || v.text.size() > kAmf0MaxString)
      __builtin_trap();
    if (key && key->size() > kAmf0MaxString)
      __builtin_trap();
    Amf0ToInt(v.number);
    return true;
  }
  bool OnContainer(const std::string_view*,
                   int depth,
                   int,
                   const Amf0Reader& members) override {
    // The members' reader is free to use.
    Amf0Reader copy = members;
    uint8_t b;
    while (copy.U8(&b)) {
    }
    return depth <= kAmf0MaxDepth;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Touch touch;
  Amf0Reader r(data, size);
  Amf0Walk(&r, nullptr, 0, &touch);
  Amf0Reader list(data, size);
  while (list.left() && Amf0Walk(&list, nullptr, 0, nullptr)) {
  }
  Amf0Reader members(data, size);
  std::string_view key;
  while (members.String(&key) && !key.empty() &&
         Amf0Walk(&members, &key, 1, &touch)) {
  }
  if (r.pos() > size || list.pos() > size || members.pos() > size)
    __builtin_trap();
  return 0;
}
