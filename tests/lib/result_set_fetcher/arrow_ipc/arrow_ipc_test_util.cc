/*
 * Lays out Arrow arrays buffer by buffer from plain values, then delivers their cells into test
 * buffers and records what arrived. The builders for nullable values pass their null flags through
 * ValidityOf and wrap the raw bytes with BufferOf; offsets, type codes and child lengths are taken
 * as given, so callers must keep them consistent. CellReader::Read delivers one cell and carries
 * its progress in bytes_delivered, so repeated calls continue a piecewise read. ReadRun instead
 * sends many rows through an accessor in one call. Both fill their outputs with marker values
 * first, so a test can tell what was left untouched.
 */
#include "arrow_ipc_test_util.h"

#include <cstring>

#include "conversion/delivery.h"
#include "diagnostics.h"
#include "result_set_fetcher/arrow_ipc/accessors/accessor_factory.h"
#include "result_set_fetcher/arrow_ipc/accessors/union_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/arrow_type_mapper.h"
#include "sql_exception.h"

namespace arrow_ipc_test {

namespace acc = ombrel::arrow_ipc::accessors;

std::shared_ptr<arrow::Buffer> BufferOf(const std::string& bytes) { return arrow::Buffer::FromString(bytes); }

// Bits go lowest first within each byte: {true, false, true} gives the byte 5. When no entry is
// false, which includes an empty vector, the result is a null buffer, which Arrow reads as no
// nulls.
std::shared_ptr<arrow::Buffer> ValidityOf(const std::vector<bool>& valid) {
  bool all = true;
  // Rounds up to whole bytes and adds one more, so 0 values take 1 byte and 8 take 2; the string
  // is never empty.
  std::string bits((valid.size() + 7) / 8 + 1, '\0');
  for (std::size_t i = 0; i < valid.size(); ++i) {
    if (valid[i]) {
      bits[i / 8] = static_cast<char>(bits[i / 8] | (1 << (i % 8)));
    } else {
      all = false;
    }
  }
  return all ? nullptr : BufferOf(bits);
}

// Values are packed one bit each, like the validity. For {true, null, false} the value byte is 1
// and the validity byte is 5; a null leaves its value bit at 0.
std::shared_ptr<arrow::Array> Booleans(const std::vector<std::optional<bool>>& values) {
  std::string bits((values.size() + 7) / 8 + 1, '\0');
  std::vector<bool> valid;
  for (std::size_t i = 0; i < values.size(); ++i) {
    valid.push_back(values[i].has_value());
    if (values[i].value_or(false)) bits[i / 8] = static_cast<char>(bits[i / 8] | (1 << (i % 8)));
  }
  return arrow::MakeArray(arrow::ArrayData::Make(arrow::boolean(), static_cast<std::int64_t>(values.size()),
                                                 {ValidityOf(valid), BufferOf(bits)}));
}

std::shared_ptr<arrow::Array> Texts(const std::vector<std::optional<std::string>>& values,
                                    const std::shared_ptr<arrow::DataType>& type) {
  // The large types use 8-byte offsets, the others 4-byte ones; the wrong width would make Arrow
  // misread every boundary.
  const bool large = type->id() == arrow::Type::LARGE_STRING || type->id() == arrow::Type::LARGE_BINARY;
  std::string offsets;
  std::string data;
  std::vector<bool> valid;
  const auto push = [&](std::int64_t offset) {
    if (large) {
      offsets.append(reinterpret_cast<const char*>(&offset), 8);
    } else {
      const auto small = static_cast<std::int32_t>(offset);
      offsets.append(reinterpret_cast<const char*>(&small), 4);
    }
  };
  // The leading zero gives n + 1 offsets for n values. {"ab", null, "c"} yields 0, 2, 2, 3 over
  // the data "abc", so a null takes a slot but no bytes.
  push(0);
  for (const auto& value : values) {
    valid.push_back(value.has_value());
    data += value.value_or("");
    push(static_cast<std::int64_t>(data.size()));
  }
  return arrow::MakeArray(arrow::ArrayData::Make(type, static_cast<std::int64_t>(values.size()),
                                                 {ValidityOf(valid), BufferOf(offsets), BufferOf(data)}));
}

std::shared_ptr<arrow::Array> FixedBinary(std::int32_t width, const std::vector<std::optional<std::string>>& values) {
  std::string data;
  std::vector<bool> valid;
  for (const auto& value : values) {
    valid.push_back(value.has_value());
    std::string v = value.value_or(std::string(static_cast<std::size_t>(width), '\0'));
    // Each slot must be exactly `width` bytes or later ones would shift. At width 4, "ab" gains
    // two zero bytes and "abcdef" is cut to "abcd".
    v.resize(static_cast<std::size_t>(width), '\0');
    data += v;
  }
  return arrow::MakeArray(arrow::ArrayData::Make(arrow::fixed_size_binary(width),
                                                 static_cast<std::int64_t>(values.size()),
                                                 {ValidityOf(valid), BufferOf(data)}));
}

// Values are unscaled integers: 12345 with precision 5 and scale 2 stands for 123.45. A null still
// fills its 16-byte slot, with zero.
std::shared_ptr<arrow::Array> Decimals(std::int32_t precision, std::int32_t scale,
                                       const std::vector<std::optional<__int128>>& values) {
  std::string data;
  std::vector<bool> valid;
  for (const auto& value : values) {
    valid.push_back(value.has_value());
    const __int128 v = value.value_or(0);
    data.append(reinterpret_cast<const char*>(&v), 16);
  }
  return arrow::MakeArray(arrow::ArrayData::Make(arrow::decimal128(precision, scale),
                                                 static_cast<std::int64_t>(values.size()),
                                                 {ValidityOf(valid), BufferOf(data)}));
}

// Row i covers child entries from offsets[i] up to offsets[i + 1], so {0, 2, 2} makes a list of
// two and an empty one. `offsets` needs at least one entry, since the length is its size minus
// one. An empty `valid` marks every list as present.
std::shared_ptr<arrow::Array> ListOf(const std::shared_ptr<arrow::DataType>& type, const std::vector<std::int32_t>& offsets,
                                     const std::vector<bool>& valid, const std::shared_ptr<arrow::Array>& child) {
  std::string bytes;
  // Large lists need 64-bit offsets, so each is widened; other types take the 32-bit values as
  // they are.
  if (type->id() == arrow::Type::LARGE_LIST) {
    for (std::int32_t o : offsets) {
      const std::int64_t wide = o;
      bytes.append(reinterpret_cast<const char*>(&wide), 8);
    }
  } else {
    bytes.append(reinterpret_cast<const char*>(offsets.data()), offsets.size() * 4);
  }
  return arrow::MakeArray(arrow::ArrayData::Make(type, static_cast<std::int64_t>(offsets.size() - 1),
                                                 {ValidityOf(valid), BufferOf(bytes)}, {child->data()}));
}

std::shared_ptr<arrow::Array> StructOf(const std::shared_ptr<arrow::DataType>& type,
                                       const std::vector<std::shared_ptr<arrow::Array>>& children,
                                       const std::vector<bool>& valid) {
  std::vector<std::shared_ptr<arrow::ArrayData>> data;
  for (const auto& child : children) data.push_back(child->data());
  // The first child sets the length, and the others are expected to match it. With no children
  // only `valid` can tell the row count, so it must then have one entry per row.
  const std::int64_t length = children.empty() ? static_cast<std::int64_t>(valid.size()) : children[0]->length();
  return arrow::MakeArray(arrow::ArrayData::Make(type, length, {ValidityOf(valid)}, data));
}

// Row i reads entry offsets[i] of the child that codes[i] selects, so `codes` and `offsets` need
// equal lengths. Unions have no validity bitmap of their own: the first buffer is null and the
// null count is fixed at 0, and a null cell comes from the child.
std::shared_ptr<arrow::Array> DenseUnionOf(const std::shared_ptr<arrow::DataType>& type,
                                           const std::vector<std::int8_t>& codes, const std::vector<std::int32_t>& offsets,
                                           const std::vector<std::shared_ptr<arrow::Array>>& children) {
  std::vector<std::shared_ptr<arrow::ArrayData>> data;
  for (const auto& child : children) data.push_back(child->data());
  const std::string code_bytes(reinterpret_cast<const char*>(codes.data()), codes.size());
  const std::string offset_bytes(reinterpret_cast<const char*>(offsets.data()), offsets.size() * 4);
  return arrow::MakeArray(arrow::ArrayData::Make(type, static_cast<std::int64_t>(codes.size()),
                                                 {nullptr, BufferOf(code_bytes), BufferOf(offset_bytes)}, data, 0));
}

// No offsets here: row i reads entry i of the selected child, so each child must be as long as
// `codes`.
std::shared_ptr<arrow::Array> SparseUnionOf(const std::shared_ptr<arrow::DataType>& type,
                                            const std::vector<std::int8_t>& codes,
                                            const std::vector<std::shared_ptr<arrow::Array>>& children) {
  std::vector<std::shared_ptr<arrow::ArrayData>> data;
  for (const auto& child : children) data.push_back(child->data());
  const std::string code_bytes(reinterpret_cast<const char*>(codes.data()), codes.size());
  return arrow::MakeArray(arrow::ArrayData::Make(type, static_cast<std::int64_t>(codes.size()),
                                                 {nullptr, BufferOf(code_bytes)}, data, 0));
}

std::shared_ptr<arrow::Array> DictionaryOf(const std::shared_ptr<arrow::Array>& indices,
                                           const std::shared_ptr<arrow::Array>& dictionary) {
  // A shallow copy, so the type and dictionary set below do not alter the caller's index array.
  // Nulls come along with the validity of the indices.
  auto data = indices->data()->Copy();
  data->type = arrow::dictionary(indices->type(), dictionary->type());
  data->dictionary = dictionary->data();
  return arrow::MakeArray(data);
}

std::shared_ptr<arrow::Field> FieldOf(const std::string& name, const std::shared_ptr<arrow::DataType>& type,
                                      const Metadata& metadata, bool nullable) {
  // Stays null when there is no metadata, so the field has none at all rather than an empty set.
  std::shared_ptr<arrow::KeyValueMetadata> pairs;
  if (!metadata.empty()) {
    std::vector<std::string> keys;
    std::vector<std::string> values;
    for (const auto& [k, v] : metadata) {
      keys.push_back(k);
      values.push_back(v);
    }
    pairs = arrow::key_value_metadata(keys, values);
  }
  return arrow::field(name, type, nullable, pairs);
}

// Uses the accessor if there is one, otherwise MapCell and TransformDataToUserBuffer. A
// SqlException thrown by either route is turned into SQL_ERROR with its state and message.
Delivered CellReader::Read(std::int64_t row, std::int16_t c_type, std::int64_t buffer_length, bool with_indicator,
                           std::int16_t precision, std::int16_t scale) {
  Delivered out;
  // A negative length is allocated as zero, while the context still carries the original value.
  // The 16 extra bytes lie past the declared length and are not copied into the result.
  std::vector<unsigned char> buffer(static_cast<std::size_t>(buffer_length > 0 ? buffer_length : 0) + 16, 0xEE);
  // A value that shows in the result when the delivery never wrote an indicator.
  SQLLEN indicator = -999;
  ConversionContext context;
  context.c_type = c_type;
  context.data = buffer.data();
  context.buffer_length = buffer_length;
  context.length_indicator = with_indicator ? &indicator : nullptr;
  context.precision = precision;
  context.scale = scale;
  context.fraction_digits = fraction_digits;
  context.zoned_time_text = utc_zone_text;
  context.piecewise = c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR || c_type == SQL_C_BINARY;
  // Starts from where the previous Read on this reader stopped; 0 means the start of the cell.
  context.bytes_delivered = bytes_delivered;
  const arrow::Field* f = field.get();
  std::unique_ptr<acc::Accessor> accessor = acc::CreateAccessor(*array, c_type, options, f);
  try {
    if (accessor != nullptr) {
      // Unions are left out because their own array has no validity bitmap; their nulls are found
      // after the accessor has run.
      if (!acc::IsUnionTypeId(array->type_id()) && acc::CellIsNull(*array, row)) {
        // A null can only be reported through the indicator, so without one the read is an error.
        if (!with_indicator) {
          out.rc = SQL_ERROR;
          out.state = INDICATOR_REQUIRED_CODE_;
          out.message = INDICATOR_REQUIRED_MESSAGE_;
          return out;
        }
        indicator = SQL_NULL_DATA;
        // This path returns before the common tail, so the indicator is copied here and `bytes`
        // stays empty.
        out.indicator = indicator;
        out.data_complete = true;
        bytes_delivered = 0;
        return out;
      }
      // Checked after the null test, so a null cell with a negative length still reports the null.
      if ((c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR || c_type == SQL_C_BINARY) && buffer_length < 0) {
        out.rc = SQL_ERROR;
        out.state = INVALID_LENGTH_CODE_;
        out.message = INVALID_LENGTH_MESSAGE_;
        return out;
      }
      DiagnosticManager diagnostics;
      std::uint16_t status = acc::kRowStatusSuccess;
      std::int64_t delivered = context.bytes_delivered;
      // A run of one row. `delivered` goes in as the resume position and comes back as the new
      // one.
      accessor->GetColumnarData(acc::BindingFromContext(context), row, 1, delivered, true, diagnostics, &status);
      if (status == SQL_ROW_ERROR) {
        const StatusRecord record = diagnostics.GetRecord(0);
        out.rc = SQL_ERROR;
        out.state = record.sql_state;
        out.message = record.message_text;
      } else if (status == SQL_ROW_SUCCESS_WITH_INFO) {
        out.rc = SQL_SUCCESS_WITH_INFO;
        // A warning status may come without a record; state and message then stay empty.
        if (diagnostics.GetRecordCount() > 0) {
          const StatusRecord record = diagnostics.GetRecord(0);
          out.state = record.sql_state;
          out.message = record.message_text;
        }
      }
      // A negative position means the cell is finished, and so does a null indicator, as for a
      // union whose selected child is null. Resetting to 0 makes the next Read start the cell
      // afresh.
      if (delivered < 0 || (with_indicator && indicator == SQL_NULL_DATA)) {
        out.data_complete = true;
        delivered = 0;
      }
      bytes_delivered = delivered;
    } else {
      const ColumnW cell = ombrel::arrow_ipc::MapCell(*array, row, options, f);
      out.rc = TransformDataToUserBuffer(cell, context);
      if (context.has_warning) {
        out.state = context.warning_state;
        out.message = context.warning_message;
      }
      // The same reset on the conversion route: the position is kept only while data remains to be
      // fetched.
      bytes_delivered = context.data_complete ? 0 : context.bytes_delivered;
      out.data_complete = context.data_complete;
    }
  } catch (const SqlException& e) {
    out.rc = SQL_ERROR;
    out.state = e.GetSqlState();
    out.message = e.what();
  }
  out.indicator = indicator;
  // Copies the full declared length, so bytes the delivery did not touch appear as EE.
  out.bytes.assign(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(buffer_length > 0 ? buffer_length : 0));
  out.bytes_delivered = bytes_delivered;
  return out;
}

// Without an accessor the run records a test failure and returns with its marker values intact, as
// there is no fallback to MapCell here.
RunResult ReadRun(const arrow::Array& array, const arrow::Field* field, std::int16_t c_type, std::int64_t element_length,
                  std::int64_t first_row, std::uint64_t rows, bool statuses, bool indicators) {
  RunResult out;
  out.statuses.assign(rows, 0xFFFF);
  out.indicators.assign(rows, -999);
  // Three elements of 4 bytes give 28 bytes. Unlike in CellReader::Read, the 16 spare bytes stay
  // in the result, so a test can see a write past the last element.
  out.data.assign(static_cast<std::size_t>(element_length) * rows + 16, 0xEE);
  acc::ColumnBinding binding;
  binding.data = out.data.data();
  binding.length_indicator = indicators ? out.indicators.data() : nullptr;
  binding.buffer_length = element_length;
  binding.c_type = c_type;
  binding.precision = 38;
  std::unique_ptr<acc::Accessor> accessor = acc::CreateAccessor(array, c_type, acc::DefaultCellRenderOptions(), field);
  EXPECT_NE(accessor, nullptr) << array.type()->ToString() << " as C type " << c_type;
  if (accessor == nullptr) return out;
  DiagnosticManager diagnostics;
  std::int64_t delivered = 0;
  try {
    // If this throws, `written` stays 0, though earlier rows may already have changed the data,
    // statuses and indicators.
    out.written = accessor->GetColumnarData(binding, first_row, rows, delivered, false, diagnostics,
                                            statuses ? out.statuses.data() : nullptr);
  } catch (const SqlException& e) {
    out.thrown_state = e.GetSqlState();
    out.thrown_message = e.what();
  }
  // Runs after a throw as well, so records added before it are kept, in order.
  for (std::int32_t i = 0; i < diagnostics.GetRecordCount(); ++i) {
    const StatusRecord record = diagnostics.GetRecord(static_cast<std::size_t>(i));
    out.records.emplace_back(record.sql_state, record.message_text);
  }
  return out;
}

// Two uppercase digits per byte with a space between: the bytes 10 and 255 give "0A FF".
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Unsigned on purpose: as a negative char, a byte from 0x80 up would index before the digit
  // table.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace arrow_ipc_test
