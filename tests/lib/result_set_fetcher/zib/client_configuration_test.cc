// The data-catalog and object-store clients' configurations from a
// connection's settings, and the data-catalog client's endpoint and errors.

#include <gtest/gtest.h>

#include <nvx/core/Nvx.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>

#include <memory>
#include <string>

#include "client/drevo_service_client.h"
#include "client_utils.h"
#include "connection_settings.h"
#include "nvx_drevo_api_client.h"
#include "zib_client.h"

namespace {

// Turns lists of setting names and values into client configurations and checks which setting
// reaches which service. Settings puts in the region first and the given pairs after it; the
// result goes to BuildDrevoClientConfiguration or, through a ZibClient, to BuildZibConfiguration.
// The second test goes one step further and builds Drevo clients from such configurations, between
// InitAPI and ShutdownAPI, to check the endpoint they settle on.
ConnectionSettings Settings(std::initializer_list<std::pair<const char*, const char*>> values) {
  ConnectionSettings settings;
  settings.SetParameter("NvxRegion", "us-east-1");
  for (const auto& [key, value] : values) settings.SetParameter(key, value);
  return settings;
}

TEST(ClientConfigurations, EachServiceTakesOnlyItsOwnEndpointOverride) {
  // Source of the expected connect timeouts and user agent, so the test follows the SDK's defaults
  // instead of repeating their values.
  const Nvx::Client::ClientConfiguration defaults(true, "legacy", true);
  const ConnectionSettings plain = Settings({{"EndpointOverride", "https://query.local"}});
  const ConnectionSettings own = Settings({{"EndpointOverride", "https://query.local"},
                                          {"DrevoEndpointOverride", "https://catalog.local"},
                                          {"ZibEndpointOverride", "https://store.local"},
                                          {"ConnectionTimeout", "1234"},
                                          {"RequestTimeout", "4321"}});

  const auto drevo = BuildDrevoClientConfiguration(plain);
  // EndpointOverride is set in these settings and still must not show up here, or catalog calls
  // would go to the query host.
  EXPECT_EQ(drevo.endpointOverride, "");
  EXPECT_EQ(drevo.region, "us-east-1");
  EXPECT_EQ(drevo.requestTimeoutMs, 10000u);
  EXPECT_EQ(drevo.connectTimeoutMs, defaults.connectTimeoutMs);
  EXPECT_EQ(drevo.maxConnections, 25u);
  EXPECT_EQ(drevo.userAgent, BuildUserAgent(plain));
  const auto drevo_own = BuildDrevoClientConfiguration(own);
  EXPECT_EQ(drevo_own.endpointOverride, "https://catalog.local");
  // 1234 and 4321 differ, so timeouts that were swapped would show.
  EXPECT_EQ(drevo_own.connectTimeoutMs, 1234u);
  EXPECT_EQ(drevo_own.requestTimeoutMs, 4321u);

  // A null SDK client is enough, as the test builds a configuration and sends nothing.
  const ZibClient store(plain, std::unique_ptr<Nvx::Zib::ZibClient>());
  const auto zib = store.BuildZibConfiguration();
  EXPECT_EQ(zib.endpointOverride, "");
  EXPECT_EQ(zib.requestTimeoutMs, 10000u);
  EXPECT_EQ(zib.connectTimeoutMs, defaults.connectTimeoutMs);
  EXPECT_EQ(zib.maxConnections, 25u);
  EXPECT_EQ(zib.userAgent, defaults.userAgent);  // the client sets the driver's own when it is built
  const ZibClient store_own(own, std::unique_ptr<Nvx::Zib::ZibClient>());
  EXPECT_EQ(store_own.BuildZibConfiguration().endpointOverride, "https://store.local");
  EXPECT_EQ(store_own.BuildZibConfiguration().connectTimeoutMs, 1234u);
  // A connect timeout of 0 leaves the SDK's.
  EXPECT_EQ(BuildDrevoClientConfiguration(Settings({{"ConnectionTimeout", "0"}})).connectTimeoutMs,
            defaults.connectTimeoutMs);
}

TEST(DrevoClient, ResolvesItsEndpointAndNamesItsOwnErrorKind) {
  Nvx::SDKOptions options;
  Nvx::InitAPI(options);
  auto keys = std::make_shared<Nvx::Auth::SimpleNVXCredentialsProvider>(Nvx::Auth::NVXCredentials("AK", "SK"));
  const Nvx::Drevo::DrevoClient regional(keys, BuildDrevoClientConfiguration(Settings({})));
  // rfind with position 0 is a prefix test: service and region are checked, the rest of the host
  // is left open.
  EXPECT_EQ(regional.GetEndpoint().rfind("https://drevo.us-east-1.", 0), 0u) << regional.GetEndpoint();
  const Nvx::Drevo::DrevoClient own(
      keys, BuildDrevoClientConfiguration(Settings({{"DrevoEndpointOverride", "https://catalog.local:8443"}})));
  // An override is taken as it stands, port included, with no region worked into it.
  EXPECT_EQ(own.GetEndpoint(), "https://catalog.local:8443");
  // Without a region or an endpoint every call fails without a request.
  ConnectionSettings none;
  // Built from bare settings, because Settings would add a region and the endpoint would then
  // resolve.
  const Nvx::Drevo::DrevoClient unresolved(keys, BuildDrevoClientConfiguration(none));
  EXPECT_EQ(unresolved.GetEndpoint(), "");
  const auto outcome = unresolved.GetCatalogs(Nvx::Drevo::Model::GetCatalogsRequest());
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_NE(outcome.GetError().GetMessage().find("Missing Region"), std::string::npos)
      << outcome.GetError().GetMessage();

  const Nvx::Drevo::DrevoErrorMarshaller marshaller;
  const auto missing = marshaller.FindErrorByName("EntityNotFoundException");
  EXPECT_EQ(static_cast<int>(missing.GetErrorType()), 140);
  // An entity that does not exist stays missing on a second try, so the error must not ask for
  // one.
  EXPECT_FALSE(missing.ShouldRetry());
  Nvx::ShutdownAPI(options);
}

}  // namespace
