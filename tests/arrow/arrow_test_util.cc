/*
 * Reads Arrow IPC streams for the tests and turns single cells into text that can be compared
 * exactly. ReadStream and ReadStreamCopying run the same loop over two kinds of input, one that
 * can share its memory and one that copies in small pieces. CellText dispatches on the array's
 * type and calls itself for nested values, with ListText serving both list widths. The text shows
 * values rather than layout, so a dictionary column reads the same as a plain one.
 */
#include "arrow_test_util.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <arrow/io/memory.h>
#include "../support/TestHelpers.h"

namespace ombrel_arrow_test {
namespace {

using test_support::Hex;

// Prints the exact bit pattern, so -0.0 differs from 0.0 and NaN payloads can be compared. For
// 1.0f with width 8 the result is "f32:3f800000". Copying into the start of a wider integer puts
// the value in the low digits on a little-endian machine.
template <typename T>
std::string Bits(T value, const char* prefix, int width) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof(T));
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%s%0*llx", prefix, width, static_cast<unsigned long long>(bits));
  return buf;
}

// Offsets index the child array directly: with offsets {0, 2, 5}, row 1 starts at 2, has length 3
// and prints children 2, 3 and 4. An empty list gives "[]".
template <typename ListArrayType>
std::string ListText(const ListArrayType& list, int64_t row) {
  std::string out = "[";
  const auto begin = list.value_offset(row);
  const auto length = list.value_length(row);
  for (int64_t k = 0; k < length; ++k) {
    if (k > 0) out += ",";
    out += CellText(*list.values(), begin + k);
  }
  return out + "]";
}

}  // namespace

std::string LoadFixture(const std::string& file_name) {
  // Without the variable, the path is taken relative to the working directory.
  const char* root = std::getenv("OMBREL_SOURCE_DIR");
  const std::string path = std::string(root ? root : ".") + "/tests/arrow/fixtures/" + file_name;
  std::ifstream in(path, std::ios::binary);
  // Throws here, so that a missing file is not mistaken for an empty stream.
  if (!in) throw std::runtime_error("missing fixture " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

namespace {

// Gives back either the whole stream or the first error; batches read before an error are dropped
// with it.
arrow::Result<StreamContents> ReadAllBatches(std::shared_ptr<arrow::io::InputStream> input) {
  ARROW_ASSIGN_OR_RAISE(auto reader, arrow::ipc::RecordBatchStreamReader::Open(std::move(input)));
  StreamContents contents;
  contents.schema = reader->schema();
  while (true) {
    std::shared_ptr<arrow::RecordBatch> batch;
    ARROW_RETURN_NOT_OK(reader->ReadNext(&batch));
    // A null batch with an OK status is the reader's sign for the end of the stream.
    if (!batch) break;
    contents.batches.push_back(batch);
  }
  // Taken after the loop, so the counts cover all messages read.
  contents.stats = reader->stats();
  return contents;
}

}  // namespace

// BufferReader can hand out slices of its buffer, so this covers the path without copies.
arrow::Result<StreamContents> ReadStream(const std::string& bytes) {
  return ReadAllBatches(std::make_shared<arrow::io::BufferReader>(arrow::Buffer::FromString(bytes)));
}

arrow::Result<StreamContents> ReadStreamCopying(const std::string& bytes) {
  return ReadAllBatches(std::make_shared<CopyingStream>(bytes));
}

// Short reads are normal here: asking a 20-byte stream for 16 bytes repeatedly gives 7, 7, 6 and
// then 0, which means the end. The caller has to loop until it has what it needs.
arrow::Result<int64_t> CopyingStream::Read(int64_t nbytes, void* out) {
  const int64_t n = std::min<int64_t>({nbytes, 7, static_cast<int64_t>(bytes_.size()) - position_});
  std::memcpy(out, bytes_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

arrow::Result<std::shared_ptr<arrow::Buffer>> CopyingStream::Read(int64_t nbytes) {
  ARROW_ASSIGN_OR_RAISE(auto buffer, arrow::AllocateResizableBuffer(nbytes));
  ARROW_ASSIGN_OR_RAISE(const int64_t n, Read(nbytes, buffer->mutable_data()));
  // The buffer was allocated for the full request, so it is cut to what arrived; otherwise its
  // size would count bytes that were not written. Passing false keeps the allocation as it is.
  ARROW_RETURN_NOT_OK(buffer->Resize(n, false));
  return std::shared_ptr<arrow::Buffer>(std::move(buffer));
}

std::string CellText(const arrow::Array& array, int64_t row) {
  using arrow::Type;
  const Type::type id = array.type_id();
  // Handled before the null test because a union has no validity bitmap of its own. A null sits in
  // the chosen child and prints after the type code, as in "3:null".
  if (id == Type::SPARSE_UNION || id == Type::DENSE_UNION) {
    const auto& u = static_cast<const arrow::UnionArray&>(array);
    const int child = u.child_id(row);
    const auto member = u.field(child);
    // A sparse child has one slot per union row, while a dense child is packed and needs the
    // stored offset. With dense offsets {0, 0, 1}, row 2 reads slot 1 of its child.
    const int64_t member_row =
        id == Type::DENSE_UNION ? static_cast<const arrow::DenseUnionArray&>(array).value_offset(row) : row;
    return std::to_string(u.type_code(row)) + ":" + CellText(*member, member_row);
  }
  // The cases below therefore see valid cells only, whatever bytes lie under a null.
  if (array.IsNull(row)) return "null";
  switch (id) {
    case Type::BOOL: return static_cast<const arrow::BooleanArray&>(array).Value(row) ? "true" : "false";
    // to_string promotes the small integer types to int, so the result is digits, not a character.
    case Type::INT8: return std::to_string(static_cast<const arrow::Int8Array&>(array).Value(row));
    case Type::INT16: return std::to_string(static_cast<const arrow::Int16Array&>(array).Value(row));
    case Type::INT32: return std::to_string(static_cast<const arrow::Int32Array&>(array).Value(row));
    case Type::INT64: return std::to_string(static_cast<const arrow::Int64Array&>(array).Value(row));
    case Type::UINT8: return std::to_string(static_cast<const arrow::UInt8Array&>(array).Value(row));
    case Type::UINT16: return std::to_string(static_cast<const arrow::UInt16Array&>(array).Value(row));
    case Type::UINT32: return std::to_string(static_cast<const arrow::UInt32Array&>(array).Value(row));
    case Type::UINT64: return std::to_string(static_cast<const arrow::UInt64Array&>(array).Value(row));
    // Floats go through Bits because decimal text could round two different values to the same
    // string.
    case Type::FLOAT: return Bits(static_cast<const arrow::FloatArray&>(array).Value(row), "f32:", 8);
    case Type::DOUBLE: return Bits(static_cast<const arrow::DoubleArray&>(array).Value(row), "f64:", 16);
    // From here to DURATION the raw count is printed without its unit, so a difference in unit has
    // to be caught by comparing schemas.
    case Type::DATE32: return std::to_string(static_cast<const arrow::Date32Array&>(array).Value(row));
    case Type::DATE64: return std::to_string(static_cast<const arrow::Date64Array&>(array).Value(row));
    case Type::TIME32: return std::to_string(static_cast<const arrow::Time32Array&>(array).Value(row));
    case Type::TIME64: return std::to_string(static_cast<const arrow::Time64Array&>(array).Value(row));
    case Type::TIMESTAMP: return std::to_string(static_cast<const arrow::TimestampArray&>(array).Value(row));
    case Type::DURATION: return std::to_string(static_cast<const arrow::DurationArray&>(array).Value(row));
    case Type::INTERVAL_MONTHS: return std::to_string(static_cast<const arrow::MonthIntervalArray&>(array).Value(row));
    case Type::INTERVAL_DAY_TIME: {
      const auto v = static_cast<const arrow::DayTimeIntervalArray&>(array).GetValue(row);
      return "dt:" + std::to_string(v.days) + "," + std::to_string(v.milliseconds);
    }
    case Type::INTERVAL_MONTH_DAY_NANO: {
      const auto v = static_cast<const arrow::MonthDayNanoIntervalArray&>(array).GetValue(row);
      return "mdn:" + std::to_string(v.months) + "," + std::to_string(v.days) + "," + std::to_string(v.nanoseconds);
    }
    case Type::DECIMAL128:
      // Prints the unscaled integer: 1.23 with scale 2 gives "123". The scale belongs to the type,
      // not to this text.
      return arrow::Decimal128(static_cast<const arrow::Decimal128Array&>(array).GetValue(row)).ToIntegerString();
    case Type::STRING: {
      const auto view = static_cast<const arrow::StringArray&>(array).GetView(row);
      // Hex keeps commas, brackets and unprintable bytes in the data from being confused with the
      // separators used here. LARGE_STRING gives the same text, so offset width does not show.
      return "s:" + Hex(reinterpret_cast<const uint8_t*>(view.data()), static_cast<int64_t>(view.size()));
    }
    case Type::LARGE_STRING: {
      const auto view = static_cast<const arrow::LargeStringArray&>(array).GetView(row);
      return "s:" + Hex(reinterpret_cast<const uint8_t*>(view.data()), static_cast<int64_t>(view.size()));
    }
    case Type::BINARY: {
      const auto view = static_cast<const arrow::BinaryArray&>(array).GetView(row);
      return "b:" + Hex(reinterpret_cast<const uint8_t*>(view.data()), static_cast<int64_t>(view.size()));
    }
    case Type::LARGE_BINARY: {
      const auto view = static_cast<const arrow::LargeBinaryArray&>(array).GetView(row);
      return "b:" + Hex(reinterpret_cast<const uint8_t*>(view.data()), static_cast<int64_t>(view.size()));
    }
    case Type::FIXED_SIZE_BINARY: {
      const auto& a = static_cast<const arrow::FixedSizeBinaryArray&>(array);
      // The length comes from the type, since this layout stores no offsets.
      return "b:" + Hex(a.GetValue(row), a.byte_width());
    }
    case Type::LIST: return ListText(static_cast<const arrow::ListArray&>(array), row);
    case Type::LARGE_LIST: return ListText(static_cast<const arrow::LargeListArray&>(array), row);
    case Type::FIXED_SIZE_LIST: {
      const auto& a = static_cast<const arrow::FixedSizeListArray&>(array);
      std::string out = "[";
      for (int32_t k = 0; k < a.list_size(); ++k) {
        if (k > 0) out += ",";
        // With a list size of 3, row 2 of an unsliced array covers child elements 6, 7 and 8.
        out += CellText(*a.values(), a.value_offset(row) + k);
      }
      return out + "]";
    }
    case Type::MAP: {
      const auto& a = static_cast<const arrow::MapArray&>(array);
      std::string out = "{";
      for (int32_t k = 0; k < a.value_length(row); ++k) {
        if (k > 0) out += ",";
        // Keys and items are parallel arrays under one offset. Entries keep their stored order and
        // duplicates stay, so two maps match only if they were written alike.
        out += CellText(*a.keys(), a.value_offset(row) + k) + ":" + CellText(*a.items(), a.value_offset(row) + k);
      }
      return out + "}";
    }
    case Type::STRUCT: {
      const auto& a = static_cast<const arrow::StructArray&>(array);
      std::string out = "{";
      for (int i = 0; i < a.num_fields(); ++i) {
        if (i > 0) out += ",";
        // Struct children are read at the struct's own row. A null struct has already returned
        // "null", even if its children hold values there.
        out += a.struct_type()->field(i)->name() + "=" + CellText(*a.field(i), row);
      }
      return out + "}";
    }
    case Type::DICTIONARY: {
      const auto& a = static_cast<const arrow::DictionaryArray&>(array);
      // Follows the index to the value: index 1 into ["a", "b"] prints like a plain "b". A null
      // index was caught above, and a null dictionary entry prints as "null".
      return CellText(*a.dictionary(), a.GetValueIndex(row));
    }
    // Names the type in the text, so a comparison fails with a readable reason.
    default: return "<unsupported " + array.type()->ToString() + ">";
  }
}

}  // namespace ombrel_arrow_test
