/*
 * Checks the manifest code through its public functions, mostly with tables of inputs and expected
 * results. Manifest builds a document around the attributes and elements a test cares about,
 * Parsed parses it and frees the result at the end of the scope, and PathOf adds the forming of a
 * URL. The expected values pin down lenient number reading, size limits, defaults for bad indexes
 * and the order of ties, so a change to any of these shows up here.
 */
#include "media_ext/mx_dafh_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/mem.h>
}

namespace {

// Passes the exact length, so the probe gets no help from a terminating zero.
int Probe(const std::string& s) {
  return dafh_probe(reinterpret_cast<const uint8_t*>(s.data()),
                    static_cast<int>(s.size()));
}

// The tags may come in any order because each is searched from the start of the normalised text.
// Most rows differ from a matching text in one detail, to show which byte decides the score.
TEST(DafhProbe, NormalisedTagsSearchedIndependently) {
  struct {
    std::string text;
    int score;
  } cases[] = {
      {"<dafh><media><streams>", 100},
      {"<streams ><media x=\"1\"><dafh >", 100},  // any order
      {"<dafh><Media><streams>", 0},              // the parser's capital M
      {"<dafh><Media><MultipleBaseUrl/><AdaptationSet>", 0},
      {"<dafh>\n\t<media>\r\n<streams>", 100},  // line ends dropped
      {"<daf\nh><media><streams>", 100},        // inside a name too
      {"<dafhx><media><streams>", 0},
      {"<dafh><media><streams", 0},
      {"<dafh><media><streams/>", 0},               // only '>' or a space
      {"<dafh\t><media><streams>", 100},            // the tab is dropped
      {"<dafh\tid=\"1\"><media><streams>", 0},      // and is no space
      {"<dafh    id=\"1\"><media><streams>", 100},  // spaces collapse
      {"<dafh><media>" + std::string(120, 'x') + "<streams>", 0},  // past 128
      {std::string(115, '\x01') + "<dafh><media><streams>", 100},
      {"<?xml version=\"1.0\"?><svg><g><rect/></g></svg>", 0},
      {"", 0},
  };
  // The text is printed on failure because the rows have no names.
  for (const auto& c : cases)
    EXPECT_EQ(Probe(c.text), c.score) << c.text;
  // A null buffer scores 0 even with a positive size.
  EXPECT_EQ(dafh_probe(nullptr, 5), 0);
}

// The default for bases is there because the parser refuses a document without MultipleBaseUrl;
// tests of other parts can then leave it out.
std::string Manifest(const std::string& set_attrs,
                     const std::string& reps,
                     const std::string& bases = "<MultipleBaseUrl/>") {
  return "<dafh><Media>" + bases + "<AdaptationSet " + set_attrs + ">" + reps +
         "</AdaptationSet></Media></dafh>";
}

// Owns the manifest for one scope. It must not be copied, since both copies would free the same
// pointer.
struct Parsed {
  DafhManifest* m;
  explicit Parsed(const std::string& text)
      : m(parse_dafh(text.data(), static_cast<int>(text.size()))) {}
  // Needs no check, as free_dafh accepts the null left by a failed parse.
  ~Parsed() { free_dafh(m); }
  // Does no range check, so a test asserts the pointer and the count before calling it.
  const DafhRepresentation& rep(int i) const { return m->representations[i]; }
};

// The rows fail at different stages: XML syntax, a missing or wrongly cased element, and then
// sizes. The last row has a head of 10 bytes in a file of 9.
TEST(DafhParse, UnusableDocumentsGiveNone) {
  const std::string rep = "<Representation url=\"a.flv\"/>";
  for (const std::string& text : {
           std::string("<dafh><Media><MultipleBaseUrl/>"),  // not XML
           std::string("<dafh/>"),
           std::string("<dafh><Media><AdaptationSet/></Media></dafh>"),
           std::string("<dafh><Media><MultipleBaseUrl/></Media></dafh>"),
           std::string("<dafh><media><MultipleBaseUrl/><AdaptationSet/>"
                       "</media></dafh>"),
           // Sizes that describe no file.
           Manifest("", "<Representation filesize=\"-1\"/>"),
           Manifest("", "<Representation headsize=\"-1\" filesize=\"9\"/>"),
           Manifest("", "<Representation headsize=\"10\" filesize=\"9\"/>"),
       }) {
    Parsed p(text);
    EXPECT_EQ(p.m, nullptr) << text;
  }
  // The size is positive here, so it is the null text alone that gives null.
  EXPECT_EQ(parse_dafh(nullptr, 10), nullptr);
  // Only the first 10,240 bytes count.
  std::string padded = Manifest("", rep);
  // The XML comment is longer than the limit and stands before Media, so the cut falls inside it
  // and leaves it unclosed. Without the padding the same document would parse.
  padded.insert(padded.find("<Media>"),
                "<!--" + std::string(kDafhMaxManifestSize, 'x') + "-->");
  Parsed cut(padded);
  EXPECT_EQ(cut.m, nullptr);
  // A manifest without representations parses; opening it fails later.
  Parsed empty(Manifest("", ""));
  // An empty list is a valid result and must not be mistaken for a failed allocation.
  ASSERT_NE(empty.m, nullptr);
  EXPECT_EQ(get_dafh_streams_nb(empty.m), 0);
}

TEST(DafhParse, RepresentationAttributes) {
  // Byte i holds i + 1, so the bytes around the cut at 128 are not zero and a misplaced copy would
  // show.
  std::string extra(200, '\0');
  for (size_t i = 0; i < extra.size(); ++i)
    extra[i] = static_cast<char>(i + 1);
  // The first entry fills the fields, with awkward spellings for some; the other three cover wrong
  // case, unknown codecs, bad Base64 and overflow. Its host and unknown attributes must be ignored
  // without harm.
  std::string reps =
      "<Representation name=\"hd &amp; more\" type=\"audio\" "
      "bitrate=\" +1500kbps\" codecs=\"AVC1.640028\" width=\"1280\" "
      "height=\"720\" samplingRate=\"44100\" channels=\"2\" count=\"3\" "
      "url=\" a b.flv \" duration=\"3000000000\" startTime=\"-5\" "
      "filesize=\"3000000000\" headsize=\"13\" host=\"h\" unknown=\"1\" "
      "extradata=\"" +
      lorvan::Base64Encode(extra) +
      "\"/>"
      "<Representation type=\"Video\" codecs=\"avc3.64\" bitrate=\"x\" "
      "extradata=\"%%%\"/>"
      "<Representation type=\"AUDIO\" codecs=\"hvc1.1\" bitrate=\"\"/>"
      "<Representation type=\"audio\" codecs=\"mp4a.40.2\" "
      "bitrate=\"99999999999\" extradata=\"AAE=\"/>";
  Parsed p(Manifest("baseUrl=\"http://cdn/x/\"", reps));
  ASSERT_NE(p.m, nullptr);
  // Asserted rather than expected, because the references taken below would point outside the
  // array if entries were missing.
  ASSERT_EQ(get_dafh_streams_nb(p.m), 4);
  EXPECT_STREQ(p.m->base_url, "http://cdn/x/");
  const DafhRepresentation& a = p.rep(0);
  EXPECT_STREQ(a.name, "hd & more");  // entities decoded
  EXPECT_STREQ(a.url, " a b.flv ");   // white space kept
  EXPECT_EQ(a.type, kDafhTypeAudio);
  // From " +1500kbps" the space and the sign are skipped and reading stops at the k.
  EXPECT_EQ(a.bitrate, 1500);  // lenient
  EXPECT_EQ(a.codec, AV_CODEC_ID_H264);
  EXPECT_EQ(a.width, 1280);
  EXPECT_EQ(a.height, 720);
  EXPECT_EQ(a.sampling_rate, 44100);
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(a.count, 3);
  // 64-bit fields hold sizes above 2 GiB.
  EXPECT_EQ(a.duration, 3000000000LL);
  // The sign is kept: a negative start time is accepted, unlike a negative file or head size.
  EXPECT_EQ(a.start_time, -5);
  EXPECT_EQ(a.file_size, 3000000000LL);
  EXPECT_EQ(get_dafh_stream_filesize(p.m, 0), 3000000000LL);
  EXPECT_EQ(get_dafh_stream_headsize(p.m, 0), 13);
  // Extradata is cut to 128 bytes, with a zero byte after.
  ASSERT_EQ(a.extradata_size, kDafhMaxExtradataSize);
  // Compared as a std::string with an explicit length, so the bytes are not treated as text that
  // ends at a zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a.extradata), 128),
            extra.substr(0, 128));
  // The source has a nonzero byte at index 128, so a zero here comes from the parser and not from
  // the input.
  EXPECT_EQ(a.extradata[128], 0);

  const DafhRepresentation& b = p.rep(1);
  EXPECT_EQ(b.type, kDafhTypeVideo);  // "Video" leaves the zero
  EXPECT_EQ(b.codec, -1);             // another H.264 entry name
  // The value "x" has no digits and reads as 0.
  EXPECT_EQ(b.bitrate, 0);
  EXPECT_EQ(b.extradata, nullptr);  // not Base64
  EXPECT_EQ(b.extradata_size, 0);
  const DafhRepresentation& c = p.rep(2);
  EXPECT_EQ(c.type, kDafhTypeVideo);  // "AUDIO" too
  EXPECT_EQ(c.codec, AV_CODEC_ID_HEVC);
  // An absent url stays null instead of becoming an empty string.
  EXPECT_EQ(c.url, nullptr);
  const DafhRepresentation& d = p.rep(3);
  EXPECT_EQ(d.codec, AV_CODEC_ID_AAC);
  // 99999999999 fits in 64 bits and is clamped when narrowed to 32.
  EXPECT_EQ(d.bitrate, INT32_MAX);
  // Data shorter than the limit keeps its own length.
  ASSERT_EQ(d.extradata_size, 2);
  EXPECT_EQ(d.extradata[1], 1);
}

TEST(DafhParse, CountsOnlyCap) {
  std::string many;
  // The bit rate equals the index, so reading the rate of the last kept entry shows which entries
  // survived.
  for (int i = 0; i < 30; ++i)
    many += "<Representation bitrate=\"" + std::to_string(i) + "\"/>";
  struct {
    std::string set_attrs;
    int want;
  } cases[] = {
      {"", 24},                                          // the 25th is ignored
      {"count=\"2\"", 2}, {"count=\"2000000000\"", 30},  // nothing sized by it
      {"count=\"0\"", 0}, {"count=\"-3\"", 0},
  };
  for (const auto& c : cases) {
    Parsed p(Manifest(c.set_attrs, many));
    ASSERT_NE(p.m, nullptr) << c.set_attrs;
    ASSERT_EQ(get_dafh_streams_nb(p.m), c.want) << c.set_attrs;
    // With nothing kept, want - 1 would be -1, which is outside the range. For the default cap the
    // last kept entry is index 23, with rate 23.
    if (c.want) {
      EXPECT_EQ(get_dafh_stream_bitrate(p.m, c.want - 1), c.want - 1);
    }
  }

  // MultipleBaseUrl is itself record 0, so a count of 2 leaves room for h1 only. The Other element
  // is passed over without using up a place.
  std::string bases =
      "<MultipleBaseUrl count=\"2\" host=\"h0\" parameter=\"p0\" x=\"1\"/>"
      "<BaseUrl host=\"h1\"/><Other host=\"no\"/><BaseUrl host=\"h2\"/>"
      "<BaseUrl host=\"h3\"/>";
  Parsed p(Manifest("", "", bases));
  ASSERT_NE(p.m, nullptr);
  ASSERT_EQ(p.m->nb_base_urls, 2);
  EXPECT_STREQ(p.m->base_urls[0].host, "h0");
  EXPECT_STREQ(p.m->base_urls[0].parameter, "p0");
  EXPECT_STREQ(p.m->base_urls[1].host, "h1");
  // An attribute that is not given leaves a null pointer.
  EXPECT_EQ(p.m->base_urls[1].parameter, nullptr);
  for (const char* count : {"-1", "2000000000"}) {
    std::string b =
        "<MultipleBaseUrl count=\"" + std::string(count) + "\"/><BaseUrl/>";
    Parsed q(Manifest("", "", b));
    ASSERT_NE(q.m, nullptr);
    // A negative cap keeps nothing yet the manifest still parses; the huge one keeps the two
    // elements that exist.
    EXPECT_EQ(q.m->nb_base_urls, count[0] == '-' ? 0 : 2);
  }
}

TEST(DafhQueries, OutsideTheRange) {
  Parsed p(Manifest("",
                    "<Representation type=\"audio\" bitrate=\"5\" "
                    "filesize=\"9\" headsize=\"2\" url=\"a\"/>"));
  ASSERT_NE(p.m, nullptr);
  // The manifest has one entry, so -1 and 1 are the nearest indexes on either side of it. Its
  // fields are nonzero, which tells a default from a value read by mistake.
  for (int i : {-1, 1}) {
    EXPECT_EQ(get_dafh_stream_type(p.m, i), -1);
    EXPECT_EQ(get_dafh_stream_bitrate(p.m, i), 0);
    EXPECT_EQ(get_dafh_stream_filesize(p.m, i), 0);
    EXPECT_EQ(get_dafh_stream_headsize(p.m, i), 0);
    EXPECT_EQ(get_dafh_stream_path(p.m, i, nullptr), nullptr);
  }
  EXPECT_EQ(get_dafh_stream_type(p.m, 0), kDafhTypeAudio);
  // The null manifest must be accepted by the counting, selecting and comparing functions alike.
  EXPECT_EQ(get_dafh_streams_nb(nullptr), 0);
  EXPECT_EQ(select_dafh_best_stream(nullptr, 0, 0, 3), -1);
  EXPECT_TRUE(is_dafh_max_bitrate_stream(nullptr, 0));
  EXPECT_TRUE(is_dafh_min_bitrate_stream(nullptr, 0));
}

std::string PathOf(const std::string& set_attrs,
                   const std::string& url,
                   const char* manifest_url) {
  Parsed p(Manifest(set_attrs, "<Representation url=\"" + url + "\"/>"));
  // ASSERT_NE cannot be used in a function that returns a value. If parsing failed, the call below
  // gets a null manifest and gives null.
  EXPECT_NE(p.m, nullptr);
  char* path = get_dafh_stream_path(p.m, 0, manifest_url);
  // Null becomes a visible word, so the table can compare strings throughout.
  std::string out = path ? path : "(none)";
  // The path comes from av_strdup and has to go back through av_free.
  av_free(path);
  return out;
}

TEST(DafhUrl, Forming) {
  struct {
    const char* base;  // AdaptationSet baseUrl, or null
    std::string url;
    const char* manifest;
    std::string want;
  } cases[] = {
      // Plain concatenation with a base URL.
      {"http://cdn/v/", "a.flv", "http://h/m/x.fmpd", "http://cdn/v/a.flv"},
      {"http://cdn/v", "a.flv", "http://h/m/x.fmpd", "http://cdn/va.flv"},
      // Resolved against the manifest's folder.
      {nullptr, "a.flv", "http://h/m/x.fmpd?t=1", "http://h/m/a.flv"},
      {nullptr, "../b/a.flv", "https://h/m/x.fmpd", "https://h/b/a.flv"},
      {nullptr, "https://o/a.flv", "http://h/m/x.fmpd", "https://o/a.flv"},
      // From a network manifest "/" stays on its server, and nothing but
      // http(s) comes out.
      {nullptr, "/etc/passwd", "http://h/m/x.fmpd", "http://h/etc/passwd"},
      {nullptr, "file:///etc/passwd", "http://h/m/x.fmpd", "(none)"},
      {"file://", "/etc/passwd", "https://h/x.fmpd", "(none)"},
      {nullptr, "rtmp://h/live", "http://h/x.fmpd", "(none)"},
      // Local manifests name local files.
      {nullptr, "a.flv", "/data/m/x.fmpd", "/data/m/a.flv"},
      {nullptr, "/data/o/a.flv", "/data/m/x.fmpd", "/data/o/a.flv"},
      {nullptr, "a.flv", "file:/data/m/x.fmpd", "file:/data/m/a.flv"},
      {nullptr, "http://h/a.flv", "/data/m/x.fmpd", "http://h/a.flv"},
      // Unknown manifest URL: as written.
      {nullptr, "a.flv", nullptr, "a.flv"},
      {"x/", "a.flv", nullptr, "x/a.flv"},
      // Too long.
      {nullptr, "http://h/" + std::string(kDafhMaxUrlSize, 'a'),
       "http://h/x.fmpd", "(none)"},
  };
  for (const auto& c : cases) {
    // A null base leaves the attribute out altogether instead of giving an empty one.
    std::string attrs = c.base ? "baseUrl=\"" + std::string(c.base) + "\"" : "";
    EXPECT_EQ(PathOf(attrs, c.url, c.manifest), c.want)
        << (c.base ? c.base : "") << " + " << c.url.substr(0, 40) << " in "
        << (c.manifest ? c.manifest : "(unknown)");
  }
  // No url at all.
  Parsed p(Manifest("baseUrl=\"http://h/\"", "<Representation/>"));
  // A base URL alone is not enough to form a path.
  EXPECT_EQ(get_dafh_stream_path(p.m, 0, "http://h/x"), nullptr);

  EXPECT_TRUE(dafh_url_is_local("/data/x.fmpd"));
  EXPECT_TRUE(dafh_url_is_local("file:/data/x.fmpd"));
  EXPECT_TRUE(dafh_url_is_local("file:///data/x.fmpd"));
  EXPECT_FALSE(dafh_url_is_local("http://h/x.fmpd"));
}

// Entries of the two types are interleaved, so a returned index counts the whole list and not just
// the entries of the requested type.
TEST(DafhSelect, ModesAndTies) {
  // Video: 300, 500 (twice), 800; audio 64, 128.
  Parsed p(Manifest("",
                    "<Representation type=\"video\" bitrate=\"500\"/>"
                    "<Representation type=\"audio\" bitrate=\"128\"/>"
                    "<Representation type=\"video\" bitrate=\"300\"/>"
                    "<Representation type=\"video\" bitrate=\"800\"/>"
                    "<Representation type=\"video\" bitrate=\"500\"/>"
                    "<Representation type=\"video\" bitrate=\"800\"/>"
                    "<Representation type=\"audio\" bitrate=\"64\"/>"));
  ASSERT_NE(p.m, nullptr);
  // For a request of 800 in mode 1, both entries at 500 qualify and index 0 wins over 4. Type 2
  // matches no entry and mode 4 is no known mode, so both give -1.
  struct {
    int type, bitrate, mode, want;
  } cases[] = {
      {0, 300, 0, 0}, {0, 500, 0, 3}, {0, 800, 0, -1}, {0, 0, 0, 2},
      {0, 800, 1, 0}, {0, 500, 1, 2}, {0, 300, 1, -1}, {0, 0, 2, 2},
      {0, 0, 3, 3},   {1, 0, 3, 1},   {1, 0, 2, 6},    {1, 100, 0, 1},
      {1, 100, 1, 6}, {2, 0, 3, -1},  {0, 0, 4, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(select_dafh_best_stream(p.m, c.type, c.bitrate, c.mode), c.want)
        << c.type << " " << c.bitrate << " " << c.mode;
  // Entries 3 and 5 tie at 800, and both count as the highest.
  EXPECT_TRUE(is_dafh_max_bitrate_stream(p.m, 3));
  EXPECT_TRUE(is_dafh_max_bitrate_stream(p.m, 5));
  EXPECT_FALSE(is_dafh_max_bitrate_stream(p.m, 0));
  EXPECT_TRUE(is_dafh_max_bitrate_stream(p.m, 1));  // audio's highest
  EXPECT_TRUE(is_dafh_min_bitrate_stream(p.m, 2));
  EXPECT_FALSE(is_dafh_min_bitrate_stream(p.m, 4));
  // 64 is the lowest audio rate; the video rates play no part.
  EXPECT_TRUE(is_dafh_min_bitrate_stream(p.m, 6));
  Parsed empty(Manifest("", ""));
  // With no entries there is nothing to select, while the highest-rate test still answers true.
  EXPECT_EQ(select_dafh_best_stream(empty.m, 0, 0, 3), -1);
  EXPECT_TRUE(is_dafh_max_bitrate_stream(empty.m, 0));
}

}  // namespace
