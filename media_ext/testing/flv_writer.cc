#include "media_ext/testing/flv_writer.h"

#include <cstring>

namespace media_ext_testing {

namespace {

uint32_t Be(const std::string& s, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i)
    v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

void PutBe(std::string* s, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i)
    s->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

std::vector<FlvTag> ParseFlvTags(const std::string& f) {
  std::vector<FlvTag> tags;
  if (f.size() < 13)
    return tags;
  size_t at = Be(f, 5, 4) + 4;
  while (at + 11 <= f.size()) {
    uint32_t size = Be(f, at + 1, 3);
    if (at + 11 + size + 4 > f.size())
      break;
    FlvTag t;
    t.type = static_cast<uint8_t>(f[at]) & 0x1f;
    t.ts = Be(f, at + 4, 3) | static_cast<uint32_t>(Be(f, at + 7, 1)) << 24;
    t.body = f.substr(at + 11, size);
    tags.push_back(std::move(t));
    at += 11 + size + 4;
  }
  return tags;
}

std::string BuildFlv(const std::vector<FlvTag>& tags, int header_flags) {
  std::string out = "FLV";
  out.push_back(1);
  out.push_back(static_cast<char>(header_flags));
  PutBe(&out, 9, 4);
  PutBe(&out, 0, 4);
  for (const FlvTag& t : tags) {
    out.push_back(static_cast<char>(t.type));
    PutBe(&out, t.body.size(), 3);
    PutBe(&out, t.ts & 0xffffff, 3);
    out.push_back(static_cast<char>(t.ts >> 24));
    PutBe(&out, 0, 3);
    out += t.body;
    PutBe(&out, t.body.size() + 11, 4);
  }
  return out;
}

std::vector<int64_t> FlvTagPositions(const std::vector<FlvTag>& tags) {
  std::vector<int64_t> pos;
  int64_t at = 13;
  for (const FlvTag& t : tags) {
    pos.push_back(at);
    at += 11 + static_cast<int64_t>(t.body.size()) + 4;
  }
  return pos;
}

void Amf::U16(unsigned v) {
  PutBe(&b_, v, 2);
}

Amf& Amf::Number(double v) {
  uint64_t bits;
  memcpy(&bits, &v, sizeof(bits));
  return NumberBits(bits);
}

Amf& Amf::NumberBits(uint64_t bits) {
  b_.push_back(0);
  PutBe(&b_, bits, 8);
  return *this;
}

Amf& Amf::Bool(bool v) {
  b_.push_back(1);
  b_.push_back(v ? 1 : 0);
  return *this;
}

Amf& Amf::Str(const std::string& v) {
  b_.push_back(2);
  U16(static_cast<unsigned>(v.size()));
  b_ += v;
  return *this;
}

Amf& Amf::Key(const std::string& k) {
  U16(static_cast<unsigned>(k.size()));
  b_ += k;
  return *this;
}

Amf& Amf::Object() {
  b_.push_back(3);
  return *this;
}

Amf& Amf::Ecma(uint32_t count) {
  b_.push_back(8);
  PutBe(&b_, count, 4);
  return *this;
}

Amf& Amf::Array(uint32_t count) {
  b_.push_back(10);
  PutBe(&b_, count, 4);
  return *this;
}

Amf& Amf::End() {
  U16(0);
  b_.push_back(9);
  return *this;
}

Amf& Amf::Raw(const std::string& bytes) {
  b_ += bytes;
  return *this;
}

std::string MetaDataBody(const Amf& members, uint32_t count) {
  Amf a;
  a.Str("onMetaData").Ecma(count).Raw(members.bytes()).End();
  return a.bytes();
}

}  // namespace media_ext_testing
