/*
 * Turns XML manifest text into a heap-allocated record of base URLs and representations, then
 * answers questions about it by index. Parsing gathers entries in vectors, copies them into
 * libavutil arrays and hands the strings inside them to the returned manifest, which lives until
 * free_dafh. The query functions only read that manifest, and a null pointer or an index out of
 * range gives them a fixed default. The probe works on raw bytes and needs no parsed manifest.
 */
#include "media_ext/mx_dafh_manifest.h"

#include <strings.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "media_ext/mx_url_util.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/mem.h>
}

namespace {

// These caps apply when the element carries no count attribute; a larger count raises them.
constexpr int kDefaultBaseUrlCount = 8;
constexpr int kDefaultRepresentationCount = 24;

// Optional white space and sign, then digits up to the first non-digit; no
// digits give 0. Saturates instead of wrapping.
int64_t Lenient64(const char* s) {
  // The cast matters for bytes above 127, since isspace is undefined for a negative char.
  while (isspace(static_cast<unsigned char>(*s)))
    ++s;
  bool neg = *s == '-';
  if (*s == '-' || *s == '+')
    ++s;
  uint64_t v = 0;
  // The negative range reaches one further than the positive, so a magnitude of 2^63 has to be
  // allowed for INT64_MIN.
  const uint64_t limit = neg ? uint64_t{1} << 63 : INT64_MAX;
  for (; isdigit(static_cast<unsigned char>(*s)); ++s) {
    v = v * 10 + (*s - '0');
    if (v > limit) {
      v = limit;
      while (isdigit(static_cast<unsigned char>(s[1])))
        ++s;
    }
  }
  // Negating in unsigned arithmetic lets a magnitude of 2^63 become INT64_MIN without signed
  // overflow.
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// Reads at 64 bits and clamps afterwards, so "99999999999" becomes INT32_MAX instead of losing its
// upper bits.
int32_t Lenient32(const char* s) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(Lenient64(s), INT32_MIN, INT32_MAX));
}

// Compares the prefix up to and including the dot, in either case: "AVC1.640028" is H.264, while
// "avc3.64" gives -1.
int CodecOf(const char* v) {
  if (!strncasecmp(v, "avc1.", 5))
    return AV_CODEC_ID_H264;
  if (!strncasecmp(v, "hvc1.", 5))
    return AV_CODEC_ID_HEVC;
  if (!strncasecmp(v, "mp4a.", 5))
    return AV_CODEC_ID_AAC;
  return -1;
}

// Replaces the extradata once decoding and allocation have both succeeded. On failure the old
// pointer and size stay, so the two keep matching.
void ReadExtradata(const char* v, DafhRepresentation* r) {
  std::string bytes;
  if (!lorvan::Base64Decode(v, &bytes) || bytes.empty())
    return;
  size_t n = std::min<size_t>(bytes.size(), kDafhMaxExtradataSize);
  // The spare byte stays zero because av_mallocz clears the block and only n bytes are copied in.
  auto* data = static_cast<uint8_t*>(av_mallocz(n + 1));
  if (!data)
    return;
  memcpy(data, bytes.data(), n);
  av_free(r->extradata);
  r->extradata = data;
  r->extradata_size = static_cast<int32_t>(n);
}

// Takes a copy because v belongs to the XML document, which is gone once parsing returns. Freeing
// the old value keeps a repeated attribute from leaking, so the field must start out null.
void SetText(char** field, const char* v) {
  av_free(*field);
  *field = av_strdup(v);
}

// Names match exactly, case included, and an unknown name is ignored. A new numeric field needs
// just a row in the table of its width; fields whose attribute is absent keep the zero they
// started with.
void ReadRepresentationAttribute(const char* name,
                                 const char* v,
                                 DafhRepresentation* r) {
  struct Int32Field {
    const char* name;
    int32_t DafhRepresentation::*field;
  };
  static const Int32Field kInt32[] = {
      {"bitrate", &DafhRepresentation::bitrate},
      {"width", &DafhRepresentation::width},
      {"height", &DafhRepresentation::height},
      {"samplingRate", &DafhRepresentation::sampling_rate},
      {"channels", &DafhRepresentation::channels},
      {"count", &DafhRepresentation::count},
  };
  struct Int64Field {
    const char* name;
    int64_t DafhRepresentation::*field;
  };
  static const Int64Field kInt64[] = {
      {"duration", &DafhRepresentation::duration},
      {"startTime", &DafhRepresentation::start_time},
      {"filesize", &DafhRepresentation::file_size},
      {"headsize", &DafhRepresentation::head_size},
  };
  // A member pointer picks the field to store into, so one loop serves the whole table.
  for (const Int32Field& f : kInt32) {
    if (!strcmp(name, f.name)) {
      r->*f.field = Lenient32(v);
      return;
    }
  }
  for (const Int64Field& f : kInt64) {
    if (!strcmp(name, f.name)) {
      r->*f.field = Lenient64(v);
      return;
    }
  }
  if (!strcmp(name, "name")) {
    SetText(&r->name, v);
  } else if (!strcmp(name, "url")) {
    SetText(&r->url, v);
  } else if (!strcmp(name, "type")) {
    if (!strcmp(v, "video"))
      r->type = kDafhTypeVideo;
    else if (!strcmp(v, "audio"))
      r->type = kDafhTypeAudio;
  } else if (!strcmp(name, "codecs")) {
    r->codec = CodecOf(v);
  } else if (!strcmp(name, "extradata")) {
    ReadExtradata(v, r);
  }
}

void FreeRepresentation(DafhRepresentation* r) {
  av_freep(&r->name);
  av_freep(&r->url);
  av_freep(&r->extradata);
}

void FreeBaseUrl(DafhBaseUrl* b) {
  av_freep(&b->host);
  av_freep(&b->parameter);
}

// "count" only caps what is kept; nothing is sized by it.
int CountOf(const tinyxml2::XMLElement* e, int fallback) {
  // A count that is empty or has no digits reads as 0 and keeps nothing; the fallback is for a
  // missing attribute.
  const char* v = e->Attribute("count");
  return v ? Lenient32(v) : fallback;
}

// The copy is shallow, so the strings end up shared between vector and array and must be freed
// through one of them. Null means either an empty vector or a failed allocation; the caller tells
// them apart by the vector's size.
template <typename T>
T* CopyOut(const std::vector<T>& v) {
  if (v.empty())
    return nullptr;
  auto* out = static_cast<T*>(av_malloc_array(v.size(), sizeof(T)));
  if (out)
    std::copy(v.begin(), v.end(), out);
  return out;
}

bool Contains(const char* text, const char* tag) {
  size_t n = strlen(tag);
  // A match followed by another character does not end the search, so "<dafhx><dafh>" still
  // counts. At the very end of the text p[n] is the terminating zero, which is in bounds.
  for (const char* p = strstr(text, tag); p; p = strstr(p + 1, tag)) {
    if (p[n] == '>' || p[n] == ' ')
      return true;
  }
  return false;
}

const DafhRepresentation* At(const DafhManifest* m, int index) {
  if (!m || index < 0 || index >= m->nb_representations)
    return nullptr;
  return &m->representations[index];
}

}  // namespace

// Keeps bytes from '"' to '~', shrinks a run of spaces to one and drops the rest, so "<dafh\t>" is
// seen as "<dafh>". The limit counts kept characters, not bytes read.
int dafh_probe(const uint8_t* buf, int size) {
  char text[kDafhProbeChars + 1];
  int n = 0;
  for (int i = 0; buf && i < size && n < kDafhProbeChars; ++i) {
    uint8_t c = buf[i];
    if (c >= '"' && c <= '~')
      text[n++] = static_cast<char>(c);
    else if (c == ' ' && (n == 0 || text[n - 1] != ' '))
      text[n++] = ' ';
  }
  text[n] = '\0';
  // Lower-case names, as producers mark their manifests within the first
  // characters; one with only the parser's elements opens by its extension
  // or by the format's name.
  return Contains(text, "<dafh") && Contains(text, "<media") &&
                 Contains(text, "<streams")
             ? 100
             : 0;
}

DafhManifest* parse_dafh(const char* text, int size) {
  if (!text || size <= 0)
    return nullptr;
  // A document whose elements are still open at this limit fails to parse and gives null.
  size = std::min(size, kDafhMaxManifestSize);
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  if (doc.Parse(text, static_cast<size_t>(size)) != tinyxml2::XML_SUCCESS)
    return nullptr;
  const tinyxml2::XMLElement* root = doc.FirstChildElement();
  const tinyxml2::XMLElement* media =
      root ? root->FirstChildElement("Media") : nullptr;
  const tinyxml2::XMLElement* multi =
      media ? media->FirstChildElement("MultipleBaseUrl") : nullptr;
  const tinyxml2::XMLElement* set =
      media ? media->FirstChildElement("AdaptationSet") : nullptr;
  // Nothing has been allocated by hand yet, so this return has nothing to free.
  if (!multi || !set)
    return nullptr;

  auto* m = static_cast<DafhManifest*>(av_mallocz(sizeof(DafhManifest)));
  if (!m)
    return nullptr;
  std::vector<DafhBaseUrl> bases;
  int cap = CountOf(multi, kDefaultBaseUrlCount);
  // The walk starts at MultipleBaseUrl itself, which becomes record 0 and uses up one place of the
  // cap; its BaseUrl siblings follow.
  for (const tinyxml2::XMLElement* e = multi;
       e && static_cast<int>(bases.size()) < cap;
       e = e->NextSiblingElement("BaseUrl")) {
    DafhBaseUrl b = {};
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a;
         a = a->Next()) {
      if (!strcmp(a->Name(), "host"))
        SetText(&b.host, a->Value());
      else if (!strcmp(a->Name(), "parameter"))
        SetText(&b.parameter, a->Value());
    }
    bases.push_back(b);
  }

  std::vector<DafhRepresentation> reps;
  bool usable = true;
  cap = CountOf(set, kDefaultRepresentationCount);
  for (const tinyxml2::XMLElement* e = set->FirstChildElement("Representation");
       e && static_cast<int>(reps.size()) < cap;
       e = e->NextSiblingElement("Representation")) {
    DafhRepresentation r = {};
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a;
         a = a->Next()) {
      // Skipping empty values makes url="" the same as no url at all.
      if (*a->Name() && *a->Value())
        ReadRepresentationAttribute(a->Name(), a->Value(), &r);
    }
    // Stored before the size check, so the strings of a refused entry are still freed at the
    // common exit. A headsize of 10 with a filesize of 9 is refused, and so is a headsize of 10
    // with no filesize, which counts as 0.
    reps.push_back(r);
    // Sizes that cannot describe a file.
    if (r.file_size < 0 || r.head_size < 0 || r.head_size > r.file_size)
      usable = false;
  }

  if (const char* base = set->Attribute("baseUrl"))
    m->base_url = av_strdup(base);
  m->base_urls = CopyOut(bases);
  // A null array must go with a count of 0, because free_dafh loops by the count.
  m->nb_base_urls = m->base_urls ? static_cast<int32_t>(bases.size()) : 0;
  m->representations = CopyOut(reps);
  m->nb_representations =
      m->representations ? static_cast<int32_t>(reps.size()) : 0;
  // An empty list compares 0 with 0 and passes; a failed copy of three entries compares 0 with 3
  // and does not.
  if (!usable || m->nb_representations != static_cast<int>(reps.size()) ||
      m->nb_base_urls != static_cast<int>(bases.size())) {
    // Whatever did not reach the arrays is freed here.
    if (!m->representations) {
      // Done only when the array is missing, since free_dafh would otherwise free the same strings
      // again.
      for (DafhRepresentation& r : reps)
        FreeRepresentation(&r);
    }
    if (!m->base_urls) {
      for (DafhBaseUrl& b : bases)
        FreeBaseUrl(&b);
    }
    free_dafh(m);
    return nullptr;
  }
  return m;
}

void free_dafh(DafhManifest* m) {
  if (!m)
    return;
  // The strings go first, as their pointers are stored in the arrays released below.
  for (int i = 0; i < m->nb_representations; ++i)
    FreeRepresentation(&m->representations[i]);
  for (int i = 0; i < m->nb_base_urls; ++i)
    FreeBaseUrl(&m->base_urls[i]);
  av_free(m->representations);
  av_free(m->base_urls);
  av_free(m->base_url);
  av_free(m);
}

int get_dafh_streams_nb(const DafhManifest* m) {
  return m ? m->nb_representations : 0;
}

int get_dafh_stream_type(const DafhManifest* m, int index) {
  const DafhRepresentation* r = At(m, index);
  return r ? r->type : -1;
}

int get_dafh_stream_bitrate(const DafhManifest* m, int index) {
  const DafhRepresentation* r = At(m, index);
  return r ? r->bitrate : 0;
}

int64_t get_dafh_stream_filesize(const DafhManifest* m, int index) {
  const DafhRepresentation* r = At(m, index);
  return r ? r->file_size : 0;
}

int64_t get_dafh_stream_headsize(const DafhManifest* m, int index) {
  const DafhRepresentation* r = At(m, index);
  return r ? r->head_size : 0;
}

bool dafh_url_is_local(const char* url) {
  char scheme[16];
  mx_url_scheme(url, scheme, sizeof(scheme));
  return !strcmp(scheme, "file");
}

char* get_dafh_stream_path(const DafhManifest* m,
                           int index,
                           const char* manifest_url) {
  const DafhRepresentation* r = At(m, index);
  if (!r || !r->url)
    return nullptr;
  std::string text = m->base_url ? m->base_url : "";
  text += r->url;
  if (text.size() > kDafhMaxUrlSize)
    return nullptr;
  std::string url = text;
  bool kept = text.find("://") != std::string::npos;
  if (manifest_url) {
    bool local = dafh_url_is_local(manifest_url);
    // A local manifest may name local paths; a remote one's "/" stays on
    // its server.
    if (local && text[0] == '/')
      kept = true;
    if (!kept) {
      char out[kDafhMaxUrlSize + 1];
      // A nonzero result means no URL could be formed.
      if (mx_make_absolute_url(out, sizeof(out), manifest_url, text.c_str()))
        return nullptr;
      url = out;
    }
    // Tested on the final URL, so a scheme that came from baseUrl is caught as well as one in url.
    if (!local) {
      char scheme[8];
      mx_url_scheme(url.c_str(), scheme, sizeof(scheme));
      if (strcmp(scheme, "http") && strcmp(scheme, "https"))
        return nullptr;
    }
  }
  if (url.size() > kDafhMaxUrlSize)
    return nullptr;
  return av_strdup(url.c_str());
}

bool is_dafh_max_bitrate_stream(const DafhManifest* m, int index) {
  const DafhRepresentation* r = At(m, index);
  if (!r)
    return true;
  for (int i = 0; i < m->nb_representations; ++i) {
    const DafhRepresentation& o = m->representations[i];
    // The strict comparison lets entries that tie for the highest rate all report true, and makes
    // comparing an entry with itself harmless.
    if (o.type == r->type && o.bitrate > r->bitrate)
      return false;
  }
  return true;
}

bool is_dafh_min_bitrate_stream(const DafhManifest* m, int index) {
  const DafhRepresentation* r = At(m, index);
  if (!r)
    return true;
  for (int i = 0; i < m->nb_representations; ++i) {
    const DafhRepresentation& o = m->representations[i];
    if (o.type == r->type && o.bitrate < r->bitrate)
      return false;
  }
  return true;
}

int select_dafh_best_stream(const DafhManifest* m,
                            int type,
                            int bitrate,
                            int mode) {
  int best = -1;
  // A null manifest has a count of 0, so m is not dereferenced.
  for (int i = 0; i < get_dafh_streams_nb(m); ++i) {
    const DafhRepresentation& r = m->representations[i];
    if (r.type != type)
      continue;
    int b = r.bitrate;
    // The 0 is a placeholder; each mode tests best < 0 before relying on it.
    int have = best < 0 ? 0 : m->representations[best].bitrate;
    bool better = false;
    switch (mode) {
      case 0:  // next higher
        // With rates 500, 300, 800, 500 and a request for 300, the first 500 is taken, 800 is not
        // lower and the second 500 only ties, so index 0 stays.
        better = b > bitrate && (best < 0 || b < have);
        break;
      case 1:  // next lower
        better = b < bitrate && (best < 0 || b > have);
        break;
      case 2:  // lowest
        better = best < 0 || b < have;
        break;
      case 3:  // highest
        better = best < 0 || b > have;
        break;
      default:
        return -1;
    }
    if (better)
      best = i;
  }
  return best;
}
