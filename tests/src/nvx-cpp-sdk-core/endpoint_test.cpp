// Endpoint parameters from the client configuration, resolution over the runtime's rule engine with
// the query service's rules, the attributes of an endpoint and the percent decoding of its URL.

#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/endpoint/EndpointResolution.h>
#include <nvx/core/endpoint/NVXPartitions.h>
#include <nvx/core/endpoint/ServiceRuleSets.h>

#include <nvx/common/error.h>
#include <nvx/sdkutils/sdkutils.h>

#include "FailingAllocator.h"
#include "TestLogSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// Test files are compiled several to a unit: this file's names stay its own.
namespace endpoint_test {

using namespace Nvx;
using Nvx::Client::CoreErrors;
using Nvx::Endpoint::BuiltInParameters;
using Nvx::Endpoint::ClientContextParameters;
using Nvx::Endpoint::DefaultEndpointProvider;
using Nvx::Endpoint::EndpointParameter;
using Nvx::Internal::Endpoint::EndpointAttributes;
using Nvx::Internal::Endpoint::PercentDecode;
using Origin = Nvx::Endpoint::EndpointParameter::ParameterOrigin;

namespace {

Client::ClientConfiguration Config(const std::string& region, bool fips = false, bool dualStack = false,
                                   const std::string& endpointOverride = "") {
  Client::ClientConfiguration config;
  config.region = region;
  config.useFips = fips;
  config.useDualStack = dualStack;
  config.endpointOverride = endpointOverride;
  config.scheme = Http::Scheme::HTTPS;
  return config;
}

// Keeps the list's order, so comparing the result checks which parameters are present and also the
// order they were set in.
std::vector<std::string> Names(const Nvx::Endpoint::EndpointParameters& params) {
  std::vector<std::string> names;
  for (const auto& p : params) names.push_back(p.GetName());
  return names;
}

class OmbrelEndpoints : public ::testing::Test {
 protected:
  // The runtime's SDK utilities start with the SDK; here the test starts them.
  static void SetUpTestSuite() { nvx_sdkutils_library_init(Crt::ApiAllocator()); }
  static void TearDownTestSuite() { nvx_sdkutils_library_clean_up(); }
  // Gives a new provider at each call, so built-in parameters set for one case can't leak into the
  // next.
  DefaultEndpointProvider Provider() {
    const std::string& rules = Nvx::Endpoint::OmbrelEndpointRules();
    return DefaultEndpointProvider(rules.c_str(), rules.size());
  }
};

// FIPS can be asked for by the flag or by a "fips-" or "-fips" affix on the region; the affix is
// stripped, so "fips-eu-west-3" gives the ombrel-fips host and signs for eu-west-3. FIPS and dual
// stack combine in one host name. The default region resolves to nv-east-1, while the global one
// keeps its own name.
TEST_F(OmbrelEndpoints, RegionsFipsDualStackAndTheGlobalRegion) {
  struct Case {
    Client::ClientConfiguration config;
    const char* url;
    const char* signingRegion;
  };
  const Case cases[] = {
      {Config("us-east-1"), "https://ombrel.us-east-1.nvx-cloud.invalid", "us-east-1"},
      {Config("us-east-1", true), "https://ombrel-fips.us-east-1.nvx-cloud.invalid", "us-east-1"},
      {Config("us-east-1-fips"), "https://ombrel-fips.us-east-1.nvx-cloud.invalid", "us-east-1"},
      {Config("fips-eu-west-3"), "https://ombrel-fips.eu-west-3.nvx-cloud.invalid", "eu-west-3"},
      {Config("us-west-2", false, true), "https://ombrel.us-west-2.dualstack.nvx-cloud.invalid", "us-west-2"},
      {Config("us-west-2", true, true), "https://ombrel-fips.us-west-2.dualstack.nvx-cloud.invalid", "us-west-2"},
      {Config(Region::NVX_DEFAULT_REGION), "https://ombrel.nv-east-1.nvx-cloud.invalid", "nv-east-1"},
      {Config(Region::NVX_GLOBAL), "https://ombrel.nvx-global.nvx-cloud.invalid", "nvx-global"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto provider = Provider();
    provider.InitBuiltInParameters(c.config);
    // No request parameters are passed, so the result depends on the configuration alone.
    const auto outcome = provider.ResolveEndpoint({});
    // Stops the test on failure, since the lines below read a result that only a success has.
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
    const auto& endpoint = outcome.GetResult();
    EXPECT_EQ(endpoint.GetURL(), c.url);
    ASSERT_TRUE(endpoint.GetAttributes().has_value());
    const auto& scheme = endpoint.GetAttributes()->authScheme;
    EXPECT_EQ(scheme.GetName(), "SignatureV4");
    // value_or turns a missing name into "", so it shows up as a plain mismatch instead of reading
    // an empty optional.
    EXPECT_EQ(scheme.GetSigningName().value_or(""), "ombrel");
    EXPECT_EQ(scheme.GetSigningRegion().value_or(""), c.signingRegion);
    EXPECT_TRUE(endpoint.GetHeaders().empty());
  }
}

// The URL must come back unchanged, port included, with no service or region put into the host.
// Signing still needs a region, so one is filled in when the configuration has none.
TEST_F(OmbrelEndpoints, AnOverrideIsUsedExactly) {
  NvxTest::ScopedCapture log(Utils::Logging::LogLevel::Warn);
  auto provider = Provider();
  provider.InitBuiltInParameters(Config("", false, false, "https://127.0.0.1:8443"));
  const auto names = Names(provider.GetBuiltInParameters().GetAllParameters());
  // Region comes last although the configuration left it empty: with an override present, a
  // placeholder is added after Endpoint. Without an override no Region is added at all, as the
  // next test shows.
  EXPECT_EQ(names, (std::vector<std::string>{"UseFIPS", "UseDualStack", "Endpoint", "Region"}));
  const auto outcome = provider.ResolveEndpoint({});
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  EXPECT_EQ(outcome.GetResult().GetURL(), "https://127.0.0.1:8443");
  // The placeholder travels through the rules and ends up as the signing region.
  EXPECT_EQ(outcome.GetResult().GetAttributes()->authScheme.GetSigningRegion().value_or(""), "region-not-set");
  // Counted rather than just searched for, so that a repeated warning fails too.
  int warnings = 0;
  for (const auto& line : log->Lines()) {
    warnings += line.find("Endpoint is overridden but region is not set.") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(warnings, 1);

  // With a region, and given later through OverrideEndpoint as a bare host.
  auto second = Provider();
  second.InitBuiltInParameters(Config("us-east-1"));
  // The text has no scheme, so the one from the configuration is put in front, which makes this
  // call depend on InitBuiltInParameters having run. The path is kept.
  second.OverrideEndpoint("localhost:9000/base");
  const auto overridden = second.ResolveEndpoint({});
  ASSERT_TRUE(overridden.IsSuccess());
  EXPECT_EQ(overridden.GetResult().GetURL(), "https://localhost:9000/base");
  // An override replaces only the address; signing keeps the configured region.
  EXPECT_EQ(overridden.GetResult().GetAttributes()->authScheme.GetSigningRegion().value_or(""), "us-east-1");
}

// Two kinds of failure are told apart: an error the rules themselves return, whose text reaches
// the caller, and an engine that was never built.
TEST_F(OmbrelEndpoints, ErrorsOfTheRulesAndOfTheEngine) {
  auto provider = Provider();
  provider.InitBuiltInParameters(Config(""));
  // Region is left out, not added as an empty string.
  EXPECT_EQ(Names(provider.GetBuiltInParameters().GetAllParameters()),
            (std::vector<std::string>{"UseFIPS", "UseDualStack"}));
  const auto missing = provider.ResolveEndpoint({});
  ASSERT_FALSE(missing.IsSuccess());
  EXPECT_EQ(missing.GetError().GetErrorType(), CoreErrors::INVALID_PARAMETER_COMBINATION);
  EXPECT_EQ(missing.GetError().GetMessage(), "Invalid Configuration: Missing Region");
  // The same configuration would fail in the same way again, so a retry is pointless.
  EXPECT_FALSE(missing.GetError().ShouldRetry());

  NvxTest::ScopedCapture log(Utils::Logging::LogLevel::Fatal);
  // JSON cut off after a key, so the rule set can't be parsed.
  const char broken[] = "{\"version\":";
  // Construction reports nothing to the caller but the fatal log line; the error comes with the
  // first resolution.
  DefaultEndpointProvider bad(broken, std::strlen(broken));
  EXPECT_TRUE(log->HasLine("[FATAL]", "Invalid CRT endpoint engine state"));
  const auto uninitialised = bad.ResolveEndpoint({});
  ASSERT_FALSE(uninitialised.IsSuccess());
  EXPECT_EQ(uninitialised.GetError().GetErrorType(), CoreErrors::INTERNAL_FAILURE);
  EXPECT_EQ(uninitialised.GetError().GetMessage(), "CRT endpoint engine is not initialized");
  EXPECT_GE(log->Flushes(), 2);
}

// Each allocation of the runtime's that building the engine and resolving an overridden endpoint
// make fails in turn: every resolution either gives the configured endpoint or fails with the
// memory error; none falls back to the region's public host, and the next resolution succeeds.
TEST_F(OmbrelEndpoints, ARuntimeAllocationFailureNeverResolvesAnotherEndpoint) {
  // Declared before the loop so that it outlives the providers whose memory it hands out.
  nvx_test::FailingAllocator failing;
  // The allocator is shared by the whole process, so the former one is kept and put back at the
  // end.
  Crt::Allocator* const previous = Crt::ApiAllocator();
  Crt::SetApiAllocator(failing.get());
  const std::string& rules = Nvx::Endpoint::OmbrelEndpointRules();
  std::size_t failedResolutions = 0;
  std::size_t memoryErrors = 0;
  // Has no upper bound on purpose: n grows until a run makes fewer than n allocations and nothing
  // fails. If a run made 40, rounds 1 to 40 would each fail one of them and round 41 would end the
  // loop.
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    // Only the nth allocation fails and later ones succeed, so each round tests recovery from a
    // single gap. The provider is built after arming, so that the engine's construction is covered
    // too.
    failing.Arm(n, /*keepFailing=*/false);
    DefaultEndpointProvider provider(rules.c_str(), rules.size());
    provider.InitBuiltInParameters(Config("us-east-1", false, false, "https://127.0.0.1:8443"));
    const auto outcome = provider.ResolveEndpoint({});
    // Noted before disarming, because it decides whether the loop goes on; the retry further down
    // needs an allocator that works again.
    const bool injected = failing.failures.load() > 0;
    failing.Disarm();
    // Success is allowed even when an allocation failed, as long as the URL is the configured one.
    if (outcome.IsSuccess()) {
      EXPECT_EQ(outcome.GetResult().GetURL(), "https://127.0.0.1:8443");
    } else {
      ++failedResolutions;
      EXPECT_FALSE(outcome.GetError().ShouldRetry());
      const CoreErrors type = outcome.GetError().GetErrorType();
      // Whenever the runtime said memory ran out, so does the outcome. (Its parsers and its
      // resolver still report some failed allocations as their own failures: those stay an
      // internal failure or a failed evaluation, never an endpoint.)
      if (Crt::LastError() == NVX_ERROR_OOM) {
        EXPECT_EQ(type, CoreErrors::MEMORY_ALLOCATION) << outcome.GetError().GetMessage();
      } else {
        EXPECT_TRUE(type == CoreErrors::MEMORY_ALLOCATION || type == CoreErrors::INTERNAL_FAILURE ||
                    type == CoreErrors::INVALID_QUERY_PARAMETER)
            << outcome.GetError().GetMessage();
      }
      if (type == CoreErrors::MEMORY_ALLOCATION) ++memoryErrors;
      // With memory back, the same provider resolves: an engine that could not be built is built again.
      const auto again = provider.ResolveEndpoint({});
      ASSERT_TRUE(again.IsSuccess()) << again.GetError().GetMessage();
      EXPECT_EQ(again.GetResult().GetURL(), "https://127.0.0.1:8443");
    }
    // Placed after the checks, so the final round without a failure is verified as well.
    if (!injected) break;
  }
  Crt::SetApiAllocator(previous);
  // Guards against an empty pass: if no allocation had gone through the installed allocator, the
  // loop would end after one round with nothing tested.
  EXPECT_GT(failedResolutions, 0u);
  EXPECT_GT(memoryErrors, 0u);
  // Each provider is destroyed at the end of its round, also on break, so by now whatever the
  // runtime allocated must have been given back.
  EXPECT_EQ(failing.live.load(), 0);
}

// Region is set in three places: the built-in parameters, the client context and the request. The
// context beats the built-in value, and the request beats both.
TEST_F(OmbrelEndpoints, LaterListsWinAndHeadersJoin) {
  // The URL covers decoding: "a%2Fb+c" becomes "a/b c" in the path. Tags is declared but read by
  // no rule; it is there so that an array parameter passes through the engine.
  const char rules[] = R"({"version":"1.0","parameters":{"Region":{"type":"string"},"Tags":{"type":"stringArray"}},
    "rules":[{"type":"endpoint","conditions":[{"fn":"isSet","argv":[{"ref":"Region"}]}],
      "endpoint":{"url":"https://h.example/{Region}/a%2Fb+c","properties":{},
                  "headers":{"x-two":["1","{Region}"],"x-empty-first":["","v"]}}},
     {"type":"error","conditions":[],"error":"no region"}]})";
  DefaultEndpointProvider provider(rules, std::strlen(rules));
  provider.InitBuiltInParameters(Config("us-east-1"));
  provider.AccessClientContextParameters().SetStringParameter("Region", "from-context");
  provider.AccessClientContextParameters().SetStringArrayParameter("Tags", {"a", "b"});
  auto outcome = provider.ResolveEndpoint({});
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  EXPECT_EQ(outcome.GetResult().GetURI().GetPath(), "/from-context/a/b c");
  EXPECT_FALSE(outcome.GetResult().GetAttributes().has_value()) << "\"{}\" sets no attributes";
  // Several values of a header are joined with ";" after their references have been filled in.
  EXPECT_EQ(outcome.GetResult().GetHeaders().at("x-two"), "1;from-context");
  // An empty first value leaves no separator behind: the result is "v", not ";v".
  EXPECT_EQ(outcome.GetResult().GetHeaders().at("x-empty-first"), "v");

  // The same provider is used again, so the context value is still set and has to lose to the
  // request's.
  outcome = provider.ResolveEndpoint({EndpointParameter("Region", std::string("from-request"), Origin::OPERATION_CONTEXT)});
  ASSERT_TRUE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetResult().GetURI().GetPath(), "/from-request/a/b c");
}

// One FIPS affix is removed, the prefix first: "fips-us-east-1-fips" keeps its suffix and becomes
// "us-east-1-fips". What remains must be a valid host label, so a leading dash, an underscore and
// 64 characters (the limit is 63) are refused with an error, and no Region is set.
TEST(EndpointParameters, BuiltInsFromTheConfiguration) {
  NvxTest::ScopedCapture log(Utils::Logging::LogLevel::Error);
  struct Case {
    std::string region;
    const char* expectedRegion;  // null: no "Region"
    bool fips;
  };
  const Case cases[] = {
      {"fips-us-east-1", "us-east-1", true},
      {"us-east-1-fips", "us-east-1", true},
      {"fips-us-east-1-fips", "us-east-1-fips", true},
      {"us-east-1", "us-east-1", false},
      {"-us-east-1", nullptr, false},
      {std::string(64, 'a'), nullptr, false},
      {"us_east_1", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    BuiltInParameters builtIns;
    builtIns.SetFromClientConfiguration(Config(c.region));
    const auto& region = builtIns.GetParameter("Region");
    if (c.expectedRegion == nullptr) {
      EXPECT_EQ(region.GetName(), "PARAMETER_NOT_SET");
      EXPECT_TRUE(log->Contains("Invalid region name: " + c.region));
    } else {
      EXPECT_EQ(region.GetStrValueNoCheck(), c.expectedRegion);
      EXPECT_EQ(region.GetOrigin(), Origin::BUILT_IN);
    }
    EXPECT_EQ(builtIns.GetParameter("UseFIPS").GetBoolValueNoCheck(), c.fips);
  }
}

// The endpoint configured for a service outside the program is asked only with a service name and
// without an override.
TEST(EndpointParameters, ConfiguredServiceEndpoints) {
  // An environment variable belongs to the whole process, so it is unset at the end; otherwise
  // later tests that pass this service name would see it.
  ASSERT_EQ(setenv("NVX_ENDPOINT_URL_OMBREL", "127.0.0.1:4566", 1), 0);
  struct Case {
    std::string endpointOverride;
    std::string serviceName;
    const char* endpoint;  // null: no "Endpoint"
  };
  // The variable's value has no scheme and gets the configuration's https. An explicit override
  // wins over the variable, and without a service name the variable is not consulted.
  const Case cases[] = {
      {"", "ombrel", "https://127.0.0.1:4566"},
      {"", "", nullptr},
      {"http://override:1", "ombrel", "http://override:1"},
  };
  for (const auto& c : cases) {
    BuiltInParameters builtIns;
    builtIns.SetFromClientConfiguration(Client::GenericClientConfiguration(Config("us-east-1", false, false,
                                                                                  c.endpointOverride)),
                                        c.serviceName);
    const auto& endpoint = builtIns.GetParameter("Endpoint");
    EXPECT_EQ(endpoint.GetName() == "Endpoint" ? endpoint.GetStrValueNoCheck() : "", c.endpoint ? c.endpoint : "")
        << c.serviceName << " " << c.endpointOverride;
  }
  unsetenv("NVX_ENDPOINT_URL_OMBREL");
}

// Setting a name again drops the old entry and appends the new one: Region, UseFIPS, Region ends
// as UseFIPS, Region with the value "b".
TEST(EndpointParameters, ListsKeepOneOfEachNameInSettingOrder) {
  BuiltInParameters builtIns;
  builtIns.SetStringParameter("Region", "a");
  builtIns.SetBooleanParameter("UseFIPS", true);
  builtIns.SetStringParameter("Region", "b");
  EXPECT_EQ(Names(builtIns.GetAllParameters()), (std::vector<std::string>{"UseFIPS", "Region"}));
  EXPECT_EQ(builtIns.GetParameter("Region").GetStrValueNoCheck(), "b");

  for (const auto* list : {static_cast<const Nvx::Endpoint::EndpointParameterList*>(&builtIns),
                           static_cast<const Nvx::Endpoint::EndpointParameterList*>(new ClientContextParameters())}) {
    const auto& missing = list->GetParameter("Nope");
    EXPECT_EQ(missing.GetName(), "PARAMETER_NOT_SET");
    EXPECT_EQ(missing.GetStoredType(), EndpointParameter::ParameterType::BOOLEAN);
    EXPECT_FALSE(missing.GetBoolValueNoCheck());
    EXPECT_EQ(missing.GetOrigin(), Origin::CLIENT_CONTEXT);
    // Only the second list was made with new; the first is the local object and must not be
    // deleted.
    if (list != &builtIns) delete static_cast<const ClientContextParameters*>(list);
  }
  ClientContextParameters context;
  context.SetStringArrayParameter("Tags", {"x"});
  EXPECT_EQ(context.GetParameter("Tags").GetOrigin(), Origin::CLIENT_CONTEXT);

  struct Override {
    const char* text;
    Http::Scheme scheme;
    const char* endpoint;
  };
  const Override overrides[] = {
      {"example.invalid", Http::Scheme::HTTPS, "https://example.invalid"},
      {"example.invalid", Http::Scheme::HTTP, "http://example.invalid"},
      {"http://x:1", Http::Scheme::HTTPS, "http://x:1"},
      {"HTTPS://x", Http::Scheme::HTTPS, "https://HTTPS://x"},
  };
  for (const auto& o : overrides) {
    builtIns.OverrideEndpoint(o.text, o.scheme);
    EXPECT_EQ(builtIns.GetParameter("Endpoint").GetStrValueNoCheck(), o.endpoint);
  }
  EXPECT_TRUE(Nvx::Endpoint::StringEndsWith("abc", ""));
  EXPECT_TRUE(Nvx::Endpoint::StringEndsWith("abc", "bc"));
  // A suffix longer than the text must give false rather than compare from before its start.
  EXPECT_FALSE(Nvx::Endpoint::StringEndsWith("bc", "abc"));
}

// An empty optional means success here. Adding a prefix that is already there, or an empty one,
// changes nothing, so the three calls leave a single "data-".
TEST(EndpointRecords, HostPrefixes) {
  Nvx::Endpoint::NVXEndpoint endpoint;
  endpoint.SetURL("https://svc.example.invalid:8443/p?q=1");
  EXPECT_FALSE(endpoint.AddPrefixIfMissing("data-").has_value());
  EXPECT_FALSE(endpoint.AddPrefixIfMissing("data-").has_value());
  EXPECT_FALSE(endpoint.AddPrefixIfMissing("").has_value());
  EXPECT_EQ(endpoint.GetURL(), "https://data-svc.example.invalid:8443/p?q=1");
  // The underscore makes the host invalid. The message names the host that would have resulted,
  // but the endpoint itself keeps its old one.
  const auto error = endpoint.AddPrefixIfMissing("bad_");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->GetErrorType(), CoreErrors::ENDPOINT_RESOLUTION_FAILURE);
  EXPECT_EQ(error->GetMessage(),
            "Failed to add host prefix, resulting uri is an invalid hostname: bad_data-svc.example.invalid");
  EXPECT_EQ(endpoint.GetURI().GetAuthority(), "data-svc.example.invalid");
  // Replaces the old query "q=1" instead of adding to it; port and path stay.
  endpoint.SetQueryString("x-id=GetObject");
  EXPECT_EQ(endpoint.GetURL(), "https://data-svc.example.invalid:8443/p?x-id=GetObject");
}

TEST(EndpointRecords, PercentDecoding) {
  // A plus sign becomes a space only in text that also has a percent sign: "a+b" stays as it is.
  // An escape with a wrong digit is kept as written ("%4g"), while one cut off by the end of the
  // text is dropped ("x%4" gives "x"). In "%%41" the first sign stands for itself and the rest
  // decodes to "A".
  const std::pair<const char*, const char*> cases[] = {
      {"a+b%2F", "a b/"}, {"a+b", "a+b"}, {"%%41", "%A"}, {"%4g", "%4g"}, {"%g", "%g"},
      {"x%", "x"},        {"x%4", "x"},   {"%41%42", "AB"}, {"%2f", "/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(PercentDecode(in), out) << in;
}

// The choice goes by strength, not by position: sigv4-zibexpress beats sigv4a, and sigv4a beats
// sigv4 and bearer, whichever comes first. A name that is unknown, not a string, or "none" leaves
// the signer empty, and so does text that isn't JSON.
TEST(EndpointRecords, AttributesPickTheStrongestScheme) {
  NvxTest::ScopedCapture log(Utils::Logging::LogLevel::Warn);
  struct Case {
    const char* json;
    const char* signer;
  };
  const Case cases[] = {
      {R"({"authSchemes":[{"name":"sigv4"},{"name":"sigv4a"}]})", "AsymmetricSignatureV4"},
      {R"({"authSchemes":[{"name":"sigv4a"},{"name":"bearer"}]})", "AsymmetricSignatureV4"},
      {R"({"authSchemes":[{"name":"none"}]})", ""},
      {R"({"authSchemes":[{"name":"sigv4-zibexpress"},{"name":"sigv4a"}]})", "ZibExpressSigner"},
      {R"({"authSchemes":[{"name":"mystery"}]})", ""},
      {R"({"authSchemes":[{"name":7}]})", ""},
      {"not json", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EndpointAttributes::BuildEndpointAttributesFromJson(c.json).authScheme.GetName(), c.signer) << c.json;
  }
  EXPECT_TRUE(log->HasLine("[WARN]", "Unknown Endpoint authSchemes signer: mystery"));
  EXPECT_TRUE(log->HasLine("[ERROR]", "Json Parse failed with message: "));

  const auto full = EndpointAttributes::BuildEndpointAttributesFromJson(
      R"({"authSchemes":[{"name":"sigv4a","signingName":"svc2","signingRegionSet":["r2","r3"],
          "disableDoubleEncoding":true,"extra":1}],"backend":"S3","useZibExpressSessionAuth":true,"other":{}})");
  EXPECT_EQ(full.authScheme.GetSigningName().value_or(""), "svc2");
  // Only the first region of the set is kept, with a warning when there isn't exactly one. It
  // stays apart from the single signing region, which remains unset.
  EXPECT_EQ(full.authScheme.GetSigningRegionSet().value_or(""), "r2");
  EXPECT_FALSE(full.authScheme.GetSigningRegion().has_value());
  EXPECT_TRUE(full.authScheme.GetDisableDoubleEncoding().value_or(false));
  EXPECT_EQ(full.backend, "S3");
  EXPECT_TRUE(full.useZibExpressSessionAuth);
  EXPECT_TRUE(log->HasLine("[WARN]", "Signing region set size is not equal to 1"));
  // Unknown properties are only warned about, so the known ones beside them still take effect.
  EXPECT_TRUE(log->HasLine("[WARN]", "Unknown Endpoint authSchemes attribute property: extra"));
  EXPECT_TRUE(log->HasLine("[WARN]", "Unknown Endpoint Attribute: other"));

  // An empty set has no first entry to take, so the value stays unset instead of becoming an empty
  // string.
  const auto emptySet = EndpointAttributes::BuildEndpointAttributesFromJson(
      R"({"authSchemes":[{"name":"sigv4","signingRegionSet":[]}]})");
  EXPECT_FALSE(emptySet.authScheme.GetSigningRegionSet().has_value());
}

TEST(EndpointRecords, PartitionsBlobDescribesItself) {
  const char* blob = Nvx::Endpoint::NVXPartitions::GetPartitionsBlob();
  // Ties the published length to the real text; a zero byte inside the blob would make strlen stop
  // early and fail here. The size counts the closing zero byte as well, hence one more.
  EXPECT_EQ(std::strlen(blob), Nvx::Endpoint::NVXPartitions::PartitionsBlobStrLen);
  EXPECT_EQ(Nvx::Endpoint::NVXPartitions::PartitionsBlobSize, Nvx::Endpoint::NVXPartitions::PartitionsBlobStrLen + 1);
  EXPECT_EQ(std::string(blob).find(' '), std::string::npos) << "compact";
  // With parentheses instead of braces this line would declare a function taking a string named
  // blob.
  const Utils::Json::JsonValue parsed{std::string(blob)};
  ASSERT_TRUE(parsed.WasParseSuccessful());
  EXPECT_EQ(parsed.View().GetString("version"), "1.1");
}

}  // namespace

}  // namespace endpoint_test
