/*
 * Turns a binary column description into a results page that holds metadata and no rows. The
 * readers share one string view and each removes what it consumed from the front, so calls must
 * follow the byte order of the data. Each column's bytes are cut out by their length and decoded
 * into a JSON object, and the page is built from the collected objects.
 */
#include "result_set_fetcher/zib_metadata.h"

#include <nvx/core/utils/json/JsonSerializer.h>

#include <sql.h>

#include <stdexcept>
#include <vector>

#include "logger.h"
#include "sql_exception.h"

using Nvx::Utils::Json::JsonValue;

// Must run before bytes are taken from a view, since front() and remove_prefix() are undefined
// past its end.
void CheckStringSizeAndThrow(std::size_t remaining, std::size_t needed) {
  if (needed > remaining) OMBREL_THROW("Not enough space!", "HY000", SQL_ERROR, 0);
}

// Seven bits per byte, lowest group first, the high bit meaning that more follow: AC 02 gives 0x2C
// + (2 << 7) = 300.
std::uint32_t ReadVarIntValue(std::string_view& view) {
  std::uint32_t value = 0;
  // The low 32 bits come from the first five bytes; a longer encoding (a
  // negative number) is consumed up to ten bytes and its high bits dropped.
  for (int index = 0; index < 10; ++index) {
    CheckStringSizeAndThrow(view.size(), 1);
    const auto byte = static_cast<unsigned char>(view.front());
    view.remove_prefix(1);
    // A sixth byte would shift by 35, which is undefined for 32 bits.
    if (index < 5) value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * index);
    if ((byte & 0x80) == 0) break;
  }
  return value;
}

namespace {

std::string ReadText(std::string_view& record) {
  const std::uint32_t length = ReadVarIntValue(record);
  // Without this check substr would quietly return a shorter text.
  CheckStringSizeAndThrow(record.size(), length);
  std::string text(record.substr(0, length));
  record.remove_prefix(length);
  return text;
}

// A one-byte flag value.
unsigned char ReadFlagByte(std::string_view& record) {
  CheckStringSizeAndThrow(record.size(), 1);
  const auto byte = static_cast<unsigned char>(record.front());
  record.remove_prefix(1);
  return byte;
}

// Reads only its own slice, so a bad length inside one column throws instead of running into the
// next.
JsonValue DecodeColumnRecord(std::string_view record) {
  JsonValue column;
  while (!record.empty()) {
    const auto tag = static_cast<unsigned char>(record.front());
    record.remove_prefix(1);
    switch (tag) {
      case 0x0A:
        column.WithString("CatalogName", ReadText(record));
        break;
      case 0x22:
        column.WithString("Name", ReadText(record));
        break;
      case 0x2A:
        column.WithString("Label", ReadText(record));
        break;
      case 0x32:
        column.WithString("Type", ReadText(record));
        break;
      case 0x38:
        // The cast restores the sign: low bits 0xFFFFFFFF become -1.
        column.WithInt64("Precision", static_cast<std::int32_t>(ReadVarIntValue(record)));
        break;
      case 0x40:
        column.WithInt64("Scale", static_cast<std::int32_t>(ReadVarIntValue(record)));
        break;
      case 0x48:
        // The byte must still be consumed, or it would be read as the next tag.
        ReadFlagByte(record);  // nullability is not carried over
        break;
      case 0x50:
        column.WithBool("CaseSensitive", ReadFlagByte(record) != 0);
        break;
      default:
        OMBREL_LOG_TRACE("Couldn't parse field:", std::string(record));
        // An unknown tag doesn't tell how long its value is, so decoding can't skip it. The number
        // shown is signed: 0x9A appears as -102.
        throw std::runtime_error("Unknown type: " + std::to_string(static_cast<int>(static_cast<signed char>(tag))));
    }
  }
  return column;
}

}  // namespace

Nvx::Ombrel::Model::GetQueryResultsOutcome ConstrutMetadataFromZibFile(const std::string& data) {
  std::string_view view(data);
  CheckStringSizeAndThrow(view.size(), 2);
  view.remove_prefix(1);  // the leading field's tag
  const std::uint32_t leading = ReadVarIntValue(view);
  CheckStringSizeAndThrow(view.size(), leading);
  view.remove_prefix(leading);
  std::vector<JsonValue> columns;
  while (!view.empty()) {
    if (static_cast<unsigned char>(view.front()) != 0x22) throw std::runtime_error("Failed to parse the string.");
    view.remove_prefix(1);
    CheckStringSizeAndThrow(view.size(), 1);
    const std::uint32_t length = ReadVarIntValue(view);
    CheckStringSizeAndThrow(view.size(), length);
    columns.push_back(DecodeColumnRecord(view.substr(0, length)));
    view.remove_prefix(length);
  }
  // With no columns after the leading field, the list is empty and the page is still returned.
  Nvx::Utils::Array<JsonValue> list(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) list[i] = std::move(columns[i]);
  JsonValue metadata;
  metadata.WithArray("ColumnInfo", std::move(list));
  JsonValue result_set;
  result_set.WithObject("ResultSetMetadata", std::move(metadata));
  JsonValue page;
  page.WithInt64("UpdateCount", 0);
  page.WithObject("ResultSet", std::move(result_set));
  return Nvx::Ombrel::Model::GetQueryResultsResult(page.View());
}
