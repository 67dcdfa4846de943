#pragma once
// One Arrow cell as a conversion cell: a typed value where a typed decoder
// exists, the engine's text where the renderer produces it, text only for a
// date or time the ODBC structures cannot hold. Also the refusal of Arrow
// types nobody can read, applied when a schema is described.

#include <cstdint>

#include <arrow/array.h>

#include "conversion/column.h"
#include "result_set_fetcher/arrow_ipc/accessors/lossless_extensions.h"

namespace ombrel::arrow_ipc {

// HY000 "Unsupported Arrow type <type>[ on column "<name>"]".
[[noreturn]] void ThrowUnsupportedArrowType(const arrow::DataType& type, const arrow::Field* field);

// Refuses a field any of whose types (at any depth) no cell reader serves.
void RequireCellReader(const arrow::Field& field);

// The SQL type whose cell alternative holds a lossless extension's value.
std::int16_t LosslessCellSqlType(accessors::LosslessExtension extension);
// The SQL type whose cell alternative holds a typed value of the Arrow type.
std::int16_t TypedCellSqlType(arrow::Type::type id);

ColumnW MapCell(const arrow::Array& array, std::int64_t row, const accessors::CellRenderOptions& options,
                const arrow::Field* field);
ColumnW MapCell(const arrow::Array& array, std::int64_t row);

}  // namespace ombrel::arrow_ipc
