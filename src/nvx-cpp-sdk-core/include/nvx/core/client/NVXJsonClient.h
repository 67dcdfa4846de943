#pragma once

#include <nvx/core/client/NVXProtocolClient.h>
#include <nvx/core/utils/json/JsonSerializer.h>

#include <istream>

namespace Nvx {
namespace Client {

template <>
struct PayloadReader<Utils::Json::JsonValue> {
  static Utils::Json::JsonValue Read(std::istream& body, bool& parsed) {
    Utils::Json::JsonValue value(body);
    parsed = value.WasParseSuccessful();
    return value;
  }
};

using JsonOutcome = Utils::Outcome<NorvexWebServiceResult<Utils::Json::JsonValue>, NVXError<CoreErrors>>;

// The protocol client of JSON services.
class NVXJsonClient : public NVXProtocolClient<JsonOutcome, Utils::Json::JsonValue> {
 public:
  using NVXProtocolClient::NVXProtocolClient;

 protected:
  NVXError<CoreErrors> CreateParseError() const override {
    return NVXError<CoreErrors>(CoreErrors::UNKNOWN, "Json Parser Error", "Failed to parse JSON response", false);
  }
  const char* GetClientLogTag() const override { return "NVXJsonClient"; }
};

}  // namespace Client
}  // namespace Nvx
