/*
 * Finds the value behind a union cell and delivers union columns to bound buffers. A row's type
 * code picks a child index, the index picks the member array, and the mode decides which row of
 * that member holds the value; each step is checked and throws HY000 when the data does not fit.
 * ResolveValueCell repeats these steps through nested unions and dictionaries, while
 * UnionArrayAccessor uses them to hand each row to the accessor of its member.
 */
#include "result_set_fetcher/arrow_ipc/accessors/union_array_accessor.h"

#include <string>

#include "result_set_fetcher/arrow_ipc/accessors/dictionary_array_accessor.h"
#include "sql_exception.h"

namespace ombrel::arrow_ipc::accessors {

namespace {

[[noreturn]] void ThrowUnionError(const std::string& message) { OMBREL_THROW(message, "HY000", SQL_ERROR, 0); }

std::string UnionLabel(const arrow::UnionArray& array) {
  return "Arrow union column of type " + array.type()->ToString();
}

}  // namespace

bool IsUnionTypeId(arrow::Type::type id) {
  return id == arrow::Type::SPARSE_UNION || id == arrow::Type::DENSE_UNION;
}

const arrow::UnionArray& CheckedUnionArray(const arrow::Array& array) {
  if (array.type() == nullptr || !IsUnionTypeId(array.type_id())) {
    ThrowUnionError("Arrow column of type " + (array.type() ? array.type()->ToString() : std::string("null")) +
                    " is not a union.");
  }
  return static_cast<const arrow::UnionArray&>(array);
}

// A type code is not a child index. With type codes {5, 7}, child_ids[5] is 0 and child_ids[7] is
// 1, so code 7 selects child 1, while code 6 maps to kInvalidChildId and throws. The sign test
// must come first, because a negative code would become a huge index after the cast.
std::int32_t CheckedUnionChildIndex(const arrow::UnionArray& array, std::int64_t row) {
  const std::int8_t code = array.type_code(row);
  const std::vector<int>& child_ids = array.union_type()->child_ids();
  if (code < 0 || static_cast<std::size_t>(code) >= child_ids.size() ||
      child_ids[static_cast<std::size_t>(code)] == arrow::UnionType::kInvalidChildId) {
    ThrowUnionError(UnionLabel(array) + " has no member with type id " + std::to_string(code) + " at row " +
                    std::to_string(row) + ".");
  }
  return child_ids[static_cast<std::size_t>(code)];
}

std::shared_ptr<arrow::Array> CheckedUnionChild(const arrow::UnionArray& array, std::int32_t member) {
  std::shared_ptr<arrow::Array> child;
  if (member >= 0 && member < array.union_type()->num_fields()) {
    child = array.field(member);
  }
  if (child == nullptr || child->type() == nullptr) {
    ThrowUnionError(UnionLabel(array) + " is missing member " + std::to_string(member) + ".");
  }
  return child;
}

// A dense union looks the member row up in its offsets: with offsets {0, 0, 1}, row 2 reads member
// row 1. A sparse union uses the row unchanged, since Arrow's field() has already sliced the
// member to the union's own offset. The bounds test protects later reads from corrupt offsets.
std::int64_t CheckedUnionChildRow(const arrow::UnionArray& array, std::int64_t row, const arrow::Array& member) {
  const std::int64_t member_row =
      array.mode() == arrow::UnionMode::DENSE
          ? static_cast<std::int64_t>(static_cast<const arrow::DenseUnionArray&>(array).value_offset(row))
          : row;
  if (member_row < 0 || member_row >= member.length()) {
    ThrowUnionError(UnionLabel(array) + " selects member row " + std::to_string(member_row) +
                    " outside its member of length " + std::to_string(member.length()) + " at row " +
                    std::to_string(row) + ".");
  }
  return member_row;
}

UnionMember ResolveUnionMember(const arrow::Array& array, std::int64_t row) {
  const arrow::UnionArray& union_array = CheckedUnionArray(array);
  UnionMember out;
  out.array = CheckedUnionChild(union_array, CheckedUnionChildIndex(union_array, row));
  out.row = CheckedUnionChildRow(union_array, row, *out.array);
  return out;
}

// Releases the crossed members innermost first, the reverse of the order in which ResolveValueCell
// pushed them.
ResolvedValueCell::~ResolvedValueCell() {
  while (!keep_alive.empty()) keep_alive.pop_back();
}

// Loops until the current array is neither a union nor a dictionary, so any nesting of the two is
// followed. Unions have no validity bitmap of their own, so NULL is decided at the dictionary or
// at the final array. For a NULL cell value_row stays empty, but value_array still names the array
// where the search ended.
ResolvedValueCell ResolveValueCell(const arrow::Array& array, std::int64_t row, const arrow::Field* field) {
  ResolvedValueCell cell;
  cell.value_field = field;
  const arrow::Array* current = &array;
  std::int64_t current_row = row;
  for (;;) {
    if (IsUnionTypeId(current->type_id())) {
      const arrow::UnionArray& union_array = CheckedUnionArray(*current);
      const std::int32_t member = CheckedUnionChildIndex(union_array, current_row);
      // The innermost union member's field replaces the caller's; dictionary steps leave it alone.
      cell.value_field = union_array.union_type()->field(member).get();
      std::shared_ptr<arrow::Array> child = CheckedUnionChild(union_array, member);
      current_row = CheckedUnionChildRow(union_array, current_row, *child);
      current = child.get();
      // The raw pointer in current stays valid after the move, because keep_alive now owns the
      // member.
      cell.keep_alive.push_back(std::move(child));
      cell.through_union = true;
      continue;
    }
    if (current->type_id() == arrow::Type::DICTIONARY) {
      const DictionaryCell resolved = ResolveDictionaryCell(*current, current_row);
      if (resolved.value_row) {
        current = resolved.value_array;
        current_row = *resolved.value_row;
        continue;
      }
      cell.value_array = resolved.value_array;
      return cell;
    }
    cell.value_array = current;
    if (current->IsValid(current_row)) {
      cell.value_row = current_row;
    }
    return cell;
  }
}

std::shared_ptr<arrow::Array> DecodeUnionDictionaryMembers(const std::shared_ptr<arrow::Array>& array,
                                                           arrow::MemoryPool* pool) {
  // A union with an offset is left alone: field() would return sliced sparse members, whose data
  // no longer lines up with the parent's offset.
  if (array == nullptr || !IsUnionTypeId(array->type_id()) || array->offset() != 0) {
    return array;
  }
  const arrow::UnionArray& union_array = CheckedUnionArray(*array);
  // Copies only the ArrayData record, so replacing children leaves the input array untouched while
  // the buffers stay shared.
  auto data = std::make_shared<arrow::ArrayData>(*array->data());
  arrow::FieldVector fields = union_array.union_type()->fields();
  bool changed = false;
  for (std::int32_t m = 0; m < union_array.union_type()->num_fields(); ++m) {
    std::shared_ptr<arrow::Array> member = CheckedUnionChild(union_array, m);
    std::shared_ptr<arrow::Array> decoded = member;
    if (member->type_id() == arrow::Type::DICTIONARY) {
      // Expanded values can themselves be a union with dictionary members, hence the second pass
      // over the result.
      decoded = DecodeUnionDictionaryMembers(DecodeDictionaryColumn(*member, pool), pool);
    } else if (IsUnionTypeId(member->type_id())) {
      decoded = DecodeUnionDictionaryMembers(member, pool);
    }
    // Pointer identity is the sign of change, because the recursive call returns its argument
    // itself when there is nothing to expand.
    if (decoded.get() != member.get()) {
      data->child_data[static_cast<std::size_t>(m)] = decoded->data();
      fields[static_cast<std::size_t>(m)] = fields[static_cast<std::size_t>(m)]->WithType(decoded->type());
      changed = true;
    }
  }
  if (!changed) {
    return array;
  }
  // The type code buffer is reused as it is, so the new type must keep the same codes in the same
  // order.
  const std::vector<std::int8_t>& codes = union_array.union_type()->type_codes();
  data->type = union_array.mode() == arrow::UnionMode::DENSE ? arrow::dense_union(fields, codes)
                                                             : arrow::sparse_union(fields, codes);
  return arrow::MakeArray(data);
}

// The column is held by plain pointer and must outlive the accessor. Both vectors are indexed by
// child index, not by type code.
UnionArrayAccessor::UnionArrayAccessor(const arrow::UnionArray& column,
                                       std::vector<std::shared_ptr<arrow::Array>> member_arrays,
                                       std::vector<std::unique_ptr<Accessor>> accessors, std::int16_t type)
    : Accessor(type), union_array(&column), members(std::move(member_arrays)), member_accessors(std::move(accessors)) {}

// Accessors go before the member arrays they read from.
UnionArrayAccessor::~UnionArrayAccessor() {
  while (!member_accessors.empty()) member_accessors.pop_back();
  while (!members.empty()) members.pop_back();
}

std::int64_t UnionArrayAccessor::GetColumnarData(const ColumnBinding& binding, std::int64_t first_row,
                                                 std::uint64_t row_count, std::int64_t& bytes_delivered,
                                                 bool piecewise, DiagnosticManager& diagnostics,
                                                 std::uint16_t* row_status) {
  // Rows are clipped to the end of the column: with length 10, first_row 8 and row_count 5, n is
  // 2.
  std::int64_t n = union_array->length() - first_row;
  if (first_row < 0 || n <= 0 || row_count == 0) {
    return 0;
  }
  if (static_cast<std::uint64_t>(n) > row_count) {
    n = static_cast<std::int64_t>(row_count);
  }
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t row = first_row + i;
    const std::int32_t m = CheckedUnionChildIndex(*union_array, row);
    if (static_cast<std::size_t>(m) >= member_accessors.size() || member_accessors[static_cast<std::size_t>(m)] == nullptr) {
      ThrowUnionError(UnionLabel(*union_array) + " is missing member " + std::to_string(m) + ".");
    }
    const std::int64_t member_row = CheckedUnionChildRow(*union_array, row, *members[static_cast<std::size_t>(m)]);
    // Each row goes to its member as a one-row request, so the binding is shifted to that row
    // first: with buffer_length 4, i = 3 moves data by 12 bytes and the indicator by 3 entries.
    ColumnBinding element = binding;
    if (element.data != nullptr) {
      element.data = static_cast<unsigned char*>(element.data) + i * binding.buffer_length;
    }
    if (element.length_indicator != nullptr) {
      element.length_indicator += i;
    }
    const std::int64_t delivered =
        member_accessors[static_cast<std::size_t>(m)]->GetColumnarData(element, member_row, 1, bytes_delivered,
                                                                       piecewise, diagnostics,
                                                                       row_status != nullptr ? row_status + i : nullptr);
    // Anything but one delivered row would leave a bound element unwritten although n counts it.
    if (delivered != 1) {
      ThrowUnionError(UnionLabel(*union_array) + " failed to deliver member row " + std::to_string(member_row) +
                      " at row " + std::to_string(row) + ".");
    }
  }
  return n;
}

}  // namespace ombrel::arrow_ipc::accessors
