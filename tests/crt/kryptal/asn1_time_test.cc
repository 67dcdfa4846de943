// ASN.1 times and the POSIX calendar arithmetic under them, with python3's datetime as the
// oracle for the calendar.

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "asn1_test_util.h"
#include "test_util.h"

using kryptal_test::TakeFirstError;

namespace {

// Field order and spacing must match the print call in the Python script of MatchesPythonDatetime,
// because the two texts are compared as whole strings. The tm fields count years from 1900 and
// months from 0, so both are shifted to calendar numbers here, without zero padding.
std::string TmText(const struct tm &tm) {
  char buf[64];
  snprintf(buf, sizeof(buf), "%d %d %d %d %d %d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
           tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Writes the script to a temporary directory, runs it and returns its output with one entry per
// line. A failed run is only recorded, since a fatal gtest assertion cannot be used in a function
// that returns a value. Callers must therefore check the line count before they index the result.
std::vector<std::string> RunPython(const std::string &script) {
  auto dir = kryptal_test::TempDir("asn1time");
  kryptal_test::WriteFile(dir / "t.py", std::vector<uint8_t>(script.begin(), script.end()));
  int status;
  std::string out = kryptal_test::RunCommand("python3 " + (dir / "t.py").string(), &status);
  EXPECT_EQ(0, status);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Takes the length from the string object rather than looking for a terminator. The object must
// not be null.
std::string AsText(const ASN1_STRING *s) {
  return std::string(reinterpret_cast<const char *>(s->data), static_cast<size_t>(s->length));
}

TEST(PosixTime, MatchesPythonDatetime) {
  // Random times from year 1 to 9999, and every day of years 0 to 4. Python has no year 0,
  // so those days are asked for as years 400 to 404 and moved back one 400-year cycle.
  const int64_t kYear1 = INT64_C(-62135596800);
  const int64_t kMax = INT64_C(253402300799);
  // The Gregorian calendar repeats after 400 years: 400 * 365 days plus 97 leap days is 146097
  // days.
  const int64_t kCycle = INT64_C(146097) * 86400;
  // The fixed seed and plain modulo draws give the same times on every run, so a failure can be
  // reproduced.
  std::mt19937_64 rng(20261216);
  std::vector<int64_t> times;
  for (int i = 0; i < 2000; i++) {
    // The + 1 makes the range inclusive, so kMax itself can be drawn.
    times.push_back(kYear1 + static_cast<int64_t>(rng() % static_cast<uint64_t>(kMax - kYear1 + 1)));
  }
  const int64_t kYear0 = INT64_C(-62167219200);
  std::vector<int64_t> early;
  // Years 0 and 4 are leap years with three common years between them, 1827 days in all. Each day
  // gets a random second within it.
  for (int64_t day = 0; day < 366 + 365 * 3 + 366; day++) {
    early.push_back(kYear0 + day * 86400 + static_cast<int64_t>(rng() % 86400));
  }
  std::string script =
      "import datetime\n"
      "e = datetime.datetime(1970, 1, 1)\n"
      "def p(t, shift=0):\n"
      "  d = e + datetime.timedelta(seconds=t)\n"
      "  print(d.year - shift, d.month, d.day, d.hour, d.minute, d.second)\n";
  for (int64_t t : times) {
    script += "p(" + std::to_string(t) + ")\n";
  }
  for (int64_t t : early) {
    // For example, the first day of year 0 is sent as a day in year 400, and the shift of 400
    // makes Python print year 0 again.
    script += "p(" + std::to_string(t + kCycle) + ", 400)\n";
  }
  std::vector<std::string> lines = RunPython(script);
  ASSERT_EQ(times.size() + early.size(), lines.size());
  // Appended in the order in which the script printed them, so that lines[i] belongs to times[i].
  times.insert(times.end(), early.begin(), early.end());
  for (size_t i = 0; i < times.size(); i++) {
    struct tm tm;
    ASSERT_TRUE(OPENSSL_posix_to_tm(times[i], &tm)) << times[i];
    EXPECT_EQ(lines[i], TmText(tm)) << times[i];
    int64_t back;
    ASSERT_TRUE(OPENSSL_tm_to_posix(&tm, &back));
    EXPECT_EQ(times[i], back);
  }
}

TEST(PosixTime, RangeAndValidation) {
  struct tm tm;
  ASSERT_TRUE(OPENSSL_posix_to_tm(INT64_C(253402300799), &tm));
  EXPECT_EQ("9999 12 31 23 59 59", TmText(tm));
  // One second past the end of year 9999 is refused, as is one second before year 0 below.
  EXPECT_FALSE(OPENSSL_posix_to_tm(INT64_C(253402300800), &tm));
  ASSERT_TRUE(OPENSSL_posix_to_tm(INT64_C(-62167219200), &tm));
  EXPECT_EQ("0 1 1 0 0 0", TmText(tm));
  EXPECT_FALSE(OPENSSL_posix_to_tm(INT64_C(-62167219201), &tm));
  ASSERT_TRUE(OPENSSL_posix_to_tm(-1, &tm));
  EXPECT_EQ("1969 12 31 23 59 59", TmText(tm));
  // The two range refusals above must leave the error queue empty. A null output, tested next,
  // does queue an error.
  EXPECT_EQ(0u, ERR_peek_error());
  EXPECT_FALSE(OPENSSL_posix_to_tm(0, nullptr));
  EXPECT_EQ(0x0C000043u, TakeFirstError());

  // Months count from 0 as in struct tm, so {2000, 1, 29} is 29 February 2000 and {2024, 3, 31} is
  // 31 April. The rows cover the century leap year rule, a 60th second, years outside 0 to 9999,
  // and a month, day or hour just out of range.
  struct Case {
    int year, mon, mday, hour, min, sec;
    bool ok;
  } cases[] = {
      {2000, 1, 29, 0, 0, 0, true},  {1900, 1, 29, 0, 0, 0, false},
      {2024, 1, 29, 0, 0, 0, true},  {2023, 1, 29, 0, 0, 0, false},
      {2024, 0, 31, 23, 59, 60, false}, {2024, 3, 31, 0, 0, 0, false},
      {10000, 0, 1, 0, 0, 0, false}, {-1, 0, 1, 0, 0, 0, false},
      {2024, 12, 1, 0, 0, 0, false}, {2024, 0, 0, 0, 0, 0, false},
      {2024, 0, 1, -1, 0, 0, false},
  };
  for (const Case &c : cases) {
    struct tm in = {};
    in.tm_year = c.year - 1900;
    in.tm_mon = c.mon;
    in.tm_mday = c.mday;
    in.tm_hour = c.hour;
    in.tm_min = c.min;
    in.tm_sec = c.sec;
    int64_t out;
    EXPECT_EQ(c.ok, OPENSSL_tm_to_posix(&in, &out) == 1) << c.year << "-" << c.mon << "-" << c.mday;
  }

  ASSERT_TRUE(OPENSSL_posix_to_tm(0, &tm));
  EXPECT_FALSE(OPENSSL_gmtime_adj(&tm, 0, LONG_MAX));
  // Starts from the epoch set above, so the refused adjustment before it must have left tm
  // untouched. One day forward and one second back gives 23:59:59 on the same date.
  ASSERT_TRUE(OPENSSL_gmtime_adj(&tm, 1, -1));
  EXPECT_EQ("1970 1 1 23 59 59", TmText(tm));
  EXPECT_FALSE(OPENSSL_gmtime_adj(&tm, INT_MAX, 0));
}

TEST(Asn1Time, SetChoosesTheType) {
  struct Case {
    int64_t t;
    int type;
    const char *text;
  } cases[] = {
      {INT64_C(2524607999), V_ASN1_UTCTIME, "491231235959Z"},
      {INT64_C(2524608000), V_ASN1_GENERALIZEDTIME, "20500101000000Z"},
      {INT64_C(-631152001), V_ASN1_GENERALIZEDTIME, "19491231235959Z"},
      {INT64_C(-631152000), V_ASN1_UTCTIME, "500101000000Z"},
      {INT64_C(253402300799), V_ASN1_GENERALIZEDTIME, "99991231235959Z"},
      {INT64_C(-62167219200), V_ASN1_GENERALIZEDTIME, "00000101000000Z"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ASN1_TIME *s = ASN1_TIME_set_posix(nullptr, c.t);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(c.type, s->type);
    EXPECT_EQ(c.text, AsText(s));
    int64_t back;
    ASSERT_TRUE(ASN1_TIME_to_posix(s, &back));
    EXPECT_EQ(c.t, back);
    ASN1_TIME_free(s);
  }
  EXPECT_EQ(nullptr, ASN1_TIME_set_posix(nullptr, INT64_C(253402300800)));
  // This also empties the queue, which the check for a quiet refusal further down relies on.
  EXPECT_EQ(0x0C000000u | ASN1_R_ERROR_GETTING_TIME, TakeFirstError());

  // One day after 2049-12-31 crosses into GeneralizedTime; UTCTime alone refuses 2050 quietly.
  ASN1_TIME *s = ASN1_TIME_adj(nullptr, INT64_C(2524521600), 1, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(V_ASN1_GENERALIZEDTIME, s->type);
  // s is passed as the destination, and a refusal must neither free nor alter it, because it is
  // read and freed below.
  EXPECT_EQ(nullptr, ASN1_UTCTIME_adj(s, INT64_C(2524521600), 1, 0));
  EXPECT_EQ(0u, ERR_peek_error());
  EXPECT_EQ("20500101000000Z", AsText(s));  // unchanged
  EXPECT_EQ(nullptr, ASN1_GENERALIZEDTIME_adj(s, INT64_C(253402300799), 1, 0));
  ASN1_TIME_free(s);
}

TEST(Asn1Time, TextForms) {
  ASN1_TIME *s = ASN1_TIME_new();
  struct Case {
    const char *in;
    int ok;
    int type;
    const char *stored;
  } x509_cases[] = {
      {"20300101000000Z", 1, V_ASN1_UTCTIME, "300101000000Z"},
      {"20500101000000Z", 1, V_ASN1_GENERALIZEDTIME, "20500101000000Z"},
      {"19491231235959Z", 1, V_ASN1_GENERALIZEDTIME, "19491231235959Z"},
      {"491231235959Z", 1, V_ASN1_UTCTIME, "491231235959Z"},
      {"300101000000+0100", 0, 0, nullptr},
      {"20300101000000", 0, 0, nullptr},
  };
  for (const Case &c : x509_cases) {
    SCOPED_TRACE(c.in);
    // With a null destination the text is only validated, and the verdict must agree with that of
    // the storing call.
    EXPECT_EQ(c.ok, ASN1_TIME_set_string_X509(nullptr, c.in));
    ASSERT_EQ(c.ok, ASN1_TIME_set_string_X509(s, c.in));
    // Refused rows have no stored text to compare with.
    if (c.ok) {
      EXPECT_EQ(c.type, s->type);
      EXPECT_EQ(c.stored, AsText(s));
    }
  }
  // Unlike the X509 variant, this setter keeps the form it was given: a 2024 date would fit a
  // UTCTime but stays a GeneralizedTime.
  ASSERT_TRUE(ASN1_TIME_set_string(s, "20240102030405Z"));
  EXPECT_EQ(V_ASN1_GENERALIZEDTIME, s->type);
  EXPECT_FALSE(ASN1_UTCTIME_set_string(s, "240102030405+0000"));
  EXPECT_EQ(V_ASN1_GENERALIZEDTIME, s->type);

  // Both sides of the two-digit year split: 50 means 1950 and 49 means 2049.
  struct {
    const char *utc;
    const char *gen;
  } to_gen[] = {{"500101000000Z", "19500101000000Z"}, {"491231235959Z", "20491231235959Z"}};
  for (const auto &c : to_gen) {
    ASSERT_TRUE(ASN1_UTCTIME_set_string(s, c.utc));
    ASN1_GENERALIZEDTIME *g = ASN1_TIME_to_generalizedtime(s, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(c.gen, AsText(g));
    EXPECT_EQ(V_ASN1_GENERALIZEDTIME, g->type);
    ASN1_GENERALIZEDTIME_free(g);
  }

  // Printing: the day is padded to two columns.
  ASN1_TIME *t = ASN1_TIME_set_posix(nullptr, INT64_C(1704164645));
  BIO *bio = BIO_new(BIO_s_mem());
  ASSERT_TRUE(ASN1_TIME_print(bio, t));
  const uint8_t *out;
  size_t len;
  BIO_mem_contents(bio, &out, &len);
  EXPECT_EQ("Jan  2 03:04:05 2024 GMT", std::string(reinterpret_cast<const char *>(out), len));
  ASN1_TIME_free(t);
  BIO_free(bio);
  // A fresh BIO, so that the text printed above does not precede the next output.
  bio = BIO_new(BIO_s_mem());
  ASSERT_TRUE(ASN1_UTCTIME_set_string(s, "491231235959Z"));
  // A type that is not a time makes printing fail, yet a placeholder text is still written to the
  // BIO.
  s->type = V_ASN1_OCTET_STRING;
  EXPECT_FALSE(ASN1_TIME_print(bio, s));
  BIO_mem_contents(bio, &out, &len);
  EXPECT_EQ("Bad time value", std::string(reinterpret_cast<const char *>(out), len));
  BIO_free(bio);
  ASN1_TIME_free(s);
}

TEST(Asn1Time, OffsetsAreReadOnlyWhereAllowed) {
  // A UTCTime with an offset decodes and checks, but is not converted.
  std::vector<uint8_t> der = kryptal_test::OpensslGenstr("UTCTIME:491231235959+0100");
  ASSERT_FALSE(der.empty());
  // Decoding advances the pointer, so a copy is passed and der keeps the start of the buffer.
  const uint8_t *p = der.data();
  ASN1_TIME *t = d2i_ASN1_TIME(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(ASN1_TIME_check(t));
  int64_t posix;
  EXPECT_FALSE(ASN1_TIME_to_posix(t, &posix));
  // The difference reads the offset: one hour before 2049-12-31 23:59:59Z.
  ASN1_TIME *ref = ASN1_TIME_set_posix(nullptr, INT64_C(2524607999));
  int days, secs;
  ASSERT_TRUE(ASN1_TIME_diff(&days, &secs, t, ref));
  EXPECT_EQ(0, days);
  EXPECT_EQ(3600, secs);
  // 23:59:59 at +0100 is 22:59:59Z, so t sorts before the reference and equals it once 3600
  // seconds are taken off.
  EXPECT_EQ(-1, ASN1_UTCTIME_cmp_time_t(t, static_cast<time_t>(2524607999)));
  EXPECT_EQ(0, ASN1_UTCTIME_cmp_time_t(t, static_cast<time_t>(2524607999 - 3600)));
  ASN1_TIME_free(ref);
  ASN1_TIME_free(t);

  // A UTCTime without seconds, and a GeneralizedTime with an offset, do not decode.
  for (const char *spec : {"UTCTIME:4912312359+0100", "GENTIME:20491231235959+0100"}) {
    std::vector<uint8_t> bad = kryptal_test::OpensslGenstr(spec);
    ASSERT_FALSE(bad.empty()) << spec;
    p = bad.data();
    EXPECT_EQ(nullptr, d2i_ASN1_TIME(nullptr, &p, static_cast<long>(bad.size()))) << spec;
    EXPECT_EQ(0x0C000094u, TakeFirstError()) << spec;
  }
}

TEST(Asn1Time, DiffMatchesPythonTimedelta) {
  std::mt19937_64 rng(99);
  const int64_t kMin = INT64_C(-62167219200), kMax = INT64_C(253402300799);
  // One day and one second in each direction: the expected results are "1 1" and "-1 -1", so days
  // and seconds carry the same sign.
  std::vector<std::pair<int64_t, int64_t>> pairs = {
      {INT64_C(1704067200), INT64_C(1704153601)}, {INT64_C(1704153601), INT64_C(1704067200)}};
  for (int i = 0; i < 200; i++) {
    int64_t a = kMin + static_cast<int64_t>(rng() % static_cast<uint64_t>(kMax - kMin));
    // Differences that fit the int day count, sometimes within one day.
    int64_t span = (i % 3 == 0) ? 86400 : INT64_C(86400) * 3000000;
    // b falls from span before a up to just under span after it. Pairs that leave the supported
    // years are dropped, so the number of pairs is not fixed.
    int64_t b = a + static_cast<int64_t>(rng() % static_cast<uint64_t>(2 * span)) - span;
    if (b < kMin || b > kMax) {
      continue;
    }
    pairs.emplace_back(a, b);
  }
  std::string script = "import datetime\n";
  for (const auto &pr : pairs) {
    // Only timedelta is used, so year 0 needs no shift here. Python's // rounds down, whereas the
    // expected day count rounds towards zero, so the division is done on the absolute value and
    // the sign put back: -86401 gives q = -1 and a remainder of -1.
    script += "d = datetime.timedelta(seconds=" + std::to_string(pr.second) + ") - "
              "datetime.timedelta(seconds=" + std::to_string(pr.first) + ")\n"
              "s = int(d.total_seconds()); q = abs(s) // 86400 * (1 if s >= 0 else -1)\n"
              "print(q, s - q * 86400)\n";
  }
  std::vector<std::string> lines = RunPython(script);
  ASSERT_EQ(pairs.size(), lines.size());
  for (size_t i = 0; i < pairs.size(); i++) {
    ASN1_TIME *from = ASN1_TIME_set_posix(nullptr, pairs[i].first);
    ASN1_TIME *to = ASN1_TIME_set_posix(nullptr, pairs[i].second);
    int days, secs;
    ASSERT_TRUE(ASN1_TIME_diff(&days, &secs, from, to));
    EXPECT_EQ(lines[i], std::to_string(days) + " " + std::to_string(secs))
        << pairs[i].first << " " << pairs[i].second;
    ASN1_TIME_free(from);
    ASN1_TIME_free(to);
  }
}

}  // namespace
