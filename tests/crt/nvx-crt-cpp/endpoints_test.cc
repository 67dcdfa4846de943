// The runtime wrapper's endpoint engines: construction, request contexts, outcomes and their views.

#include <nvx/crt/endpoints/RuleEngine.h>

#include "../../support/FailingAllocator.h"

#include <nvx/common/array_list.h>
#include <nvx/common/error.h>
#include <nvx/common/string.h>
#include <nvx/sdkutils/sdkutils.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Nvx::Crt;
using namespace Nvx::Crt::Endpoints;

namespace {

// The doubled backslashes are JSON escapes, so the pattern reads ^(us|eu)\-\w+\-\d+$. Only
// us-east-1 is listed under regions; another name such as us-east-3 still finds this partition
// through the pattern, which the thread test relies on.
const char kPartitions[] = R"({"version":"1.1","partitions":[{"id":"p","regionRegex":"^(us|eu)\\-\\w+\\-\\d+$",
  "regions":{"us-east-1":{}},"outputs":{"name":"p","dnsSuffix":"example.invalid","dualStackDnsSuffix":"ds.invalid",
  "implicitGlobalRegion":"us-east-1","supportsFIPS":true,"supportsDualStack":true}}]})";

// Rules are tried in order and the first whose conditions all hold wins. Plain defaults to false,
// so the first rule is passed over unless a test sets it; with Region set the second builds the
// host, and with neither the unconditional last rule gives the error. No rule reads Tags, which is
// declared only so that a string array can be added.
const char kRules[] = R"({"version":"1.0","parameters":{
  "Region":{"type":"string"},"Tags":{"type":"stringArray"},"Plain":{"type":"boolean","required":true,"default":false}},
  "rules":[
   {"type":"endpoint","conditions":[{"fn":"booleanEquals","argv":[{"ref":"Plain"},true]}],
    "endpoint":{"url":"https://plain.example.invalid"}},
   {"type":"endpoint","conditions":[{"fn":"isSet","argv":[{"ref":"Region"}]},
                                    {"fn":"nvx.partition","argv":[{"ref":"Region"}],"assign":"P"}],
    "endpoint":{"url":"https://svc.{Region}.{P#dnsSuffix}",
                "properties":{"authSchemes":[{"name":"sigv4","signingRegion":"{Region}"}]},
                "headers":{"x-two":["a","{Region}"],"x-none":[]}}},
   {"type":"error","conditions":[],"error":"Missing Region"}]})";

// Both overloads return a cursor that points into the caller's text, so the text has to outlive
// every use of the cursor. The std::string form passes the size and does not look for a
// terminator.
ByteCursor Cur(const char* text) { return ByteCursorFromCString(text); }
ByteCursor Cur(const std::string& text) { return ByteCursorFromArray(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

// The sdkutils library is initialized once before the first test of the suite and cleaned up after
// the last, so every engine lives between the two calls.
class CrtEndpoints : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { nvx_sdkutils_library_init(DefaultAllocator()); }
  static void TearDownTestSuite() { nvx_sdkutils_library_clean_up(); }
};

// A failed construction does not throw: the engine converts to false, and Resolve on it returns an
// empty optional. The texts cover broken JSON, empty text, and well-formed JSON that is no rule
// set ("{}" and "[]").
TEST_F(CrtEndpoints, EnginesWithoutAHandleWhenATextDoesNotParse) {
  EXPECT_TRUE(RuleEngine(Cur(kRules), Cur(kPartitions)));
  EXPECT_FALSE(RuleEngine(Cur("{not json"), Cur(kPartitions)));
  EXPECT_FALSE(RuleEngine(Cur(kRules), Cur("")));
  EXPECT_FALSE(RuleEngine(Cur("{}"), Cur(kPartitions)));
  RuleEngine invalid(Cur("[]"), Cur(kPartitions));
  RequestContext context;
  EXPECT_FALSE(invalid.Resolve(context).has_value());

  const std::string garbage = "not a decision diagram";
  EXPECT_FALSE(BddEngine(Cur(garbage), Cur(kPartitions)));
  // Invalid partitions: the bytecode is never looked at (this cursor would fault if it were).
  ByteCursor unreadable{};
  unreadable.len = 4096;
  unreadable.ptr = nullptr;
  BddEngine bdd(unreadable, Cur("{"));
  EXPECT_FALSE(bdd);
  EXPECT_FALSE(bdd.Resolve(context).has_value());
}

TEST_F(CrtEndpoints, EndpointOutcomeAndItsViews) {
  RuleEngine engine(Cur(kRules), Cur(kPartitions));
  RequestContext context;
  // The Add functions return true on failure, hence EXPECT_FALSE on a call that is meant to
  // succeed.
  EXPECT_FALSE(context.AddString(Cur("Region"), Cur("us-east-1")));
  EXPECT_FALSE(context.AddStringArray(Cur("Tags"), Vector<ByteCursor>{Cur("a"), Cur("b")}));
  EXPECT_FALSE(context.AddBoolean(Cur("Plain"), false));
  auto outcome = engine.Resolve(context);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->IsEndpoint());
  EXPECT_FALSE(outcome->IsError());
  // {Region} becomes us-east-1, and {P#dnsSuffix} reads dnsSuffix from the partition that the
  // rule's second condition assigned to P.
  EXPECT_EQ(outcome->GetUrl().value(), "https://svc.us-east-1.example.invalid");
  // Properties come back as JSON text with the templates inside already expanded.
  EXPECT_EQ(outcome->GetProperties().value(), R"({"authSchemes":[{"name":"sigv4","signingRegion":"us-east-1"}]})");
  EXPECT_FALSE(outcome->GetError().has_value());
  const auto headers = outcome->GetHeaders();
  ASSERT_TRUE(headers.has_value());
  // x-none has an empty value list but still counts as a header, so the map has two entries.
  ASSERT_EQ(headers->size(), 2u);
  EXPECT_EQ(headers->at("x-two"), (Vector<StringView>{"a", "us-east-1"}));
  EXPECT_TRUE(headers->at("x-none").empty());

  // A later value of a name replaces the earlier one.
  EXPECT_FALSE(context.AddBoolean(Cur("Plain"), true));
  // Region is still set in the context, so the second rule would match as well; Plain being true
  // makes the first rule win by order.
  auto plain = engine.Resolve(context);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->GetUrl().value(), "https://plain.example.invalid");
  // An endpoint without headers gives a present but empty map. Only an outcome that is no endpoint
  // gives no map at all.
  const auto noHeaders = plain->GetHeaders();
  ASSERT_TRUE(noHeaders.has_value());
  EXPECT_TRUE(noHeaders->empty());
}

TEST_F(CrtEndpoints, ErrorOutcomeHasOnlyItsMessage) {
  RuleEngine engine(Cur(kRules), Cur(kPartitions));
  RequestContext context;
  // With nothing added, Plain takes its default of false and Region is unset, so resolution falls
  // through to the last rule. An error from the rules is still a successful resolution, so the
  // optional holds a value.
  auto outcome = engine.Resolve(context);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->IsError());
  EXPECT_EQ(outcome->GetError().value(), "Missing Region");
  EXPECT_FALSE(outcome->GetUrl().has_value());
  EXPECT_FALSE(outcome->GetProperties().has_value());
  EXPECT_FALSE(outcome->GetHeaders().has_value());
}

TEST_F(CrtEndpoints, OutcomesMoveTheirHandle) {
  RuleEngine engine(Cur(kRules), Cur(kPartitions));
  RequestContext context;
  context.AddString(Cur("Region"), Cur("us-east-1"));
  ResolutionOutcome a = std::move(*engine.Resolve(context));
  ResolutionOutcome b(std::move(a));
  // A moved-from outcome has no handle: it is not an endpoint, and its getters return empty
  // optionals instead of reading through a null handle.
  EXPECT_FALSE(a.IsEndpoint());
  EXPECT_FALSE(a.GetUrl().has_value());
  EXPECT_TRUE(b.IsEndpoint());
  // Move-assigning over a held handle releases it once (the sanitizers see a leak or a double release).
  ResolutionOutcome c = std::move(*engine.Resolve(RequestContext()));
  EXPECT_TRUE(c.IsError());
  c = std::move(b);
  EXPECT_TRUE(c.IsEndpoint());
  // Self-move through an alias: an assignment that released its own handle before taking the
  // source's would lose the URL checked below.
  auto& self = c;
  c = std::move(self);
  EXPECT_EQ(c.GetUrl().value(), "https://svc.us-east-1.example.invalid");
}

// The engine is shared without a lock while each iteration builds its own context. Four threads of
// fifty resolutions each give the 200 expected at the end.
TEST_F(CrtEndpoints, OneEngineResolvesOnManyThreads) {
  RuleEngine engine(Cur(kRules), Cur(kPartitions));
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Each thread asks for its own region, us-east-1 to us-east-4, so a result that leaked
        // from one thread to another would have the wrong URL and lower the count.
        const std::string region = "us-east-" + std::to_string(t + 1);
        RequestContext context;
        context.AddString(Cur("Region"), Cur(region));
        auto outcome = engine.Resolve(context);
        if (outcome && outcome->GetUrl() == "https://svc." + region + ".example.invalid") ++good;
      }
    });
  }
  // The threads capture engine and good by reference, so they must be joined before either is read
  // for the last time or destroyed.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good, 200);
}

TEST_F(CrtEndpoints, ArrayListConversionKeepsOrder) {
  nvx_array_list list;
  // The list stores pointers, so the item size is that of a pointer and push_back is given the
  // address of s.
  ASSERT_EQ(nvx_array_list_init_dynamic(&list, DefaultAllocator(), 4, sizeof(nvx_string*)), 0);
  std::vector<nvx_string*> strings;
  for (const char* text : {"x", "", "zz"}) {
    nvx_string* s = nvx_string_new_from_c_str(DefaultAllocator(), text);
    strings.push_back(s);
    nvx_array_list_push_back(&list, &s);
  }
  // The converter receives the stored pointer itself, not the address of its slot, hence the
  // direct cast to nvx_string.
  const auto views = ArrayListToVector<StringView>(
      &list, [](const void* item) { return CrtStringToStringView(static_cast<const nvx_string*>(item)); });
  EXPECT_EQ(views, (Vector<StringView>{"x", "", "zz"}));
  // The views point into these strings, so they are destroyed only after the comparison.
  for (auto* s : strings) nvx_string_destroy(s);
  nvx_array_list_clean_up(&list);
}

}  // namespace

namespace {

// An override wins over the region's default host, as the service's own rules have it.
const char kOverrideRules[] = R"({"version":"1.0","parameters":{
  "Region":{"type":"string"},"Endpoint":{"type":"string"},"UseFIPS":{"type":"boolean","required":true,"default":false}},
  "rules":[
   {"type":"endpoint","conditions":[{"fn":"isSet","argv":[{"ref":"Endpoint"}]},
                                    {"fn":"parseURL","argv":[{"ref":"Endpoint"}],"assign":"url"}],
    "endpoint":{"url":"{url#scheme}://{url#authority}{url#normalizedPath}"}},
   {"type":"endpoint","conditions":[{"fn":"isSet","argv":[{"ref":"Region"}]}],
    "endpoint":{"url":"https://svc.{Region}.example.invalid"}},
   {"type":"error","conditions":[],"error":"Missing Region"}]})";

}  // namespace

// Running out of memory while the parameters are added never resolves the endpoint without one of them:
// with the override lost, the rules would name the region's public host and a signed request would go there.
TEST_F(CrtEndpoints, AParameterLostToMemoryFailsTheResolutionNeverAnotherHost) {
  RuleEngine engine(Cur(kOverrideRules), Cur(kPartitions));
  ASSERT_TRUE(engine);
  // Only the context uses this allocator. The engine is built with its default one, so the
  // injected failures hit nothing but the adding of parameters.
  nvx_test::FailingAllocator failing;
  bool completed = false;
  int failed = 0;
  // Round n makes the nth allocation fail. The loop ends with the first round in which nothing
  // failed, meaning the adds needed fewer than n allocations; the bound of 200 only stops a loop
  // that never gets there.
  for (size_t n = 1; n < 200 && !completed; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    failing.Arm(n, /*keepFailing=*/false);  // one failure: a later parameter may well be added again
    bool addFailed = false;
    Optional<ResolutionOutcome> outcome;
    int error = 0;
    {
      RequestContext context(failing.get());
      // A first value of the override, replaced below: a replacement that fails must not leave neither.
      addFailed |= context.AddString(Cur("Endpoint"), Cur("http://127.0.0.1:9/first"));
      addFailed |= context.AddString(Cur("Region"), Cur("us-east-1"));
      addFailed |= context.AddString(Cur("Endpoint"), Cur("http://127.0.0.1:8123/base"));
      addFailed |= context.AddBoolean(Cur("UseFIPS"), false);
      completed = failing.failures.load() == 0;
      failing.Disarm();
      // Resolve now has memory again and a clean error slot, so an out-of-memory error seen below
      // comes from the context remembering its lost parameter, not from a leftover of the failed
      // add.
      nvx_reset_error();
      outcome = engine.Resolve(context);
      error = LastError();
    }
    if (outcome.has_value()) {
      ASSERT_TRUE(outcome->IsEndpoint());
      EXPECT_EQ(outcome->GetUrl().value(), "http://127.0.0.1:8123/base/");
    } else {
      ++failed;
      EXPECT_TRUE(addFailed || !completed);
      EXPECT_EQ(error, NVX_ERROR_OOM) << ErrorDebugString(error);
    }
  }
  EXPECT_TRUE(completed);
  // Without at least one failed resolution the loop would have proved nothing about lost
  // parameters.
  EXPECT_GT(failed, 0);
  // Every context and outcome is gone by now, so a block still live would be a leak on one of the
  // failure paths.
  EXPECT_EQ(failing.live.load(), 0);
}

// The engine's own allocations during a resolution: each failure fails the call with the memory error.
TEST_F(CrtEndpoints, ResolutionOutOfMemoryIsTheMemoryError) {
  nvx_test::FailingAllocator failing;
  // The allocator is not armed yet, so parsing succeeds; the failures armed later hit the
  // allocations made by Resolve. The context below uses its own default allocator and is not
  // counted.
  RuleEngine engine(Cur(kOverrideRules), Cur(kPartitions), failing.get());
  ASSERT_TRUE(engine);
  RequestContext context;
  ASSERT_FALSE(context.AddString(Cur("Endpoint"), Cur("https://override.example.invalid")));
  bool completed = false;
  for (size_t n = 1; n < 200 && !completed; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    failing.Arm(n);
    auto outcome = engine.Resolve(context);
    int error = LastError();
    completed = failing.failures.load() == 0;
    failing.Disarm();
    if (outcome.has_value()) {
      ASSERT_TRUE(outcome->IsEndpoint());
      // The override has no path, and its normalized path is a single slash.
      EXPECT_EQ(outcome->GetUrl().value(), "https://override.example.invalid/");
    } else {
      EXPECT_EQ(error, NVX_ERROR_OOM) << ErrorDebugString(error);
    }
  }
  EXPECT_TRUE(completed);
}

// A rule set whose parse runs out of memory says so: not a rule set that does not parse.
TEST_F(CrtEndpoints, RuleSetParseOutOfMemoryIsTheMemoryError) {
  nvx_test::FailingAllocator failing;
  bool completed = false;
  // Each round parses both texts anew, which takes far more allocations than adding parameters,
  // hence the higher bound.
  for (size_t n = 1; n < 2000 && !completed; ++n) {
    failing.Arm(n);
    RuleEngine engine(Cur(kOverrideRules), Cur(kPartitions), failing.get());
    completed = failing.failures.load() == 0;
    failing.Disarm();
    if (!engine) {
      // This is the error the engine kept from its construction, not the thread's last error, so
      // it can still be read after Disarm.
      EXPECT_EQ(engine.LastError(), NVX_ERROR_OOM) << "allocation " << n << ": " << ErrorDebugString(engine.LastError());
    }
  }
  EXPECT_TRUE(completed);
  EXPECT_EQ(failing.live.load(), 0);
}
