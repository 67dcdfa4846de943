// Date and time text and the civil calendar.

#include <chrono>

#include "conversion/data_types_utils.h"
#include "conversion_test_util.h"

namespace {

using conversion_test::StateOf;

// 2025-06-15 12:00:00 UTC: a fixed "now" (noon, so every zone agrees on the date
// except the most extreme ones; the tests run with TZ=UTC).
std::int64_t FixedNow() { return 1749988800; }

// Text holding only a time takes its date from the current day, so the clock and the zone are
// pinned before each test. Without that the expected 2025-06-15 would hold on a single day.
class DateTimeText : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // The C library picks up the changed TZ through this call, so it has to follow setenv.
    tzset();
    SetCurrentTimeSourceForTesting(&FixedNow);
  }
  // gtest runs this even when an ASSERT ended the test body early, so FixedNow is taken out on
  // that path too.
  void TearDown() override { SetCurrentTimeSourceForTesting(nullptr); }
};

// An empty `state` means the text was accepted. The struct starts zeroed because text with a date
// alone leaves the time fields unwritten.
struct Parsed {
  std::string state;
  TIMESTAMP_STRUCT ts{};
  bool warning = false;
};

// Checks the state and message of a warning in one place, so the tables need only say whether one
// is expected. `precision` limits the fraction digits kept: with 3, ".1234" becomes 123000000
// nanoseconds and warns, while ".1230" loses only a zero and does not.
Parsed Parse(std::string_view text, int precision = 38) {
  Parsed parsed;
  ConversionContext context;
  context.precision = static_cast<std::int16_t>(precision);
  parsed.state = StateOf([&] { RetrieveTimestampData(text, parsed.ts, context); });
  parsed.warning = context.has_warning;
  if (context.has_warning) {
    EXPECT_STREQ(context.warning_state, "01S07");
    EXPECT_STREQ(context.warning_message, "Fractional data truncated while performing conversion.");
  }
  return parsed;
}

// Offsets are taken off to reach UTC: 02:00 at +05:00 is 21:00 on the day before, here in the
// previous year. A time alone keeps today's date even when the shift passes midnight, so
// "23:30:00-01:00" gives 00:30 still on June 15.
TEST_F(DateTimeText, AcceptedForms) {
  struct Case {
    const char* text;
    int precision;
    int year, month, day, hour, minute, second;
    unsigned fraction;
    bool warning;
  } cases[] = {
      {"2024-02-29", 38, 2024, 2, 29, 0, 0, 0, 0, false},
      {"0000-02-29", 38, 0, 2, 29, 0, 0, 0, 0, false},
      {"2000-02-29", 38, 2000, 2, 29, 0, 0, 0, 0, false},
      {"  2024-01-05 10:11:12  ", 38, 2024, 1, 5, 10, 11, 12, 0, false},
      {"2024-01-05 10:11:12.5", 38, 2024, 1, 5, 10, 11, 12, 500000000, false},
      {"10:11:12.123456789", 38, 2025, 6, 15, 10, 11, 12, 123456789, false},
      {"10:11:12.1234567891", 38, 2025, 6, 15, 10, 11, 12, 123456789, true},
      {"10:11:12.1234567890", 38, 2025, 6, 15, 10, 11, 12, 123456789, false},
      {"10:11:12.1234", 3, 2025, 6, 15, 10, 11, 12, 123000000, true},
      {"10:11:12.1230", 3, 2025, 6, 15, 10, 11, 12, 123000000, false},
      {"10:11:12.", 38, 2025, 6, 15, 10, 11, 12, 0, false},
      {"2024-01-01 02:00:00+05:00", 38, 2023, 12, 31, 21, 0, 0, 0, false},
      {"2024-01-01 22:30:00-0230", 38, 2024, 1, 2, 1, 0, 0, 0, false},
      {"2024-01-01 10:00:00+18:00", 38, 2023, 12, 31, 16, 0, 0, 0, false},
      {"2024-01-01 10:00:00+01", 38, 2024, 1, 1, 9, 0, 0, 0, false},
      {"2024-01-01 10:00:00.25-00:00:30", 38, 2024, 1, 1, 10, 0, 30, 250000000, false},
      {"2024-01-01 10:00:00 UTC", 38, 2024, 1, 1, 10, 0, 0, 0, false},
      {"2024-01-01 10:00:00Z", 38, 2024, 1, 1, 10, 0, 0, 0, false},
      {"23:30:00-01:00", 38, 2025, 6, 15, 0, 30, 0, 0, false},
      {"9999-12-31 23:59:59.999999999", 38, 9999, 12, 31, 23, 59, 59, 999999999, false},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.text, c.precision);
    // The fields mean nothing after a refusal, so the test stops here.
    ASSERT_EQ(p.state, "") << c.text;
    EXPECT_EQ(p.ts.year, c.year) << c.text;
    EXPECT_EQ(p.ts.month, c.month) << c.text;
    EXPECT_EQ(p.ts.day, c.day) << c.text;
    EXPECT_EQ(p.ts.hour, c.hour) << c.text;
    EXPECT_EQ(p.ts.minute, c.minute) << c.text;
    EXPECT_EQ(p.ts.second, c.second) << c.text;
    EXPECT_EQ(p.ts.fraction, c.fraction) << c.text;
    EXPECT_EQ(p.warning, c.warning) << c.text;
  }
}

// Several entries sit just past an accepted form: +18:00 is accepted but +18:01 is not, "UTC" but
// not "utc", and an offset must touch the time. "0000-01-01 00:00:00+01:00" is refused although
// its fields are valid, since the shift would lead into year -1. Ten fraction digits are accepted
// after a time alone but refused after a date and time.
TEST_F(DateTimeText, RefusedForms) {
  for (const char* text : {"2023-02-29", "2024-04-31", "2024-13-01", "2024-00-10", "1900-02-29", "2024-1-5",
                           "2024-01-01T10:00:00", "24:00:00", "2024-01-01 24:00:00", "10:11:12abc", "10:11:12 abc",
                           "2024-01-01 10:00:00+18:01", "2024-01-01 10:00:00+19", "2024-01-01 10:00:00 +01:00",
                           "2024-01-01 10:00:00 utc", "2024-01-01Z", "0000-01-01 00:00:00+01:00",
                           "2024-01-01 10:11:12.1234567890", "", "1:2:3", "10:60:00", "10:00:60", "2024-01-01+05:00",
                           "ab:cd:ef", "2024-01-01  10:00:00", "10:11:12.5x"}) {
    const Parsed p = Parse(text);
    EXPECT_EQ(p.state, "22018") << '"' << text << '"';
  }
}

TEST_F(DateTimeText, DateAloneLeavesTheTimeAsTheCallerZeroedIt) {
  TIMESTAMP_STRUCT ts{};
  // The 7 and 9 are markers that must survive. A caller that reuses a struct has to clear its time
  // fields before parsing a date.
  ts.hour = 7;
  ts.fraction = 9;
  ConversionContext context;
  RetrieveTimestampData("2024-03-01", ts, context);
  EXPECT_EQ(ts.hour, 7);
  EXPECT_EQ(ts.fraction, 9u);
}

// Days count from 1970-01-01, and year 0 exists and is a leap year: -719468 is March 1 of year 0,
// so one day earlier is February 29.
TEST(CivilCalendar, ReferenceDays) {
  using ombrel::civil::CivilDate;
  struct Case {
    std::int64_t days;
    CivilDate date;
  } cases[] = {{0, {1970, 1, 1}},       {-1, {1969, 12, 31}},        {11016, {2000, 2, 29}},
               {-719468, {0, 3, 1}},    {2932896, {9999, 12, 31}},   {-719469, {0, 2, 29}},
               {-719528, {0, 1, 1}},    {-719529, {-1, 12, 31}}};
  for (const Case& c : cases) {
    EXPECT_EQ(ombrel::civil::DaysToCivilDate(c.days), c.date) << c.days;
    EXPECT_EQ(ombrel::civil::CivilDateToDays(c.date), c.days) << c.days;
  }
  EXPECT_TRUE(ombrel::civil::IsLeapYear(0));
  EXPECT_TRUE(ombrel::civil::IsLeapYear(-4));
  EXPECT_FALSE(ombrel::civil::IsLeapYear(1900));
  // A month outside 1 to 12 still gives 31 days, so the day count cannot reveal a bad month and
  // the validity check has to test the month itself.
  EXPECT_EQ(ombrel::civil::DaysInMonth(2023, 0), 31u);
  EXPECT_EQ(ombrel::civil::DaysInMonth(2023, 13), 31u);
  EXPECT_FALSE(ombrel::civil::IsValidCivilDate({2023, 13, 1}));
}

TEST(CivilCalendar, AgreesWithChronoOnEveryDayOfYearsZeroTo9999) {
  using namespace std::chrono;
  const sys_days first{year{0} / January / 1};
  const sys_days last{year{9999} / December / 31};
  std::int64_t checked = 0;
  for (sys_days day = first; day <= last; day += days{1}) {
    const std::int64_t count = day.time_since_epoch().count();
    const year_month_day ymd{day};
    const ombrel::civil::CivilDate date = ombrel::civil::DaysToCivilDate(count);
    if (date.year != static_cast<int>(ymd.year()) || date.month != static_cast<unsigned>(ymd.month()) ||
        date.day != static_cast<unsigned>(ymd.day()) || ombrel::civil::CivilDateToDays(date) != count) {
      // Ends the test at the first day that differs instead of reporting up to millions of them.
      FAIL() << "day " << count;
    }
    ++checked;
  }
  // 10000 years of 365 days plus 2425 leap days (25 cycles of 400 years with 97 each) make
  // 3652425, which proves that the loop covered the whole range.
  EXPECT_EQ(checked, 3652425);
}

}  // namespace
