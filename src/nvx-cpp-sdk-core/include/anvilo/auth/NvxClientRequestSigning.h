/*
 * Carries a request from its chosen auth option to a signed request, keeping no state of its own:
 * the functions are static and the caller passes in the scheme map. An ordinary call takes two
 * steps. ResolveIdentity comes first and the caller stores its result in the context, then
 * SignRequest reads it from there. PreSignRequest has no context and does both steps in one go.
 * Failures come back as error outcomes.
 */
#pragma once
// Signing dispatch of the generic client: the scheme of a chosen option is looked up in the client's
// scheme map, its identity resolver gives the identity and its signer signs or presigns. A context
// is the generic client's request context: its chosen option, the identity resolved for it and the
// service request.

#include <anvilo/auth/NvxAuth.h>
#include <anvilo/auth/NvxAuthSchemes.h>
#include <nvx/core/NorvexWebServiceRequest.h>
#include <nvx/core/utils/memory/NvxMemory.h>
#include <nvx/crt/Optional.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

namespace anvilo {

using NvxAuthSchemeVariant = std::variant<SigV4AuthScheme, SigV4aAuthScheme, NoAuthScheme>;

template <typename AuthSchemesVariantT = NvxAuthSchemeVariant>
class NvxClientRequestSigning {
 public:
  using SchemeMap = std::unordered_map<std::string, AuthSchemesVariantT>;
  using HttpRequestOutcome = Nvx::Utils::Outcome<std::shared_ptr<Nvx::Http::HttpRequest>, CoreError>;
  using IdentityOutcome = Nvx::Utils::Outcome<std::shared_ptr<NvxIdentity>, CoreError>;
  using SchemeOutcome = Nvx::Utils::Outcome<Nvx::Crt::Optional<AuthSchemesVariantT>, CoreError>;

  // Returns a copy of the scheme, not a reference into the map. The callers can then visit it as a
  // mutable object although the map is const, and the copy still shares its resolver and signer
  // with the stored scheme.
  static SchemeOutcome ResolveAuthScheme(const AuthSchemeOption& option, const SchemeMap& schemes) {
    // A std::string must not be built from a null pointer, so an option without an id is looked up
    // under the empty string.
    const auto found = schemes.find(option.schemeId() != nullptr ? option.schemeId() : "");
    if (found == schemes.end()) {
      return Error("Requested AuthSchemeOption was not found within client Auth Schemes");
    }
    return Nvx::Crt::Optional<AuthSchemesVariantT>(found->second);
  }

  template <typename ContextT>
  static IdentityOutcome ResolveIdentity(const ContextT& context, const SchemeMap& schemes) {
    auto scheme = ResolveAuthScheme(context.authSchemeOption, schemes);
    if (!scheme.IsSuccess()) return scheme.GetError();
    // The visitor returns nothing and reports through this variable, which stays empty until one
    // of its branches has set an outcome.
    std::optional<IdentityOutcome> result;
    std::visit(
        [&](auto& authScheme) {
          auto resolver = authScheme.identityResolver();
          if (!resolver) {
            result = Error("Auth scheme provided a nullptr identityResolver");
            return;
          }
          PropertyMap additional;
          // The request's service-specific parameters reach the resolver as additional properties.
          // A context without a request is allowed and gives an empty map.
          if (context.request != nullptr) {
            if (const auto params = context.request->GetServiceSpecificParameters()) {
              for (const auto& [name, value] : params->parameterMap) additional.emplace(name, value);
            }
          }
          auto identity = resolver->getIdentity(context.authSchemeOption.identityProperties(), additional);
          if (!identity.IsSuccess()) {
            result = identity.GetError();
            return;
          }
          // Ownership moves from the outcome to the shared pointer, and release keeps the outcome
          // from deleting the identity as well. The concrete type is hidden here, and
          // SignWithAuthScheme later recovers it with a dynamic_cast.
          result = std::shared_ptr<NvxIdentity>(identity.GetResultWithOwnership().release());
        },
        *scheme.GetResult());
    if (!result) return Error("Failed to sign with an unknown error");
    return std::move(*result);
  }

  template <typename ContextT>
  static HttpRequestOutcome SignRequest(std::shared_ptr<Nvx::Http::HttpRequest> request, const ContextT& context,
                                        const SchemeMap& schemes) {
    auto scheme = ResolveAuthScheme(context.authSchemeOption, schemes);
    if (!scheme.IsSuccess()) return scheme.GetError();
    // The scheme is passed by reference to the copy held in the local outcome, which lives until
    // signing has returned.
    return SignWithAuthScheme(std::move(request), *scheme.GetResult(), context);
  }

  template <typename ContextT>
  static HttpRequestOutcome SignWithAuthScheme(std::shared_ptr<Nvx::Http::HttpRequest> request,
                                               AuthSchemesVariantT& scheme, const ContextT& context) {
    std::optional<HttpRequestOutcome> result;
    std::visit(
        [&](auto& authScheme) {
          auto signer = authScheme.signer();
          if (!signer) {
            result = Error("Auth scheme provided a nullptr signer");
            return;
          }
          // The cast gives null both when no identity was stored and when the stored one is not a
          // credential identity, so the check below covers both cases.
          const auto* identity = dynamic_cast<const NvxCredentialIdentityBase*>(context.identity.get());
          if (identity == nullptr) {
            // Signing needs the identity that resolution stored; without one nothing can be signed.
            result = Error("Failed to sign with an unknown error");
            return;
          }
          result = signer->sign(request, *identity, context.authSchemeOption.signerProperties());
        },
        scheme);
    if (!result) return Error("Failed to sign with an unknown error");
    return std::move(*result);
  }

  // Resolves a new identity on each call and does not reuse one from an earlier request.
  static HttpRequestOutcome PreSignRequest(std::shared_ptr<Nvx::Http::HttpRequest> request,
                                           const AuthSchemeOption& option, const SchemeMap& schemes,
                                           const std::string& region, const std::string& serviceName,
                                           long long expirationInSeconds) {
    auto scheme = ResolveAuthScheme(option, schemes);
    if (!scheme.IsSuccess()) return scheme.GetError();
    std::optional<HttpRequestOutcome> result;
    std::visit(
        [&](auto& authScheme) {
          auto resolver = authScheme.identityResolver();
          if (!resolver) {
            result = Error("Auth scheme provided a nullptr identityResolver");
            return;
          }
          // There is no service request to take additional properties from, so the option's
          // identity properties fill both arguments.
          auto identity = resolver->getIdentity(option.identityProperties(), option.identityProperties());
          if (!identity.IsSuccess()) {
            result = identity.GetError();
            return;
          }
          // The signer is asked for only after the identity was found, so when both would fail,
          // the identity's error is the one reported.
          auto signer = authScheme.signer();
          if (!signer) {
            result = Error("Auth scheme provided a nullptr signer");
            return;
          }
          // The identity belongs to the local outcome and is gone once the visitor returns, so a
          // signer must not keep a reference to it.
          result = signer->presign(request, *identity.GetResult(), option.signerProperties(), region, serviceName,
                                   expirationInSeconds);
        },
        *scheme.GetResult());
    if (!result) return Error("Failed to sign with an unknown error");
    return std::move(*result);
  }

 private:
  static CoreError Error(const char* message) {
    // Errors raised here share one code, so only the message tells a missing scheme from a missing
    // resolver or signer.
    return CoreError(static_cast<Nvx::Client::CoreErrors>(101), "", message, false);
  }
};

}  // namespace anvilo
