// The adaptive-FLV manifest: a small XML document listing FLV files of one
// content at several bit rates, parsed into records the demuxer chooses
// from.
#ifndef LORVAN_MEDIA_EXT_MX_DAFH_MANIFEST_H_
#define LORVAN_MEDIA_EXT_MX_DAFH_MANIFEST_H_

#include <cstdint>

// The demuxer reads and parses at most this many bytes of a manifest.
constexpr int kDafhMaxManifestSize = 10240;
// Longer formed URLs give none.
constexpr int kDafhMaxUrlSize = 4096;
constexpr int kDafhMaxExtradataSize = 128;
constexpr int kDafhProbeChars = 128;

constexpr int kDafhTypeVideo = 0;
constexpr int kDafhTypeAudio = 1;

struct DafhRepresentation {
  int32_t type;   // 0 video (also when absent or unknown), 1 audio
  int32_t codec;  // AV_CODEC_ID_H264/HEVC/AAC, -1 other, 0 absent
  int32_t bitrate;
  int32_t width;
  int32_t height;
  int32_t sampling_rate;
  int32_t channels;
  int32_t count;
  char* name;
  char* url;
  uint8_t* extradata;  // followed by one zero byte
  int32_t extradata_size;
  int64_t duration;
  int64_t start_time;
  int64_t file_size;
  int64_t head_size;  // bytes before the first media segment
};

struct DafhBaseUrl {
  char* host;
  char* parameter;
};

struct DafhManifest {
  DafhRepresentation* representations;
  int32_t nb_representations;
  char* base_url;
  DafhBaseUrl* base_urls;
  int32_t nb_base_urls;
};

// 100 when the first normalised characters open dafh, media and streams
// elements; else 0.
int dafh_probe(const uint8_t* buf, int size);
// Null when the document is not a usable manifest.
DafhManifest* parse_dafh(const char* text, int size);
void free_dafh(DafhManifest* m);

int get_dafh_streams_nb(const DafhManifest* m);
// -1 for an index outside the representations.
int get_dafh_stream_type(const DafhManifest* m, int index);
// 0 for an index outside the representations.
int get_dafh_stream_bitrate(const DafhManifest* m, int index);
int64_t get_dafh_stream_filesize(const DafhManifest* m, int index);
int64_t get_dafh_stream_headsize(const DafhManifest* m, int index);
// The representation's URL (av_malloc'd; the caller frees it with av_free),
// formed against the manifest's own URL when known. Null for an index
// outside, no url, a URL over kDafhMaxUrlSize, or, from a manifest not read
// locally, anything but http or https.
char* get_dafh_stream_path(const DafhManifest* m,
                           int index,
                           const char* manifest_url);
// Whether a URL is read by the file protocol ("file:" or no scheme).
bool dafh_url_is_local(const char* url);
// Whether no other representation of the same type has a higher (lower)
// bit rate; true for an empty manifest or an index outside.
bool is_dafh_max_bitrate_stream(const DafhManifest* m, int index);
bool is_dafh_min_bitrate_stream(const DafhManifest* m, int index);
// The index of the representation of `type` chosen by mode: 0 next higher
// than `bitrate`, 1 next lower, 2 lowest, 3 highest; ties go to the first.
// -1 when none qualifies.
int select_dafh_best_stream(const DafhManifest* m,
                            int type,
                            int bitrate,
                            int mode);

#endif  // LORVAN_MEDIA_EXT_MX_DAFH_MANIFEST_H_
