// Random tables checked against python3's decimal and datetime modules and its
// printf-style float formatting. The test fails when python3 is missing.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "conversion/data_types_utils.h"
#include "conversion_test_util.h"
#include "../../support/TestHelpers.h"
#include "TempFolder.h"

namespace {

using conversion_test::StateOf;

const std::string kOracleScriptText = TEST_SCRIPT("conversion_oracle.py");
// Points into the string above, which must be defined first and keep its contents for as long as
// this pointer is used.
const char *kOracleScript = kOracleScriptText.c_str();

// Produces only well-formed numbers: up to 19 integer digits, a point three times in four with up
// to 10 digits after it, and a minus sign or an exponent one time in four each. Leading zeros are
// possible and wanted.
std::string RandomDecimalText(std::mt19937_64& rng) {
  std::uniform_int_distribution<int> len(1, 20);
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<int> coin(0, 3);
  std::string text;
  if (coin(rng) == 0) {
    text.push_back('-');
  }
  const int integer_digits = len(rng) - 1;
  for (int i = 0; i < integer_digits; ++i) {
    text.push_back(static_cast<char>('0' + digit(rng)));
  }
  // Guarantees a digit before the point or the exponent, so the text never starts with either.
  if (integer_digits == 0) {
    text.push_back('0');
  }
  if (coin(rng) != 0) {
    text.push_back('.');
    const int fraction_digits = len(rng) / 2;
    for (int i = 0; i < fraction_digits; ++i) {
      text.push_back(static_cast<char>('0' + digit(rng)));
    }
    // Keeps a text from ending in a bare point.
    if (fraction_digits == 0) {
      text.push_back('5');
    }
  }
  if (coin(rng) == 0) {
    std::uniform_int_distribution<int> exponent(-12, 12);
    text += "e" + std::to_string(exponent(rng));
  }
  return text;
}

// The fraction field counts nanoseconds; dividing by 1000 leaves the six microsecond digits, so
// 123456000 prints as 123456.
std::string TimestampText(const TIMESTAMP_STRUCT& ts) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%04d-%02u-%02u %02u:%02u:%02u.%06u", ts.year, ts.month, ts.day, ts.hour,
                ts.minute, ts.second, ts.fraction / 1000);
  return buffer;
}

// Runs the oracle over `input`; returns its report (last line: the counts).
std::string RunPython(const std::string& input) {
  const OmbrelTest::TempFolder dir("ombrel_oracle_");
  const std::string stem = "oracle";
  const std::filesystem::path script = dir / (stem + ".py");
  const std::filesystem::path data = dir / (stem + ".txt");
  // The temporary stream is closed at the end of the statement, so the file is complete on disk
  // before the command reads it. The same goes for the data file.
  std::ofstream(script) << kOracleScript;
  std::ofstream(data) << input;
  // Error output joins the report, so a Python traceback shows up in the test's failure message.
  const std::string command = "/usr/bin/python3 '" + script.string() + "' < '" + data.string() + "' 2>&1";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof(chunk), pipe)) {
      output.append(chunk, n);
    }
    const int status = pclose(pipe);
    if (status != 0) {
      output += "\n/usr/bin/python3 exited with status " + std::to_string(status);
    }
  } else {
    // This text cannot contain the expected counts, so a shell that fails to start makes the test
    // fail.
    output = "could not start /usr/bin/python3";
  }
  return output;
}

TEST(Oracles, AgreeWithPythonOnRandomTables) {
  // A fixed seed repeats the same tables on each run with the same library. Every section draws
  // from this one generator, so adding a draw changes all the later cases.
  std::mt19937_64 rng(20240229);
  std::ostringstream input;
  // Must grow by one for each record written, since the final check compares it with the number
  // the oracle says it checked.
  std::size_t lines = 0;

  std::uniform_int_distribution<int> precision(1, 38);
  std::uniform_int_distribution<int> scale(-3, 12);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = RandomDecimalText(rng);
    ConversionContext context;
    context.precision = static_cast<std::int16_t>(precision(rng));
    context.scale = static_cast<std::int16_t>(scale(rng));
    std::string ours;
    // Errors are compared too: when one of the three steps throws, the record carries the state in
    // place of the rendered number.
    const std::string state = StateOf([&] {
      NumericHolder holder;
      SQL_NUMERIC_STRUCT numeric{};
      BuildFromScientificNotation(text, holder);
      BuildNumericStruct(holder, numeric, context);
      ours = TransformNumericToString(numeric);
    });
    input << "D|" << text << '|' << context.precision << '|' << context.scale << '|'
          << (state.empty() ? ours : state) << '|' << (context.has_warning ? 1 : 0) << '\n';
    ++lines;
  }

  // Years 1 and 9999 are left out so that an offset of up to 18 hours, which can move the date by
  // a day, stays within four-digit years.
  std::uniform_int_distribution<std::int64_t> day(ombrel::civil::CivilDateToDays({2, 1, 1}),
                                                  ombrel::civil::CivilDateToDays({9998, 12, 31}));
  std::uniform_int_distribution<int> second_of_day(0, 86399);
  std::uniform_int_distribution<int> micros(0, 999999);
  std::uniform_int_distribution<int> offset_minutes(-18 * 60, 18 * 60);
  for (int i = 0; i < 3000; ++i) {
    const ombrel::civil::CivilDate date = ombrel::civil::DaysToCivilDate(day(rng));
    const int sod = second_of_day(rng);
    const int offset = offset_minutes(rng);
    char text[64];
    // The offset's sign is written separately from its absolute parts. For -5 minutes the hours
    // are 0 and could not carry the minus: the text ends in "-00:05".
    std::snprintf(text, sizeof(text), "%04lld-%02u-%02u %02d:%02d:%02d.%06d%c%02d:%02d",
                  static_cast<long long>(date.year), date.month, date.day, sod / 3600, sod % 3600 / 60, sod % 60,
                  micros(rng), offset < 0 ? '-' : '+', std::abs(offset) / 60, std::abs(offset) % 60);
    TIMESTAMP_STRUCT ts{};
    ConversionContext context;
    const std::string state = StateOf([&] { RetrieveTimestampData(text, ts, context); });
    input << "T|" << text << '|' << (state.empty() ? TimestampText(ts) : state) << '\n';
    ++lines;
    // A second, independent day checks the plain day-count conversion apart from timestamp
    // parsing.
    const std::int64_t count = day(rng);
    const ombrel::civil::CivilDate civil = ombrel::civil::DaysToCivilDate(count);
    char iso[32];
    std::snprintf(iso, sizeof(iso), "%04lld-%02u-%02u", static_cast<long long>(civil.year), civil.month, civil.day);
    input << "C|" << count << '|' << iso << '\n';
    ++lines;
  }

  std::uniform_int_distribution<std::uint64_t> bits64;
  for (int i = 0; i < 3000; ++i) {
    // Random bit patterns reach the whole exponent range, which a uniform draw of values would
    // hardly do.
    std::uint64_t bits = bits64(rng);
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    if (!std::isfinite(value)) {
      continue;
    }
    // The raw bits are sent so that the oracle can rebuild exactly the same double; a decimal text
    // would already depend on the formatting under test.
    input << "G|" << bits << '|' << ToString(value) << '\n';
    // Shorter decimals too, where rounding to 15 digits matters.
    const double rounded = std::round(value * 1e3) / 1e3;
    // Multiplying by 1000 can overflow a large value to infinity, in which case the record is
    // skipped and not counted.
    if (std::isfinite(rounded)) {
      std::uint64_t rounded_bits;
      std::memcpy(&rounded_bits, &rounded, sizeof(rounded));
      input << "G|" << rounded_bits << '|' << ToString(rounded) << '\n';
      ++lines;
    }
    // The low half of the same bits serves as a float, which may be non-finite even though the
    // double was not.
    const std::uint32_t bits32 = static_cast<std::uint32_t>(bits);
    float single;
    std::memcpy(&single, &bits32, sizeof(single));
    if (std::isfinite(single)) {
      input << "F|" << bits32 << '|' << ToString(single) << '\n';
      ++lines;
    }
    // Counts the first "G" record of this round. The skip for non-finite values leaves before both
    // the record and this line, so the count stays in step.
    ++lines;
  }

  // Requiring the exact number of records as well as zero mismatches catches an oracle that
  // stopped early or skipped lines.
  const std::string report = RunPython(input.str());
  EXPECT_NE(report.find("checked " + std::to_string(lines) + " mismatches 0"), std::string::npos) << report;
}

}  // namespace
