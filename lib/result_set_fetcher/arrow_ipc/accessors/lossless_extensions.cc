/*
 * Recognizes columns whose Arrow storage carries a richer logical type, and decodes their raw
 * bytes into text or time parts. The type comes from field metadata: extension names are matched
 * against a table of expected storage, while bit strings and big numbers are found by their type
 * details. Decoding checks the size or header of a value before reading its content and throws on
 * a mismatch. Big numbers of any length go through a divide-and-conquer conversion from base 2^32
 * to base 10^9, whose limbs print directly as groups of nine digits.
 */
#include "result_set_fetcher/arrow_ipc/accessors/lossless_extensions.h"

#include <arrow/util/decimal.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/UUID.h>
#include <nvx/core/utils/json/JsonSerializer.h>

#include "result_set_fetcher/arrow_ipc/arrow_column_description.h"
#include "sql_exception.h"

namespace ombrel::arrow_ipc::accessors {

namespace {

// Pairs an extension name with the storage it must have; a nonzero width means fixed-size binary
// of that many bytes.
struct LosslessShape {
  const char* name;
  LosslessExtension extension;
  std::int32_t width;  // 0: Int8 storage
};

constexpr LosslessShape kLosslessShapes[] = {
    {"bool8", LosslessExtension::Bool8, 0},       {"uuid", LosslessExtension::Uuid, 16},
    {"hugeint", LosslessExtension::Hugeint, 16},  {"uhugeint", LosslessExtension::Uhugeint, 16},
    {"time_tz", LosslessExtension::TimeTz, 8},
};

[[noreturn]] void ThrowMalformedBinary(const char* message) { OMBREL_THROW(message, "HY000", SQL_ERROR); }

bool IsTypeDetailsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

using Limbs = std::vector<std::uint32_t>;  // base 10^9, least significant first
// Two limbs multiplied, plus a limb and a carry, stay below 10^18, so every step fits in 64 bits.
constexpr std::uint64_t kLimbBase = 1000000000ULL;

void TrimLimbs(Limbs& limbs) {
  while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
}

// Adds `v`, shifted up by `offset` limbs, into the accumulator and grows it as needed. `v` must
// not point into the accumulator, since a resize may move its storage.
void AddDecimalLimbs(Limbs& accumulator, const std::uint32_t* v, std::size_t length, std::size_t offset) {
  while (length > 0 && v[length - 1] == 0) --length;
  if (accumulator.size() < offset + length) accumulator.resize(offset + length, 0);
  std::uint64_t carry = 0;
  std::size_t i = 0;
  for (; i < length; ++i) {
    const std::uint64_t t = static_cast<std::uint64_t>(accumulator[offset + i]) + v[i] + carry;
    accumulator[offset + i] = static_cast<std::uint32_t>(t % kLimbBase);
    carry = t / kLimbBase;
  }
  for (std::size_t k = offset + i; carry != 0; ++k) {
    if (k == accumulator.size()) accumulator.push_back(0);
    const std::uint64_t t = static_cast<std::uint64_t>(accumulator[k]) + carry;
    accumulator[k] = static_cast<std::uint32_t>(t % kLimbBase);
    carry = t / kLimbBase;
  }
}

Limbs MultiplyDecimalLimbs(const std::uint32_t* x, std::size_t xn, const std::uint32_t* y, std::size_t yn);

// Expects l >= s >= 1, which MultiplyDecimalLimbs arranges. Short factors use the schoolbook
// method, factors of similar length Karatsuba, and lopsided ones are cut into pieces.
Limbs MultiplyRange(const std::uint32_t* large, std::size_t l, const std::uint32_t* small, std::size_t s) {
  Limbs product(l + s, 0);
  if (s <= 47) {
    for (std::size_t i = 0; i < s; ++i) {
      std::uint64_t carry = 0;
      for (std::size_t j = 0; j < l; ++j) {
        const std::uint64_t t = static_cast<std::uint64_t>(small[i]) * large[j] + product[i + j] + carry;
        product[i + j] = static_cast<std::uint32_t>(t % kLimbBase);
        carry = t / kLimbBase;
      }
      // Earlier rows reach only up to position i + l - 1, so this limb is still zero and can be
      // assigned rather than added.
      product[i + l] = static_cast<std::uint32_t>(carry);
    }
  } else if (l < 2 * s) {
    // Karatsuba over a split at e limbs.
    const std::size_t e = l / 2;
    // Since l < 2 * s, `small` is longer than e, and both of its parts are non-empty.
    const std::size_t small_low = std::min(e, s);
    Limbs z0 = MultiplyDecimalLimbs(large, e, small, small_low);
    Limbs z2 = MultiplyDecimalLimbs(large + e, l - e, small + small_low, s - small_low);
    Limbs large_sum(large, large + e);
    AddDecimalLimbs(large_sum, large + e, l - e, 0);
    Limbs small_sum(small, small + small_low);
    AddDecimalLimbs(small_sum, small + small_low, s - small_low, 0);
    // One product of sums replaces two cross products. In base 10, 12 * 34 gives z0 = 8, z2 = 3
    // and z1 = 3 * 7 = 21; 21 - 8 - 3 leaves 10, and 300 + 100 + 8 is 408.
    Limbs z1 = MultiplyDecimalLimbs(large_sum.data(), large_sum.size(), small_sum.data(), small_sum.size());
    // z1 -= z0 + z2, limb by limb with borrow (z1 is never smaller).
    Limbs both = z0;
    AddDecimalLimbs(both, z2.data(), z2.size(), 0);
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < z1.size(); ++i) {
      std::int64_t t = static_cast<std::int64_t>(z1[i]) - (i < both.size() ? both[i] : 0) - borrow;
      borrow = t < 0 ? 1 : 0;
      if (t < 0) t += static_cast<std::int64_t>(kLimbBase);
      z1[i] = static_cast<std::uint32_t>(t);
    }
    std::fill(product.begin(), product.end(), 0);
    AddDecimalLimbs(product, z0.data(), z0.size(), 0);
    AddDecimalLimbs(product, z1.data(), z1.size(), e);
    AddDecimalLimbs(product, z2.data(), z2.size(), 2 * e);
  } else {
    // Each piece of `large` has at most s limbs, so the products are balanced, and each is added
    // at the position its piece came from. A short last piece is why the call goes through the
    // function that orders its factors.
    for (std::size_t start = 0; start < l; start += s) {
      const std::size_t piece = std::min(s, l - start);
      Limbs part = MultiplyDecimalLimbs(large + start, piece, small, s);
      AddDecimalLimbs(product, part.data(), part.size(), start);
    }
  }
  TrimLimbs(product);
  return product;
}

Limbs MultiplyDecimalLimbs(const std::uint32_t* x, std::size_t xn, const std::uint32_t* y, std::size_t yn) {
  if (xn >= yn) {
    if (yn == 0) return {};
    return MultiplyRange(x, xn, y, yn);
  }
  if (xn == 0) return {};
  return MultiplyRange(y, yn, x, xn);
}

// Takes words least significant first. `powers[i]` holds 2^(32 * 2^i) in limbs, is shared by the
// whole recursion and must start with the entry for 2^32.
Limbs BinaryToDecimalLimbs(const std::uint32_t* words, std::size_t m, std::vector<Limbs>& powers) {
  if (m <= 64) {
    Limbs limbs;
    // Works from the top word down: multiply what is there by 2^32, add the next word, and append
    // the overflow as new limbs.
    for (std::size_t k = m; k-- > 0;) {
      std::uint64_t carry = words[k];
      for (std::uint32_t& limb : limbs) {
        const std::uint64_t t = (static_cast<std::uint64_t>(limb) << 32) + carry;
        limb = static_cast<std::uint32_t>(t % kLimbBase);
        carry = t / kLimbBase;
      }
      while (carry != 0) {
        limbs.push_back(static_cast<std::uint32_t>(carry % kLimbBase));
        carry /= kLimbBase;
      }
    }
    return limbs;
  }
  // Finds the largest power of two below m, so that the split matches an entry of `powers`. For m
  // = 100 that is h = 64 and i = 6, leaving 36 words for the high part.
  std::size_t i = 0;
  std::size_t h = 1;
  while (h * 2 < m) {
    h *= 2;
    ++i;
  }
  Limbs low = BinaryToDecimalLimbs(words, h, powers);
  Limbs high = BinaryToDecimalLimbs(words + h, m - h, powers);
  while (powers.size() <= i) {
    const Limbs& last = powers.back();
    // Squaring the last entry gives the next. The product is complete before the vector grows, so
    // the reference to the last entry is still good when it is read.
    powers.push_back(MultiplyDecimalLimbs(last.data(), last.size(), last.data(), last.size()));
  }
  Limbs result = MultiplyDecimalLimbs(high.data(), high.size(), powers[i].data(), powers[i].size());
  AddDecimalLimbs(result, low.data(), low.size(), 0);
  TrimLimbs(result);
  return result;
}

}  // namespace

const CellRenderOptions& DefaultCellRenderOptions() {
  static const CellRenderOptions options;
  return options;
}

LosslessExtension LosslessExtensionOf(const CellRenderOptions& options, const arrow::Field* field) {
  if (options.lossless_extensions == nullptr || field == nullptr) {
    return LosslessExtension::None;
  }
  // The lookup uses the address of the metadata object, not its content, so a field with an equal
  // copy of the metadata is not found.
  const auto found = options.lossless_extensions->find(field->metadata().get());
  return found == options.lossless_extensions->end() ? LosslessExtension::None : found->second;
}

std::string NormalizedTypeDetails(const arrow::Field* field) {
  const std::optional<std::string> details = OmbrelTypeDetails(field);
  if (!details) return std::string();
  std::string_view text(*details);
  while (!text.empty() && IsTypeDetailsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsTypeDetailsSpace(text.back())) text.remove_suffix(1);
  std::string lower(text);
  for (char& c : lower) {
    // Folds ASCII letters only and ignores the locale, so the comparisons with fixed names behave
    // the same everywhere.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

LogicalBinaryType ResolveLogicalBinaryType(const arrow::DataType& type, const arrow::Field* field) {
  if (type.id() != arrow::Type::BINARY && type.id() != arrow::Type::LARGE_BINARY) {
    return LogicalBinaryType::None;
  }
  const std::string details = NormalizedTypeDetails(field);
  if (details == "bit" || details == "bitstring") return LogicalBinaryType::BitString;
  if (details == "bignum" || details == "varint") return LogicalBinaryType::BigNumber;
  return LogicalBinaryType::None;
}

std::string DecodeLogicalBinary(LogicalBinaryType type, std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (type == LogicalBinaryType::BitString) {
    if (bytes.size() < 2) ThrowMalformedBinary("Arrow BIT value has no payload.");
    const unsigned padding = byte(0);
    if (padding > 7) ThrowMalformedBinary("Arrow BIT padding exceeds seven bits.");
    // Beyond this size the bit count, eight per byte, would overflow 64 bits.
    if (bytes.size() >= (std::size_t{1} << 61)) ThrowMalformedBinary("Arrow BIT value exceeds the text size limit.");
    std::string text;
    text.reserve((bytes.size() - 1) * 8 - padding);
    // The first byte says how many leading bits of the second to skip. The bytes 03 15 skip three
    // bits of 00010101 and give 10101.
    for (int bit = 7 - static_cast<int>(padding); bit >= 0; --bit) text.push_back((byte(1) >> bit) & 1 ? '1' : '0');
    for (std::size_t i = 2; i < bytes.size(); ++i) {
      for (int bit = 7; bit >= 0; --bit) text.push_back((byte(i) >> bit) & 1 ? '1' : '0');
    }
    return text;
  }
  if (type == LogicalBinaryType::BigNumber) {
    if (bytes.size() < 3) ThrowMalformedBinary("Arrow BIGNUM value has no header.");
    // The top bit is set for values that are not negative, and a negative value has all its bytes
    // inverted, header included. 80 00 01 05 is 5; 7F FF FE FA has length 1 and magnitude 05, so
    // it is -5.
    const bool negative = (byte(0) & 0x80) == 0;
    const unsigned flip = negative ? 0xFF : 0x00;
    const std::size_t length = (static_cast<std::size_t>((byte(0) ^ flip) & 0x7F) << 16) |
                               (static_cast<std::size_t>(byte(1) ^ flip) << 8) | (byte(2) ^ flip);
    if (bytes.size() != 3 + length) ThrowMalformedBinary("Arrow BIGNUM magnitude length does not match its header.");
    std::string digits = BinaryMagnitudeToDecimal(bytes.substr(3), negative);
    // A zero magnitude under a negative header prints as 0, without a sign.
    if (negative && digits != "0") digits.insert(digits.begin(), '-');
    return digits;
  }
  ThrowMalformedBinary("Arrow binary field has no logical decoder.");
}

// Unknown names, and opaque metadata that does not parse, yield None and leave the column to its
// storage type. A known name on the wrong storage throws, because the decoders depend on that
// exact width.
LosslessExtension ResolveLosslessExtension(const arrow::DataType& storage_type, const arrow::Field* field,
                                           std::string_view column_name) {
  if (field == nullptr || field->metadata() == nullptr) {
    return LosslessExtension::None;
  }
  const arrow::KeyValueMetadata& metadata = *field->metadata();
  const int name_index = metadata.FindKey("ARROW:extension:name");
  if (name_index < 0) {
    return LosslessExtension::None;
  }
  const std::string& declared = metadata.value(name_index);
  std::string name;
  if (declared == "arrow.uuid") {
    name = "uuid";
  } else if (declared == "arrow.bool8") {
    name = "bool8";
  } else if (declared == "arrow.opaque") {
    const int meta_index = metadata.FindKey("ARROW:extension:metadata");
    const std::string text = meta_index >= 0 ? metadata.value(meta_index) : std::string();
    const Nvx::Utils::Json::JsonValue json(text);
    if (json.WasParseSuccessful()) {
      const Nvx::Utils::Json::JsonView view = json.View();
      if (view.IsObject() && view.GetString("vendor_name") == "DuckDB") {
        name = view.GetString("type_name");
      }
    }
  }
  for (const LosslessShape& shape : kLosslessShapes) {
    if (name != shape.name) continue;
    const bool fits = shape.width == 0 ? storage_type.id() == arrow::Type::INT8
                                       : storage_type.id() == arrow::Type::FIXED_SIZE_BINARY &&
                                             storage_type.byte_width() == shape.width;
    if (fits) return shape.extension;
    const std::string shown = column_name.empty() ? field->name() : std::string(column_name);
    OMBREL_THROW("Arrow field '" + shown + "' claims the lossless extension " + shape.name + " but is stored as " +
                     storage_type.ToString() + ".",
                 "HY000", SQL_ERROR, 0);
  }
  return LosslessExtension::None;
}

TimeTzValue DecodeTimeTz(std::string_view bytes) {
  if (bytes.size() != 8) ThrowMalformedBinary("Arrow TIME WITH TIME ZONE value is not 8 bytes.");
  std::uint64_t word = 0;
  // Assembles the word least significant byte first, independent of the machine's byte order.
  for (int i = 7; i >= 0; --i) word = (word << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  TimeTzValue value;
  value.microseconds = static_cast<std::int64_t>(word >> 24);
  // The low 24 bits hold the offset counted down from 57599: stored 57599 means 0, and stored
  // 61199 means -3600. The 40 bits above them are the microseconds.
  value.offset_seconds = 57599 - static_cast<std::int32_t>(word & 0xFFFFFF);
  return value;
}

std::string DecodeInt128Extension(LosslessExtension extension, std::string_view bytes) {
  if (bytes.size() != 16) ThrowMalformedBinary("Arrow 128-bit extension value is not 16 bytes.");
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  switch (extension) {
    case LosslessExtension::Uhugeint: {
      unsigned __int128 value = 0;
      for (int i = 15; i >= 0; --i) value = (value << 8) | data[i];
      // The loop below produces no digits for zero, so zero needs its own answer.
      if (value == 0) return "0";
      std::string digits;
      while (value != 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
      }
      std::reverse(digits.begin(), digits.end());
      return digits;
    }
    case LosslessExtension::Hugeint:
      return arrow::Decimal128(arrow::BasicDecimal128(data)).ToIntegerString();
    case LosslessExtension::Uuid:
      return Nvx::Utils::StringUtils::ToLower(Nvx::Utils::UUID(data).ToString().c_str());
    default:
      ThrowMalformedBinary("Arrow fixed-size field has no lossless decoder.");
  }
}

// Takes the magnitude most significant byte first; `invert` undoes the flipped bytes of a negative
// number. Empty or all-zero input gives 0.
std::string BinaryMagnitudeToDecimal(std::string_view bytes, bool invert) {
  const std::size_t n = bytes.size();
  std::vector<std::uint32_t> words((n + 3) / 4, 0);
  for (std::size_t k = 0; k < n; ++k) {
    std::uint32_t b = static_cast<unsigned char>(bytes[n - 1 - k]);
    if (invert) b ^= 0xFF;
    // Counts from the last byte, so the bytes 01 00 00 become the single word 65536.
    words[k / 4] |= b << (8 * (k % 4));
  }
  while (!words.empty() && words.back() == 0) words.pop_back();
  // 2^32 in base 10^9, low limb first: 4 * 10^9 + 294967296.
  std::vector<Limbs> powers{Limbs{294967296, 4}};
  const Limbs limbs = BinaryToDecimalLimbs(words.data(), words.size(), powers);
  if (limbs.empty()) return "0";
  std::string text = std::to_string(limbs.back());
  char piece[16];
  for (std::size_t i = limbs.size() - 1; i-- > 0;) {
    // Limbs below the top one need their leading zeros: the limbs {5, 1} print as 1000000005, not
    // 15.
    std::snprintf(piece, sizeof(piece), "%09u", limbs[i]);
    text += piece;
  }
  return text;
}

}  // namespace ombrel::arrow_ipc::accessors
