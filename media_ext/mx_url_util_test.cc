#include "media_ext/mx_url_util.h"

#include <gtest/gtest.h>

#include "media_ext/mx_address.h"

extern "C" {
#include <libavutil/error.h>
}

namespace {

TEST(RedactUrl, NoUserInfoAndNoQuery) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://u:secret@h.example:81/a/b.flv?token=x&y=1#f",
       "http://h.example:81/a/b.flv?\xE2\x80\xA6"},
      {"https://h/a@b/c", "https://h/a@b/c"},  // '@' in the path stays
      {"https://user@h", "https://h"},
      {"file:/tmp/a?b", "file:/tmp/a?\xE2\x80\xA6"},
      {"/tmp/plain.flv", "/tmp/plain.flv"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char out[256];
    mx_redact_url(c.in, out, sizeof(out));
    EXPECT_STREQ(out, c.out) << c.in;
  }
  char small[8];
  mx_redact_url("http://h/abcdefgh", small, sizeof(small));
  EXPECT_STREQ(small, "http://");
}

TEST(RedactHeaders, SecretValuesNeverShow) {
  char out[512];
  mx_redact_headers(
      "Host: h\r\nCookie: sid=1\r\nauthorization : Basic eA==\r\n"
      "Set-Cookie: a=b\nX-Cookie-Note: kept\r\nProxy-Authorization: x",
      out, sizeof(out));
  EXPECT_STREQ(out,
               "Host: h\r\nCookie: \xE2\x80\xA6\r\nauthorization : "
               "\xE2\x80\xA6\r\nSet-Cookie: \xE2\x80\xA6\nX-Cookie-Note: "
               "kept\r\nProxy-Authorization: \xE2\x80\xA6");
}

TEST(MakeAbsoluteUrl, Rfc3986References) {
  const char* base = "http://a/b/c/d;p?q";
  struct {
    const char* rel;
    const char* want;
  } cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"", "http://a/b/c/d;p?q"},
      {"../g", "http://a/b/g"},
      {"../../../g", "http://a/g"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"https://x/y", "https://x/y"},
  };
  for (const auto& c : cases) {
    char out[256];
    ASSERT_EQ(mx_make_absolute_url(out, sizeof(out), base, c.rel), 0) << c.rel;
    EXPECT_STREQ(out, c.want) << c.rel;
  }
  char out[256];
  ASSERT_EQ(
      mx_make_absolute_url(out, sizeof(out), "/media/list.m3u8", "seg/1.ts"),
      0);
  EXPECT_STREQ(out, "/media/seg/1.ts");
  ASSERT_EQ(mx_make_absolute_url(out, sizeof(out), "http://h", "a.ts"), 0);
  EXPECT_STREQ(out, "http://h/a.ts");
  char tiny[8];
  EXPECT_EQ(mx_make_absolute_url(tiny, sizeof(tiny), base, "g"),
            AVERROR(ENOMEM));
}

TEST(AddressRegistry, OnlyRegisteredAddressesForTheirUse) {
  static int table;
  char text[32];
  snprintf(
      text, sizeof(text), "%llu",
      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&table)));
  EXPECT_EQ(mx_registered_address_from_text(text, kMxAddressExtpTable),
            nullptr);
  mx_register_address(&table, kMxAddressExtpTable);
  EXPECT_EQ(mx_registered_address_from_text(text, kMxAddressExtpTable), &table);
  EXPECT_EQ(mx_registered_address_from_text(text, kMxAddressMdsTable), nullptr);
  for (const char* bad : {"", "0", "-1", "12x", "99999999999999999999999"})
    EXPECT_EQ(mx_registered_address_from_text(bad, kMxAddressExtpTable),
              nullptr)
        << bad;
  mx_unregister_address(&table, kMxAddressExtpTable);
  EXPECT_FALSE(mx_address_registered(reinterpret_cast<uintptr_t>(&table),
                                     kMxAddressExtpTable));
}

}  // namespace
