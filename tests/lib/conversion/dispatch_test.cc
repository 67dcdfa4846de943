// The delivery dispatch over every alternative: NULL and text handling, the
// matrix's in-place cells, date and time cells, decimal, boolean, binary and
// GUID cells.

#include "conversion/delivery.h"

#include <cmath>

#include "conversion/data_types_utils.h"
#include "conversion_test_util.h"

namespace {

using conversion_test::Buffer;
using conversion_test::Cell;
using conversion_test::MessageOf;
using conversion_test::StateOf;

// What one conversion left behind. `rc` stays -99 when the conversion throws, so a refusal cannot
// pass for a result code. The 64-byte buffer is only a placeholder, needed because Buffer has no
// default constructor.
struct Outcome {
  std::string state;
  SQLRETURN rc = -99;
  Buffer buffer{64};
};

// Runs one cell through the dispatch with a fresh buffer. `adjust` is a plain function pointer, so
// the lambdas passed to it must not capture. It runs after the buffer is set up and before the
// conversion, and can therefore override any context default. The returned buffer stays usable
// because copying a Buffer points its context at the copy's own bytes and indicator.
Outcome Deliver(const ColumnW& column, SQLSMALLINT c_type, std::int64_t length = 64,
                void (*adjust)(ConversionContext&) = nullptr) {
  Outcome out;
  out.buffer = Buffer(length, c_type);
  if (adjust != nullptr) {
    adjust(out.buffer.context);
  }
  out.state = StateOf([&] { out.rc = TransformDataToUserBuffer(column, out.buffer.context); });
  return out;
}

std::int64_t FixedNow() { return 1749988800; }  // 2025-06-15 12:00:00 UTC

TEST(Dispatch, NullCellsAndTextFlags) {
  ColumnW null_cell;
  // NULL is answered before the C type is looked at: 12345 and SQL_C_DEFAULT succeed here, while a
  // cell with a value is refused for SQL_C_DEFAULT further down. The data bytes keep their 0xEE
  // fill, since only the indicator reports NULL.
  for (int c_type : {SQL_C_CHAR, SQL_C_SLONG, SQL_C_DEFAULT, 12345}) {
    const Outcome out = Deliver(null_cell, static_cast<SQLSMALLINT>(c_type));
    EXPECT_EQ(out.rc, SQL_SUCCESS);
    EXPECT_EQ(out.buffer.indicator, SQL_NULL_DATA);
    EXPECT_EQ(out.buffer.bytes[0], 0xEE);
    EXPECT_TRUE(out.buffer.context.data_complete);
  }
  Buffer no_indicator(8, SQL_C_SLONG);
  no_indicator.context.length_indicator = nullptr;
  EXPECT_EQ((StateOf([&] { TransformDataToUserBuffer(null_cell, no_indicator.context); })), "22002");
  EXPECT_EQ((MessageOf([&] { TransformDataToUserBuffer(null_cell, no_indicator.context); })),
            "Null value encountered but no indicator variable supplied for the bound column.");

  // With `text_only` set the zeroed date in the cell must not be used. A timestamp target parses
  // the text and fails with 22018, and a character target gets the text as it stands.
  ColumnW text_only = Cell(DATE_STRUCT{});
  text_only.text = "not a date";
  text_only.text_only = true;
  EXPECT_EQ(Deliver(text_only, SQL_C_TYPE_TIMESTAMP).state, "22018");
  EXPECT_EQ(Deliver(text_only, SQL_C_CHAR).buffer.Text(), "not a date");

  // `text_present` matters to character targets only: they get "1.50" with its trailing zero,
  // while the double target reads the stored value.
  ColumnW kept = Cell(1.5);
  kept.text = "1.50";
  kept.text_present = true;
  EXPECT_EQ(Deliver(kept, SQL_C_CHAR).buffer.Text(), "1.50");
  EXPECT_EQ(Deliver(kept, SQL_C_DOUBLE).buffer.As<double>(), 1.5);

  // A C type no alternative knows: 07006 and the indicator is left alone.
  const Outcome unknown = Deliver(Cell(7), SQL_C_DEFAULT);
  EXPECT_EQ(unknown.state, "07006");
  EXPECT_EQ(unknown.buffer.indicator, -999);
  EXPECT_EQ(Deliver(Cell(7), SQL_WVARCHAR).state, "07006");
  EXPECT_EQ(Deliver(Cell(7), SQL_DECIMAL).state, "07006");
}

TEST(Dispatch, NumberCells) {
  const Outcome widened = Deliver(Cell<short>(-5), SQL_C_SBIGINT);
  EXPECT_EQ(widened.buffer.As<long>(), -5);
  EXPECT_EQ(widened.buffer.indicator, 8);
  EXPECT_EQ(Deliver(Cell<short>(-5), SQL_C_USHORT).state, "22003");
  // The indicator already holds 6, the size of a DATE_STRUCT, although the conversion is refused.
  // An unknown C type leaves it at -999, so the indicator says nothing about success.
  const Outcome date = Deliver(Cell<short>(-5), SQL_C_TYPE_DATE);
  EXPECT_EQ(date.state, "07006");
  EXPECT_EQ(date.buffer.indicator, 6);

  // For a bit the fraction is cut with a warning, so 0.4 gives 0, but a negative value that loses
  // its fraction is refused. The 256 below guards the order of steps: narrowed to a byte before
  // the range check, it would turn into 0 and pass.
  const Outcome point_four = Deliver(Cell(0.4), SQL_C_BIT);
  EXPECT_EQ(point_four.rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(point_four.buffer.As<signed char>(), 0);
  EXPECT_STREQ(point_four.buffer.context.warning_state, "01S07");
  EXPECT_EQ(Deliver(Cell(-0.4), SQL_C_BIT).state, "22003");
  const Outcome one = Deliver(Cell(1.0), SQL_C_BIT);
  EXPECT_EQ(one.rc, SQL_SUCCESS);
  EXPECT_EQ(one.buffer.As<signed char>(), 1);
  EXPECT_EQ(Deliver(Cell<signed char>(-1), SQL_C_BIT).state, "22003");
  EXPECT_EQ(Deliver(Cell(256), SQL_C_BIT).state, "22003");
  EXPECT_EQ(Deliver(Cell(1UL), SQL_C_BIT).buffer.As<signed char>(), 1);

  EXPECT_EQ(Deliver(Cell(2.5f), SQL_C_DOUBLE).buffer.As<double>(), 2.5);
  EXPECT_EQ(Deliver(Cell(1e300), SQL_C_FLOAT).state, "22003");
  // 16777217 is 2^24 + 1, the first whole number a float cannot hold. It comes out as its
  // neighbour 16777216 and is not treated as out of range.
  EXPECT_EQ(Deliver(Cell(16777217), SQL_C_FLOAT).buffer.As<float>(), 16777216.0f);
  // Four bytes hold "123" and the terminator, so only the fraction is lost. Three bytes would cut
  // a whole digit and change the magnitude, hence 22003.
  const Outcome text = Deliver(Cell(123.45), SQL_C_CHAR, 4);
  EXPECT_EQ(text.buffer.Text(), "123");
  EXPECT_EQ(Deliver(Cell(123.45), SQL_C_CHAR, 3).state, "22003");
  EXPECT_EQ(Deliver(Cell(7L), SQL_C_INTERVAL_DAY, 64, [](ConversionContext& c) { c.precision = 2; })
                .buffer.As<SQL_INTERVAL_STRUCT>()
                .intval.day_second.day,
            7u);
  EXPECT_EQ(Deliver(Cell(7L), SQL_C_GUID).state, "07006");
}

TEST(Dispatch, DateAndTimeCells) {
  // This test has no fixture, so it pins the clock and the zone itself. The time to timestamp
  // conversions below take their date from them.
  SetCurrentTimeSourceForTesting(&FixedNow);
  setenv("TZ", "UTC", 1);
  tzset();
  const TIMESTAMP_STRUCT ts{2024, 2, 29, 13, 5, 9, 123000000};
  // Twenty bytes hold the 19 characters up to the seconds and the terminator. The indicator still
  // gives the full length, 19 + 1 + 3 = 23, so an application can size its next buffer. With 19
  // bytes the seconds would be cut, which is refused instead of warned about.
  const Outcome twenty = Deliver(Cell(ts), SQL_C_CHAR, 20);
  EXPECT_EQ(twenty.rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(twenty.buffer.Text(), "2024-02-29 13:05:09");
  EXPECT_EQ(twenty.buffer.indicator, 23);
  EXPECT_STREQ(twenty.buffer.context.warning_state, "01004");
  EXPECT_EQ(Deliver(Cell(ts), SQL_C_CHAR, 19).state, "22003");
  EXPECT_EQ(Deliver(Cell(ts), SQL_C_CHAR).buffer.Text(), "2024-02-29 13:05:09.123");

  // A zero fraction is left out at the default three digits but printed as ".000000" at six.
  const TIMESTAMP_STRUCT whole{2024, 2, 29, 13, 5, 9, 0};
  EXPECT_EQ(Deliver(Cell(whole), SQL_C_CHAR).buffer.Text(), "2024-02-29 13:05:09");
  EXPECT_EQ(Deliver(Cell(whole), SQL_C_CHAR, 64, [](ConversionContext& c) { c.fraction_digits = 6; }).buffer.Text(),
            "2024-02-29 13:05:09.000000");
  EXPECT_EQ(Deliver(Cell(whole), SQL_C_CHAR, 64, [](ConversionContext& c) {
              c.fraction_digits = 6;
              c.zoned_time_text = true;
            }).buffer.Text(),
            "2024-02-29 13:05:09.000000 UTC");
  // One nanosecond is below the three digits shown, yet it is not zero: the text gets ".000", and
  // the conversion to a date warns that a time part was lost. The same midnight without it
  // converts with plain success.
  const TIMESTAMP_STRUCT nano{2024, 2, 29, 0, 0, 0, 1};
  EXPECT_EQ(Deliver(Cell(nano), SQL_C_CHAR).buffer.Text(), "2024-02-29 00:00:00.000");
  const Outcome to_date = Deliver(Cell(nano), SQL_C_TYPE_DATE);
  EXPECT_EQ(to_date.rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(to_date.buffer.As<DATE_STRUCT>().day, 29);
  EXPECT_EQ(Deliver(Cell(TIMESTAMP_STRUCT{2024, 2, 29, 0, 0, 0, 0}), SQL_C_TYPE_DATE).rc, SQL_SUCCESS);
  const Outcome to_time = Deliver(Cell(TIMESTAMP_STRUCT{2024, 2, 29, 13, 5, 9, 500000000}), SQL_C_TYPE_TIME);
  EXPECT_EQ(to_time.rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(to_time.buffer.As<TIME_STRUCT>().second, 9);

  // The digits are cut, since rounding .999999999 up would carry into the seconds and on past
  // midnight. Zero digits still print ".0". Unlike the timestamp above, a TimeType converts to
  // SQL_C_TYPE_TIME with plain success although its fraction is dropped.
  const TimeType time{23, 59, 59, 999999999};
  EXPECT_EQ(Deliver(Cell(time), SQL_C_CHAR).buffer.Text(), "23:59:59.999");
  EXPECT_EQ(Deliver(Cell(time), SQL_C_CHAR, 64, [](ConversionContext& c) { c.fraction_digits = 0; }).buffer.Text(),
            "23:59:59.0");
  EXPECT_EQ(Deliver(Cell(time), SQL_C_TYPE_TIME).rc, SQL_SUCCESS);
  const Outcome stamp = Deliver(Cell(time), SQL_C_TYPE_TIMESTAMP);
  const TIMESTAMP_STRUCT today = stamp.buffer.As<TIMESTAMP_STRUCT>();
  EXPECT_EQ(today.year, 2025);
  EXPECT_EQ(today.month, 6);
  EXPECT_EQ(today.day, 15);
  EXPECT_EQ(today.fraction, 999999999u);
  // With `keep_fraction` off the timestamp gets a zero fraction, where the default carried over
  // all nine digits.
  EXPECT_EQ(Deliver(Cell(time), SQL_C_TYPE_TIMESTAMP, 64, [](ConversionContext& c) { c.keep_fraction = false; })
                .buffer.As<TIMESTAMP_STRUCT>()
                .fraction,
            0u);
  // The binary form is the 6-byte TIME_STRUCT, which has no place for the fraction.
  const Outcome image = Deliver(Cell(time), SQL_C_BINARY, 6);
  EXPECT_EQ(image.buffer.indicator, 6);
  EXPECT_EQ(image.buffer.As<TIME_STRUCT>().hour, 23);

  const DATE_STRUCT d{5, 1, 2};
  EXPECT_EQ(Deliver(Cell(d), SQL_C_CHAR).buffer.Text(), "0005-01-02");
  // A date has no fraction that could be given up, so its ten characters need all eleven bytes
  // with the terminator.
  EXPECT_EQ(Deliver(Cell(d), SQL_C_CHAR, 10).state, "22003");
  EXPECT_EQ(Deliver(Cell(d), SQL_C_CHAR, 11).rc, SQL_SUCCESS);
  EXPECT_EQ(Deliver(Cell(d), SQL_C_TYPE_TIMESTAMP).buffer.As<TIMESTAMP_STRUCT>().year, 5);
  for (int refused : {SQL_C_TYPE_TIME, SQL_C_SLONG, SQL_C_BIT, SQL_C_DOUBLE, SQL_C_NUMERIC, SQL_C_GUID,
                     SQL_C_INTERVAL_DAY}) {
    EXPECT_EQ(Deliver(Cell(d), static_cast<SQLSMALLINT>(refused)).state, "07006") << refused;
  }
  EXPECT_EQ(Deliver(Cell(time), SQL_C_TYPE_DATE).state, "07006");
  // The checks above are EXPECT, which carry on after a failure, so this line is still reached. An
  // ASSERT added above would return past it and leave the fixed clock in place for later tests.
  SetCurrentTimeSourceForTesting(nullptr);
}

// Years outside 0 to 9999 and fields wider than their place have no text that
// would read back as the same value: refused, narrow and wide, the buffer left
// as it was.
TEST(Dispatch, DateAndTimeFieldsThatHaveNoText) {
  struct Case {
    const char* name;
    ColumnW cell;
  } cases[] = {
      {"timestamp year -5", Cell(TIMESTAMP_STRUCT{-5, 1, 1, 0, 0, 0, 0})},
      {"timestamp year 12345", Cell(TIMESTAMP_STRUCT{12345, 1, 1, 0, 0, 0, 0})},
      {"timestamp hour 100", Cell(TIMESTAMP_STRUCT{2024, 1, 1, 100, 0, 0, 0})},
      {"timestamp month 123", Cell(TIMESTAMP_STRUCT{2024, 123, 1, 0, 0, 0, 0})},
      {"date year -5", Cell(DATE_STRUCT{-5, 1, 1})},
      {"date year 12345", Cell(DATE_STRUCT{12345, 1, 1})},
      {"date day 100", Cell(DATE_STRUCT{2024, 1, 100})},
      {"time minute 100", Cell(TimeType{10, 100, 0, 0})},
  };
  for (const Case& c : cases) {
    for (const SQLSMALLINT c_type : {SQL_C_CHAR, SQL_C_WCHAR}) {
      // Eight bytes could not hold these texts, yet the state is 22008 and not the 22003 of a
      // short buffer. The fields must therefore be checked before the size, and before anything is
      // written.
      for (const std::int64_t length : {8, 64}) {
        const Outcome out = Deliver(c.cell, c_type, length);
        EXPECT_EQ(out.state, "22008") << c.name << " as " << c_type << " into " << length;
        EXPECT_EQ(out.buffer.bytes[0], 0xEE) << c.name;
      }
    }
  }
  Buffer buffer(64, SQL_C_CHAR);
  EXPECT_EQ(MessageOf([&] { TransformDataToUserBuffer(cases[0].cell, buffer.context); }), "Datetime field overflow");
  // Years 0 and 9999 are the outermost ones that still have a text.
  EXPECT_EQ(Deliver(Cell(DATE_STRUCT{0, 1, 1}), SQL_C_CHAR).buffer.Text(), "0000-01-01");
  EXPECT_EQ(Deliver(Cell(DATE_STRUCT{9999, 12, 31}), SQL_C_CHAR).buffer.Text(), "9999-12-31");
}

// The fraction keeps its value at every digit count: cut (never rounded) below
// nine digits, and padded with zeros on the right above nine, up to twelve.
TEST(Dispatch, FractionDigits) {
  const TIMESTAMP_STRUCT ts{2024, 2, 29, 13, 5, 9, 123456789};
  // Counts out of range are pulled to the nearest limit: -1 acts as 0, and 20 as 12. Zero digits
  // print ".0" and not the first digit of the fraction.
  struct Case {
    int digits;
    const char* text;
  } cases[] = {{-1, "2024-02-29 13:05:09.0"},
               {0, "2024-02-29 13:05:09.0"},
               {1, "2024-02-29 13:05:09.1"},
               {3, "2024-02-29 13:05:09.123"},
               {6, "2024-02-29 13:05:09.123456"},
               {8, "2024-02-29 13:05:09.12345678"},
               {9, "2024-02-29 13:05:09.123456789"},
               {12, "2024-02-29 13:05:09.123456789000"},
               {20, "2024-02-29 13:05:09.123456789000"}};
  for (const Case& c : cases) {
    Buffer buffer(64, SQL_C_CHAR);
    buffer.context.fraction_digits = static_cast<std::int16_t>(c.digits);
    // Digits dropped because of `fraction_digits` give plain success with no warning, even at one
    // digit. Only a buffer that is too short makes the cut count as truncation.
    ASSERT_EQ(TransformDataToUserBuffer(Cell(ts), buffer.context), SQL_SUCCESS) << c.digits;
    EXPECT_EQ(buffer.Text(), c.text) << c.digits;
    EXPECT_EQ(buffer.indicator, static_cast<SQLLEN>(std::strlen(c.text))) << c.digits;
  }
  // The fraction counts nanoseconds in nine places, so 5000000 is 005000000 and its first three
  // digits are "005". Printed without the leading zeros it would read as half a second.
  const TIMESTAMP_STRUCT small{2024, 2, 29, 0, 0, 0, 5000000};
  Buffer three(64, SQL_C_CHAR);
  TransformDataToUserBuffer(Cell(small), three.context);
  EXPECT_EQ(three.Text(), "2024-02-29 00:00:00.005");
  Buffer time(64, SQL_C_CHAR);
  time.context.fraction_digits = 9;
  TransformDataToUserBuffer(Cell(TimeType{1, 2, 3, 1}), time.context);
  EXPECT_EQ(time.Text(), "01:02:03.000000001");
}

// Rendered text is written in place when the buffer holds any such text, and
// through the cut rule otherwise: both give the same text, length and result.
TEST(Dispatch, RenderedTextIsTheSameInEveryBufferThatHoldsIt) {
  // The smallest 64-bit value is written as a subtraction because 9223372036854775808 does not fit
  // a long before the minus sign applies.
  const ColumnW cells[] = {Cell(TIMESTAMP_STRUCT{2024, 2, 29, 13, 5, 9, 123000000}), Cell(DATE_STRUCT{2024, 2, 29}),
                           Cell(TimeType{13, 5, 9, 0}), Cell(-9223372036854775807L - 1), Cell(-1.25e-300),
                           Cell(std::string("text cell"))};
  for (const ColumnW& cell : cells) {
    // The 200-byte result is the reference. The loop then starts at the tightest fit, the text
    // plus its terminator, so a switch between the two ways of writing at any size up to 64 is
    // covered.
    const std::string whole = Deliver(cell, SQL_C_CHAR, 200).buffer.Text();
    for (std::int64_t length = static_cast<std::int64_t>(whole.size()) + 1; length <= 64; ++length) {
      const Outcome out = Deliver(cell, SQL_C_CHAR, length);
      EXPECT_EQ(out.rc, SQL_SUCCESS) << whole << " into " << length;
      EXPECT_EQ(out.buffer.Text(), whole) << length;
      EXPECT_EQ(out.buffer.indicator, static_cast<SQLLEN>(whole.size())) << length;
      // Buffer allocates eight bytes more than it reports, filled with 0xEE, so this index lies
      // inside the vector and shows a write one byte too far.
      EXPECT_EQ(out.buffer.bytes[static_cast<std::size_t>(length)], 0xEE) << "nothing past the buffer";
    }
  }
}

// A piecewise SQLGetData read of one cell to SQL_C_CHAR: the first call with
// `first` bytes, the next ones with `next`, each given the position the last
// one reached. Gives the joined text, the SQLSTATE of the first call that
// threw, and the number of calls up to SQL_SUCCESS (at most 10).
struct PiecewiseRead {
  std::string text;
  std::string state;
  int calls = 0;
};

// Each call gets a new buffer and context, so `bytes_delivered` is the only thing that carries the
// position from one piece to the next. It has to be read back after a call and handed to the
// following one. Without that, each call would start at the beginning of the text again.
PiecewiseRead ReadInPieces(const ColumnW& cell, std::int64_t first, std::int64_t next) {
  PiecewiseRead read;
  std::int64_t delivered = 0;
  // The limit ends a read that never reaches SQL_SUCCESS, so a fault shows up as a wrong call
  // count and not as a hang.
  while (read.calls < 10) {
    Buffer buffer(read.calls == 0 ? first : next);
    buffer.context.piecewise = true;
    buffer.context.bytes_delivered = delivered;
    ++read.calls;
    SQLRETURN rc = SQL_ERROR;
    read.state = StateOf([&] { rc = TransformDataToUserBuffer(cell, buffer.context); });
    // Leaves before the next pass can overwrite the state. Text joined by earlier calls stays in
    // `read`.
    if (!read.state.empty()) break;
    read.text += buffer.Text();
    delivered = buffer.context.bytes_delivered;
    if (rc == SQL_SUCCESS) break;
  }
  return read;
}

TEST(Dispatch, PiecewiseReadsOfRenderedAndKeptTextEndWithTheWholeValue) {
  // A value rendered as text (a number, a date, a time) and the text such a
  // value arrived as are read the same way: the first piece answers to the
  // numeric cut rule, the rest of the text follows piece by piece, and the
  // read ends. No call hands the first piece out again.
  ColumnW kept_double = Cell(12345.678);
  kept_double.text = "12345.678";
  kept_double.text_present = true;
  ColumnW kept_date = Cell(DATE_STRUCT{2024, 2, 29});
  kept_date.text = "2024-02-29";
  kept_date.text_present = true;
  ColumnW kept_timestamp = Cell(TIMESTAMP_STRUCT{2024, 2, 29, 12, 34, 56, 789000000});
  kept_timestamp.text = "2024-02-29 12:34:56.789";
  kept_timestamp.text_present = true;
  NumericType decimal;
  decimal.text = "-12345.678";
  // The call counts follow from the sizes, as each piece gives up one byte to the terminator. The
  // decimal "-12345.678" with a first buffer of 8 gives "-12345." and then, with 2 bytes each,
  // "6", "7" and "8": four calls. The kept timestamp gives 20 characters, then "78" and "9": three
  // calls. A first buffer that cuts whole digits or the seconds is refused on call one.
  struct Case {
    const char* name;
    ColumnW cell;
    std::int64_t first;
    std::int64_t next;
    const char* text;  // the joined text, or the SQLSTATE of the first call
    int calls;
  } cases[] = {
      {"double", Cell(12345.678), 7, 7, "12345.678", 2},
      {"double, whole digits cut", Cell(12345.678), 5, 7, "22003", 1},
      {"decimal", Cell(decimal), 8, 2, "-12345.678", 4},
      {"timestamp, then a buffer that holds it all", Cell(TIMESTAMP_STRUCT{2024, 2, 29, 12, 34, 56, 789000000}),
       21, 64, "2024-02-29 12:34:56.789", 2},
      {"timestamp, cut into its seconds", Cell(TIMESTAMP_STRUCT{2024, 2, 29, 12, 34, 56, 789000000}), 19, 64,
       "22003", 1},
      {"kept double", kept_double, 7, 2, "12345.678", 4},
      {"kept double, whole digits cut", kept_double, 4, 64, "22003", 1},
      {"kept date, cut", kept_date, 8, 64, "22003", 1},
      {"kept date", kept_date, 11, 64, "2024-02-29", 1},
      {"kept timestamp", kept_timestamp, 21, 3, "2024-02-29 12:34:56.789", 3},
      {"kept timestamp, cut into its time", kept_timestamp, 12, 64, "22003", 1},
  };
  for (const Case& c : cases) {
    const PiecewiseRead read = ReadInPieces(c.cell, c.first, c.next);
    // `text` stands for either the joined text or the state, so a refusal is compared in the same
    // column as a value.
    EXPECT_EQ(read.state.empty() ? read.text : read.state, c.text) << c.name;
    EXPECT_EQ(read.calls, c.calls) << c.name;
  }
}

// Builds a value of `mantissa` / 10^`scale`: 12345 with scale 2 is 123.45. The bytes go in lowest
// first, and the upper eight of the sixteen stay zero from the initialiser. A `sign` of 1 is
// positive and 0 is negative.
SQL_NUMERIC_STRUCT Numeric(std::uint64_t mantissa, int precision, int scale, int sign = 1) {
  SQL_NUMERIC_STRUCT numeric{};
  for (int i = 0; i < 8; ++i) {
    numeric.val[i] = static_cast<SQLCHAR>(mantissa >> (8 * i));
  }
  numeric.precision = static_cast<SQLCHAR>(precision);
  numeric.scale = static_cast<SQLSCHAR>(scale);
  numeric.sign = static_cast<SQLCHAR>(sign);
  return numeric;
}

TEST(Dispatch, DecimalCells) {
  // Only a fraction that is not zero counts as lost, so "12.000" converts cleanly and "12.5"
  // warns. The exponent is applied before that is decided: "1.25E1" is 12.5 and warns as well.
  const Outcome twelve = Deliver(Cell(NumericType{"12.000"}), SQL_C_SLONG);
  EXPECT_EQ(twelve.rc, SQL_SUCCESS);
  EXPECT_EQ(twelve.buffer.As<int>(), 12);
  const Outcome half = Deliver(Cell(NumericType{"12.5"}), SQL_C_SLONG);
  EXPECT_EQ(half.rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(half.buffer.As<int>(), 12);
  EXPECT_EQ(Deliver(Cell(NumericType{"1.25E1"}), SQL_C_SLONG).rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Deliver(Cell(NumericType{"-0.5"}), SQL_C_BIT).state, "22003");
  EXPECT_EQ(Deliver(Cell(NumericType{"0.5"}), SQL_C_BIT).rc, SQL_SUCCESS_WITH_INFO);

  // The binary form of a decimal is a SQL_NUMERIC_STRUCT of 19 bytes, three single-byte fields and
  // a 16-byte value, and one byte less is refused. Precision and scale come from the digits of the
  // text: five digits with two after the point. The value 12345 is 0x3039, stored as 0x39 and then
  // 0x30.
  const Outcome image = Deliver(Cell(NumericType{"123.45"}), SQL_C_BINARY, 19);
  const SQL_NUMERIC_STRUCT n = image.buffer.As<SQL_NUMERIC_STRUCT>();
  EXPECT_EQ(n.precision, 5);
  EXPECT_EQ(n.scale, 2);
  EXPECT_EQ(n.sign, 1);
  EXPECT_EQ(n.val[0] | (n.val[1] << 8), 12345);
  EXPECT_EQ(Deliver(Cell(NumericType{"123.45"}), SQL_C_BINARY, 18).state, "22003");
  EXPECT_EQ(Deliver(Cell(NumericType{"1.5E3"}), SQL_C_CHAR).buffer.Text(), "1.5E3");
  // Five bytes would hold "1.5E", which has lost its exponent, so the cut is refused.
  EXPECT_EQ(Deliver(Cell(NumericType{"1.5E3"}), SQL_C_CHAR, 5).state, "22003");
  EXPECT_EQ(Deliver(Cell(NumericType{"2.5"}), SQL_C_DOUBLE).buffer.As<double>(), 2.5);
  EXPECT_EQ(Deliver(Cell(NumericType{"2.5"}), SQL_C_TYPE_DATE).state, "07006");

  const SQL_NUMERIC_STRUCT struct_value = Numeric(12345, 10, 2);
  // With the cell's own precision and scale requested, all 19 bytes come out unchanged. Scale 1
  // turns 123.45 into 123.4: the mantissa becomes 1234, whose low byte is 210, and the lost 5
  // raises the warning.
  const Outcome same = Deliver(Cell(struct_value), SQL_C_NUMERIC, 64, [](ConversionContext& c) {
    c.precision = 10;
    c.scale = 2;
  });
  EXPECT_EQ(same.rc, SQL_SUCCESS);
  EXPECT_EQ(std::memcmp(same.buffer.bytes.data(), &struct_value, 19), 0);
  const Outcome rescaled = Deliver(Cell(struct_value), SQL_C_NUMERIC, 64, [](ConversionContext& c) {
    c.precision = 10;
    c.scale = 1;
  });
  EXPECT_EQ(rescaled.rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(rescaled.buffer.As<SQL_NUMERIC_STRUCT>().val[0], 1234 & 0xFF);
  // The sign has to be applied before the range check, as a short reaches down to -32768 but only
  // up to 32767.
  EXPECT_EQ(Deliver(Cell(Numeric(32768, 5, 0, 0)), SQL_C_SHORT).buffer.As<short>(), -32768);
  EXPECT_EQ(Deliver(Cell(Numeric(32768, 5, 0, 1)), SQL_C_SHORT).state, "22003");
  EXPECT_EQ(Deliver(Cell(Numeric(12345, 5, 2)), SQL_C_CHAR).buffer.Text(), "123.45");
  EXPECT_EQ(Deliver(Cell(Numeric(12345, 5, 2)), SQL_C_DOUBLE).buffer.As<double>(), 123.45);
  EXPECT_EQ(Deliver(Cell(Numeric(5, 1, 1, 0)), SQL_C_BIT).buffer.As<signed char>(), 0);
  EXPECT_EQ(Deliver(Cell(Numeric(15, 2, 1, 0)), SQL_C_BIT).buffer.As<signed char>(), 1);
  // Five digits do not fit the cell's own precision of 3, so the value is refused even for a
  // character target.
  EXPECT_EQ(Deliver(Cell(Numeric(12345, 3, 2)), SQL_C_CHAR).state, "22003");
}

TEST(Dispatch, BooleanBinaryAndGuidCells) {
  const Outcome as_long = Deliver(Cell(BooleanType{1}), SQL_C_SLONG);
  EXPECT_EQ(as_long.buffer.As<int>(), 1);
  EXPECT_EQ(as_long.buffer.indicator, 4);
  const Outcome as_double = Deliver(Cell(BooleanType{1}), SQL_C_DOUBLE);
  EXPECT_EQ(as_double.buffer.As<double>(), 1.0);
  EXPECT_EQ(as_double.buffer.indicator, 8);
  // The requested precision 10 and scale 4 are not used for a boolean, which is delivered as
  // precision 1 and scale 0.
  const Outcome as_numeric = Deliver(Cell(BooleanType{1}), SQL_C_NUMERIC, 64, [](ConversionContext& c) {
    c.precision = 10;
    c.scale = 4;
  });
  EXPECT_EQ(as_numeric.buffer.As<SQL_NUMERIC_STRUCT>().precision, 1);
  EXPECT_EQ(as_numeric.buffer.As<SQL_NUMERIC_STRUCT>().scale, 0);
  EXPECT_EQ(as_numeric.buffer.As<SQL_NUMERIC_STRUCT>().val[0], 1);
  // A single byte has room for the terminator alone, so the one digit would be lost.
  EXPECT_EQ(Deliver(Cell(BooleanType{1}), SQL_C_CHAR, 1).state, "22003");
  EXPECT_EQ(Deliver(Cell(BooleanType{0}), SQL_C_CHAR).buffer.Text(), "0");

  EXPECT_EQ(Deliver(Cell(BinaryType{"ab", true}), SQL_C_SLONG).state, "07006");
  // Each byte becomes two uppercase hex digits with a leading zero where needed: 0x0A gives "0A".
  EXPECT_EQ(Deliver(Cell(BinaryType{std::string("\x0a\xff", 2), true}), SQL_C_CHAR).buffer.Text(), "0AFF");

  SQLGUID guid{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  // The text has 32 hex digits and 4 hyphens, which makes 37 bytes with the terminator.
  const Outcome text = Deliver(Cell(guid), SQL_C_CHAR, 37);
  EXPECT_EQ(text.buffer.Text(), "01234567-89AB-CDEF-0123-456789ABCDEF");
  EXPECT_EQ(text.rc, SQL_SUCCESS);
  // A refusal here does not mean an untouched buffer: the first 35 characters and a terminator
  // have been written by the time the exception arrives. Callers must go by the state and not by
  // the contents.
  const Outcome cut = Deliver(Cell(guid), SQL_C_CHAR, 36);
  EXPECT_EQ(cut.state, "22003");
  EXPECT_EQ(cut.buffer.Text().size(), 35u);
  const Outcome copy = Deliver(Cell(guid), SQL_C_GUID);
  EXPECT_EQ(copy.buffer.indicator, 16);
  EXPECT_EQ(std::memcmp(copy.buffer.bytes.data(), &guid, 16), 0);
  for (SQLSMALLINT refused : {SQL_C_SLONG, SQL_C_BIT, SQL_C_DOUBLE, SQL_C_TYPE_DATE}) {
    EXPECT_EQ(Deliver(Cell(guid), refused).state, "07006") << refused;
  }
}

}  // namespace
