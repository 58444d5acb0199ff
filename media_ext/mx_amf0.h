// A reader of AMF0 script values over one tag's bytes. It never reads past
// the range it is given, never sizes an allocation from a length or count in
// the data, and refuses values nested deeper than kAmf0MaxDepth.
#ifndef LORVAN_MEDIA_EXT_MX_AMF0_H_
#define LORVAN_MEDIA_EXT_MX_AMF0_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

enum Amf0Type : int {
  kAmf0Number = 0,
  kAmf0Bool = 1,
  kAmf0String = 2,
  kAmf0Object = 3,
  kAmf0Null = 5,
  kAmf0Undefined = 6,
  kAmf0Reference = 7,
  kAmf0MixedArray = 8,
  kAmf0ObjectEnd = 9,
  kAmf0Array = 10,
  kAmf0Date = 11,
  kAmf0LongString = 12,
  kAmf0Unsupported = 13,
};

constexpr int kAmf0MaxDepth = 16;
// Keys and string values longer than this fail the value they are in.
constexpr size_t kAmf0MaxString = 1023;

// Big-endian reads over [data, data + size); a failed read moves nothing.
class Amf0Reader {
 public:
  Amf0Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t pos() const { return pos_; }
  size_t size() const { return size_; }
  size_t left() const { return size_ - pos_; }
  void set_pos(size_t pos) { pos_ = pos < size_ ? pos : size_; }

  bool U8(uint8_t* v);
  bool U16(uint16_t* v);
  bool U32(uint32_t* v);
  bool U64(uint64_t* v);
  bool Double(double* v);
  bool Skip(size_t n);
  // A 16-bit length and that many bytes, refused above `max`.
  bool String(std::string_view* v, size_t max = kAmf0MaxString);

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// One scalar value as read.
struct Amf0Value {
  int type = kAmf0Null;
  double number = 0;  // number, bool (0/1), date (milliseconds)
  std::string_view text;
};

// What a walk over a value tree tells its user. Returning false from any
// call fails the walk.
class Amf0Visitor {
 public:
  virtual ~Amf0Visitor() = default;
  // A scalar under `key` (null inside arrays) at `depth`.
  virtual bool OnScalar(const std::string_view* key,
                        int depth,
                        const Amf0Value& v) = 0;
  // An object or mixed array under `key` is about to be walked; `members`
  // is a reader positioned at its first member, which the visitor may use
  // freely (the walk goes on from its own position).
  virtual bool OnContainer(const std::string_view* key,
                           int depth,
                           int type,
                           const Amf0Reader& members) {
    return true;
  }
};

// Reads one value (its type byte first) under `key` at `depth`, telling
// `visitor` (may be null) about it. False on malformed data, on a type this
// reader does not take, or beyond kAmf0MaxDepth.
bool Amf0Walk(Amf0Reader* r,
              const std::string_view* key,
              int depth,
              Amf0Visitor* visitor);

// The integer a number stands for, truncated toward zero; none for NaN,
// infinities and values outside int64.
std::optional<int64_t> Amf0ToInt(double v);

#endif  // LORVAN_MEDIA_EXT_MX_AMF0_H_
