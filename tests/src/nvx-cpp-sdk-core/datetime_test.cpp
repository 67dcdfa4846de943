/*
 * Checks how DateTime reads text and numbers into an instant, writes it back in UTC, and adds,
 * subtracts and compares instants. Most expectations hang on one fixed instant, kBaseMillis,
 * shifted by a known offset or fraction. The parse table is used twice: its valid rows first go
 * through python3 in a child process, then the whole table goes through DateTime, so the
 * hand-written instants are compared with a second reader. Log captures show whether a parse
 * complained. One test changes the time zone of the whole process and puts it back before it ends.
 */
#include "TestLogSystem.h"

#include <nvx/core/utils/DateTime.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <unistd.h>
#include "../../support/TestHelpers.h"
#include "TempFolder.h"

using Nvx::Utils::DateFormat;
using Nvx::Utils::DateTime;
using Nvx::Utils::Logging::LogLevel;

namespace {

// 2021-01-01T13:05:09Z
constexpr int64_t kBaseMillis = 1609506309000LL;

// Runs python3's datetime and email.utils over (form, text) pairs; gives the instant in epoch milliseconds
// for each text python can read, keyed by the text.
std::map<std::string, int64_t> PythonInstants(const std::vector<std::pair<std::string, std::string>>& texts) {
  // Not const, because mkstemp rewrites the pattern in place with the unique name it chose.
  std::string inputPath = OmbrelTest::TempPattern("nvx_datetime_oracle_");
  int fd = mkstemp(inputPath.data());
  EXPECT_GE(fd, 0);
  // Only the unique name is needed from here on; the stream below opens the file again by path.
  close(fd);
  {
    // The inner scope closes the stream, which flushes the rows to disk before python3 opens the
    // file.
    std::ofstream input(inputPath);
    for (const auto& row : texts) input << row.first << '\t' << row.second << '\n';
  }
  const std::string script = TEST_SCRIPT("datetime_python_oracle.py");
  // Built from the unique input name, so parallel runs don't overwrite each other's script.
  const std::string scriptPath = std::string(inputPath) + ".py";
  {
    std::ofstream out(scriptPath);
    out << script;
  }
  std::map<std::string, int64_t> result;
  FILE* pipe = popen(("/usr/bin/python3 " + scriptPath + " " + inputPath).c_str(), "r");
  EXPECT_NE(nullptr, pipe) << "python3 is needed as the date oracle";
  if (pipe != nullptr) {
    char line[512];
    while (fgets(line, sizeof(line), pipe) != nullptr) {
      std::string text(line);
      // Splits at the last tab, so what follows is the number alone; stoll then stops at the
      // line's newline.
      const std::size_t tab = text.rfind('\t');
      result[text.substr(0, tab)] = std::stoll(text.substr(tab + 1));
    }
    // pclose waits for the child and gives its exit status, so a script that died halfway fails
    // here instead of just yielding fewer rows. It also means that the files removed below are no
    // longer being read.
    EXPECT_EQ(0, pclose(pipe));
  }
  std::remove(inputPath.c_str());
  std::remove(scriptPath.c_str());
  return result;
}

struct Case {
  const char* text;
  // The format passed to the parser; it also helps to pick the form under which the text is sent
  // to python3.
  DateFormat format;
  bool valid;
  int64_t millis;  // expected instant when valid
};

}  // namespace

TEST(DateTime, ParsesTheTextFormsAndAgreesWithPython) {
  NvxTest::ScopedCapture capture(LogLevel::Trace);
  // Offsets are subtracted to reach UTC: 14:35:09 +0130 is 13:05:09. Extended fractions are cut to
  // milliseconds, not rounded (.042123 gives 42, .999999999 gives 999), while one digit or ten are
  // refused. The basic form takes exactly three digits with no dot. A day past the month's end
  // rolls over: 30 February 2021 becomes 2 March, 1614643200000.
  const Case cases[] = {
      {"Fri, 01 Jan 2021 13:05:09 GMT", DateFormat::RFC822, true, kBaseMillis},
      {"Fri, 01 Jan 2021 13:05:09 GMT", DateFormat::AUTO_DETECT, true, kBaseMillis},
      {"fri, 1 jan 21 13:05:09 +0000", DateFormat::RFC822, true, kBaseMillis},
      {"Friday, 01 Jan 2021 13:05:09 GMT", DateFormat::RFC822, true, kBaseMillis},
      {"Fri, 01 Jan 2021 13:05:09 UTC", DateFormat::RFC822, true, kBaseMillis},
      {"Fri, 01 Jan 2021 14:35:09 +0130", DateFormat::RFC822, true, kBaseMillis},
      {"Fri, 01 Jan 2021 11:05:09 -0200", DateFormat::RFC822, true, kBaseMillis},
      {"Fri, 01 Jan 2021 13:05:09 ", DateFormat::RFC822, true, kBaseMillis},
      {"Fri, 01 Jan 2021 13:05:09", DateFormat::RFC822, false, 0},
      {"Fr, 01 Jan 2021 13:05:09 GMT", DateFormat::RFC822, false, 0},
      {"Fri, 01 Jan 202 13:05:09 GMT", DateFormat::RFC822, false, 0},
      {"Fri, 01 Jax 2021 13:05:09 GMT", DateFormat::RFC822, false, 0},
      {"2021-01-01T13:05:09Z", DateFormat::ISO_8601, true, kBaseMillis},
      {"2021-01-01T13:05:09Z", DateFormat::AUTO_DETECT, true, kBaseMillis},
      {"2021-01-01T13:05:09.042123Z", DateFormat::ISO_8601, true, kBaseMillis + 42},
      {"2021-01-01T13:05:09.999999999Z", DateFormat::ISO_8601, true, kBaseMillis + 999},
      {"2021-01-01T13:05:09.9999999999Z", DateFormat::ISO_8601, false, 0},
      {"2021-01-01T13:05:09.5Z", DateFormat::ISO_8601, false, 0},
      {"2021-01-01T13:05:09+00:00", DateFormat::ISO_8601, true, kBaseMillis},
      {"2021-01-01T13:05:09-00:00", DateFormat::ISO_8601, true, kBaseMillis},
      {"2021-01-01T13:05:09+01:00", DateFormat::ISO_8601, true, kBaseMillis - 3600000},
      {"2021-01-01T13:05:09+0100", DateFormat::ISO_8601, true, kBaseMillis - 3600000},
      {"2021-01-01T13:05:09-05", DateFormat::ISO_8601, true, kBaseMillis + 5 * 3600000},
      {"2021-01-01T13:05:09.250-03:30", DateFormat::ISO_8601, true, kBaseMillis + 250 + 12600000},
      {"2021-01-01t13:05:09Z", DateFormat::ISO_8601, false, 0},
      {"2021-01-01T13:05:09z", DateFormat::ISO_8601, false, 0},
      {"2021-01-01T13:05:09", DateFormat::ISO_8601, false, 0},
      {"2021-01-01", DateFormat::AUTO_DETECT, false, 0},
      {"2021-02-30T00:00:00Z", DateFormat::ISO_8601, true, 1614643200000LL},
      {"20210101T130509Z", DateFormat::ISO_8601_BASIC, true, kBaseMillis},
      {"20210101T130509Z", DateFormat::AUTO_DETECT, true, kBaseMillis},
      {"20210101T130509042Z", DateFormat::ISO_8601_BASIC, true, kBaseMillis + 42},
      {"20210101T130509+0000", DateFormat::ISO_8601_BASIC, true, kBaseMillis},
      {"20210101T140509+0100", DateFormat::ISO_8601_BASIC, true, kBaseMillis},
      {"20210101T130509.042Z", DateFormat::ISO_8601_BASIC, false, 0},
      {"20210101T13050904Z", DateFormat::ISO_8601_BASIC, false, 0},
      {"20210101T1305090421Z", DateFormat::ISO_8601_BASIC, false, 0},
      {"20210101T130509", DateFormat::ISO_8601_BASIC, false, 0},
  };
  std::vector<std::pair<std::string, std::string>> oracleInput;
  for (const Case& c : cases) {
    if (!c.valid) continue;
    const std::string text = c.text;
    std::string form = "basic";
    // AUTO_DETECT rows don't name their form, so the text decides: a comma means rfc, a dash iso,
    // neither basic. The comma is looked for first because an RFC text can hold a dash in its
    // offset, as in -0200.
    if (c.format == DateFormat::RFC822 || text.find(',') != std::string::npos) {
      form = "rfc";
    } else if (c.format == DateFormat::ISO_8601 || text.find('-') != std::string::npos) {
      form = "iso";
    }
    oracleInput.emplace_back(form, c.text);
  }
  const auto python = PythonInstants(oracleInput);
  // The result is keyed by text, so a text listed under two formats counts once: the 24 valid rows
  // hold 21 distinct texts. The lower bound leaves room for those python refuses, but catches an
  // oracle that read almost nothing.
  EXPECT_GE(python.size(), 15u) << "python3 read too few of the texts";

  for (const Case& c : cases) {
    DateTime parsed(c.text, c.format);
    EXPECT_EQ(c.valid, parsed.WasParseSuccessful()) << c.text;
    if (!c.valid) {
      // A failed parse leaves the epoch, not a partly read date.
      EXPECT_EQ(0, parsed.Millis()) << c.text;
      continue;
    }
    EXPECT_EQ(c.millis, parsed.Millis()) << c.text;
    auto oracle = python.find(c.text);
    // A missing text is no failure: python's datetime has no 30 February, for instance, so such a
    // row rests on the table's own instant.
    if (oracle != python.end()) {
      EXPECT_EQ(oracle->second, parsed.Millis()) << "python3 disagrees on " << c.text;
    }
  }
  // Numeric offsets are applied, so none of these texts is reported as non-UTC.
  EXPECT_FALSE(capture->Contains("Non-UTC timestamp detected"));
}

// Any zone name other than the UTC ones is not looked up: the clock time is taken in the process's
// own zone. With TZ at five hours west of UTC, 13:05:09 becomes 18:05:09 UTC, both for "EST" and
// for the made-up "Z1".
TEST(DateTime, NamedZonesAreReadAsLocalTimeWithAnError) {
  const char* savedTz = std::getenv("TZ");
  // Copied, because the setenv below may invalidate the pointer that getenv returned.
  const std::string saved = savedTz != nullptr ? savedTz : "";
  setenv("TZ", "EST5", 1);
  // Makes the C library read the changed TZ; the same is needed after restoring it.
  tzset();
  {
    NvxTest::ScopedCapture capture(LogLevel::Error);
    DateTime est("Fri, 01 Jan 2021 13:05:09 EST", DateFormat::RFC822);
    EXPECT_TRUE(est.WasParseSuccessful());
    EXPECT_EQ(kBaseMillis + 5 * 3600000, est.Millis());
    EXPECT_TRUE(capture->Contains("[ERROR] "));
    EXPECT_TRUE(capture->Contains(
        "Non-UTC timestamp detected. This is always a bug. Make the world a better place and fix whatever sent you "
        "this timestamp: Fri, 01 Jan 2021 13:05:09 EST"));
    DateTime shortZone("Fri, 01 Jan 2021 13:05:09 Z1", DateFormat::RFC822);
    EXPECT_EQ(kBaseMillis + 5 * 3600000, shortZone.Millis());
  }
  // A null pointer means TZ was not set at all, which differs from an empty value, so it is unset
  // again rather than set to "".
  if (savedTz != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// The timestamp is 20 characters long, so 80 spaces bring it to exactly 100, the longest text
// still scanned.
TEST(DateTime, LengthLimit) {
  NvxTest::ScopedCapture capture(LogLevel::Warn);
  // 100 bytes are scanned (and fail on their shape); 101 bytes are refused before scanning.
  std::string hundred = "2021-01-01T13:05:09Z" + std::string(80, ' ');
  EXPECT_FALSE(DateTime(hundred, DateFormat::ISO_8601).WasParseSuccessful());
  // Without this check the failure above could come from the limit rather than from the trailing
  // spaces.
  EXPECT_FALSE(capture->Contains("too long"));
  EXPECT_FALSE(DateTime(hundred + " ", DateFormat::ISO_8601).WasParseSuccessful());
  EXPECT_TRUE(capture->Contains("Incoming String to parse too long with length: 101"));
}

TEST(DateTime, FormatsInUtc) {
  // The extra 42 ms show which outputs carry milliseconds: of the forms below only
  // ToGmtStringWithMs does, and it adds no zone letter.
  DateTime time(static_cast<int64_t>(kBaseMillis + 42));
  EXPECT_EQ("Fri, 01 Jan 2021 13:05:09 GMT", time.ToGmtString(DateFormat::RFC822));
  EXPECT_EQ("2021-01-01T13:05:09Z", time.ToGmtString(DateFormat::ISO_8601));
  EXPECT_EQ("20210101T130509Z", time.ToGmtString(DateFormat::ISO_8601_BASIC));
  // AUTO_DETECT only has a meaning for parsing, so there is nothing to format with.
  EXPECT_EQ("", time.ToGmtString(DateFormat::AUTO_DETECT));
  EXPECT_EQ("2021-01-01T13:05:09.042", time.ToGmtStringWithMs());
  EXPECT_EQ("", time.ToGmtString(""));
  EXPECT_EQ("2021", time.ToGmtString("%Y"));
  EXPECT_EQ(2021, time.GetYear());
  EXPECT_EQ(Nvx::Utils::Month::January, time.GetMonth());
  EXPECT_EQ(1, time.GetDay());
  EXPECT_EQ(Nvx::Utils::DayOfWeek::Friday, time.GetDayOfWeek());
  EXPECT_EQ(13, time.GetHour());
  EXPECT_EQ(5, time.GetMinute());
  EXPECT_EQ(9, time.GetSecond());

  DateTime roundTrip("2021-01-01T13:05:09Z", DateFormat::ISO_8601);
  EXPECT_EQ("2021-01-01T13:05:09Z", roundTrip.ToGmtString(DateFormat::ISO_8601));
  // RFC822 text holds whole seconds, so this equality needs an instant without milliseconds.
  EXPECT_EQ(DateTime(roundTrip.ToGmtString(DateFormat::RFC822), DateFormat::AUTO_DETECT), roundTrip);
}

TEST(DateTime, ConstructionArithmeticAndComparison) {
  // The argument's type picks the unit: double and uint64_t are seconds, int64_t is milliseconds.
  // So 1.2345 gives 1234 ms and an unsigned 5 gives 5000 ms, and dropping a cast in these tests
  // can change the instant by a factor of 1000.
  EXPECT_EQ(1234, DateTime(1.2345).Millis());
  EXPECT_EQ(-1, DateTime(static_cast<int64_t>(-1)).Millis());
  EXPECT_EQ(-1000, DateTime(static_cast<int64_t>(-1)).UnderlyingTimestamp().time_since_epoch().count());
  // Conversions to coarser units cut toward zero, also before the epoch: -1500 microseconds are -1
  // ms and 0 s, not -2 and -1.
  DateTime microsBefore{DateTime::TimePoint(std::chrono::microseconds(-1500))};
  EXPECT_EQ(-1, microsBefore.Millis());
  EXPECT_EQ(0, microsBefore.Seconds());
  EXPECT_EQ(INT64_MAX, DateTime(static_cast<uint64_t>(1) << 63).UnderlyingTimestamp().time_since_epoch().count());
  EXPECT_EQ(5000, DateTime(static_cast<uint64_t>(5)).Millis());

  DateTime a(static_cast<int64_t>(1500));
  DateTime b(static_cast<int64_t>(0));
  EXPECT_EQ(1500, a - b);
  EXPECT_EQ(1500, DateTime::Diff(a, b));
  EXPECT_EQ(a, b + std::chrono::milliseconds(1500));
  EXPECT_TRUE(b < a);
  EXPECT_TRUE(a >= b);

  DateTime invalid("nonsense", DateFormat::AUTO_DETECT);
  EXPECT_FALSE(invalid.WasParseSuccessful());
  EXPECT_EQ(b, invalid);  // validity plays no part

  DateTime assigned;
  // Assigning a string detects the format by itself and replaces both the instant and the parse
  // result; the bad text further down therefore also clears the earlier success.
  assigned = std::string("20210101T130509Z");
  EXPECT_TRUE(assigned.WasParseSuccessful());
  EXPECT_EQ(kBaseMillis, assigned.Millis());
  assigned = std::string("bad");
  EXPECT_FALSE(assigned.WasParseSuccessful());
  EXPECT_EQ(0, assigned.Millis());
}

// Expiry times arrive as numbers from services and token files: values far outside the clock's range
// saturate instead of overflowing.
TEST(DateTime, OutOfRangeNumbersSaturate) {
  // Instants are held in microseconds, so the limits are checked on that count; Millis() would
  // hide the last three digits.
  auto micros = [](const DateTime& t) { return t.UnderlyingTimestamp().time_since_epoch().count(); };
  const struct {
    double seconds;
    int64_t micros;
  } doubles[] = {
      {1e300, INT64_MAX},
      {-1e300, INT64_MIN},
      {std::numeric_limits<double>::infinity(), INT64_MAX},
      {-std::numeric_limits<double>::infinity(), INT64_MIN},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {9.3e12, INT64_MAX},  // fits in milliseconds, not in microseconds
      {-9.3e12, INT64_MIN},
      {-1.5, -1500000},
  };
  for (const auto& c : doubles) {
    EXPECT_EQ(c.micros, micros(DateTime(c.seconds))) << c.seconds;
  }
  // Read as milliseconds, so the step to microseconds would overflow. The value 9223372036854775
  // further down is the largest that still fits, ending in 000 instead of saturating.
  EXPECT_EQ(INT64_MAX, micros(DateTime(INT64_MAX)));
  EXPECT_EQ(INT64_MIN, micros(DateTime(INT64_MIN)));
  EXPECT_EQ(9223372036854775000LL, micros(DateTime(static_cast<int64_t>(9223372036854775LL))));

  // These two lie within 1000 microseconds of the limits, so a step of a single millisecond
  // outward would already overflow.
  const DateTime late(static_cast<int64_t>(INT64_MAX / 1000));
  const DateTime early(static_cast<int64_t>(INT64_MIN / 1000));
  EXPECT_EQ(INT64_MAX, micros(late + std::chrono::milliseconds(INT64_MAX)));
  EXPECT_EQ(INT64_MIN, micros(early - std::chrono::milliseconds(INT64_MAX)));
  // Subtracting INT64_MIN can't be done by negating it and adding, since its negation doesn't fit
  // in 64 bits; the result must still go up to the maximum.
  EXPECT_EQ(INT64_MAX, micros(late - std::chrono::milliseconds(INT64_MIN)));
  EXPECT_EQ(INT64_MIN, micros(early + std::chrono::milliseconds(INT64_MIN)));
  const DateTime oneSecond(static_cast<int64_t>(1000));
  EXPECT_EQ(2000000, micros(oneSecond + std::chrono::milliseconds(1000)));
  EXPECT_EQ(0, micros(oneSecond - std::chrono::milliseconds(1000)));
  // The difference of the two extremes still comes out exactly.
  const DateTime max{DateTime::TimePoint(std::chrono::microseconds(INT64_MAX))};
  const DateTime min{DateTime::TimePoint(std::chrono::microseconds(INT64_MIN))};
  // The gap is 2^64 - 1 microseconds, too much for a signed 64-bit count, but in milliseconds it
  // fits: 18446744073709551615 / 1000, cut.
  EXPECT_EQ(18446744073709551LL, max - min);
  EXPECT_EQ(-18446744073709551LL, min - max);
}

TEST(DateTime, Clock) {
  // Read first, so that the later clock readings can be compared against it as a lower bound.
  const int64_t before = DateTime::CurrentTimeMillis();
  DateTime now = DateTime::Now();
  EXPECT_GE(now.Millis(), before);
  EXPECT_TRUE(now.WasParseSuccessful());
  EXPECT_EQ(23u, DateTime::CalculateGmtTimeWithMsPrecision().size());
  // Seconds with a fraction; dividing by 1000.0 keeps the milliseconds of the bound.
  EXPECT_GE(DateTime::ComputeCurrentTimestampInNorvexFormat(), before / 1000.0);
  const int hour = DateTime::CalculateCurrentHour();
  // Only the range is checked, because the exact hour could change between two readings.
  EXPECT_TRUE(hour >= 0 && hour <= 23);
}
