/*
 * Drives date parsing, printing and arithmetic, then the clock helpers, and compares each outcome
 * with known values. Parse turns text into a cursor and hands back the raw result code, so a test
 * checks that code first, then nvx_last_error() or the filled nvx_date_time. Expected timestamps
 * are mostly written as kReference plus or minus seconds, so a wrong offset shows up as a plain
 * difference. The tests of zone-less text run under a fixture that pins the process time zone and
 * puts it back afterwards. One table of verdicts is also checked against Python's standard
 * library, matched line by line by index.
 */
#include "test_support.h"

#include <sstream>

#include <nvx/common/clock.h>
#include <nvx/common/date_time.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

using namespace nvx_test;

namespace {

/* 2023-10-05T14:48:00Z */
constexpr time_t kReference = 1696517280;

// Gives back the library's code unchanged. On failure the caller reads nvx_last_error(), so no
// other library call that might raise an error may come between the two.
int Parse(const std::string &text, nvx_date_format format, nvx_date_time *dt) {
    nvx_byte_cursor cur = Cur(text);
    return nvx_date_time_init_from_str_cursor(dt, &cur, format);
}

/* Local-time parsing depends on the zone: run these under UTC. */
class UtcZone : public ::testing::Test {
  protected:
    void SetUp() override {
        const char *tz = getenv("TZ");
        // The value is copied into a string because the pointer from getenv may stop being valid
        // once setenv changes the same variable.
        saved_ = tz ? tz : "";
        had_tz_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        // The C library keeps its own parsed zone data, so changing TZ has no dependable effect on
        // local-time conversion until tzset() reads it again.
        tzset();
    }
    void TearDown() override {
        // An empty TZ and an unset TZ mean different things to the C library, so the flag decides
        // between restoring the text and removing the variable.
        if (had_tz_) {
            setenv("TZ", saved_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // Without this second call, later tests in the process could still convert local times
        // with the UTC data loaded in SetUp.
        tzset();
    }
    // Only meaningful when had_tz_ is true; an empty string here may also stand for a variable
    // that was not set.
    std::string saved_;
    bool had_tz_ = false;
};

}  // namespace

// Each of the six spellings is parsed under each of three formats, 18 parses in all. The extended
// and basic ISO formats both accept either punctuation style, a space or lower-case t before the
// time, and a dot or comma before a fraction.
TEST(DateTime, Iso8601FormsParseToTheSameTime) {
    const char *texts[] = {
        "2023-10-05T14:48:00Z",
        "20231005T144800Z",
        "2023-10-05 144800Z",
        "2023-10-05T14:48:00.123456Z",
        "2023-10-05t14:48:00,5z",
        "20231005T14:48:00Z",
    };
    for (const char *text : texts) {
        for (nvx_date_format format : {NVX_DATE_FORMAT_ISO_8601, NVX_DATE_FORMAT_ISO_8601_BASIC,
                                       NVX_DATE_FORMAT_AUTO_DETECT}) {
            nvx_date_time dt;
            // A fatal check, since dt starts uninitialised and its fields are worth reading only
            // after a successful parse.
            ASSERT_EQ(Parse(text, format, &dt), NVX_OP_SUCCESS) << text;
            EXPECT_EQ(dt.timestamp, kReference) << text;
            // Fractions are accepted but not kept: both .123456 and ,5 leave milliseconds at 0,
            // and the timestamp is not rounded up.
            EXPECT_EQ(dt.milliseconds, 0) << text;
            EXPECT_TRUE(dt.utc_assumed);
        }
    }
}

// An offset is taken away from the clock reading to reach UTC. With +02:00 the timestamp is 2 *
// 3600 = 7200 lower than kReference, and with -05:30 it is 5 * 3600 + 30 * 60 = 19800 higher. A
// bare date means midnight UTC, 14 hours 48 minutes earlier. A time without a zone is refused, as
// are a fraction mark without digits and separators used in only half of the date or half of the
// time.
TEST(DateTime, Iso8601OffsetsDatesAndRejections) {
    struct Case {
        const char *text;
        bool ok;
        time_t timestamp;
    } cases[] = {
        {"2023-10-05T14:48:00+02:00", true, kReference - 7200},
        {"2023-10-05T14:48:00+0200", true, kReference - 7200},
        {"2023-10-05T14:48:00-05:30", true, kReference + 19800},
        {"2023-10-05", true, kReference - (14 * 3600 + 48 * 60)},
        {"2023-10-05T14:48:00", false, 0},
        {"2023-10-05T14:48:00.", false, 0},
        {"2023-10-05T14:48:00.Z", false, 0},
        {"2023-1005T14:48:00Z", false, 0},
        {"2023-10-05X14:48:00Z", false, 0},
        {"2023-10-05T14:4800Z", false, 0},
        {"2023-10-05T14:48:00+2", false, 0},
        {"", false, 0},
    };
    for (const auto &c : cases) {
        nvx_date_time dt;
        int rc = Parse(c.text, NVX_DATE_FORMAT_ISO_8601, &dt);
        EXPECT_EQ(rc == NVX_OP_SUCCESS, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(dt.timestamp, c.timestamp) << c.text;
        } else {
            EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_DATE_STR) << c.text;
            // The variable was never initialised here, so a zero shows that the parser clears the
            // output even when it refuses the text.
            EXPECT_EQ(dt.timestamp, 0);
        }
    }
}

// Runs a table of in-range and out-of-range fields through the parser, then asks Python for its
// own verdict on the same texts. February 29 follows the Gregorian rule: 2000 divides by 400 and
// is a leap year, 1900 divides by 100 only and is not. Second 60 is allowed for a leap second
// while 61 is refused. The weekday name is not compared with the date: 31 Oct 2023 was a Tuesday,
// yet "Thu" is accepted.
TEST(DateTime, FieldsOutsideTheCalendarAreRefused) {
    // Well-shaped text whose fields are out of range must not be normalised into some other time.
    struct Case {
        const char *text;
        nvx_date_format format;
        bool ok;
    } const cases[] = {
        {"2023-13-05T14:48:00Z", NVX_DATE_FORMAT_ISO_8601, false},
        {"2023-00-05T14:48:00Z", NVX_DATE_FORMAT_ISO_8601, false},
        {"2023-10-00T14:48:00Z", NVX_DATE_FORMAT_ISO_8601, false},
        {"2023-10-32", NVX_DATE_FORMAT_ISO_8601, false},
        {"2023-10-05T24:00:00Z", NVX_DATE_FORMAT_ISO_8601, false},
        {"2023-10-05T14:60:00Z", NVX_DATE_FORMAT_ISO_8601, false},
        {"2023-10-05T14:48:61Z", NVX_DATE_FORMAT_ISO_8601, false},
        {"2016-12-31T23:59:60Z", NVX_DATE_FORMAT_ISO_8601, true},
        {"Thu, 32 Oct 2023 14:48:00 GMT", NVX_DATE_FORMAT_RFC822, false},
        {"Thu, 05 Oct 2023 25:48:00 GMT", NVX_DATE_FORMAT_RFC822, false},
        {"Thu, 00 Oct 2023 14:48:00 GMT", NVX_DATE_FORMAT_AUTO_DETECT, false},
        {"Thu, 31 Oct 2023 23:59:59 GMT", NVX_DATE_FORMAT_AUTO_DETECT, true},
        /* A day its month does not have. */
        {"2023-02-31T00:00:00Z", NVX_DATE_FORMAT_ISO_8601, false},
        {"2023-02-29", NVX_DATE_FORMAT_ISO_8601, false},
        {"2024-02-29", NVX_DATE_FORMAT_ISO_8601, true},
        {"2000-02-29T12:00:00Z", NVX_DATE_FORMAT_ISO_8601, true},
        {"1900-02-29T12:00:00Z", NVX_DATE_FORMAT_ISO_8601, false},
        {"2023-04-31T00:00:00Z", NVX_DATE_FORMAT_ISO_8601, false},
        {"2023-12-31T00:00:00Z", NVX_DATE_FORMAT_ISO_8601, true},
        {"Thu, 31 Feb 2023 14:48:00 GMT", NVX_DATE_FORMAT_RFC822, false},
        {"Sat, 31 Jun 2023 14:48:00 GMT", NVX_DATE_FORMAT_AUTO_DETECT, false},
        {"Thu, 29 Feb 2024 14:48:00 GMT", NVX_DATE_FORMAT_RFC822, true},
        /* Zone offsets within 23:59 either way. */
        {"2023-10-05T14:48:00+99:99", NVX_DATE_FORMAT_ISO_8601, false},
        {"2023-10-05T14:48:00+24:00", NVX_DATE_FORMAT_ISO_8601, false},
        {"2023-10-05T14:48:00-00:60", NVX_DATE_FORMAT_ISO_8601, false},
        {"2023-10-05T14:48:00+23:59", NVX_DATE_FORMAT_ISO_8601, true},
        {"2023-10-05T14:48:00-2359", NVX_DATE_FORMAT_ISO_8601, true},
        {"Thu, 05 Oct 2023 14:48:00 +9999", NVX_DATE_FORMAT_RFC822, false},
        {"Thu, 05 Oct 2023 14:48:00 +2400", NVX_DATE_FORMAT_RFC822, false},
        {"Thu, 05 Oct 2023 14:48:00 +12ab", NVX_DATE_FORMAT_RFC822, false},
        {"Thu, 05 Oct 2023 14:48:00 -2359", NVX_DATE_FORMAT_RFC822, true},
    };
    // Collects one "kind|text" line per case, in table order, as the input of the Python script.
    std::string input;
    for (const auto &c : cases) {
        nvx_date_time dt;
        int rc = Parse(c.text, c.format, &dt);
        EXPECT_EQ(rc == NVX_OP_SUCCESS, c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_DATE_STR) << c.text;
            EXPECT_EQ(dt.timestamp, 0) << c.text;
        }
        // Auto-detect rows are sent as "rfc", which holds only because every auto-detect text in
        // this table is in RFC 822 form. An ISO text added with that format would reach the wrong
        // Python parser.
        input += std::string(c.format == NVX_DATE_FORMAT_ISO_8601 ? "iso" : "rfc") + "|" + c.text + "\n";
    }
    /*
     * python3's datetime and email.utils agree, except that python has no leap second, takes a minute of 60 in an
     * offset, and reads an unknown zone as no zone at all.
     */
    const std::vector<std::string> verdicts = PythonLines(
        "import sys, datetime, email.utils\n"
        "for line in open(sys.argv[1]).read().split('\\n')[:-1]:\n"
        "    kind, text = line.split('|', 1)\n"
        "    try:\n"
        "        (datetime.datetime.fromisoformat if kind == 'iso' else email.utils.parsedate_to_datetime)(text)\n"
        "        print('ok')\n"
        "    except (ValueError, TypeError):\n"
        "        print('refused')\n",
        input, std::size(cases));
    // The script drops the empty piece after the last newline and prints exactly one word per
    // line, so verdict i belongs to case i.
    for (size_t i = 0; i < verdicts.size(); ++i) {
        const std::string text = cases[i].text;
        // The three patterns pick out one row each. ":60Z" matches the leap second but not
        // "14:60:00Z", where a colon follows the 60. A new row containing one of these pieces
        // would have its Python expectation flipped too.
        const bool python_differs = text.find(":60Z") != std::string::npos || text.find("-00:60") != std::string::npos ||
                                    text.find("+12ab") != std::string::npos;
        // For the three exceptions the expected verdict is reversed: the leap second is accepted
        // here and refused by Python, while the -00:60 and +12ab offsets are refused here and
        // accepted by Python.
        EXPECT_EQ(verdicts[i] == "ok", python_differs ? !cases[i].ok : cases[i].ok) << text;
    }
}

// Uses the fixture because the row ending in a space has no zone and is read as local time, so its
// timestamp would otherwise depend on the machine. That trailing space matters: the same text
// without it is refused.
TEST_F(UtcZone, Rfc822Texts) {
    // The weekday is optional, the day may have one digit, and a two-digit year 23 becomes 2023,
    // but a three-digit year or one-digit hour is refused. The day made of twenty nines is larger
    // than a 64-bit integer can hold, so it must be refused instead of wrapping to a small number.
    // An offset of -0130 adds 3600 + 1800 = 5400 seconds.
    struct Case {
        const char *text;
        nvx_date_format format;
        bool ok;
        time_t timestamp;
    } cases[] = {
        {"Thu, 05 Oct 2023 14:48:00 GMT", NVX_DATE_FORMAT_RFC822, true, kReference},
        {"Thu, 05 Oct 2023 14:48:00 GMT", NVX_DATE_FORMAT_AUTO_DETECT, true, kReference},
        {"05 Oct 2023 14:48:00 GMT", NVX_DATE_FORMAT_RFC822, true, kReference},
        {"5 Oct 2023 14:48:00 GMT", NVX_DATE_FORMAT_RFC822, true, kReference},
        {"Thursday, 05 October 2023 14:48:00 UT", NVX_DATE_FORMAT_RFC822, true, kReference},
        {"Thu, 05 Oct 23 14:48:00 Z", NVX_DATE_FORMAT_RFC822, true, kReference},
        {"Thu, 05 Oct 2023 14:48:00 utc", NVX_DATE_FORMAT_RFC822, true, kReference},
        {"Thu, 05 Oct 2023 14:48:00 +0100", NVX_DATE_FORMAT_RFC822, true, kReference - 3600},
        {"Thu, 05 Oct 2023 14:48:00 -0130", NVX_DATE_FORMAT_RFC822, true, kReference + 5400},
        /* No zone: local time (UTC here). */
        {"Thu, 05 Oct 2023 14:48:00 ", NVX_DATE_FORMAT_RFC822, true, kReference},
        {"Thu, 05 Oct 2023 14:48:00 EST", NVX_DATE_FORMAT_RFC822, false, 0},
        {"Thu, 05 Oct 2023 14:48:00 GM", NVX_DATE_FORMAT_RFC822, false, 0},
        /* Three to five characters beginning "gmt" or "utc" read as UTC. */
        {"Thu, 05 Oct 2023 14:48:00 GMT+1", NVX_DATE_FORMAT_RFC822, true, kReference},
        {"Thu, 05 Oct 2023 14:48:00", NVX_DATE_FORMAT_RFC822, false, 0},
        {"Thu, 05 Xyz 2023 14:48:00 GMT", NVX_DATE_FORMAT_RFC822, false, 0},
        {"Thu, 05 Oc 2023 14:48:00 GMT", NVX_DATE_FORMAT_RFC822, false, 0},
        {"Thu, 05 Oct 202 14:48:00 GMT", NVX_DATE_FORMAT_RFC822, false, 0},
        {"Thu, 05 Oct 2023 4:48:00 GMT", NVX_DATE_FORMAT_RFC822, false, 0},
        {"Thu, 99999999999999999999 Oct 2023 14:48:00 GMT", NVX_DATE_FORMAT_RFC822, false, 0},
        {"2023-10-05T14:48:00Z", NVX_DATE_FORMAT_RFC822, false, 0},
    };
    for (const auto &c : cases) {
        nvx_date_time dt;
        int rc = Parse(c.text, c.format, &dt);
        EXPECT_EQ(rc == NVX_OP_SUCCESS, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(dt.timestamp, c.timestamp) << c.text;
        }
    }
}

TEST(DateTime, LengthAndFormatErrors) {
    nvx_date_time dt;
    // The text is also no valid date, so getting the overflow error instead of the date error
    // shows that the length is judged first.
    std::string long_text(101, '1');
    EXPECT_EQ(Parse(long_text, NVX_DATE_FORMAT_ISO_8601, &dt), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_OVERFLOW_DETECTED);
    nvx_byte_buf long_buf = nvx_byte_buf_from_array(long_text.data(), long_text.size());
    // The buffer entry point must report the same error as the cursor one used by Parse.
    EXPECT_EQ(nvx_date_time_init_from_str(&dt, &long_buf, NVX_DATE_FORMAT_ISO_8601), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_OVERFLOW_DETECTED);
    // This text parses under the ISO formats in the tests above, so the refusal can only come from
    // the format value.
    EXPECT_EQ(Parse("2023-10-05T14:48:00Z", static_cast<nvx_date_format>(4), &dt), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_DATE_STR);
    nvx_byte_buf good = nvx_byte_buf_from_c_str("2023-10-05T14:48:00Z");
    EXPECT_EQ(nvx_date_time_init_from_str(&dt, &good, NVX_DATE_FORMAT_ISO_8601), NVX_OP_SUCCESS);
    EXPECT_EQ(dt.timestamp, kReference);
}

TEST(DateTime, PrintingInTheThreeFormats) {
    nvx_date_time dt;
    nvx_date_time_init_epoch_millis(&dt, 0);
    struct Case {
        nvx_date_format format;
        const char *long_text;
        const char *short_text;
    } cases[] = {
        {NVX_DATE_FORMAT_RFC822, "Thu, 01 Jan 1970 00:00:00 GMT", "Thu, 01 Jan 1970"},
        {NVX_DATE_FORMAT_ISO_8601, "1970-01-01T00:00:00Z", "1970-01-01"},
        {NVX_DATE_FORMAT_ISO_8601_BASIC, "19700101T000000Z", "19700101"},
    };
    for (const auto &c : cases) {
        // 64 bytes leave ample room: the longest expected text, the RFC 822 one, has 29
        // characters.
        Buf out(64);
        ASSERT_EQ(nvx_date_time_to_utc_time_str(&dt, c.format, out.get()), NVX_OP_SUCCESS);
        EXPECT_EQ(out.str(), c.long_text);
        Buf short_out(64);
        ASSERT_EQ(nvx_date_time_to_utc_time_short_str(&dt, c.format, short_out.get()), NVX_OP_SUCCESS);
        EXPECT_EQ(short_out.str(), c.short_text);
    }
    // The ISO text needs 20 bytes and only 10 are available. The length must stay 0, so a failed
    // print leaves no partial text for the caller to send on.
    Buf tiny(10);
    EXPECT_EQ(nvx_date_time_to_utc_time_str(&dt, NVX_DATE_FORMAT_ISO_8601, tiny.get()), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_SHORT_BUFFER);
    EXPECT_EQ(tiny->len, 0u);
    Buf any(64);
    // Auto-detect makes sense only when reading; printing needs one definite format, so this is an
    // argument error and not a date error.
    EXPECT_EQ(nvx_date_time_to_local_time_str(&dt, NVX_DATE_FORMAT_AUTO_DETECT, any.get()), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
    /* Printing appends after existing bytes. */
    nvx_byte_cursor prefix = Cur(">");
    nvx_byte_buf_append(any.get(), &prefix);
    ASSERT_EQ(nvx_date_time_to_local_time_str(&dt, NVX_DATE_FORMAT_ISO_8601, any.get()), NVX_OP_SUCCESS);
    // Only the two ends are compared, because this test does not pin the time zone and the digits
    // between them may differ from machine to machine.
    EXPECT_EQ(any.str().substr(0, 1), ">");
    EXPECT_EQ(any.str().back(), 'Z');
}

TEST(DateTime, EpochConstructorsAndReaders) {
    nvx_date_time dt;
    // 1500 splits into 1 whole second and 500 milliseconds, and the readers below join the two
    // parts again in their own unit.
    nvx_date_time_init_epoch_millis(&dt, 1500);
    EXPECT_EQ(dt.timestamp, 1);
    EXPECT_EQ(dt.milliseconds, 500);
    EXPECT_EQ(nvx_date_time_as_millis(&dt), 1500u);
    EXPECT_EQ(nvx_date_time_as_nanos(&dt), 1500000000u);
    EXPECT_DOUBLE_EQ(nvx_date_time_as_epoch_secs(&dt), 1.5);

    // The fraction is rounded to the nearest millisecond: .2346 seconds is 234.6 ms and gives 235,
    // where cutting it off would give 234.
    nvx_date_time_init_epoch_secs(&dt, 1696517280.2346);
    EXPECT_EQ(dt.timestamp, kReference);
    EXPECT_EQ(dt.milliseconds, 235);
    // Passing false selects the UTC fields, so the expected hour 14 holds in whatever zone the
    // test runs.
    EXPECT_EQ(nvx_date_time_year(&dt, false), 2023);
    EXPECT_EQ(nvx_date_time_month(&dt, false), NVX_DATE_MONTH_OCTOBER);
    EXPECT_EQ(nvx_date_time_month_day(&dt, false), 5);
    EXPECT_EQ(nvx_date_time_day_of_week(&dt, false), NVX_DATE_DAY_OF_WEEK_THURSDAY);
    EXPECT_EQ(nvx_date_time_hour(&dt, false), 14);
    EXPECT_EQ(nvx_date_time_minute(&dt, false), 48);
    EXPECT_EQ(nvx_date_time_second(&dt, false), 0);
    EXPECT_FALSE(nvx_date_time_dst(&dt, false));

    nvx_date_time later;
    nvx_date_time_init_epoch_millis(&later, (uint64_t)(kReference + 90) * 1000);
    // dt still carries 235 ms, so the exact gap is 89.765 seconds. The expected 90 is the
    // difference between the two whole-second timestamps.
    EXPECT_EQ(nvx_date_time_diff(&later, &dt), 90);

    nvx_date_time far;
    // About 4.6e18 seconds times 1000 is far beyond 64 bits, so the reader must stop at UINT64_MAX
    // instead of wrapping to a small, believable time.
    far.timestamp = INT64_MAX / 2;
    far.milliseconds = 1;
    EXPECT_EQ(nvx_date_time_as_millis(&far), UINT64_MAX);

    // Seconds before the epoch and fractions that round up to a whole second still give milliseconds 0 to 999.
    struct {
        double secs;
        int64_t timestamp;
        int milliseconds;
    } const split_cases[] = {{-1.5, -2, 500}, {-0.25, -1, 750}, {2.9996, 3, 0}, {-2.0, -2, 0}, {NAN, 0, 0}};
    for (const auto &c : split_cases) {
        nvx_date_time split;
        nvx_date_time_init_epoch_secs(&split, c.secs);
        EXPECT_EQ(split.timestamp, c.timestamp) << c.secs;
        EXPECT_EQ(split.milliseconds, c.milliseconds) << c.secs;
        // Compared with the stored parts and not with the input, since 2.9996 reads back as 3.0
        // and NaN as 0.
        EXPECT_DOUBLE_EQ(nvx_date_time_as_epoch_secs(&split), (double)c.timestamp + c.milliseconds / 1000.0);
    }

    nvx_date_time now;
    nvx_date_time_init_now(&now);
    // Two seconds of slack cover the time between the two readings and the coarser clock behind
    // time().
    EXPECT_LE(std::llabs((long long)(now.timestamp - time(nullptr))), 2);
}

TEST(Clock, MonotonicAndWallClocks) {
    uint64_t a = 0, b = 0;
    ASSERT_EQ(nvx_high_res_clock_get_ticks(&a), NVX_OP_SUCCESS);
    ASSERT_EQ(nvx_high_res_clock_get_ticks(&b), NVX_OP_SUCCESS);
    // Equality is allowed because two quick readings may fall on the same tick.
    EXPECT_LE(a, b);
    // Bracketed by the same clock read directly: time() reads the kernel's coarse seconds, which
    // can lag the precise wall clock by a tick, so it cannot bound a precise reading from above.
    auto realtime_ns = [] {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        // The seconds are widened before multiplying, as the product, around 1.7e18 for current
        // dates, needs 64 bits.
        return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
    };
    uint64_t wall = 0;
    uint64_t before = realtime_ns();
    ASSERT_EQ(nvx_sys_clock_get_ticks(&wall), NVX_OP_SUCCESS);
    uint64_t after = realtime_ns();
    EXPECT_GE(wall, before);
    EXPECT_LE(wall, after);

    struct tm broken;
    nvx_gmtime(kReference, &broken);
    EXPECT_EQ(nvx_timegm(&broken), kReference);
    struct tm local;
    nvx_localtime(kReference, &local);
    // nvx_localtime and mktime work in the same zone, so the round trip must return the starting
    // value whatever TZ is set to.
    EXPECT_EQ(mktime(&local), kReference);

    uint64_t remainder = 0;
    EXPECT_EQ(nvx_timestamp_convert(1500, NVX_TIMESTAMP_MILLIS, NVX_TIMESTAMP_SECS, &remainder), 1u);
    // The remainder stays in the unit converted from: 1500 ms is 1 second with 500 ms left over.
    EXPECT_EQ(remainder, 500u);
    // A null remainder is accepted, and a product too large for 64 bits is held at UINT64_MAX.
    EXPECT_EQ(nvx_timestamp_convert(UINT64_MAX / 2, NVX_TIMESTAMP_SECS, NVX_TIMESTAMP_NANOS, nullptr), UINT64_MAX);
}
