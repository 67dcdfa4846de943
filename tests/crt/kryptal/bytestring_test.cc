// The byte-string reader and builder and the BER-to-DER converter: hand-made encodings for
// the strictness rules, and openssl and python3 as oracles for object identifiers and times.

#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include <gtest/gtest.h>

#include <ctime>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "bytestring/internal.h"
#include "test_util.h"

using kryptal_test::FromHex;
using kryptal_test::Hex;

namespace {

// The reader borrows the vector's bytes instead of copying them, so the vector has to outlive it.
// That is why callers keep the decoded input in a named local and never pass the result of FromHex
// directly.
CBS MakeCbs(const std::vector<uint8_t> &v) {
  CBS cbs;
  CBS_init(&cbs, v.data(), v.size());
  return cbs;
}

std::string CbsHex(const CBS &cbs) { return Hex(CBS_data(&cbs), CBS_len(&cbs)); }

// Runs |fn| on a fresh growable builder and returns the finished bytes, or "FAIL".
template <typename Fn>
std::string Build(Fn fn) {
  CBB cbb;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  if (!fn(&cbb)) {
    CBB_cleanup(&cbb);
    return "FAIL";
  }
  // Once the finish succeeds the buffer belongs to this function and must be freed after the hex
  // copy is made. On the two failing paths the builder still holds its memory, so cleanup releases
  // it there.
  uint8_t *out;
  size_t len;
  if (!CBB_finish(&cbb, &out, &len)) {
    CBB_cleanup(&cbb);
    return "FAIL";
  }
  std::string hex = Hex(out, len);
  OPENSSL_free(out);
  return hex;
}

TEST(CbsTest, ElementFramingDerAndBer) {
  // The same bytes go through the strict and the lenient parser. In 30 81 05 the 81 announces one
  // length byte, but 5 fits the short form, so DER refuses it while BER accepts it and sets
  // ber_found.
  struct Case {
    const char *hex;
    bool der_ok;
    bool ber_ok;
    bool ber_found;
    bool indefinite;
  } cases[] = {
      {"3003020105", true, true, false, false},
      {"308105" "0203010203", false, true, true, false},  // long form below 128
      {"3080020105" "0000", false, true, true, true},
      {"0480", false, false, false, false},                   // primitive indefinite
      {"3085", false, false, false, false},                   // five length bytes
      {"30ff", false, false, false, false},                   // reserved
      {"1f1e00", false, false, false, false},                 // 30 in high form
      {"1f1f00", true, true, false, false},                   // tag number 31
      {"1f800100", false, false, false, false},               // leading zero digit
      {"0000", false, false, false, false},                   // [UNIVERSAL 0]
      {"3005020105", false, false, false, false},             // truncated
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.hex);
    const auto in = FromHex(c.hex);
    CBS cbs = MakeCbs(in), out;
    EXPECT_EQ(c.der_ok, CBS_get_any_asn1_element(&cbs, &out, nullptr, nullptr) == 1);
    // The DER read moves the reader on when it succeeds, so it is rebuilt to give the BER read the
    // same starting point.
    cbs = MakeCbs(in);
    int ber_found = -1, indefinite = -1;
    ASSERT_EQ(c.ber_ok, CBS_get_any_ber_asn1_element(&cbs, &out, nullptr, nullptr, &ber_found,
                                                     &indefinite) == 1);
    if (c.ber_ok) {
      EXPECT_EQ(c.ber_found, ber_found == 1);
      EXPECT_EQ(c.indefinite, indefinite == 1);
      // For an indefinite length the element returned is just the header, here 30 80. The contents
      // and the closing 00 00 are left in the reader for the caller to walk.
      if (c.indefinite) {
        EXPECT_EQ(2u, CBS_len(&out));
      }
    }
  }
  // A length whose first byte is zero could have been shorter.
  std::vector<uint8_t> padded = {0x30, 0x82, 0x00, 0x85};
  // 0x85 is 133 contents bytes, so the length is true and really needs the long form. The
  // redundant zero in 82 00 85, where 81 85 would do, is then the sole reason to refuse it.
  padded.resize(4 + 0x85);
  CBS cbs = MakeCbs(padded);
  EXPECT_FALSE(CBS_get_any_asn1_element(&cbs, nullptr, nullptr, nullptr));
  // A failed read leaves the reader where it was.
  EXPECT_EQ(padded.size(), CBS_len(&cbs));
}

TEST(CbsTest, IntegersBooleansAndOptionalElements) {
  // INTEGER contents are signed and minimal. 128 needs 00 80 because a lone 80 means -128, while
  // 00 01 carries a needless zero. The nine-byte value 01 followed by eight zeros is 2^64, one
  // past the range.
  struct U64Case {
    const char *hex;
    bool ok;
    uint64_t value;
  } u64_cases[] = {
      {"020900ffffffffffffffff", true, UINT64_MAX}, {"0209010000000000000000", false, 0},
      {"020180", false, 0}, {"02020001", false, 0}, {"0200", false, 0},
      {"020100", true, 0}, {"02020080", true, 128},
  };
  for (const auto &c : u64_cases) {
    std::string h(c.hex);
    SCOPED_TRACE(h);
    auto in = FromHex(h);
    CBS cbs = MakeCbs(in);
    uint64_t v;
    ASSERT_EQ(c.ok, CBS_get_asn1_uint64(&cbs, &v) == 1);
    if (c.ok) {
      EXPECT_EQ(c.value, v);
    }
  }
  // A leading ff is allowed just when it carries the sign: ff 7f is -129, but ff 80 repeats what
  // 80 already says. The last row is -2^63 - 1, one below INT64_MIN.
  struct I64Case {
    const char *hex;
    bool ok;
    int64_t value;
  } i64_cases[] = {{"0201ff", true, -1},
                   {"0202ff80", false, 0},
                   {"020180", true, -128},
                   {"0202ff7f", true, -129},
                   {"02088000000000000000", true, INT64_MIN},
                   {"0209ff7fffffffffffffff", false, 0}};
  for (const auto &c : i64_cases) {
    SCOPED_TRACE(c.hex);
    auto in = FromHex(c.hex);
    CBS cbs = MakeCbs(in);
    int64_t v;
    ASSERT_EQ(c.ok, CBS_get_asn1_int64(&cbs, &v) == 1);
    if (c.ok) {
      EXPECT_EQ(c.value, v);
    }
  }
  // DER has one encoding for true, ff, so 01 is refused although BER would take it. The reader
  // reports true as 1, not as the raw byte.
  auto bad_bool = FromHex("010101"), good_bool = FromHex("0101ff");
  CBS cbs = MakeCbs(bad_bool);
  int b;
  EXPECT_FALSE(CBS_get_asn1_bool(&cbs, &b));
  cbs = MakeCbs(good_bool);
  ASSERT_TRUE(CBS_get_asn1_bool(&cbs, &b));
  EXPECT_EQ(1, b);

  // [0] holding an INTEGER 5, then an absent [1] with default 7.
  auto opt = FromHex("a003020105");
  cbs = MakeCbs(opt);
  uint64_t v;
  // The default, 9, differs from the encoded 5, so a reader that wrongly took the element for
  // absent would show up in the value.
  ASSERT_TRUE(CBS_get_optional_asn1_uint64(&cbs, &v, CBS_ASN1_CONTEXT_SPECIFIC |
                                                         CBS_ASN1_CONSTRUCTED | 0, 9));
  EXPECT_EQ(5u, v);
  // The first call used up the input, so the reader is now empty. An absent element counts as
  // success and yields the default.
  ASSERT_TRUE(CBS_get_optional_asn1_uint64(&cbs, &v, CBS_ASN1_CONTEXT_SPECIFIC |
                                                         CBS_ASN1_CONSTRUCTED | 1, 7));
  EXPECT_EQ(7u, v);
  // Trailing data inside the explicit tag is refused.
  auto trailing = FromHex("a0050201050500");
  cbs = MakeCbs(trailing);
  EXPECT_FALSE(CBS_get_optional_asn1_uint64(&cbs, &v, CBS_ASN1_CONTEXT_SPECIFIC |
                                                          CBS_ASN1_CONSTRUCTED | 0, 9));
  // Explicit tagging: a1 04 wraps a whole OCTET STRING, 04 02 41 42. The result is the inner
  // contents without either header.
  auto octet = FromHex("a10404024142");
  cbs = MakeCbs(octet);
  CBS str;
  int present;
  ASSERT_TRUE(CBS_get_optional_asn1_octet_string(
      &cbs, &str, &present, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 1));
  EXPECT_EQ(1, present);
  EXPECT_EQ("4142", CbsHex(str));
}

TEST(CbsTest, FixedWidthPrefixedAndDecimal) {
  auto in = FromHex("0102030405060708090a0b");
  CBS cbs = MakeCbs(in);
  uint32_t u24, u32;
  uint16_t u16le;
  uint8_t last;
  // The reads share one reader, so their order matters. 01 02 03 go to the big-endian read, 04 05
  // become 0x0504, 0b is taken off the far end, and 06 to 09 become 0x09080706. That leaves 0a
  // alone for the u64 read to fail on.
  ASSERT_TRUE(CBS_get_u24(&cbs, &u24));
  EXPECT_EQ(0x010203u, u24);
  ASSERT_TRUE(CBS_get_u16le(&cbs, &u16le));
  EXPECT_EQ(0x0504u, u16le);
  ASSERT_TRUE(CBS_get_last_u8(&cbs, &last));
  EXPECT_EQ(0x0b, last);
  ASSERT_TRUE(CBS_get_u32le(&cbs, &u32));
  EXPECT_EQ(0x09080706u, u32);
  uint64_t u64;
  EXPECT_FALSE(CBS_get_u64(&cbs, &u64));
  EXPECT_EQ(1u, CBS_len(&cbs));  // nothing consumed

  auto prefixed = FromHex("0003414243ff");
  cbs = MakeCbs(prefixed);
  CBS body;
  ASSERT_TRUE(CBS_get_u16_length_prefixed(&cbs, &body));
  EXPECT_EQ("414243", CbsHex(body));
  EXPECT_FALSE(CBS_get_u8_length_prefixed(&cbs, &body));  // prefix 0xff, body short

  // A null rest means that the position after the call is not checked. Parsing stops at the first
  // non-digit, so "0.5" gives 0 and leaves ".5", while "007" is refused for its leading zeros. The
  // second row is UINT64_MAX + 1 and must not wrap.
  struct DecCase {
    const char *text;
    bool ok;
    uint64_t value;
    const char *rest;
  } dec_cases[] = {{"18446744073709551615x", true, UINT64_MAX, "x"},
                   {"18446744073709551616", false, 0, nullptr},
                   {"007", false, 0, nullptr},
                   {"0.5", true, 0, ".5"},
                   {"x", false, 0, "x"},
                   {"", false, 0, ""}};
  for (const auto &c : dec_cases) {
    SCOPED_TRACE(c.text);
    CBS d;
    CBS_init(&d, reinterpret_cast<const uint8_t *>(c.text), strlen(c.text));
    uint64_t v = 99;
    ASSERT_EQ(c.ok, CBS_get_u64_decimal(&d, &v) == 1);
    if (c.ok) {
      EXPECT_EQ(c.value, v);
    }
    if (c.rest != nullptr) {
      EXPECT_EQ(c.rest, std::string(reinterpret_cast<const char *>(CBS_data(&d)), CBS_len(&d)));
    }
  }
  const char text[] = "key=value";
  CBS t, key;
  // The array includes the terminating NUL, which the length leaves out.
  CBS_init(&t, reinterpret_cast<const uint8_t *>(text), sizeof(text) - 1);
  ASSERT_TRUE(CBS_get_until_first(&t, &key, '='));
  EXPECT_EQ(3u, CBS_len(&key));
  // The separator itself is not consumed, so a caller has to step over it before reading the
  // value.
  EXPECT_EQ('=', CBS_data(&t)[0]);
  EXPECT_FALSE(CBS_get_until_first(&t, &key, ';'));
}

TEST(CbsTest, BitStringsOidsAndCodePoints) {
  // The first byte counts the unused low bits of the last byte, 0 to 7, and those bits must be
  // zero. With 3 unused, f8 (11111000) passes and f9 fails. 07 alone claims unused bits with no
  // byte to hold them.
  struct BitCase {
    const char *hex;
    bool valid;
  } bit_cases[] = {{"00", true}, {"07", false}, {"03f8", true}, {"03f9", false}, {"08ff", false},
                   {"", false}};
  for (const auto &c : bit_cases) {
    auto in = FromHex(c.hex);
    CBS cbs = MakeCbs(in);
    EXPECT_EQ(c.valid, CBS_is_valid_asn1_bitstring(&cbs) == 1) << c.hex;
  }
  auto bits = FromHex("0380a0");  // bits 0, 8, 10 set; the last 3 bits unused
  CBS cbs = MakeCbs(bits);
  // Bits are numbered from the most significant end of the first byte. The loop runs past the 16
  // bits present, so positions beyond the end must read as unset, not as errors.
  for (unsigned bit = 0; bit < 20; bit++) {
    EXPECT_EQ(bit == 0 || bit == 8 || bit == 10, CBS_asn1_bitstring_has_bit(&cbs, bit) == 1)
        << bit;
  }

  // The first two arcs share one number, 40 * first + second. 2a is 42, giving 1.2, and 88 37 is 8
  // * 128 + 55 = 1079 = 80 + 999, giving 2.999. A number may not start with the padding byte 80,
  // nor end on a byte whose top bit is set, as in 2a 86.
  struct OidCase {
    const char *hex;
    const char *text;  // null: invalid
  } oid_cases[] = {{"2a864886f70d", "1.2.840.113549"}, {"50", "2.0"}, {"8001", nullptr},
                   {"2a86", nullptr}, {"8037", nullptr}, {"", nullptr}, {"8837", "2.999"}};
  for (const auto &c : oid_cases) {
    SCOPED_TRACE(c.hex);
    auto in = FromHex(c.hex);
    cbs = MakeCbs(in);
    char *text = CBS_asn1_oid_to_text(&cbs);
    if (c.text == nullptr) {
      EXPECT_EQ(nullptr, text);
    } else {
      EXPECT_TRUE(CBS_is_valid_asn1_oid(&cbs));
      ASSERT_NE(nullptr, text);
      EXPECT_STREQ(c.text, text);
    }
    OPENSSL_free(text);
  }

  // The refused rows are, in order, an overlong form, a surrogate, the noncharacter U+FFFE and a
  // value above U+10FFFF, then further down a cut-off sequence and a lone continuation byte. Zero
  // marks a refusal, so U+0000 itself can't be listed here.
  struct Utf8Case {
    const char *hex;
    uint32_t cp;  // 0: invalid
  } utf8_cases[] = {{"c080", 0}, {"eda080", 0}, {"efbfbe", 0}, {"f4908080", 0},
                    {"f09f9880", 0x1f600}, {"e282ac", 0x20ac}, {"e282", 0}, {"80", 0}};
  for (const auto &c : utf8_cases) {
    auto in = FromHex(c.hex);
    cbs = MakeCbs(in);
    uint32_t cp;
    int ok = cbs_get_utf8(&cbs, &cp);
    EXPECT_EQ(c.cp != 0, ok == 1) << c.hex;
    if (ok) {
      EXPECT_EQ(c.cp, cp);
      CBB cbb;
      ASSERT_TRUE(CBB_init(&cbb, 0));
      // Writing the code point back must give the same bytes, which holds because a code point has
      // a single valid UTF-8 form. The builder is never finished, so it needs the cleanup below.
      ASSERT_TRUE(cbb_add_utf8(&cbb, cp));
      EXPECT_EQ(c.hex, Hex(CBB_data(&cbb), CBB_len(&cbb)));
      CBB_cleanup(&cbb);
    }
  }
}

// Runs the GeneralizedTime parser when |gen| is set, else the UTCTime one. |offsets| lets a +hhmm
// or -hhmm suffix stand in for Z, and |tm| may be null when the verdict alone is wanted.
int ParseTime(const std::string &text, bool gen, bool offsets, struct tm *tm) {
  CBS cbs;
  CBS_init(&cbs, reinterpret_cast<const uint8_t *>(text.data()), text.size());
  return gen ? CBS_parse_generalized_time(&cbs, tm, offsets)
             : CBS_parse_utc_time(&cbs, tm, offsets);
}

TEST(CbsTest, TimesFixedCases) {
  struct tm tm = {};
  // Two-digit years turn over at 50: 49 is 2049 and 50 is 1950. tm_year counts from 1900, hence
  // 149 and 50.
  ASSERT_TRUE(ParseTime("491231235959Z", false, false, &tm));
  EXPECT_EQ(149, tm.tm_year);
  ASSERT_TRUE(ParseTime("500101000000Z", false, false, &tm));
  EXPECT_EQ(50, tm.tm_year);
  EXPECT_TRUE(ParseTime("000229000000Z", false, false, &tm));
  // In order: no such leap day, seconds left out, second 60, no Z, a trailing byte, and hour 24.
  for (const char *bad : {"210229000000Z", "9912312359Z", "991231235960Z", "991231235959",
                          "991231235959Z0", "991231245959Z"}) {
    EXPECT_FALSE(ParseTime(bad, false, false, &tm)) << bad;
  }
  EXPECT_FALSE(ParseTime("20240101120000.5Z", true, false, &tm));
  EXPECT_FALSE(ParseTime("20240101120000+0100", true, false, &tm));
  // The result is in UTC, so the offset is subtracted: 12:00 at +0100 is 11:00. Below, 23:00 at
  // -0130 becomes 00:30 and carries into the next day.
  ASSERT_TRUE(ParseTime("20240101120000+0100", true, true, &tm));
  EXPECT_EQ(11, tm.tm_hour);
  ASSERT_TRUE(ParseTime("20240101230000-0130", true, true, &tm));
  EXPECT_EQ(2, tm.tm_mday);
  EXPECT_EQ(0, tm.tm_hour);
  EXPECT_EQ(30, tm.tm_min);
  // The offset may not push the time outside years 0000 to 9999.
  EXPECT_FALSE(ParseTime("99991231230000-0100", true, true, &tm));
  // With no output to fill, the same text is accepted, so the year range after an offset is
  // enforced just for callers that ask for the time.
  EXPECT_TRUE(ParseTime("99991231230000-0100", true, true, nullptr));
}

// Random calendar strings, valid and not, judged by python3's datetime.
TEST(CbsTest, TimesAgainstPythonDatetime) {
  std::mt19937 rng(1234);
  auto r = [&rng](unsigned m) { return static_cast<unsigned>(rng() % m); };
  std::vector<std::string> texts;
  for (int i = 0; i < 400; i++) {
    char buf[32];
    // The ranges run a little past the legal ones (month 0 to 13, day 0 to 32, hour 0 to 24,
    // minute and second 0 to 60), so the strings mix valid times with near misses.
    snprintf(buf, sizeof(buf), "%04u%02u%02u%02u%02u%02uZ", r(10000), r(14),
             r(33), r(25), r(61), r(61));
    texts.push_back(buf);
  }
  auto dir = kryptal_test::TempDir("times");
  {
    // The enclosing block closes both streams, which flushes the files before python3 opens them.
    std::ofstream f(dir / "in.txt");
    for (const auto &t : texts) f << t << "\n";
    std::ofstream py(dir / "check.py");
    // The script prints exactly one line per input, "bad" included, because the loop below pairs
    // answers with inputs by position.
    py << "import datetime,sys\n"
          "for line in open(sys.argv[1]):\n"
          "  t=line.strip()\n"
          "  try:\n"
          "    if int(t[0:4])==0: raise ValueError\n"
          "    d=datetime.datetime.strptime(t,'%Y%m%d%H%M%SZ')\n"
          "    print('%04d-%02d-%02d %02d:%02d:%02d' % (d.year,d.month,d.day,d.hour,d.minute,d.second))\n"
          "  except ValueError:\n"
          "    print('bad')\n";
  }
  int status;
  std::string out = kryptal_test::RunCommand(
      "/usr/bin/python3 '" + (dir / "check.py").string() + "' '" + (dir / "in.txt").string() + "'",
      &status);
  ASSERT_EQ(0, status);
  std::istringstream lines(out);
  int valid = 0;
  for (const auto &t : texts) {
    std::string expected;
    // The answer has to be read before the year 0000 case is skipped, or the later answers would
    // be matched with the wrong strings.
    std::getline(lines, expected);
    struct tm tm = {};
    // Year 0000 is a valid year here but not to datetime; such cases are left out.
    if (t.compare(0, 4, "0000") == 0) {
      continue;
    }
    int ok = ParseTime(t, true, false, &tm);
    if (expected == "bad") {
      EXPECT_FALSE(ok) << t;
    } else {
      ASSERT_TRUE(ok) << t;
      valid++;
      char buf[40];
      snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
               tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
      EXPECT_EQ(expected, buf) << t;
    }
  }
  // Guards against an empty success: if the oracle called everything bad, the loop would pass
  // without comparing a single parsed time.
  EXPECT_GT(valid, 20);
}

TEST(CbbTest, DerLengthPrefixesAndFailures) {
  // These lengths sit where the prefix changes form: 127 is the last that fits one byte, 128 needs
  // 81 80, 256 needs 82 01 00 and 65536 needs 83 01 00 00.
  struct Case {
    size_t len;
    const char *prefix;
  } cases[] = {{127, "307f"}, {128, "308180"}, {256, "30820100"}, {65536, "3083010000"}};
  for (const auto &c : cases) {
    std::string hex = Build([&](CBB *cbb) {
      CBB child;
      return CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) && CBB_add_zeros(&child, c.len) &&
             CBB_flush(cbb);
    });
    EXPECT_EQ(c.prefix, hex.substr(0, strlen(c.prefix))) << c.len;
    // Two hex digits stand for a byte, so 128 zeros after 30 81 80 make 6 + 256 = 262 digits. This
    // shows that the contents survive whole whatever the size of the prefix.
    EXPECT_EQ(strlen(c.prefix) + 2 * c.len, hex.size());
  }
  // A u8-prefixed child of 256 bytes cannot be closed, and the builder stays failed.
  ERR_clear_error();
  CBB cbb, child;
  ASSERT_TRUE(CBB_init(&cbb, 0));
  ASSERT_TRUE(CBB_add_u8_length_prefixed(&cbb, &child));
  ASSERT_TRUE(CBB_add_zeros(&child, 256));
  EXPECT_FALSE(CBB_flush(&cbb));
  // ERR_get_error takes the oldest queued entry, so the queue had to be emptied before this
  // builder for the value to be the flush's own.
  EXPECT_EQ(0x0E000045u, ERR_get_error());
  EXPECT_FALSE(CBB_add_u8(&cbb, 1));
  uint8_t *out;
  size_t out_len;
  EXPECT_FALSE(CBB_finish(&cbb, &out, &out_len));
  CBB_cleanup(&cbb);

  // A full fixed buffer fails with the same reason.
  uint8_t fixed[2];
  ASSERT_TRUE(CBB_init_fixed(&cbb, fixed, sizeof(fixed)));
  EXPECT_TRUE(CBB_add_u16(&cbb, 0x0102));
  EXPECT_FALSE(CBB_add_u8(&cbb, 3));
  EXPECT_EQ(0x0E000045u, ERR_get_error());
  CBB_cleanup(&cbb);

  // 0x1000000 needs 25 bits and is refused instead of being cut to 24.
  EXPECT_EQ("FAIL", Build([](CBB *c) { return CBB_add_u24(c, 0x1000000); }));
  // A child can't be finished on its own, as the bytes belong to the builder at the top.
  EXPECT_EQ("FAIL", Build([](CBB *c) {
              CBB ch;
              return CBB_add_u8_length_prefixed(c, &ch) && CBB_finish(&ch, nullptr, nullptr);
            }));
  CBB growable;
  ASSERT_TRUE(CBB_init(&growable, 0));
  // A growable builder hands over an allocated buffer, so it insists on an output for the length
  // too. After the refusal the builder still has to be cleaned up.
  EXPECT_FALSE(CBB_finish(&growable, &out, nullptr));
  CBB_cleanup(&growable);
  ERR_clear_error();
}

TEST(CbbTest, Asn1ValuesTagsAndChildren) {
  // 31 is the first tag number that doesn't fit the five low bits of the identifier, so 1f
  // announces the high form and the number follows as a second 1f.
  EXPECT_EQ("1f1f00", Build([](CBB *c) {
              CBB ch;
              return CBB_add_asn1(c, &ch, 31) && CBB_flush(c);
            }));
  // bf is the context-specific class, the constructed bit and the high-form marker. 201 = 1 * 128
  // + 73 then gives 81 49, with the top bit meaning that more follows.
  EXPECT_EQ("bf814900", Build([](CBB *c) {
              CBB ch;
              return CBB_add_asn1(c, &ch, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 201) &&
                     CBB_flush(c);
            }));
  struct U64 {
    uint64_t v;
    const char *hex;
  } u64s[] = {{0, "020100"}, {127, "02017f"}, {128, "02020080"},
              {UINT64_MAX, "020900ffffffffffffffff"}};
  for (const auto &c : u64s) {
    EXPECT_EQ(c.hex, Build([&](CBB *cbb) { return CBB_add_asn1_uint64(cbb, c.v); }));
  }
  struct I64 {
    int64_t v;
    const char *hex;
  } i64s[] = {{-1, "0201ff"}, {-128, "020180"}, {-129, "0202ff7f"}, {5, "020105"},
              {INT64_MIN, "02088000000000000000"}};
  for (const auto &c : i64s) {
    std::string hex = Build([&](CBB *cbb) { return CBB_add_asn1_int64(cbb, c.v); });
    EXPECT_EQ(c.hex, hex);
    auto der = FromHex(hex);
    CBS cbs = MakeCbs(der);
    int64_t back;
    // Reading the value back checks the writer against the reader as well as against the fixed
    // hex.
    ASSERT_TRUE(CBS_get_asn1_int64(&cbs, &back));
    EXPECT_EQ(c.v, back);
  }
  // Any nonzero int is written as ff, so 7 does not leak into the encoding.
  EXPECT_EQ("0101ff0101000403616263", Build([](CBB *c) {
              return CBB_add_asn1_bool(c, 7) && CBB_add_asn1_bool(c, 0) &&
                     CBB_add_asn1_octet_string(c, reinterpret_cast<const uint8_t *>("abc"), 3);
            }));
  // The calls without "le" write the high byte first and the "le" ones the low byte first, so
  // 0x102 appears as 00 01 02 and then as 02 01.
  EXPECT_EQ("000102" "0201" "030201" "04030201" "0807060504030201", Build([](CBB *c) {
              return CBB_add_u24(c, 0x102) && CBB_add_u16le(c, 0x102) &&
                     CBB_add_u24(c, 0x30201) && CBB_add_u32le(c, 0x01020304) &&
                     CBB_add_u64le(c, 0x0102030405060708);
            }));
  // Discarding a child leaves the parent as it was before the child was opened.
  EXPECT_EQ("aa", Build([](CBB *c) {
              CBB ch;
              if (!CBB_add_u8(c, 0xaa) || !CBB_add_u16_length_prefixed(c, &ch) ||
                  !CBB_add_zeros(&ch, 10)) {
                return false;
              }
              CBB_discard_child(c);
              return true;
            }));
  // SET OF sorting.
  EXPECT_EQ("31" "0a" "020105" "0400" "3103020102", Build([](CBB *c) {
              CBB set;
              // Three elements, 31 03 02 01 02, then 02 01 05, then 04 00. Sorting compares their
              // encoded bytes, so the one starting with 02 comes first and the one with 31 last,
              // and the length stays 10.
              auto elems = FromHex("31030201020201050400");
              return CBB_add_asn1(c, &set, CBS_ASN1_SET) &&
                     CBB_add_bytes(&set, elems.data(), elems.size()) &&
                     CBB_flush_asn1_set_of(&set) && CBB_flush(c);
            }));
  // 30 05 promises five contents bytes that aren't there. Sorting must first split the contents
  // into elements, so it fails.
  EXPECT_EQ("FAIL", Build([](CBB *c) {
              CBB set;
              return CBB_add_asn1(c, &set, CBS_ASN1_SET) && CBB_add_u16(&set, 0x3005) &&
                     CBB_flush_asn1_set_of(&set);
            }));
  ERR_clear_error();
}

TEST(CbbTest, FinishI2d) {
  CBB cbb;
  ASSERT_TRUE(CBB_init(&cbb, 0));
  ASSERT_TRUE(CBB_add_asn1_uint64(&cbb, 5));
  uint8_t buf[8] = {};
  uint8_t *p = buf;
  // With a buffer supplied, the bytes are written there and the pointer moves past them, so
  // several encodings can be appended in turn. The finish also uses up the builder, which is set
  // up again before its next use.
  EXPECT_EQ(3, CBB_finish_i2d(&cbb, &p));
  EXPECT_EQ(buf + 3, p);
  EXPECT_EQ("020105", Hex(buf, 3));
  ASSERT_TRUE(CBB_init(&cbb, 0));
  ASSERT_TRUE(CBB_add_asn1_uint64(&cbb, 5));
  uint8_t *alloc = nullptr;
  // With a null pointer supplied, a buffer is allocated instead. The pointer stays at its start,
  // because the caller has to free it.
  EXPECT_EQ(3, CBB_finish_i2d(&cbb, &alloc));
  ASSERT_NE(nullptr, alloc);
  OPENSSL_free(alloc);
  ASSERT_TRUE(CBB_init(&cbb, 0));
  // Nothing was added to this builder, so 0 is the length of an empty encoding.
  EXPECT_EQ(0, CBB_finish_i2d(&cbb, nullptr));
}

// Returns just the contents bytes, without the 06 tag and length, or "FAIL" when the text is
// refused.
std::string OidFromText(const std::string &text) {
  return Build(
      [&](CBB *c) { return CBB_add_asn1_oid_from_text(c, text.data(), text.size()); });
}

TEST(CbbTest, OidTextFixedCases) {
  EXPECT_EQ("2a864886f70d", OidFromText("1.2.840.113549"));
  EXPECT_EQ("8837", OidFromText("2.999"));
  // Under the roots 0 and 1 the second arc stops at 39, and no root exceeds 2. The last entry
  // fails because 80 is added to the second arc: 18446744073709551536 + 80 is exactly 2^64.
  for (const char *bad : {"1.40", "3.1", "1", "1.2.", "1..2", "01.2", "1.2a", "", ".1.2",
                          "1.-2", "2.18446744073709551536"}) {
    EXPECT_EQ("FAIL", OidFromText(bad)) << bad;
  }
  // One less than the refused arc above gives 2^64 - 1 once 80 is added. Its 64 set bits split
  // into one bit and nine groups of seven: 81, eight times ff, then 7f.
  EXPECT_EQ("81ffffffffffffffff7f", OidFromText("2.18446744073709551535"));
  std::string huge(32768, '1');
  EXPECT_EQ("FAIL", OidFromText(huge));
  EXPECT_EQ(0x0E000045u, ERR_get_error());
}

// Random object identifiers against the DER openssl writes for them, and read back.
TEST(CbbTest, OidTextAgainstOpenssl) {
  std::mt19937_64 rng(77);
  auto dir = kryptal_test::TempDir("oid");
  for (int i = 0; i < 40; i++) {
    const uint64_t a = rng() % 3;
    std::string text = std::to_string(a) + "." + std::to_string(a < 2 ? rng() % 40 : rng() % 100000);
    const int arcs = static_cast<int>(rng() % 6);
    for (int j = 0; j < arcs; j++) {
      const int width = static_cast<int>(rng() % 4);
      // Picks the size class first, so that short arcs are as likely as long ones. They take up to
      // 2, 3, 5 and 9 base-128 bytes... the widest being 62 bits.
      uint64_t arc = width == 0 ? rng() % 128 : width == 1 ? rng() % 20000 : width == 2 ? rng() % 0xffffffffu : rng() >> 2;
      text += "." + std::to_string(arc);
    }
    SCOPED_TRACE(text);
    int status;
    // The && makes a failed openssl run show in the status instead of dumping an old file. -v
    // keeps od from replacing repeated lines with an asterisk.
    std::string out = kryptal_test::RunCommand(
        "openssl asn1parse -genstr 'OID:" + text + "' -noout -out '" + (dir / "oid.der").string() +
            "' >/dev/null 2>&1 && od -An -v -tx1 '" + (dir / "oid.der").string() + "'",
        &status);
    ASSERT_EQ(0, status);
    std::string hex;
    for (char ch : out) {
      if (isxdigit(static_cast<unsigned char>(ch))) hex.push_back(ch);
    }
    // Drop the identifier and the (short) length.
    ASSERT_GE(hex.size(), 4u);
    // The header is always two bytes: five arcs of at most 9 bytes plus 3 for the first pair make
    // 48, well below the 128 where the length would grow.
    const std::string contents = hex.substr(4);
    EXPECT_EQ(contents, OidFromText(text));
    auto der = FromHex(contents);
    CBS cbs = MakeCbs(der);
    char *back = CBS_asn1_oid_to_text(&cbs);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(text, back);
    OPENSSL_free(back);
  }
}

std::string BerToDer(const std::string &hex, bool *converted) {
  *converted = false;
  auto in = FromHex(hex);
  CBS cbs = MakeCbs(in), out;
  uint8_t *storage = nullptr;
  if (!CBS_asn1_ber_to_der(&cbs, &out, &storage)) {
    return "FAIL";
  }
  *converted = storage != nullptr;
  // The result points either into |in| or into |storage|, so it has to be copied to hex before the
  // storage is freed.
  std::string result = CbsHex(out);
  OPENSSL_free(storage);
  return result;
}

TEST(BerTest, Conversion) {
  bool converted;
  // One element is taken, so the trailing 05 00 is not part of the result. The input is already
  // DER, so no storage is allocated.
  EXPECT_EQ("3003020105", BerToDer("30030201050500", &converted));
  EXPECT_FALSE(converted);
  EXPECT_EQ("3003020105", BerToDer("30800201050000", &converted));
  EXPECT_TRUE(converted);
  EXPECT_EQ("3003020105", BerToDer("308103020105", &converted));
  // The pieces 41 and 42 43 of a constructed OCTET STRING are joined into one primitive string of
  // length 3.
  EXPECT_EQ("0403414243", BerToDer("2480040141040242430000", &converted));
  EXPECT_EQ("0403414243", BerToDer("2409040141240404024243", &converted));  // nested pieces
  // The second piece has tag 0c, not OCTET STRING, so the pieces can't be joined.
  EXPECT_EQ("FAIL", BerToDer("2406040141" "0c0142", &converted));
  // A constructed BIT STRING, tag 23, is passed through unjoined, unlike the OCTET STRING above.
  EXPECT_EQ("230403" "0200ff", BerToDer("2304030200ff", &converted).substr(0, 12));
  EXPECT_FALSE(converted);
  EXPECT_EQ("FAIL", BerToDer("3080020105", &converted));

  auto nested = [](int depth) {
    std::string hex;
    for (int i = 0; i < depth; i++) hex += "3080";
    hex += "020105";
    for (int i = 0; i < depth; i++) hex += "0000";
    return hex;
  };
  // Together with the 129 case this pins the deepest accepted nesting at 128 levels.
  std::string der = BerToDer(nested(128), &converted);
  EXPECT_NE("FAIL", der);
  EXPECT_EQ("FAIL", BerToDer(nested(129), &converted));

  // The tag replaces the string's own. 81 is primitive and is returned in place, while a1 is
  // constructed and its pieces are joined in new storage. A piece that is itself constructed (24)
  // is refused here, though the converter above accepts it.
  struct Implicit {
    const char *hex;
    const char *want;
    bool storage;
  } cases[] = {{"81024142", "4142", false}, {"a1060401410401" "42", "4142", true},
               {"a105240304" "0141", "FAIL", false}, {"a100", "", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.hex);
    auto in = FromHex(c.hex);
    CBS cbs = MakeCbs(in), out;
    uint8_t *storage = nullptr;
    int ok = CBS_get_asn1_implicit_string(&cbs, &out, &storage, CBS_ASN1_CONTEXT_SPECIFIC | 1,
                                          CBS_ASN1_OCTETSTRING);
    if (std::string(c.want) == "FAIL") {
      EXPECT_FALSE(ok);
      continue;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(c.want, CbsHex(out));
    // An empty result passes with or without storage, so the last row doesn't depend on what an
    // allocation of zero bytes returns.
    EXPECT_EQ(c.storage, storage != nullptr || CBS_len(&out) == 0);
    OPENSSL_free(storage);
  }
}

}  // namespace
