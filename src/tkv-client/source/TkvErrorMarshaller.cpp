#include <nvx/tkv/TkvErrorMarshaller.h>

#include <cstring>

namespace Nvx {
namespace Client {

NVXError<CoreErrors> TkvErrorMarshaller::FindErrorByName(const char* exceptionName) const {
  using Tkv::TkvErrors;
  struct Known {
    const char* name;
    TkvErrors kind;
    bool retryable;
  };
  // The identity provider being unreachable is worth another try; every other refusal is final.
  static const Known kKnown[] = {
      {"ExpiredTokenException", TkvErrors::EXPIRED_TOKEN, false},
      {"IDPCommunicationError", TkvErrors::I_D_P_COMMUNICATION_ERROR, true},
      {"IDPRejectedClaim", TkvErrors::I_D_P_REJECTED_CLAIM, false},
      {"InvalidAuthorizationMessageException", TkvErrors::INVALID_AUTHORIZATION_MESSAGE, false},
      {"InvalidIdentityToken", TkvErrors::INVALID_IDENTITY_TOKEN, false},
      {"MalformedPolicyDocument", TkvErrors::MALFORMED_POLICY_DOCUMENT, false},
      {"PackedPolicyTooLarge", TkvErrors::PACKED_POLICY_TOO_LARGE, false},
      {"RegionDisabledException", TkvErrors::REGION_DISABLED, false},
  };
  if (exceptionName != nullptr) {
    for (const auto& known : kKnown) {
      if (std::strcmp(exceptionName, known.name) == 0) {
        return NVXError<CoreErrors>(static_cast<CoreErrors>(known.kind), known.name, "", known.retryable);
      }
    }
  }
  return XmlErrorMarshaller::FindErrorByName(exceptionName);
}

}  // namespace Client
}  // namespace Nvx
