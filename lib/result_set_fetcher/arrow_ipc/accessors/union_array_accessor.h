#pragma once
// Union columns: the checks on union arrays, type codes and member rows, the
// resolution of any cell through dictionary and union indirections to the
// array, row and field that hold its value, the expansion of dictionary
// members, and the accessor that delivers a union column through the accessor
// of each row's member.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <arrow/array.h>
#include <arrow/memory_pool.h>

#include "result_set_fetcher/arrow_ipc/accessors/accessor.h"

namespace ombrel::arrow_ipc::accessors {

bool IsUnionTypeId(arrow::Type::type id);

const arrow::UnionArray& CheckedUnionArray(const arrow::Array& array);
std::int32_t CheckedUnionChildIndex(const arrow::UnionArray& array, std::int64_t row);
std::shared_ptr<arrow::Array> CheckedUnionChild(const arrow::UnionArray& array, std::int32_t member);
std::int64_t CheckedUnionChildRow(const arrow::UnionArray& array, std::int64_t row, const arrow::Array& member);

struct UnionMember {
  std::shared_ptr<arrow::Array> array;
  std::int64_t row = 0;
};
UnionMember ResolveUnionMember(const arrow::Array& array, std::int64_t row);

// One cell after every dictionary and union indirection. It borrows the
// caller's array and field and keeps the union members it crossed alive.
struct ResolvedValueCell {
  const arrow::Array* value_array = nullptr;
  std::optional<std::int64_t> value_row;  // empty: NULL
  bool through_union = false;
  std::vector<std::shared_ptr<arrow::Array>> keep_alive;
  const arrow::Field* value_field = nullptr;

  ResolvedValueCell() = default;
  ResolvedValueCell(ResolvedValueCell&&) = default;
  ResolvedValueCell& operator=(ResolvedValueCell&&) = default;
  ResolvedValueCell(const ResolvedValueCell&) = delete;
  ResolvedValueCell& operator=(const ResolvedValueCell&) = delete;
  ~ResolvedValueCell();
};

ResolvedValueCell ResolveValueCell(const arrow::Array& array, std::int64_t row, const arrow::Field* field);

// For a union without offset, the union with its dictionary-encoded members
// expanded; any other array is returned unchanged.
std::shared_ptr<arrow::Array> DecodeUnionDictionaryMembers(const std::shared_ptr<arrow::Array>& array,
                                                           arrow::MemoryPool* pool);

class UnionArrayAccessor final : public Accessor {
 public:
  UnionArrayAccessor(const arrow::UnionArray& column, std::vector<std::shared_ptr<arrow::Array>> member_arrays,
                     std::vector<std::unique_ptr<Accessor>> accessors, std::int16_t type);
  ~UnionArrayAccessor() override;

  std::int64_t GetColumnarData(const ColumnBinding& binding, std::int64_t first_row, std::uint64_t row_count,
                               std::int64_t& bytes_delivered, bool piecewise, DiagnosticManager& diagnostics,
                               std::uint16_t* row_status) override;

  const arrow::UnionArray* union_array;
  std::vector<std::shared_ptr<arrow::Array>> members;
  std::vector<std::unique_ptr<Accessor>> member_accessors;
};

}  // namespace ombrel::arrow_ipc::accessors
