#pragma once
// Facts about SQL and C data types: column size, display size, buffer length,
// precision, descriptor defaults, the default C type, the SQL type name and the
// datetime sub-code. Pure functions over constant tables.

#include <sql.h>

#include <cstdint>
#include <string>

struct ColumnW;

extern const int MIN_INT_SCALE;
extern const int MAX_INT_SCALE;
extern const int MAX_DECIMAL_PRECISION_SCALE;

bool IsComplexType(const std::string& type_text);
int GetMaxCharacterLength(const std::string& type_text, int string_length, int complex_length);
int ZonedTemporalTextWidth(std::int16_t sql_type, const std::string& type_text);

// P is the column's declared length or precision; the scale is not read.
int GetColumnSize(std::int16_t sql_type, const std::string& type_text, int length_or_precision, int scale,
                  int complex_length, int binary_length);
int GetDisplaySize(std::int16_t sql_type, const std::string& type_text, int length_or_precision, int scale,
                   int complex_length, int binary_length);
int GetBufferLength(std::int16_t sql_type, const std::string& type_text, int length_or_precision, int scale,
                    int complex_length, int binary_length);
int GetMaximumTypeSize(std::int16_t sql_type, const std::string& type_text, int string_length, int complex_length,
                       int binary_length);
int GetIntegralPrecision(std::int16_t sql_type);
std::int16_t GetColumnPrecision(std::int16_t sql_type, int value);

const std::string& GetSqlTypeName(std::int16_t sql_type);
std::int16_t GetDefaultCTypeFromSqlType(std::int16_t sql_type);
std::int16_t GetDateTimeSubCode(std::int16_t sql_type);

std::int16_t GetSqlTypeDescLength(std::int16_t sql_type);
std::int16_t GetSqlTypeDescPrecision(std::int16_t sql_type);
std::int16_t GetSqlTypeDescScale(std::int16_t sql_type);
int GetSqlTypeOctetLength(std::int16_t sql_type);

std::int16_t GetCtypeDescLengthDefault(std::int16_t c_type);
std::int16_t GetCtypeDescPrecision(std::int16_t c_type);
std::int64_t GetBufferLenghtForCType(std::int16_t c_type, std::int64_t length);

// The attribute cells of one SQLGetTypeInfo row. Each marks the cell NULL where
// the type has no such attribute, else stores the value into the cell's
// alternative (which the caller chose for the column).
void SetLiteralPrefix(ColumnW& cell, std::int16_t sql_type);
void SetLiteralSuffix(ColumnW& cell, std::int16_t sql_type);
void SetCreateParams(ColumnW& cell, std::int16_t sql_type);
void SetUnsignedAttribute(ColumnW& cell, std::int16_t sql_type);
void SetNumPrecRadix(ColumnW& cell, std::int16_t sql_type);
void SetMinimumScale(ColumnW& cell, std::int16_t sql_type, int scale);
void SetMaximumScale(ColumnW& cell, std::int16_t sql_type, int scale);
void SetDateTimeSub(ColumnW& cell, std::int16_t sql_type, std::int16_t sql_data_type);
