#pragma once
// The second engine's own types inside Arrow storage types: the lossless
// extensions (bool8, uuid, hugeint, uhugeint, time_tz) marked by Arrow
// extension metadata, and the logical binary types (bit strings and big
// numbers) marked by the field's type details. Also the settings of Arrow cell
// text rendering, which carry the extensions found in a result's schema.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include <arrow/type.h>

namespace ombrel::arrow_ipc::accessors {

enum class LogicalBinaryType : std::int32_t { None = 0, BitString = 1, BigNumber = 2 };

enum class LosslessExtension : std::int32_t { None = 0, Bool8 = 1, Uuid = 2, Hugeint = 3, Uhugeint = 4, TimeTz = 5 };

// From the address of a field's metadata object to the extension recorded for it.
using LosslessExtensionMap = std::unordered_map<const arrow::KeyValueMetadata*, LosslessExtension>;

struct CellRenderOptions {
  std::int16_t fraction_digits = 6;  // of top-level interval, duration and time_tz texts
  const LosslessExtensionMap* lossless_extensions = nullptr;
};

const CellRenderOptions& DefaultCellRenderOptions();
LosslessExtension LosslessExtensionOf(const CellRenderOptions& options, const arrow::Field* field);

// The field's type details without surrounding white space, in lower case;
// empty when there are none.
std::string NormalizedTypeDetails(const arrow::Field* field);

LogicalBinaryType ResolveLogicalBinaryType(const arrow::DataType& type, const arrow::Field* field);
std::string DecodeLogicalBinary(LogicalBinaryType type, std::string_view bytes);

// The extension the field declares for its storage type, or None. A declared
// extension stored in the wrong type raises HY000 naming `column_name` (the
// field's name when empty).
LosslessExtension ResolveLosslessExtension(const arrow::DataType& storage_type, const arrow::Field* field,
                                           std::string_view column_name);

struct TimeTzValue {
  std::int64_t microseconds = 0;    // since midnight
  std::int32_t offset_seconds = 0;  // east of UTC
};
TimeTzValue DecodeTimeTz(std::string_view bytes);

// uhugeint and hugeint as decimal text, uuid as lower-case UUID text.
std::string DecodeInt128Extension(LosslessExtension extension, std::string_view bytes);

// An arbitrary-size big-endian magnitude in decimal digits (each byte flipped
// first when `invert`); exact and sub-quadratic at any size.
std::string BinaryMagnitudeToDecimal(std::string_view bytes, bool invert);

}  // namespace ombrel::arrow_ipc::accessors
