/*
 * Narrows the auth schemes a service offers to the ordered list of options one request may use. A
 * concrete resolver supplies the candidates in resolveAuthSchemeImpl. The base's resolveAuthScheme
 * then passes them, with the request's preferences, through filterByPreferences to one shared
 * function that is not a template. An override can therefore replace the candidates, the filter or
 * the whole sequence.
 */
#pragma once
// Which auth scheme options a request may use, ordered by the configured preferences.

#include <anvilo/auth/NvxAuth.h>
#include <nvx/core/auth/signer/NVXAuthV4Signer.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/crt/Optional.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace anvilo {

extern const char SIGV4_PREFERENCE[];
extern const char SIGV4A_PREFERENCE[];
extern const char BEARER_PREFERENCE[];
extern const char NO_AUTH_PREFERENCE[];
// Preference name to scheme id, in the order preferences are matched.
extern const std::pair<const char*, const char*> AUTH_SCHEME_NAME_TO_ID[4];

// What a resolver may look at when it chooses candidates for one request. The base class itself
// reads only the preferences.
struct DefaultAuthSchemeResolverParameters {
  using AdditionalProperty = std::variant<std::string, bool, Nvx::Client::NVXAuthV4Signer::PayloadSigningPolicy,
                                          Nvx::Auth::NVXSigningAlgorithm, std::vector<std::string>>;
  std::string serviceName;
  std::string operation;
  Nvx::Crt::Optional<std::string> region;
  std::vector<std::string> preferences;
  std::unordered_map<std::string, AdditionalProperty> additionalProperties;
};

template <typename ParametersT = DefaultAuthSchemeResolverParameters,
          typename ConfigT = Nvx::Client::ClientConfiguration>
class AuthSchemeResolverBase {
 public:
  // Does nothing by default; a resolver that needs configuration values overrides it.
  virtual void Init(const ConfigT&) {}
  virtual ~AuthSchemeResolverBase() = default;
  virtual std::vector<AuthSchemeOption> resolveAuthScheme(const ParametersT& parameters) {
    return filterByPreferences(resolveAuthSchemeImpl(parameters), parameters.preferences);
  }
  virtual std::vector<AuthSchemeOption> resolveAuthSchemeImpl(const ParametersT& parameters) = 0;
  // In the order of the preferences (each naming the first option of its scheme); all the options
  // when the preferences are empty or name none of them.
  virtual std::vector<AuthSchemeOption> filterByPreferences(const std::vector<AuthSchemeOption>& options,
                                                            const std::vector<std::string>& preferences);
};

template <typename ParametersT = DefaultAuthSchemeResolverParameters>
class GenericAuthSchemeResolver : public AuthSchemeResolverBase<ParametersT> {
 public:
  // The given list serves every request, since resolveAuthSchemeImpl ignores its parameters. It
  // returns a copy, so filtering one request's options leaves the stored list as it was.
  explicit GenericAuthSchemeResolver(std::vector<AuthSchemeOption> options) : m_options(std::move(options)) {}
  std::vector<AuthSchemeOption> resolveAuthSchemeImpl(const ParametersT&) override { return m_options; }

 private:
  std::vector<AuthSchemeOption> m_options;
};

std::vector<AuthSchemeOption> FilterAuthSchemeOptionsByPreferences(const std::vector<AuthSchemeOption>& options,
                                                                   const std::vector<std::string>& preferences);

template <typename ParametersT, typename ConfigT>
std::vector<AuthSchemeOption> AuthSchemeResolverBase<ParametersT, ConfigT>::filterByPreferences(
    const std::vector<AuthSchemeOption>& options, const std::vector<std::string>& preferences) {
  // Filtering depends on neither template parameter, so its logic sits in one ordinary function
  // that all the instances call.
  return FilterAuthSchemeOptionsByPreferences(options, preferences);
}

}  // namespace anvilo
