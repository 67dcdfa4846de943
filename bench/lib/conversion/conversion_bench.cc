// Cells to SQL_C_CHAR against snprintf, and text to integer against strtoll.
// Each converter is paired with its baseline; compare the pairs' times.
//
// The fetch hot path: one million cells of each kind delivered to SQL_C_CHAR
// through the delivery entry, against writing the same text by hand (timestamp
// digits, std::to_chars, memcpy). The ratios are printed at the end; target:
// within 2x of each baseline.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "conversion/converter.h"
#include "conversion/delivery.h"
#include "conversion/value_converters.h"
#include "ratio_reporter.h"

namespace {

// Times the conversion of column values into application buffers against plain C or hand-written
// code for the same job. Inputs come from pools of kValues entries, built before each timed loop
// and cycled by index modulo kValues, so generation is not measured. Generators use fixed seeds,
// which gives a converter and its baseline the same values in the same order. The first benchmarks
// convert one value per iteration; the mixed and BM_Cells ones build ColumnW cells and make a
// million deliveries per iteration through TransformDataToUserBuffer. main then names the BM_Cells
// pairs whose ratios are reported.
constexpr std::size_t kValues = 4096;

// The generator is seeded afresh on each call, so two calls with the same type and bounds return
// equal vectors; the pairs depend on this. Integer bounds are both inclusive, while the real
// distribution excludes high.
template <typename T>
std::vector<T> RandomValues(T low, T high) {
  std::mt19937_64 rng(42);
  std::vector<T> values(kValues);
  // The branch must be resolved at compile time, because uniform_int_distribution accepts no
  // floating type and uniform_real_distribution no integer type.
  if constexpr (std::is_integral_v<T>) {
    std::uniform_int_distribution<T> d(low, high);
    for (T& v : values) v = d(rng);
  } else {
    std::uniform_real_distribution<T> d(low, high);
    for (T& v : values) v = d(rng);
  }
  return values;
}

// The context only points at buffer and indicator, so both must outlive it. The size is in bytes
// and has to leave room for the terminator.
ConversionContext CharContext(char* buffer, std::size_t size, SQLLEN* indicator) {
  ConversionContext context;
  context.c_type = SQL_C_CHAR;
  context.data = buffer;
  context.buffer_length = static_cast<std::int64_t>(size);
  context.length_indicator = indicator;
  return context;
}

void BM_LongToChar(benchmark::State& state) {
  const auto values = RandomValues<long>(-1000000000000L, 1000000000000L);
  char buffer[32];
  SQLLEN indicator = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    // A fresh context for each value makes every conversion start from the same state; its setup
    // is part of the measured time.
    ConversionContext context = CharContext(buffer, sizeof(buffer), &indicator);
    benchmark::DoNotOptimize(convert_declare<long, unsigned char*>::convert(values[i++ % kValues], context));
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_LongToChar);

void BM_LongToChar_Snprintf(benchmark::State& state) {
  // Same type and bounds as in BM_LongToChar, hence the same numbers. The longest text,
  // -1000000000000, takes 14 characters and a terminator, well within the 32 bytes.
  const auto values = RandomValues<long>(-1000000000000L, 1000000000000L);
  char buffer[32];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(buffer, sizeof(buffer), "%ld", values[i++ % kValues]));
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_LongToChar_Snprintf);

void BM_DoubleToChar(benchmark::State& state) {
  const auto values = RandomValues<double>(-1e9, 1e9);
  char buffer[32];
  SQLLEN indicator = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    ConversionContext context = CharContext(buffer, sizeof(buffer), &indicator);
    benchmark::DoNotOptimize(convert_declare<double, unsigned char*>::convert(values[i++ % kValues], context));
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_DoubleToChar);

void BM_DoubleToChar_Snprintf(benchmark::State& state) {
  const auto values = RandomValues<double>(-1e9, 1e9);
  char buffer[32];
  std::size_t i = 0;
  for (auto _ : state) {
    // At 15 significant digits the longest results are those with an exponent, such as
    // -1.23456789012345e-05 with 21 characters, so 32 bytes are enough.
    benchmark::DoNotOptimize(std::snprintf(buffer, sizeof(buffer), "%.15g", values[i++ % kValues]));
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_DoubleToChar_Snprintf);

// Builds decimals with four fractional digits from mantissas of up to 15 digits. The mantissa
// 1234567 is stored as the bytes 87 D6 12 (hex) and, with scale 4, stands for 123.4567.
std::vector<SQL_NUMERIC_STRUCT> NumericValues() {
  const auto mantissas = RandomValues<long>(0, 999999999999999L);
  std::vector<SQL_NUMERIC_STRUCT> values;
  for (long m : mantissas) {
    SQL_NUMERIC_STRUCT numeric{};
    // SQL_NUMERIC_STRUCT keeps its mantissa least significant byte first. A long fills the low
    // eight bytes, and the rest stay zero from the value initialisation.
    for (int b = 0; b < 8; ++b) numeric.val[b] = static_cast<SQLCHAR>(m >> (8 * b));
    numeric.precision = 18;
    numeric.scale = 4;
    // In this struct 1 means positive and 0 negative, so mantissas divisible by three become
    // negative, zero included.
    numeric.sign = m % 3 == 0 ? 0 : 1;
    values.push_back(numeric);
  }
  return values;
}

void BM_DecimalToChar(benchmark::State& state) {
  const auto values = NumericValues();
  char buffer[48];
  SQLLEN indicator = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    ConversionContext context = CharContext(buffer, sizeof(buffer), &indicator);
    // Both steps are timed: rendering the decimal to text, then delivering that text into the
    // buffer.
    benchmark::DoNotOptimize(DeliverRenderedTextAsChar(TransformNumericToString(values[i++ % kValues]), context));
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_DecimalToChar);

// The baseline prints the same digits with snprintf from the 64-bit mantissa.
void BM_DecimalToChar_Snprintf(benchmark::State& state) {
  const auto values = NumericValues();
  char buffer[48];
  std::size_t i = 0;
  for (auto _ : state) {
    const SQL_NUMERIC_STRUCT& n = values[i++ % kValues];
    long long m = 0;
    // Reads the bytes from the most significant down, the reverse of how NumericValues stored
    // them. The mantissas stay below 10^15, so the shifts cannot overflow.
    for (int b = 7; b >= 0; --b) m = (m << 8) | n.val[b];
    // The sign is printed apart because the mantissa itself is never negative. The %04lld keeps
    // leading zeros of the fraction: mantissa 10005, which is divisible by three, gives -1.0005
    // and not -1.5.
    benchmark::DoNotOptimize(
        std::snprintf(buffer, sizeof(buffer), "%s%lld.%04lld", n.sign ? "" : "-", m / 10000, m % 10000));
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_DecimalToChar_Snprintf);

std::vector<std::string> IntegerTexts() {
  const auto values = RandomValues<long>(-1000000000000L, 1000000000000L);
  std::vector<std::string> texts;
  for (long v : values) texts.push_back(std::to_string(v));
  return texts;
}

// A text cell delivered as SQL_C_SBIGINT (the validating parse).
void BM_TextToBigint(benchmark::State& state) {
  const auto texts = IntegerTexts();
  long out = 0;
  SQLLEN indicator = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    // No buffer_length is set here, as the target is a single fixed-size long rather than a
    // character buffer.
    ConversionContext context;
    context.c_type = SQL_C_SBIGINT;
    context.data = &out;
    context.length_indicator = &indicator;
    benchmark::DoNotOptimize(convert_data(texts[i++ % kValues], context));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_TextToBigint);

void BM_TextToBigint_Strtoll(benchmark::State& state) {
  const auto texts = IntegerTexts();
  std::size_t i = 0;
  for (auto _ : state) {
    // With a null end pointer strtoll does not report where it stopped, so this baseline parses
    // without checking that the whole text was a number.
    benchmark::DoNotOptimize(std::strtoll(texts[i++ % kValues].c_str(), nullptr, 10));
  }
}
BENCHMARK(BM_TextToBigint_Strtoll);

// One million deliveries of text cells, a quarter each to SQL_C_SBIGINT,
// SQL_C_DOUBLE, SQL_C_TYPE_TIMESTAMP and SQL_C_CHAR.
struct MixedCells {
  // cells and targets run in parallel: targets[i] is the C type for cells[i]. The kind of a cell
  // follows from i % 4 alone, and the strtoll/memcpy baseline relies on that rule as well.
  std::vector<ColumnW> cells;
  std::vector<SQLSMALLINT> targets;
  MixedCells() {
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i < kValues; ++i) {
      ColumnW cell;
      // The column is described as SQL_VARCHAR before any text is assigned, so every cell is text
      // whatever its target type.
      BuildDataColumn(cell, SQL_VARCHAR, false);
      std::string text;
      SQLSMALLINT target = SQL_C_CHAR;
      switch (i % 4) {
        case 0:
          text = std::to_string(static_cast<long>(rng() % 100000000000ULL));
          target = SQL_C_SBIGINT;
          break;
        case 1:
          // std::to_string writes six decimals, so 123456 / 1000.0 becomes the text 123.456000.
          text = std::to_string(static_cast<double>(rng() % 1000000) / 1000.0);
          target = SQL_C_DOUBLE;
          break;
        case 2:
          text = "2024-02-29 13:05:09.123456";
          target = SQL_C_TYPE_TIMESTAMP;
          break;
        default:
          text = "some text value " + std::to_string(i);
          target = SQL_C_CHAR;
          break;
      }
      AssignData(cell, text, true);
      cells.push_back(std::move(cell));
      targets.push_back(target);
    }
  }
};

void BM_MixedDeliveries(benchmark::State& state) {
  const MixedCells mixed;
  // The same bytes receive a long, a double, a timestamp struct or characters in turn, so the
  // buffer is aligned for the strictest of them.
  alignas(16) char buffer[64];
  SQLLEN indicator = 0;
  for (auto _ : state) {
    for (std::size_t n = 0; n < 1000000; ++n) {
      // kValues is a multiple of four, so i % 4 equals n % 4 and each kind gets exactly 250000 of
      // the million deliveries.
      const std::size_t i = n % kValues;
      ConversionContext context;
      context.c_type = mixed.targets[i];
      context.data = buffer;
      context.buffer_length = sizeof(buffer);
      context.length_indicator = &indicator;
      benchmark::DoNotOptimize(TransformDataToUserBuffer(mixed.cells[i], context));
    }
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_MixedDeliveries)->Unit(benchmark::kMillisecond);

// The baseline parses the numbers with strtoll/strtod and copies the rest.
void BM_MixedDeliveries_StrtollMemcpy(benchmark::State& state) {
  const MixedCells mixed;
  alignas(16) char buffer[64];
  for (auto _ : state) {
    for (std::size_t n = 0; n < 1000000; ++n) {
      const std::size_t i = n % kValues;
      // Picks the string by its position in value, so a change in the order of those types must be
      // followed here.
      const std::string& text = std::get<10>(mixed.cells[i].value).value;
      // The cases must match the switch in MixedCells. Timestamps fall into the default case:
      // their text is copied, not parsed.
      switch (i % 4) {
        case 0: {
          const long v = std::strtoll(text.c_str(), nullptr, 10);
          std::memcpy(buffer, &v, sizeof(v));
          break;
        }
        case 1: {
          const double v = std::strtod(text.c_str(), nullptr);
          std::memcpy(buffer, &v, sizeof(v));
          break;
        }
        default:
          // The extra byte copies the terminator, and the minimum keeps the copy within the
          // buffer. The timestamp text needs 27 bytes.
          std::memcpy(buffer, text.data(), std::min(text.size() + 1, sizeof(buffer)));
          break;
      }
    }
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_MixedDeliveries_StrtollMemcpy)->Unit(benchmark::kMillisecond);

// ---- The fetch hot path: one million cells to SQL_C_CHAR ---------------------

constexpr std::size_t kCells = 1000000;

// Five runs each; the ratios take the fastest.
#define CELLS_BENCHMARK(function) BENCHMARK(function)->Unit(benchmark::kMillisecond)->Repetitions(5)

// T has to be the value type that goes with sql_type. One cell is made per value, and
// DeliverCellsAsChar indexes modulo kValues, so values must hold at least kValues entries.
template <typename T>
std::vector<ColumnW> CellsOf(SQLSMALLINT sql_type, const std::vector<T>& values) {
  std::vector<ColumnW> cells(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    BuildDataColumn(cells[i], sql_type, false);
    AssignDataDirectly(cells[i], values[i]);
  }
  return cells;
}

std::vector<TIMESTAMP_STRUCT> TimestampValues() {
  std::mt19937_64 rng(11);
  std::vector<TIMESTAMP_STRUCT> values(kValues);
  for (TIMESTAMP_STRUCT& t : values) {
    t.year = static_cast<SQLSMALLINT>(1970 + rng() % 100);
    t.month = static_cast<SQLUSMALLINT>(1 + rng() % 12);
    // Stopping at day 28 keeps the date valid in every month, February included.
    t.day = static_cast<SQLUSMALLINT>(1 + rng() % 28);
    t.hour = static_cast<SQLUSMALLINT>(rng() % 24);
    t.minute = static_cast<SQLUSMALLINT>(rng() % 60);
    t.second = static_cast<SQLUSMALLINT>(rng() % 60);
    // The fraction counts nanoseconds but is a whole number of milliseconds, such as 123000000 for
    // 123, so three digits express it exactly. It can also be zero.
    t.fraction = static_cast<SQLUINTEGER>(rng() % 1000) * 1000000u;
  }
  return values;
}

std::vector<std::string> TextValues() {
  std::mt19937_64 rng(13);
  std::vector<std::string> values(kValues);
  for (std::size_t i = 0; i < kValues; ++i) {
    // Every third text carries the suffix, which mixes short and longer copies. The longest has 33
    // characters and fits the 64-byte buffers.
    values[i] = "customer-" + std::to_string(rng() % 100000) + (i % 3 == 0 ? " (priority account)" : "");
  }
  return values;
}

// Delivers every cell of `cells` in turn to SQL_C_CHAR, kCells times in all.
void DeliverCellsAsChar(benchmark::State& state, const std::vector<ColumnW>& cells) {
  char buffer[64];
  SQLLEN indicator = 0;
  for (auto _ : state) {
    for (std::size_t n = 0; n < kCells; ++n) {
      ConversionContext context = CharContext(buffer, sizeof(buffer), &indicator);
      benchmark::DoNotOptimize(TransformDataToUserBuffer(cells[n % kValues], context));
      // Makes the compiler treat memory as read here, so the writes of one delivery cannot be
      // dropped because the next overwrites them.
      benchmark::ClobberMemory();
    }
  }
}

void BM_Cells_TimestampToChar(benchmark::State& state) {
  DeliverCellsAsChar(state, CellsOf(SQL_TYPE_TIMESTAMP, TimestampValues()));
}
CELLS_BENCHMARK(BM_Cells_TimestampToChar);

void BM_Cells_BigintToChar(benchmark::State& state) {
  // The bounds lie inside the 64-bit range and give up to 19 digits and a sign.
  DeliverCellsAsChar(state, CellsOf(SQL_BIGINT, RandomValues<long>(-4000000000000000000L, 4000000000000000000L)));
}
CELLS_BENCHMARK(BM_Cells_BigintToChar);

void BM_Cells_TextToChar(benchmark::State& state) { DeliverCellsAsChar(state, CellsOf(SQL_VARCHAR, TextValues())); }
CELLS_BENCHMARK(BM_Cells_TextToChar);

void BM_Cells_DoubleToChar(benchmark::State& state) {
  DeliverCellsAsChar(state, CellsOf(SQL_DOUBLE, RandomValues<double>(-1e9, 1e9)));
}
CELLS_BENCHMARK(BM_Cells_DoubleToChar);

// Baselines: the same texts written straight into the buffer, with the
// terminator and the length a delivery writes.
template <typename T, typename Write>
void WriteByHand(benchmark::State& state, const std::vector<T>& values, Write&& write) {
  // The write callback puts its text at out and returns the position just past the last character.
  // It must leave one byte free there, since the terminator is added afterwards.
  char buffer[64];
  SQLLEN indicator = 0;
  for (auto _ : state) {
    for (std::size_t n = 0; n < kCells; ++n) {
      // The buffer escapes, as an application's does: every byte is written.
      char* out = buffer;
      benchmark::DoNotOptimize(out);
      char* end = write(values[n % kValues], out);
      *end = '\0';
      // The length leaves out the terminator, as an ODBC length indicator does.
      indicator = end - out;
      benchmark::DoNotOptimize(indicator);
      benchmark::ClobberMemory();
    }
  }
}

// Takes values from 0 to 99 and keeps the leading zero, so 7 gives 07. It returns the position
// after the two digits, which lets calls be chained.
char* TwoDigits(char* out, unsigned value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

void BM_Cells_TimestampToChar_ByHand(benchmark::State& state) {
  WriteByHand(state, TimestampValues(), [](const TIMESTAMP_STRUCT& t, char* out) {
    // The year goes out in two halves, 2024 as 20 and 24, which holds for years up to 9999.
    out = TwoDigits(out, static_cast<unsigned>(t.year) / 100);
    out = TwoDigits(out, static_cast<unsigned>(t.year) % 100);
    *out++ = '-';
    out = TwoDigits(out, t.month);
    *out++ = '-';
    out = TwoDigits(out, t.day);
    *out++ = ' ';
    out = TwoDigits(out, t.hour);
    *out++ = ':';
    out = TwoDigits(out, t.minute);
    *out++ = ':';
    out = TwoDigits(out, t.second);
    // A zero fraction writes neither point nor digits. Otherwise three digits follow: 45000000
    // gives 45 milliseconds, written as .045.
    if (t.fraction != 0) {
      const unsigned millis = t.fraction / 1000000u;
      *out++ = '.';
      *out++ = static_cast<char>('0' + millis / 100);
      out = TwoDigits(out, millis % 100);
    }
    return out;
  });
}
CELLS_BENCHMARK(BM_Cells_TimestampToChar_ByHand);

void BM_Cells_BigintToChar_ToChars(benchmark::State& state) {
  WriteByHand(state, RandomValues<long>(-4000000000000000000L, 4000000000000000000L),
              [](long v, char* out) { return std::to_chars(out, out + 24, v).ptr; });
}
CELLS_BENCHMARK(BM_Cells_BigintToChar_ToChars);

void BM_Cells_TextToChar_Memcpy(benchmark::State& state) {
  WriteByHand(state, TextValues(), [](const std::string& v, char* out) {
    std::memcpy(out, v.data(), v.size());
    return out + v.size();
  });
}
CELLS_BENCHMARK(BM_Cells_TextToChar_Memcpy);

void BM_Cells_DoubleToChar_ToChars(benchmark::State& state) {
  WriteByHand(state, RandomValues<double>(-1e9, 1e9), [](double v, char* out) {
    // General format with precision 15 yields the same text as %.15g in the C locale, without
    // parsing a format string.
    return std::to_chars(out, out + 32, v, std::chars_format::general, 15).ptr;
  });
}
CELLS_BENCHMARK(BM_Cells_DoubleToChar_ToChars);

}  // namespace

int main(int argc, char** argv) {
  // Pairs are given by registered benchmark name as plain strings, so renaming a function means
  // changing its entry here too. Each entry holds the measured benchmark, its baseline and the
  // target ratio.
  return ombrel::bench::RunWithRatios(
      argc, argv,
      {{"BM_Cells_TimestampToChar", "BM_Cells_TimestampToChar_ByHand", 2.0},
       {"BM_Cells_BigintToChar", "BM_Cells_BigintToChar_ToChars", 2.0},
       {"BM_Cells_TextToChar", "BM_Cells_TextToChar_Memcpy", 2.0},
       {"BM_Cells_DoubleToChar", "BM_Cells_DoubleToChar_ToChars", 2.0}});
}
