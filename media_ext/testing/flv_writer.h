// Test support: FLV files built tag by tag, from tags of ffmpeg-made files
// and script values written here, for the cases the ffmpeg command does not
// make (fast-start metadata, HEVC, text tags, odd indexes).
#ifndef LORVAN_MEDIA_EXT_TESTING_FLV_WRITER_H_
#define LORVAN_MEDIA_EXT_TESTING_FLV_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace media_ext_testing {

struct FlvTag {
  int type;  // 8 audio, 9 video, 18 script
  uint32_t ts;
  std::string body;
};

// The tags of a file after its header (every tag whole).
std::vector<FlvTag> ParseFlvTags(const std::string& file);
// Header (audio and video flags as given), the zero size and the tags.
std::string BuildFlv(const std::vector<FlvTag>& tags, int header_flags = 5);
// Where each tag of BuildFlv's output starts.
std::vector<int64_t> FlvTagPositions(const std::vector<FlvTag>& tags);

// Script values, appended in order.
class Amf {
 public:
  Amf& Number(double v);
  Amf& Bool(bool v);
  Amf& Str(const std::string& v);
  Amf& Key(const std::string& k);  // a member name (no type byte)
  Amf& Object();
  Amf& Ecma(uint32_t count);
  Amf& Array(uint32_t count);
  Amf& End();  // the empty name and the end marker
  Amf& Raw(const std::string& bytes);
  // A number whose eight bytes are `bits` as stored.
  Amf& NumberBits(uint64_t bits);
  const std::string& bytes() const { return b_; }

 private:
  void U16(unsigned v);
  std::string b_;
};

// The body of an "onMetaData" tag holding `members` (written with Key/...)
// in an ECMA array of `count` entries.
std::string MetaDataBody(const Amf& members, uint32_t count);

}  // namespace media_ext_testing

#endif  // LORVAN_MEDIA_EXT_TESTING_FLV_WRITER_H_
