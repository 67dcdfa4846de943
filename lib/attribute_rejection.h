#pragma once
// The standard refusals of connection and statement attributes. Each throws a
// SqlException whose message names the attribute by its ODBC name and number,
// for example "Optional feature not implemented: SQL_ATTR_ENLIST_IN_DTC (1207)".

#include <sql.h>

#include <cstdint>
#include <initializer_list>
#include <string>

// The ODBC name of an attribute or descriptor field, or "UNKNOWN".
std::string AttributeNameToString(int attribute);

[[noreturn]] void ThrowAttributeRejection(const char* message, const char* sql_state, int attribute,
                                          SQLRETURN return_code);
[[noreturn]] void ThrowOptionValueChanged(int attribute);
[[noreturn]] void ThrowOptionalFeatureNotImplemented(int attribute);
[[noreturn]] void ThrowAsyncNotificationNotSupported(int attribute);
// HYC00 for the driver-specific range 16384..32767, HY092 otherwise.
[[noreturn]] void ThrowUnknownAttributeIdentifier(int attribute);

bool IsOneOf(std::uint64_t value, std::initializer_list<std::uint64_t> allowed);
// HY024 "Invalid attribute value" unless `value` is one of `allowed`.
void ValidateAttributeValueIsOneOf(int attribute, std::uint64_t value, std::initializer_list<std::uint64_t> allowed);
