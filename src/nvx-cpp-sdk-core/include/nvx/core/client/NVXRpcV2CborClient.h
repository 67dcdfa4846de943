#pragma once

#include <nvx/core/client/NVXProtocolClient.h>
#include <nvx/core/utils/cbor/CborValue.h>

#if defined(NVX_CRT_HAS_CBOR)

#include <istream>

namespace Nvx {
namespace Client {

template <>
struct PayloadReader<Utils::Cbor::CborValue> {
  // The body counts as parsed when its first data item decodes whole; the value handed on keeps
  // its own decoder at the first byte.
  static Utils::Cbor::CborValue Read(std::istream& body, bool& parsed) {
    Utils::Cbor::CborValue value(body);
    const Utils::Cbor::CborValue probe(value);
    const auto decoder = probe.GetDecoder();
    parsed = decoder && *decoder && decoder->ConsumeNextWholeDataItem();
    return value;
  }
};

using CborOutcome = Utils::Outcome<NorvexWebServiceResult<Utils::Cbor::CborValue>, NVXError<CoreErrors>>;

// The protocol client of CBOR (RPC v2) services.
class NVXRpcV2CborClient : public NVXProtocolClient<CborOutcome, Utils::Cbor::CborValue> {
 public:
  using NVXProtocolClient::NVXProtocolClient;

 protected:
  NVXError<CoreErrors> CreateParseError() const override {
    return NVXError<CoreErrors>(CoreErrors::UNKNOWN, "Cbor Parser Error", "Failed to parse CBOR response", false);
  }
  const char* GetClientLogTag() const override { return "NVXRpcV2CborClient"; }
};

}  // namespace Client
}  // namespace Nvx

#endif
