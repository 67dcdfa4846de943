/*
 * Runs single cells through TransformDataToUserBuffer and prints what comes back, for reading
 * rather than for comparison with expected values. Small helpers build a cell from a value. D then
 * sets up a buffer of the target type, lets the caller adjust the context, converts, and folds a
 * thrown error or a stored warning into one state. P prints that result next to the expression
 * that made it. The probes are grouped by source and concern: text, buffer lengths, integers,
 * floating point, dates and times, decimals and other types, intervals. Each builds its own buffer
 * and context, so their order does not matter.
 */
#include <cmath>
#include <limits>
#include <functional>
#include "conversion/delivery.h"
#include "conversion/data_types_utils.h"
#include "conversion/interval.h"
#include "conversion/value_converters.h"
#include "conversion/output_buffers.h"
#include "conversion_test_util.h"

namespace {
using conversion_test::Buffer;
using conversion_test::StateOf;
using conversion_test::MessageOf;

// The type T decides which conversion is probed. A plain literal makes an int or double cell, so
// short, long and the char types have to be named explicitly.
template <typename T>
ColumnW Cell(T value) { ColumnW c; c.value = ColumnWrapper<T>{value}; c.has_value = true; return c; }
// Wraps a literal as std::string; passed to Cell directly it would be deduced as a char pointer.
ColumnW Text(std::string s) { return Cell<std::string>(s); }
// The number is given as its text, so scale and exponent form reach the conversion as written.
ColumnW Num(std::string s) { return Cell(NumericType{s}); }

// The return code starts at -99, a value no conversion returns, so it shows in the output that the
// call threw.
struct R { std::string state; std::string msg; SQLRETURN rc=-99; Buffer b{64}; };
// The adjustment runs after the buffer is set up and before the conversion, so it can override
// what the buffer filled in, even the data pointer. Exceptions other than SqlException are not
// caught and end the test.
R D(const ColumnW& c, SQLSMALLINT t, std::int64_t len = 64, std::function<void(ConversionContext&)> adj = {}) {
  R r; r.b = Buffer(len, t); if (adj) adj(r.b.context);
  try { r.rc = TransformDataToUserBuffer(c, r.b.context); } catch (const SqlException& e) { r.state = e.GetSqlState(); r.msg = e.what(); }
  // A thrown state takes precedence over a stored warning. The return code tells them apart: it is
  // still -99 after a throw.
  if (r.state.empty() && r.b.context.has_warning) r.state = r.b.context.warning_state;
  return r;
}
// The expression is evaluated once and its source text printed as the label. The text column suits
// narrow character targets; where a number matters, the blocks below read the buffer with As and
// print it themselves.
#define P(expr) do { auto _r = (expr); std::printf("%-70s state=%s rc=%d ind=%ld text=[%s]\n", #expr, _r.state.c_str(), _r.rc, (long)_r.b.indicator, _r.b.Text().substr(0,40).c_str()); } while(0)

TEST(Probe, All) {
  // 8.105
  P(D(Text("32768"), SQL_C_SHORT));
  // The inputs separate a fraction that is lost, one that is zero and one with no digit before the
  // point.
  P(D(Text("12.50"), SQL_C_SHORT));
  P(D(Text("12.00"), SQL_C_SHORT));
  P(D(Text(".5"), SQL_C_SHORT));
  P(D(Text("  42"), SQL_C_SHORT));
  // This is 2^64, one more than an unsigned 64-bit integer holds. The two after it separate a
  // negative value from a mere minus sign on zero.
  P(D(Text("18446744073709551616"), SQL_C_UBIGINT));
  P(D(Text("-1"), SQL_C_UBIGINT));
  P(D(Text("-0"), SQL_C_UBIGINT));
  P(D(Text(" 255 "), SQL_C_UTINYINT));
  P(D(Text("-1"), SQL_C_UTINYINT));
  // Exponent forms are whole or fractional only after evaluation: 1e2 is 100, and 2.9e0 loses its
  // .9.
  P(D(Text("1e2"), SQL_C_UTINYINT));
  P(D(Text("2.9e0"), SQL_C_UTINYINT));
  // A blank inside the number, as against blanks around it; the next one has a leading tab.
  P(D(Text("1 2"), SQL_C_UTINYINT));
  P(D(Text("\t7"), SQL_C_UTINYINT));
  { auto r = D(Text(" 1.5 "), SQL_C_DOUBLE); std::printf("double=%g %s\n", r.b.As<double>(), r.state.c_str()); }
  { auto r = D(Text("0x1p3"), SQL_C_DOUBLE); std::printf("double=%g %s\n", r.b.As<double>(), r.state.c_str()); }
  { auto r = D(Text("-Infinity"), SQL_C_DOUBLE); std::printf("double=%g %s\n", r.b.As<double>(), r.state.c_str()); }
  { auto r = D(Text("NaN"), SQL_C_DOUBLE); std::printf("double=%g %s\n", r.b.As<double>(), r.state.c_str()); }
  // 1e400 is above the largest double, about 1.8e308, and 1e-400 below the smallest, about
  // 4.9e-324. 4e-320 lies between zero and the normal range and can still be represented, with
  // less precision.
  P(D(Text("1e400"), SQL_C_DOUBLE));
  P(D(Text("1e-400"), SQL_C_DOUBLE));
  { auto r = D(Text("4e-320"), SQL_C_DOUBLE); std::printf("double=%g %s\n", r.b.As<double>(), r.state.c_str()); }
  P(D(Text("1.5x"), SQL_C_DOUBLE));
  // Both texts carry a time part; only the second loses something when it is dropped.
  P(D(Text("2024-02-29 00:00:00"), SQL_C_TYPE_DATE));
  P(D(Text("2024-02-29 10:00:00"), SQL_C_TYPE_DATE));
  P(D(Text("10:00:00"), SQL_C_TYPE_DATE));
  P(D(Text("2024-02-29 10:11:12.5"), SQL_C_TYPE_TIME));
  P(D(Text("2024-02-29"), SQL_C_TYPE_TIME));
  P(D(Text(" 01234567-89ab-cdef-0123-456789abcdef "), SQL_C_GUID));
  // One digit short, one digit too many, then a group with an x in it, which a general hex number
  // parser would accept as a prefix.
  P(D(Text("01234567-89ab-cdef-0123-456789abcde"), SQL_C_GUID));
  P(D(Text("01234567-89ab-cdef-0123-456789abcdefa"), SQL_C_GUID));
  P(D(Text("01234567-89ab-cdef-0x23-456789abcdef"), SQL_C_GUID));
  // These cover 1, a whole number too large for a bit, a negative one, and fractions on both sides
  // of zero; -0.5 becomes zero when truncated, yet is negative.
  P(D(Text("1"), SQL_C_BIT));
  P(D(Text("2"), SQL_C_BIT));
  P(D(Text("-1"), SQL_C_BIT));
  P(D(Text("0.5"), SQL_C_BIT));
  P(D(Text("-0.5"), SQL_C_BIT));
  P(D(Text("1"), SQL_C_DEFAULT));
  P(D(Text("2024-02-29 10:00:00"), SQL_C_TYPE_TIMESTAMP));
  // 8.104
  P(D(Text("abc"), SQL_C_CHAR, 0));
  P(D(Text(""), SQL_C_CHAR, 0));
  // Length 4 has room for "-12" and loses the fraction; length 3 has room for "-1" and loses an
  // integer digit.
  P(D(Num("-12.5"), SQL_C_CHAR, 4));
  P(D(Num("-12.5"), SQL_C_CHAR, 3));
  P(D(Num("1.0E5"), SQL_C_CHAR, 5));
  // The hex text "0AFF" needs five bytes. Four hold one pair, two hold none, and 0 asks for the
  // size.
  P(D(Cell(BinaryType{std::string("\x0a\xff",2), true}), SQL_C_CHAR, 4));
  P(D(Cell(BinaryType{std::string("\x0a\xff",2), true}), SQL_C_CHAR, 2));
  P(D(Cell(BinaryType{std::string("\x0a\xff",2), true}), SQL_C_CHAR, 0));
  P(D(Cell(BinaryType{std::string(), true}), SQL_C_CHAR, 1));
  P(D(Cell(BinaryType{std::string(), true}), SQL_C_BINARY, 0));
  P(D(Cell(BinaryType{std::string("ab"), true}), SQL_C_BINARY, 0));
  // The structure takes 19 bytes, so this pair lies on either side of the limit.
  P(D(Cell(SQL_NUMERIC_STRUCT{}), SQL_C_BINARY, 18));
  P(D(Cell(SQL_NUMERIC_STRUCT{}), SQL_C_BINARY, 19));
  P(D(Cell(1), SQL_C_BINARY, 0, [](ConversionContext& c){ c.data = nullptr; }));
  // Three bytes are one UTF-16 unit and a spare byte, or less than one UTF-32 unit.
  P(D(Text("abc"), SQL_C_WCHAR, 3));
  P(D(Cell(12), SQL_C_WCHAR, 3));
  // 8.108
  P(D(Cell<short>(-32768), SQL_C_CHAR, 7));
  // "-32768" has six characters and needs seven bytes with its terminator, so this length loses
  // the last digit.
  P(D(Cell<short>(-32768), SQL_C_CHAR, 6));
  // The cell types unsigned char and signed char are small integers here; the output shows how
  // they are rendered as text.
  P(D(Cell<unsigned char>(200), SQL_C_CHAR));
  P(D(Cell<signed char>(-5), SQL_C_CHAR));
  P(D(Cell(5), SQL_C_CHAR, 0, [](ConversionContext& c){ c.data = nullptr; }));
  P(D(Cell(5), SQL_C_CHAR, 100, [](ConversionContext& c){ c.data = nullptr; }));
  // Twelve bytes are exactly "-1" and a terminator in UTF-32. Eight leave room for the sign alone
  // there, but are still enough in UTF-16.
  P(D(Cell(-1), SQL_C_WCHAR, 12));
  P(D(Cell(-1), SQL_C_WCHAR, 8));
  P(D(Cell(1), SQL_C_BINARY, 3));
  // All four bytes of the int count as already delivered, so no data is left; the next probe stops
  // halfway and has no buffer.
  P(D(Cell(1), SQL_C_BINARY, 64, [](ConversionContext& c){ c.piecewise = true; c.bytes_delivered = 4; }));
  P(D(Cell(1), SQL_C_BINARY, 64, [](ConversionContext& c){ c.piecewise = true; c.bytes_delivered = 2; c.data=nullptr; }));
  // 2^32 - 1 is the largest value of the 32-bit target, and the next probe is one above it.
  P(D(Cell<long>(4294967295L), SQL_C_ULONG));
  P(D(Cell<long>(4294967296L), SQL_C_ULONG));
  P(D(Cell<short>(-1), SQL_C_USHORT));
  P(D(Cell<unsigned long>(9223372036854775808UL), SQL_C_SBIGINT));
  P(D(Cell<unsigned char>(128), SQL_C_TINYINT));
  // The low byte of 256 is zero, so a bare cast to one byte would make it look like a valid 0.
  P(D(Cell(256), SQL_C_BIT));
  // Three digits against a precision of two.
  P(D(Cell(-123), SQL_C_NUMERIC, 64, [](ConversionContext& c){ c.precision = 2; }));
  P(D(Cell(0), SQL_C_NUMERIC, 64, [](ConversionContext& c){ c.precision = 0; }));
  // At scale 2 the value is stored as 12300, five digits against a precision of 4. The block below
  // allows five, and 12300 is 0x300C, so its low bytes are 0c and 30. The smallest long is probed
  // because its magnitude, 2^63, does not fit into a long.
  P(D(Cell(123), SQL_C_NUMERIC, 64, [](ConversionContext& c){ c.precision = 4; c.scale = 2; }));
  { auto r = D(Cell(123), SQL_C_NUMERIC, 64, [](ConversionContext& c){ c.precision = 5; c.scale = 2; }); auto n = r.b.As<SQL_NUMERIC_STRUCT>(); std::printf("num p%d s%d sign%d v%02x %02x %s ind %ld\n", n.precision, n.scale, n.sign, n.val[0], n.val[1], r.state.c_str(), (long)r.b.indicator); }
  { auto r = D(Cell(125), SQL_C_NUMERIC, 64, [](ConversionContext& c){ c.precision = 5; c.scale = -1; }); auto n = r.b.As<SQL_NUMERIC_STRUCT>(); std::printf("num p%d s%d sign%d v%02x %02x %s rc%d\n", n.precision, n.scale, n.sign, n.val[0], n.val[1], r.state.c_str(), r.rc); }
  { auto r = D(Cell<long>(std::numeric_limits<long>::min()), SQL_C_NUMERIC, 64, [](ConversionContext& c){ c.precision = 19; }); auto n = r.b.As<SQL_NUMERIC_STRUCT>(); std::printf("num p%d s%d sign%d v7=%02x %s\n", n.precision, n.scale, n.sign, n.val[7], r.state.c_str()); }
  P(D(Cell(1), SQL_C_TYPE_DATE));
  P(D(Cell(1), SQL_C_GUID));
  // 8.109
  P(D(Cell(2.5), SQL_C_SHORT));
  P(D(Cell(-2.5), SQL_C_SHORT));
  P(D(Cell(3.0), SQL_C_SHORT));
  // Truncation toward zero gives 32767, which fits, though the value itself is above the maximum;
  // -32768.9 is its counterpart at the lower end.
  P(D(Cell(32767.9), SQL_C_SHORT));
  P(D(Cell(32768.0), SQL_C_SHORT));
  P(D(Cell(-32768.9), SQL_C_SHORT));
  // Truncated, -0.5 is zero and -1.0 is not, which matters for an unsigned target.
  P(D(Cell(-0.5), SQL_C_USHORT));
  P(D(Cell(-1.0), SQL_C_USHORT));
  // The largest float below 2^31; floats of this size are 128 apart. The next probe is 2^31
  // itself.
  P(D(Cell(2147483520.0f), SQL_C_LONG));
  P(D(Cell(2147483648.0f), SQL_C_LONG));
  P(D(Cell(2147483647.5), SQL_C_LONG));
  // The literal has no exact double and rounds up to 2^63, one above the signed maximum. The
  // unsigned probe after it is 2^64 - 2048, the largest double below 2^64.
  P(D(Cell(9223372036854775807.0), SQL_C_SBIGINT));
  P(D(Cell(18446744073709549568.0), SQL_C_UBIGINT));
  // NaN compares false with every bound, so a range check has to be worded to catch it, and
  // converting it to an integer is undefined.
  P(D(Cell(std::nan("")), SQL_C_LONG));
  P(D(Cell(std::nan("")), SQL_C_BIT));
  P(D(Cell(std::nan("")), SQL_C_NUMERIC));
  P(D(Cell(std::nan("")), SQL_C_FLOAT));
  P(D(Cell(std::nan("")), SQL_C_CHAR));
  // INFINITY is a float; the multiplication turns it into a double, so that narrowing to float is
  // really tested.
  P(D(Cell(INFINITY*1.0), SQL_C_FLOAT));
  P(D(Cell(-INFINITY*1.0), SQL_C_CHAR));
  // As a double this is slightly above the largest float, yet it rounds down to it when narrowed.
  P(D(Cell(3.4028235e38), SQL_C_FLOAT));
  // As a float the shortest text is 0.1; widened to double first, the value would show as
  // 0.10000000149011612.
  P(D(Cell(0.1f), SQL_C_CHAR));
  P(D(Cell(0.1f), SQL_C_CHAR, 2));
  P(D(Cell(1e20), SQL_C_CHAR, 5));
  P(D(Cell(1e20), SQL_C_CHAR));
  // Negative zero equals zero in comparisons and differs only in its sign bit.
  P(D(Cell(-0.0), SQL_C_CHAR));
  P(D(Cell(-0.0), SQL_C_BIT));
  P(D(Cell(0.4), SQL_C_BIT));
  P(D(Cell(-0.4), SQL_C_BIT));
  // 1e38 has 39 digits and 1e37 has 38. Sixteen bytes reach about 3.4e38, so 38 is the most digits
  // that fit for every value.
  P(D(Cell(1e38), SQL_C_NUMERIC));
  P(D(Cell(1e37), SQL_C_NUMERIC));
  { auto r = D(Cell(-0.4), SQL_C_NUMERIC); auto n = r.b.As<SQL_NUMERIC_STRUCT>(); std::printf("num p%d s%d sign%d v%02x %s\n", n.precision, n.scale, n.sign, n.val[0], r.state.c_str()); }
  { auto r = D(Cell(-0.0), SQL_C_NUMERIC); auto n = r.b.As<SQL_NUMERIC_STRUCT>(); std::printf("num p%d s%d sign%d v%02x %s\n", n.precision, n.scale, n.sign, n.val[0], r.state.c_str()); }
  P(D(Cell(1.0), SQL_C_TIME));
  P(D(Cell(2.0/3), SQL_C_CHAR));
  P(D(Cell(1e16), SQL_C_CHAR));
  P(D(Cell(123.45), SQL_C_CHAR, 4));
  P(D(Cell(123.45), SQL_C_CHAR, 3));
  // The warning flag is already set before the call, so the output shows what an exact conversion
  // does with it and with its return code.
  P(D(Cell(2.0), SQL_C_LONG, 64, [](ConversionContext& c){ c.has_warning = true; }));
  P(D(Cell(2.0), SQL_C_FLOAT, 64, [](ConversionContext& c){ c.has_warning = true; }));
  P(D(Cell(2.0), SQL_C_DOUBLE, 64, [](ConversionContext& c){ c.has_warning = true; }));
  // 8.110
  P(D(Cell(TimeType{23,59,59,999999999}), SQL_C_CHAR));
  P(D(Cell(TimeType{23,59,59,0}), SQL_C_CHAR));
  // The same time as before with no fraction digits requested, to compare the two texts.
  P(D(Cell(TimeType{23,59,59,0}), SQL_C_CHAR, 64, [](ConversionContext& c){ c.fraction_digits = 0; }));
  P(D(Cell(TIMESTAMP_STRUCT{2024,2,29,13,5,9,0}), SQL_C_CHAR));
  P(D(Cell(TIMESTAMP_STRUCT{2024,2,29,13,5,9,1}), SQL_C_CHAR));
  P(D(Cell(TIMESTAMP_STRUCT{2024,2,29,13,5,9,0}), SQL_C_CHAR, 64, [](ConversionContext& c){ c.zoned_time_text = true; }));
  P(D(Cell(DATE_STRUCT{5,1,2}), SQL_C_CHAR));
  P(D(Cell(DATE_STRUCT{5,1,2}), SQL_C_CHAR, 10));
  // The text up to the whole seconds has 19 characters. Twenty bytes hold it with a terminator; 19
  // cut into the seconds.
  P(D(Cell(TIMESTAMP_STRUCT{2024,2,29,13,5,9,123000000}), SQL_C_CHAR, 20));
  P(D(Cell(TIMESTAMP_STRUCT{2024,2,29,13,5,9,123000000}), SQL_C_CHAR, 19));
  // A single nanosecond is the smallest time part that a date can lose.
  P(D(Cell(TIMESTAMP_STRUCT{2024,2,29,0,0,0,1}), SQL_C_TYPE_DATE));
  P(D(Cell(TIMESTAMP_STRUCT{2024,2,29,13,5,9,500000000}), SQL_C_TYPE_TIME));
  P(D(Cell(TimeType{13,5,9,500000000}), SQL_C_TYPE_TIME));
  P(D(Cell(DATE_STRUCT{5,1,2}), SQL_C_TYPE_TIME));
  P(D(Cell(TimeType{13,5,9,5}), SQL_C_TYPE_DATE));
  P(D(Cell(TimeType{13,5,9,5}), SQL_C_INTERVAL_DAY));
  // TIME_STRUCT is three 16-bit fields, six bytes, while the cell also carries a fraction.
  P(D(Cell(TimeType{13,5,9,5}), SQL_C_BINARY, 6));
  // 8.111
  P(D(Num("12.000"), SQL_C_SLONG));
  P(D(Num("12.5"), SQL_C_SLONG));
  // The same value as "12.5" in exponent form, so both lines should be read together.
  P(D(Num("1.25E1"), SQL_C_SLONG));
  P(D(Num("123.45"), SQL_C_BINARY, 18));
  { auto r = D(Num("123.45"), SQL_C_BINARY, 19); auto n = r.b.As<SQL_NUMERIC_STRUCT>(); std::printf("numbin p%d s%d sign%d v%02x %02x %s ind%ld\n", n.precision, n.scale, n.sign, n.val[0], n.val[1], r.state.c_str(), (long)r.b.indicator); }
  { auto r = D(Cell(BooleanType{1}), SQL_C_NUMERIC, 64, [](ConversionContext& c){ c.precision = 10; c.scale = 3; }); auto n = r.b.As<SQL_NUMERIC_STRUCT>(); std::printf("bool num p%d s%d sign%d v%02x %s\n", n.precision, n.scale, n.sign, n.val[0], r.state.c_str()); }
  // One digit and a terminator need two bytes.
  P(D(Cell(BooleanType{1}), SQL_C_CHAR, 1));
  // A GUID's text has 36 characters, so 37 bytes fit it exactly and 36 lose the last digit.
  P(D(Cell(SQLGUID{}), SQL_C_CHAR, 37));
  P(D(Cell(SQLGUID{}), SQL_C_CHAR, 36));
  P(D(Cell(SQLGUID{}), SQL_C_BIT));
  P(D(Num("1"), SQL_C_TYPE_DATE));
  P(D(Num("-0.5"), SQL_C_BIT));
  P(D(Num("0.5"), SQL_C_BIT));
  { SQL_NUMERIC_STRUCT n{}; n.precision=10; n.scale=2; n.sign=1; n.val[0]=0x39; n.val[1]=0x30; // 12345 -> 123.45
    // Going from scale 2 to scale 1 turns 12345 into 1234, hex 04d2, and drops a nonzero digit.
    // The high byte is printed first here.
    auto r = D(Cell(n), SQL_C_NUMERIC, 64, [](ConversionContext& c){ c.precision = 10; c.scale = 1; }); auto m = r.b.As<SQL_NUMERIC_STRUCT>(); std::printf("rescale p%d s%d v%02x%02x %s rc%d\n", m.precision, m.scale, m.val[1], m.val[0], r.state.c_str(), r.rc);
    P(D(Cell(n), SQL_C_BIT)); P(D(Cell(n), SQL_C_SHORT)); P(D(Cell(n), SQL_C_DOUBLE)); P(D(Cell(n), SQL_C_CHAR)); }
  // 8.113
  P(D(Text("5"), SQL_C_INTERVAL_DAY, 64, [](ConversionContext& c){ c.precision=2; c.interval_precision_set=true; }));
  // Three digits against a leading precision of 2, which counts as the application's choice
  // because the flag is set.
  P(D(Text("100"), SQL_C_INTERVAL_DAY, 64, [](ConversionContext& c){ c.precision=2; c.interval_precision_set=true; }));
  P(D(Text("5.0"), SQL_C_INTERVAL_DAY, 64, [](ConversionContext& c){ c.precision=2; c.interval_precision_set=true; }));
  // A single number for an interval of two fields, as against the one-field targets before it.
  P(D(Text("5"), SQL_C_INTERVAL_DAY_TO_HOUR, 64, [](ConversionContext& c){ c.precision=2; c.interval_precision_set=true; }));
  P(D(Text(".5"), SQL_C_INTERVAL_SECOND, 64, [](ConversionContext& c){ c.precision=2; c.interval_precision_set=true; }));
  // Seven fraction digits are one more than microseconds can hold.
  P(D(Text("1.1234567"), SQL_C_INTERVAL_SECOND, 64, [](ConversionContext& c){ c.precision=2; c.interval_precision_set=true; }));
  P(D(Text("   "), SQL_C_INTERVAL_DAY_TO_MINUTE, 64, [](ConversionContext& c){ c.precision=2; c.interval_precision_set=true; }));
  P(D(Cell(7), SQL_C_INTERVAL_HOUR_TO_MINUTE, 64, [](ConversionContext& c){ c.precision=2; c.interval_precision_set=true; }));
  P(D(Cell(100), SQL_C_INTERVAL_HOUR, 64, [](ConversionContext& c){ c.precision=2; c.interval_precision_set=true; }));
  // The precision of 38 allows any digit count, so what remains is the field itself: 2^32 is one
  // more than its 32 bits hold.
  P(D(Cell<long>(4294967296L), SQL_C_INTERVAL_HOUR, 64, [](ConversionContext& c){ c.precision=38; c.interval_precision_set=true; }));
  P(D(Cell(2.75), SQL_C_INTERVAL_MINUTE, 64, [](ConversionContext& c){ c.precision=2; c.interval_precision_set=true; }));
  // Seconds can carry a fraction, unlike the minutes before, but a precision of 0 leaves no digit
  // for it.
  P(D(Cell(2.75), SQL_C_INTERVAL_SECOND, 64, [](ConversionContext& c){ c.precision=2; c.seconds_precision=0; c.interval_precision_set=true; }));
  P(D(Cell(std::nan("")), SQL_C_INTERVAL_SECOND, 64, [](ConversionContext& c){ c.precision=2; c.interval_precision_set=true; }));
  // This value fits the 32-bit field but has ten digits against a precision of 2.
  P(D(Cell(4294967295.0), SQL_C_INTERVAL_SECOND, 64, [](ConversionContext& c){ c.precision=2; c.interval_precision_set=true; }));
  P(D(Cell(BooleanType{1}), SQL_C_INTERVAL_YEAR_TO_MONTH));
  P(D(Num("12.5"), SQL_C_INTERVAL_DAY, 64, [](ConversionContext& c){ c.precision=2; c.interval_precision_set=true; }));
  P(D(Num("1.5"), SQL_C_INTERVAL_DAY_TO_HOUR, 64, [](ConversionContext& c){ c.precision=2; c.interval_precision_set=true; }));
  { SQL_INTERVAL_STRUCT iv{}; iv.interval_type = SQL_IS_DAY_TO_SECOND; iv.intval.day_second = {1,2,3,4,500000};
    P(D(Cell(iv), SQL_C_CHAR, 64, [](ConversionContext& c){ c.sql_type = 110; }));
    // The part up to the whole seconds, "1 02:03:04", has ten characters. Lengths 12, 11 and 10
    // leave room for eleven, ten and nine, so the last one cuts into the seconds.
    P(D(Cell(iv), SQL_C_CHAR, 12, [](ConversionContext& c){ c.sql_type = 110; }));
    P(D(Cell(iv), SQL_C_CHAR, 11, [](ConversionContext& c){ c.sql_type = 110; }));
    P(D(Cell(iv), SQL_C_CHAR, 10, [](ConversionContext& c){ c.sql_type = 110; }));
    P(D(Cell(iv), SQL_C_BINARY, 27));
    // The structure takes 28 bytes: type, sign with padding, and five 32-bit fields.
    P(D(Cell(iv), SQL_C_BINARY, 28));
    // Hours, minutes and seconds have no place in a day interval. The next target, a year, shares
    // no field with the cell at all.
    P(D(Cell(iv), SQL_C_INTERVAL_DAY, 64, [](ConversionContext& c){ c.precision=2; c.interval_precision_set=true; }));
    P(D(Cell(iv), SQL_C_INTERVAL_YEAR, 64, [](ConversionContext& c){ c.precision=2; c.interval_precision_set=true; }));
    P(D(Cell(iv), SQL_C_LONG));
    // The cell is changed after the other probes have copied it; 100 days exceed the leading
    // precision of 2.
    iv.intval.day_second.day = 100;
    P(D(Cell(iv), SQL_C_INTERVAL_DAY_TO_SECOND, 64, [](ConversionContext& c){ c.precision=2; c.interval_precision_set=true; }));
  }
  { SQL_INTERVAL_STRUCT iv{}; iv.interval_type = SQL_IS_YEAR_TO_MONTH; iv.interval_sign = 1; iv.intval.year_month = {1,2};
    P(D(Cell(iv), SQL_C_CHAR, 64, [](ConversionContext& c){ c.sql_type = 107; }));
    P(D(Cell(iv), SQL_C_CHAR, 4, [](ConversionContext& c){ c.sql_type = 107; }));
    // The target keeps the year, so the two months are what is lost.
    P(D(Cell(iv), SQL_C_INTERVAL_YEAR, 64, [](ConversionContext& c){ c.precision=2; c.interval_precision_set=true; }));
  }
}
}  // namespace
