#pragma once
// The result metadata object beside a result object (its key + ".metadata"):
// a leading field, then one length-delimited record per column in the
// Protocol Buffers wire encoding, decoded into the query service's column
// records in the shape of a first result page.

#include <cstdint>
#include <string>
#include <string_view>

#include "client/ombrel_api_client.h"

// A success with update count 0, no rows and the decoded column list. Throws
// HY000 "Not enough space!" when a length or value runs past its record or the
// object, std::runtime_error for a record that does not start with field 4 or
// an unknown field.
Nvx::Ombrel::Model::GetQueryResultsOutcome ConstrutMetadataFromZibFile(const std::string& data);

// Both advance `view`; internal to the decoder, visible for tests.
void CheckStringSizeAndThrow(std::size_t remaining, std::size_t needed);
std::uint32_t ReadVarIntValue(std::string_view& view);
