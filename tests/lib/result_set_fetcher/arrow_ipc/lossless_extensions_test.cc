// The second engine's types inside Arrow storage: logical binary types and
// lossless extensions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "arrow_ipc_test_util.h"
#include "result_set_fetcher/arrow_ipc/accessors/lossless_extensions.h"
#include "sql_exception.h"
#include "TempFolder.h"

namespace arrow_ipc_test {
namespace {

namespace acc = ombrel::arrow_ipc::accessors;
using acc::LogicalBinaryType;
using acc::LosslessExtension;

// Takes ints so that values such as 0xFF need no cast at the call. Appending one char at a time
// keeps zero bytes, at which a string built from a C literal would end.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// The match ignores case and surrounding spaces but needs the whole word, so BITS is not BIT. The
// storage must be binary or large binary as well, and a missing field gives None.
TEST(LogicalBinary, RecognisedByTypeDetails) {
  // The field is declared as binary throughout; the storage type under test is the separate first
  // argument of the resolver.
  const auto binary = [](const std::string& details) { return FieldOf("b", arrow::binary(), {{"OMBREL:type_details", details}}); };
  EXPECT_EQ(acc::ResolveLogicalBinaryType(*arrow::binary(), binary(" bit ").get()), LogicalBinaryType::BitString);
  EXPECT_EQ(acc::ResolveLogicalBinaryType(*arrow::large_binary(), binary("BITSTRING").get()),
            LogicalBinaryType::BitString);
  EXPECT_EQ(acc::ResolveLogicalBinaryType(*arrow::binary(), binary("VarInt").get()), LogicalBinaryType::BigNumber);
  EXPECT_EQ(acc::ResolveLogicalBinaryType(*arrow::binary(), binary("BITS").get()), LogicalBinaryType::None);
  EXPECT_EQ(acc::ResolveLogicalBinaryType(*arrow::utf8(), binary("BIT").get()), LogicalBinaryType::None);
  EXPECT_EQ(acc::ResolveLogicalBinaryType(*arrow::binary(), nullptr), LogicalBinaryType::None);
}

TEST(LogicalBinary, BitStrings) {
  // The first byte counts the padding bits at the front of the payload. 0x05 is 00000101, and
  // dropping three bits leaves 00101.
  EXPECT_EQ(acc::DecodeLogicalBinary(LogicalBinaryType::BitString, Bytes({0x03, 0x05})), "00101");
  // With no padding both payload bytes are written in full, including the leading zeros of 0x01.
  EXPECT_EQ(acc::DecodeLogicalBinary(LogicalBinaryType::BitString, Bytes({0x00, 0xFF, 0x01})), "1111111100000001");
  // Eight padding bits would be a whole unused byte, so 7 is the highest count accepted.
  EXPECT_EQ(MessageOf([] { acc::DecodeLogicalBinary(LogicalBinaryType::BitString, Bytes({0x08, 0x00})); }),
            "HY000 Arrow BIT padding exceeds seven bits.");
  // A count with no bytes after it is an error, not an empty bit string.
  EXPECT_EQ(MessageOf([] { acc::DecodeLogicalBinary(LogicalBinaryType::BitString, Bytes({0x00})); }),
            "HY000 Arrow BIT value has no payload.");
  EXPECT_EQ(MessageOf([] { acc::DecodeLogicalBinary(LogicalBinaryType::None, Bytes({0x00})); }),
            "HY000 Arrow binary field has no logical decoder.");
}

TEST(LogicalBinary, BigNumbers) {
  // The header 80 00 01 has the top bit set for a positive number and a length of 1 in the rest;
  // the magnitude 0x2A is 42.
  EXPECT_EQ(acc::DecodeLogicalBinary(LogicalBinaryType::BigNumber, Bytes({0x80, 0x00, 0x01, 0x2A})), "42");
  // These are the bytes of 42 with each bit flipped, header included. The clear top bit marks a
  // negative number, and flipping back gives 80 00 01 2A.
  EXPECT_EQ(acc::DecodeLogicalBinary(LogicalBinaryType::BigNumber, Bytes({0x7F, 0xFF, 0xFE, 0xD5})), "-42");
  // A length of zero is a valid value, zero, and its negative form in the next check must not come
  // out as -0.
  EXPECT_EQ(acc::DecodeLogicalBinary(LogicalBinaryType::BigNumber, Bytes({0x80, 0x00, 0x00})), "0");
  EXPECT_EQ(acc::DecodeLogicalBinary(LogicalBinaryType::BigNumber, Bytes({0x7F, 0xFF, 0xFF})), "0");
  // The header promises two bytes but one follows, so the length is checked against the real size
  // before decoding.
  EXPECT_EQ(MessageOf([] { acc::DecodeLogicalBinary(LogicalBinaryType::BigNumber, Bytes({0x80, 0x00, 0x02, 0x2A})); }),
            "HY000 Arrow BIGNUM magnitude length does not match its header.");
  EXPECT_EQ(MessageOf([] { acc::DecodeLogicalBinary(LogicalBinaryType::BigNumber, Bytes({0x80, 0x00})); }),
            "HY000 Arrow BIGNUM value has no header.");
  // 0x40 followed by eight zero bytes is 64 times 2 to the 64th, that is 2 to the 70th, which no
  // 64-bit integer can hold.
  EXPECT_EQ(acc::BinaryMagnitudeToDecimal(Bytes({0x40, 0, 0, 0, 0, 0, 0, 0, 0}), false), "1180591620717411303424");
}

// Big numbers of 1 to 20,000 bytes of both signs against python3's exact
// integers.
TEST(LogicalBinary, BigNumbersMatchPythonIntegers) {
  // The fixed seed gives the same magnitudes on each run, so a failure can be repeated.
  std::mt19937 random(20240229);
  // Sizes sit on and beside block boundaries such as 16 and 256, where carries and leftover bytes
  // are most likely to go wrong. From 256 on, the length needs the header's second byte.
  std::vector<std::size_t> sizes = {1, 2, 3, 4, 5, 8, 15, 16, 17, 63, 64, 255, 256, 257, 300, 1000, 4097, 9999, 20000};
  std::vector<std::string> magnitudes;
  for (std::size_t size : sizes) {
    for (int kind = 0; kind < 2; ++kind) {
      std::string bytes(size, '\0');
      // The first kind is all ones, the largest number of its size, which gives the longest
      // carries; the second is random.
      for (char& c : bytes) c = static_cast<char>(kind == 0 ? 0xFF : random() & 0xFF);
      magnitudes.push_back(bytes);
    }
  }
  const OmbrelTest::TempFolder folder("ombrel_bignum_");
  const std::string dir = folder.string();
  const std::string input = dir + "/bignum_cases.txt";
  const std::string output = dir + "/bignum_python.txt";
  {
    // The inner scope closes the file, and so flushes it, before python3 opens it.
    std::ofstream cases(input);
    for (const std::string& m : magnitudes) {
      std::string hex;
      // Unsigned, so that shifting 0xFF right gives 15; a negative char would index before the
      // digit table.
      for (unsigned char c : m) {
        static const char* digits = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
      }
      cases << hex << '\n';
    }
  }
  // For each hex line python3 writes the number and its negative, in input order. Setting the
  // digit limit to 0 lifts python's cap on converting integers to text, which 20,000 bytes (about
  // 48,000 digits) would exceed.
  const std::string command =
      "python3 -c \"import sys; sys.set_int_max_str_digits(0)\n"
      "out = open(sys.argv[2], 'w')\n"
      "for line in open(sys.argv[1]):\n"
      "    v = int.from_bytes(bytes.fromhex(line.strip()), 'big')\n"
      "    out.write(str(v) + ' ' + str(-v) + '\\n')\n\" " +
      input + " " + output;
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream expected(output);
  for (const std::string& m : magnitudes) {
    std::string positive, negative;
    // Results are read back in the order the magnitudes were written, so both loops must walk the
    // same vector unchanged.
    ASSERT_TRUE(expected >> positive >> negative);
    // The engine's layout: a 3-byte header with the sign and length, and the
    // whole value inverted for negative numbers.
    std::string value = Bytes({0x80 | static_cast<int>(m.size() >> 16), static_cast<int>(m.size() >> 8 & 0xFF),
                               static_cast<int>(m.size() & 0xFF)}) + m;
    EXPECT_EQ(acc::DecodeLogicalBinary(LogicalBinaryType::BigNumber, value), positive) << m.size() << " bytes";
    // Header and magnitude are flipped together. For 300 bytes the header 80 01 2C becomes 7F FE
    // D3.
    for (char& c : value) c = static_cast<char>(~c);
    const std::string expected_negative = positive == "0" ? "0" : negative;
    EXPECT_EQ(acc::DecodeLogicalBinary(LogicalBinaryType::BigNumber, value), expected_negative)
        << m.size() << " bytes";
  }
}

TEST(LosslessExtension, ResolvedFromExtensionMetadata) {
  // The local field keeps the metadata alive during the call, since the resolver receives a raw
  // pointer.
  const auto with = [](const Metadata& metadata, const std::shared_ptr<arrow::DataType>& type) {
    const auto field = FieldOf("c", type, metadata);
    return acc::ResolveLosslessExtension(*type, field.get(), "");
  };
  EXPECT_EQ(with({{"ARROW:extension:name", "arrow.uuid"}}, arrow::fixed_size_binary(16)), LosslessExtension::Uuid);
  EXPECT_EQ(with({{"ARROW:extension:name", "arrow.bool8"}}, arrow::int8()), LosslessExtension::Bool8);
  // The opaque name alone does not identify a type; the vendor and type name inside the JSON
  // metadata decide.
  const Metadata duckdb = {{"ARROW:extension:name", "arrow.opaque"},
                           {"ARROW:extension:metadata", R"({"vendor_name":"DuckDB","type_name":"hugeint"})"}};
  EXPECT_EQ(with(duckdb, arrow::fixed_size_binary(16)), LosslessExtension::Hugeint);
  const Metadata lower = {{"ARROW:extension:name", "arrow.opaque"},
                          {"ARROW:extension:metadata", R"({"vendor_name":"duckdb","type_name":"hugeint"})"}};
  // The vendor name is compared with its case, so duckdb in lower case is not recognised.
  EXPECT_EQ(with(lower, arrow::fixed_size_binary(16)), LosslessExtension::None);
  // Broken JSON means no extension and does not throw, so such a column can still be served by its
  // storage type.
  EXPECT_EQ(with({{"ARROW:extension:name", "arrow.opaque"}, {"ARROW:extension:metadata", "{not json"}},
                 arrow::fixed_size_binary(16)),
            LosslessExtension::None);
  const Metadata time_tz = {{"ARROW:extension:name", "arrow.opaque"},
                            {"ARROW:extension:metadata", R"({"vendor_name":"DuckDB","type_name":"time_tz"})"}};
  EXPECT_EQ(with(time_tz, arrow::fixed_size_binary(8)), LosslessExtension::TimeTz);
  // A width of 16 bytes proves nothing without metadata, as several extensions share it.
  EXPECT_EQ(with({}, arrow::fixed_size_binary(16)), LosslessExtension::None);

  // A recognised name over the wrong storage is an error, unlike an unknown one. The message uses
  // the path passed by the caller, s.c, and not the field's own name c.
  const auto wrong = FieldOf("c", arrow::int16(), {{"ARROW:extension:name", "arrow.bool8"}});
  EXPECT_EQ(MessageOf([&] { acc::ResolveLosslessExtension(*arrow::int16(), wrong.get(), "s.c"); }),
            "HY000 Arrow field 's.c' claims the lossless extension bool8 but is stored as int16.");
}

TEST(LosslessExtension, Decoders) {
  // The same sixteen 0xFF bytes are -1 as a signed number and 2 to the 128th minus 1 as an
  // unsigned one, so the extension kind must reach the decoder.
  EXPECT_EQ(acc::DecodeInt128Extension(LosslessExtension::Hugeint, std::string(16, '\xFF')), "-1");
  EXPECT_EQ(acc::DecodeInt128Extension(LosslessExtension::Uhugeint, std::string(16, '\xFF')),
            "340282366920938463463374607431768211455");
  EXPECT_EQ(acc::DecodeInt128Extension(LosslessExtension::Uhugeint, std::string(16, '\0')), "0");
  // Bytes 0 to 15 make any reordering visible: the UUID text must list them in stored order.
  std::string ordered;
  for (int i = 0; i < 16; ++i) ordered.push_back(static_cast<char>(i));
  EXPECT_EQ(acc::DecodeInt128Extension(LosslessExtension::Uuid, ordered), "00010203-0405-0607-0809-0a0b0c0d0e0f");
  EXPECT_EQ(MessageOf([] { acc::DecodeInt128Extension(LosslessExtension::Hugeint, std::string(15, '\0')); }),
            "HY000 Arrow 128-bit extension value is not 16 bytes.");
  // The length is right here, so the refusal comes from the kind: TimeTz has its own decoder.
  EXPECT_EQ(MessageOf([] { acc::DecodeInt128Extension(LosslessExtension::TimeTz, std::string(16, '\0')); }),
            "HY000 Arrow fixed-size field has no lossless decoder.");

  // The microseconds sit above the low 24 bits, which hold 57599 minus the offset. For 3600 the
  // stored number is 53999, and the decoder has to subtract it from 57599 to get 3600 back.
  const std::uint64_t word = (static_cast<std::uint64_t>((12 * 3600 + 34 * 60 + 56) * 1000000LL) << 24) | (57599 - 3600);
  const acc::TimeTzValue value = acc::DecodeTimeTz(std::string(reinterpret_cast<const char*>(&word), 8));
  EXPECT_EQ(value.microseconds, (12 * 3600 + 34 * 60 + 56) * 1000000LL);
  EXPECT_EQ(value.offset_seconds, 3600);
  EXPECT_EQ(MessageOf([] { acc::DecodeTimeTz(std::string(7, '\0')); }),
            "HY000 Arrow TIME WITH TIME ZONE value is not 8 bytes.");
}

}  // namespace
}  // namespace arrow_ipc_test
