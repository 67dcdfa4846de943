/* Both endpoint engines over one service's rules: the rule set and the same rules compiled to a decision diagram. */

#include "test_support.h"

#include <nvx/sdkutils/private/endpoints_types_impl.h>

#include <atomic>
#include <climits>
#include <thread>

using namespace sdk_test;

namespace {

// Runs the same endpoint rules through two engines, one reading a JSON rule set and one walking a
// compiled decision diagram, and expects equal answers. The fixture loads a partitions config and
// builds the diagram's bytes before a test starts; Both then resolves one set of parameters with
// the two engines and compares the outcomes field by field. Later tests leave the shared rules
// behind: they feed small hand-made rule sets or bytecode to a loader or to the diagram walk, to
// pin size limits, refusals and the error code raised. The two forms of the service rules must be
// changed together, or Both reports a mismatch.
const char *const kServiceRuleset = R"({
  "version": "1.0",
  "serviceId": "svc",
  "parameters": {
    "Region": {"type": "string", "builtIn": "SDK::Region", "documentation": "The region."},
    "UseFIPS": {"type": "boolean", "required": true, "default": false},
    "Endpoint": {"type": "String", "deprecated": {"message": "use another", "since": "2020"}}
  },
  "rules": [
    {"type": "endpoint", "conditions": [{"fn": "isSet", "argv": [{"ref": "Endpoint"}]}],
     "endpoint": {"url": "{Endpoint}"}},
    {"type": "tree", "conditions": [{"fn": "isSet", "argv": [{"ref": "Region"}]}],
     "rules": [
       {"type": "endpoint",
        "conditions": [{"fn": "nvx.partition", "argv": [{"ref": "Region"}], "assign": "PartitionResult"},
                       {"fn": "booleanEquals", "argv": [{"ref": "UseFIPS"}, true]}],
        "endpoint": {"url": "https://svc-fips.{Region}.{PartitionResult#dnsSuffix}",
                     "properties": {"authSchemes": [{"signingRegion": "{Region}"}]},
                     "headers": {"x-fips": ["yes", "{Region}"]}}},
       {"type": "endpoint",
        "conditions": [{"fn": "nvx.partition", "argv": [{"ref": "Region"}], "assign": "PartitionResult"}],
        "endpoint": {"url": "https://svc.{Region}.{PartitionResult#dnsSuffix}",
                     "properties": {"authSchemes": [{"signingRegion": "{Region}"}]}}}
     ]},
    {"type": "error", "conditions": [], "error": "Missing Region"}
  ]
})";

// The diagram's results carry their properties as text, so this is the rule set's "properties"
// object in compact form. Both compares the resolved strings exactly: extra spaces or another key
// order here would make the engines differ.
const char *const kProperties = R"({"authSchemes":[{"signingRegion":"{Region}"}]})";

/* The same rules as a decision diagram. */
std::vector<uint8_t> ServiceBytecode() {
    // Order matters throughout: conditions are numbered from 0 in the order written and results
    // from 1, while a node refers to another node by its position plus one. A value of 100000000
    // plus n stands for result n, and result 0 is the built-in "No matching rule".
    BytecodeWriter w;
    w.StringParam("Region");
    w.BoolParam("UseFIPS", true, 0);
    w.StringParam("Endpoint");
    w.Condition(NVX_ENDPOINTS_FN_IS_SET, {w.VarRef("Endpoint")});
    w.Condition(NVX_ENDPOINTS_FN_IS_SET, {w.VarRef("Region")});
    // Written once, although two rules in the JSON form call the partition function. Both results
    // that use PartitionResult lie behind this condition in the diagram, so the name is bound by
    // the time their URLs are expanded.
    w.Condition(NVX_ENDPOINTS_FN_NVX_PARTITION, {w.VarRef("Region")}, "PartitionResult");
    w.Condition(NVX_ENDPOINTS_FN_BOOLEAN_EQUALS, {w.VarRef("UseFIPS"), w.Bool(true)});
    w.EndpointResult(w.Str("{Endpoint}"));
    w.EndpointResult(
        w.Str("https://svc-fips.{Region}.{PartitionResult#dnsSuffix}"),
        kProperties,
        {{"x-fips", {w.Str("yes"), w.Str("{Region}")}}});
    w.EndpointResult(w.Str("https://svc.{Region}.{PartitionResult#dnsSuffix}"), kProperties);
    w.ErrorResult(w.Str("Missing Region"));
    // A node is given as condition, reference when true, reference when false. The terminal takes
    // position 0, so the first real node is reference 2.
    w.Node(-1, 1, 1);                     /* index 0: the terminal */
    w.Node(0, 100000001, 3);              /* ref 2: Endpoint set? */
    w.Node(1, 4, 100000004);              /* ref 3: Region set? */
    w.Node(2, 5, 100000000);              /* ref 4: partition */
    // With Region "us-east-1" and UseFIPS true the walk goes 2, 3, 4, 5: Endpoint is unset, Region
    // is set, the partition is found, FIPS is on, and result 2 gives the svc-fips URL. With
    // UseFIPS false the last step takes result 3.
    w.Node(3, 100000002, 100000003);      /* ref 5: FIPS? */
    // The walk starts at reference 2, the Endpoint check, so a custom endpoint wins before Region
    // is looked at, as in the first rule of the JSON form.
    return w.Build(2);
}

// Holds what the tests share: the default partitions config, owned by the fixture and released in
// TearDown, and the service diagram's bytes. A test that needs damaged bytes works on a copy.
class EnginesTest : public SdkutilsTest {
  protected:
    void SetUp() override {
        SdkutilsTest::SetUp();
        // The base fixture is set up first and torn down last, so the config lives entirely within
        // the base fixture's lifetime.
        partitions_ = nvx_partitions_config_new_from_string(alloc(), Cur(kPartitionsJson));
        ASSERT_NE(partitions_, nullptr);
        bytecode_ = ServiceBytecode();
    }
    void TearDown() override {
        nvx_partitions_config_release(partitions_);
        SdkutilsTest::TearDown();
    }
    /* Resolves with both engines and checks they agree. */
    Resolution Both(const Params &params, nvx_partitions_config *partitions = nullptr) {
        // Null selects the fixture's config. A caller that passes its own keeps ownership and must
        // release it after the call.
        if (partitions == nullptr) {
            partitions = partitions_;
        }
        Resolution rules = ResolveRuleset(kServiceRuleset, params, partitions);
        Resolution diagram = ResolveBytecode(bytecode_, params, partitions);
        // EXPECT is needed here because gtest's ASSERT macros work only in functions that return
        // void. A mismatch is therefore recorded and the caller still gets a result to check.
        EXPECT_EQ(rules.rc, diagram.rc);
        EXPECT_EQ(rules.error, diagram.error);
        EXPECT_EQ(rules.url, diagram.url);
        EXPECT_EQ(rules.message, diagram.message);
        EXPECT_EQ(rules.properties, diagram.properties);
        EXPECT_EQ(rules.headers, diagram.headers);
        // The rule set's answer stands for both, since any difference from the diagram has already
        // failed the test.
        return rules;
    }
    nvx_partitions_config *partitions_ = nullptr;
    std::vector<uint8_t> bytecode_;
};

TEST_F(EnginesTest, BothEnginesResolveTheServiceTable) {
    struct Case {
        Params params;
        std::string url;
    };
    // The Region cases cover a partition with a suffix of its own, the iso pattern, and names that
    // fall back to the default partition. In the last case Endpoint and Region are both set and
    // Endpoint wins, because its rule comes first.
    const std::vector<Case> cases = {
        {{{{"Region", "us-east-1"}}}, "https://svc.us-east-1.example.test"},
        {{{{"Region", "us-east-1"}}, {{"UseFIPS", true}}}, "https://svc-fips.us-east-1.example.test"},
        {{{{"Region", "us-west-9"}}}, "https://svc.us-west-9.west.example.test"},
        {{{{"Region", "eu-central-7"}}}, "https://svc.eu-central-7.example.test"},
        {{{{"Region", "iso-north-2"}}}, "https://svc.iso-north-2.iso.test"},
        /* Neither pattern matches the whole text: the default partition answers. */
        {{{{"Region", "iso-north-2x"}}}, "https://svc.iso-north-2x.example.test"},
        {{{{"Region", "mars-1"}}}, "https://svc.mars-1.example.test"},
        {{{{"Endpoint", "http://127.0.0.1:4566"}, {"Region", "us-east-1"}}}, "http://127.0.0.1:4566"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        Resolution r = Both(c.params);
        // Stops at the first failed resolution; the checks below would otherwise compare fields of
        // an answer that was never produced.
        ASSERT_EQ(r.rc, 0);
        EXPECT_FALSE(r.is_error);
        EXPECT_EQ(r.url, c.url);
    }
    Resolution us = Both({{{"Region", "us-east-1"}}});
    EXPECT_EQ(us.properties, R"({"authSchemes":[{"signingRegion":"us-east-1"}]})");
    // Properties and headers are templates too: "{Region}" inside the x-fips list is replaced,
    // while the plain "yes" passes through.
    Resolution fips = Both({{{"Region", "eu-west-3"}}, {{"UseFIPS", true}}});
    EXPECT_EQ(fips.headers, (std::map<std::string, std::vector<std::string>>{{"x-fips", {"yes", "eu-west-3"}}}));
}

TEST_F(EnginesTest, NothingSetGivesTheMissingRegionError) {
    // With no parameters the first rule and the tree are both skipped, and the error rule, having
    // no conditions, matches. In the diagram the path is reference 2, reference 3, result 4.
    Resolution r = Both({});
    // An error rule is a successful resolution: rc stays 0 and is_error tells the caller that the
    // answer is a message instead of a URL.
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.message, "Missing Region");
}

TEST_F(EnginesTest, WithoutTheDefaultPartitionAnUnknownRegionFails) {
    // The raw string keeps both backslashes, and JSON parsing then reduces each pair to one, so
    // the pattern seen is ^iso\-\w+\-\d+$.
    nvx_partitions_config *iso_only = nvx_partitions_config_new_from_string(alloc(), Cur(R"({"version": "1.1",
        "partitions": [{"id": "nvx-iso", "regionRegex": "^iso\\-\\w+\\-\\d+$", "outputs": {"dnsSuffix": "iso.test"}}]})"));
    ASSERT_NE(iso_only, nullptr);
    // "mars-1" fails the only pattern, and the fallback looks for the partition named "nvx", which
    // this config does not have. The call then fails outright instead of moving on to the next
    // rule or to the "Missing Region" error.
    Resolution r = Both({{{"Region", "mars-1"}}}, iso_only);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.error, NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED);
    EXPECT_TRUE(log_->Contains("Failed to find partition info. nvx")) << log_->All();
    // The same config still serves a region its pattern matches, which shows that the failure
    // above comes from the missing fallback and not from the config itself.
    EXPECT_EQ(Both({{{"Region", "iso-east-1"}}}, iso_only).url, "https://svc.iso-east-1.iso.test");
    nvx_partitions_config_release(iso_only);
}

TEST_F(EnginesTest, SubstitutedValuesKeepPropertiesValidJson) {
    // Holds a quote, a backslash, a control character and a closing brace. Unescaped, the quote
    // would end the JSON string early; the brace must be taken as plain text because it arrives
    // with the value and is not part of the template. In the C++ literal the \x01 escape ends at
    // the brace, which is no hex digit.
    const std::string region = "a\"b\\c\x01}";
    Resolution r = Both({{{"Region", region}}});
    ASSERT_EQ(r.rc, 0);
    // An independent JSON parser does the check: the document must hold just the expected keys,
    // and the value read back must equal the region byte for byte.
    std::string parsed = RunPython(
        "import json, sys\n"
        "doc = json.loads(sys.stdin.read())\n"
        "assert list(doc) == ['authSchemes'] and list(doc['authSchemes'][0]) == ['signingRegion']\n"
        "sys.stdout.write(doc['authSchemes'][0]['signingRegion'])\n",
        r.properties);
    EXPECT_EQ(parsed, region);
}

TEST_F(EnginesTest, ConcurrentResolutionsOnOneEngineAgree) {
    nvx_endpoints_ruleset *ruleset = nvx_endpoints_ruleset_new_from_string(alloc(), Cur(kServiceRuleset));
    ASSERT_NE(ruleset, nullptr);
    nvx_endpoints_rule_engine *rules = nvx_endpoints_rule_engine_new(alloc(), ruleset, partitions_);
    // The caller's reference is dropped while the rule engine is still to be used by the threads,
    // so the test also relies on the engine keeping the rule set alive.
    nvx_endpoints_ruleset_release(ruleset);
    nvx_endpoints_bdd_engine *diagram = nvx_endpoints_bdd_engine_new_from_bytecode(
        alloc(), nvx_byte_cursor_from_array(bytecode_.data(), bytecode_.size()), partitions_);
    ASSERT_NE(diagram, nullptr);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop variable changes and goes away
        // while threads run. The engines and the counter are captured by reference and stay valid
        // until the joins below.
        threads.emplace_back([&, t] {
            std::string region = "us-east-" + std::to_string(t);
            // Every thread has its own context and its own region, so a value leaking from one
            // resolution into another shows up as a wrong URL.
            nvx_endpoints_request_context *context = MakeContext({{{"Region", region}}});
            for (int i = 0; i < 200; ++i) {
                nvx_endpoints_resolved_endpoint *resolved = nullptr;
                // Odd rounds use the rule set and even rounds the diagram, 100 of each per thread,
                // so both engines see overlapping calls.
                int rc = i % 2 ? nvx_endpoints_rule_engine_resolve(rules, context, &resolved)
                               : nvx_endpoints_bdd_engine_resolve(diagram, context, &resolved);
                if (rc != 0) {
                    // Workers only count problems; the main thread makes the assertion after the
                    // joins. A failed call leaves no endpoint to read, so the rest of the round is
                    // skipped.
                    ++wrong;
                    continue;
                }
                nvx_byte_cursor url;
                nvx_endpoints_resolved_endpoint_get_url(resolved, &url);
                if (Str(url) != "https://svc." + region + ".example.test") {
                    ++wrong;
                }
                nvx_endpoints_resolved_endpoint_release(resolved);
            }
            nvx_endpoints_request_context_release(context);
        });
    }
    // The joins must come before the engines are released, since the threads hold plain pointers
    // to them.
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    nvx_endpoints_rule_engine_release(rules);
    nvx_endpoints_bdd_engine_release(diagram);
}

/* ---- rule-set loading ---- */

TEST_F(EnginesTest, RulesetKeepsItsParametersAndMetadata) {
    nvx_endpoints_ruleset *ruleset = nvx_endpoints_ruleset_new_from_string(alloc(), Cur(kServiceRuleset));
    ASSERT_NE(ruleset, nullptr);
    EXPECT_EQ(Str(nvx_endpoints_ruleset_get_version(ruleset)), "1.0");
    EXPECT_EQ(Str(nvx_endpoints_ruleset_get_service_id(ruleset)), "svc");
    const nvx_hash_table *parameters = nvx_endpoints_ruleset_get_parameters(ruleset);
    EXPECT_EQ(nvx_hash_table_get_entry_count(parameters), 3u);
    // The table is keyed by byte cursor, so the lookup passes the address of a cursor and not the
    // C string. An absent name gives null, which the assertion below catches before a parameter is
    // used.
    auto find = [&](const char *name) {
        nvx_byte_cursor key = Cur(name);
        nvx_hash_element *element = nullptr;
        nvx_hash_table_find(parameters, &key, &element);
        return element ? static_cast<nvx_endpoints_parameter *>(element->value) : nullptr;
    };
    nvx_endpoints_parameter *region = find("Region");
    nvx_endpoints_parameter *fips = find("UseFIPS");
    nvx_endpoints_parameter *endpoint = find("Endpoint");
    ASSERT_TRUE(region && fips && endpoint);
    EXPECT_EQ(Str(nvx_endpoints_parameter_get_built_in(region)), "SDK::Region");
    EXPECT_EQ(Str(nvx_endpoints_parameter_get_documentation(region)), "The region.");
    // Endpoint's type is written "String" with a capital in the JSON and still reads as a string
    // parameter: letter case in type names is ignored.
    EXPECT_EQ(nvx_endpoints_parameter_get_type(endpoint), NVX_ENDPOINTS_PARAMETER_STRING);
    EXPECT_EQ(Str(nvx_endpoints_parameter_get_deprecated_message(endpoint)), "use another");
    EXPECT_EQ(Str(nvx_endpoints_parameter_get_deprecated_since(endpoint)), "2020");
    EXPECT_TRUE(nvx_endpoints_parameters_get_is_required(fips));
    const bool *default_value = nullptr;
    ASSERT_EQ(nvx_endpoints_parameter_get_default_boolean(fips, &default_value), 0);
    EXPECT_FALSE(*default_value);
    // A deliberately bad non-null pointer, so that finding null afterwards proves the getter wrote
    // it when it refused a parameter that is not boolean.
    default_value = reinterpret_cast<const bool *>(1);
    EXPECT_NE(nvx_endpoints_parameter_get_default_boolean(region, &default_value), 0);
    EXPECT_EQ(default_value, nullptr);
    // Starts as a one-character cursor for the same reason. Unlike the type mismatch above, a
    // string parameter without a default is no error: the call succeeds and the cursor comes back
    // empty.
    nvx_byte_cursor default_string = Cur("x");
    EXPECT_EQ(nvx_endpoints_parameter_get_default_string(region, &default_string), 0);
    EXPECT_EQ(default_string.len, 0u);
    nvx_endpoints_ruleset_release(ruleset);
}

TEST_F(EnginesTest, MalformedRulesetsAreRefusedWithTheirReason) {
    struct Case {
        std::string json;
        int error;
        std::string message;
    };
    // Wraps one condition in an otherwise valid document, so the condition is the only reason left
    // for a refusal.
    auto rule = [](const std::string &condition) {
        return R"({"version":"1.0","parameters":{},"rules":[{"type":"endpoint","conditions":[)" + condition +
               R"(],"endpoint":{"url":"https://x"}}]})";
    };
    std::string six_args = rule(R"({"fn":"coalesce","argv":["a","b","c","d","e","f"]})");
    std::string nine_elements = rule(R"({"fn":"isSet","argv":[[1,2,3,4,5,6,7,8,9]]})");
    std::string deep = "\"x\"";
    for (int i = 0; i < 100; ++i) {
        // Each pass wraps the previous text in one more "not" call. After 100 passes the calls are
        // nested 100 deep around the string "x", and the load must refuse this with an error.
        deep = R"({"fn":"not","argv":[)" + deep + "]}";
    }
    // The expected text is searched for within the log, so a message may be given in part. Two
    // name rules show here: function names are case-sensitive ("IsSet" is unknown), and a wrong
    // version or serviceId type raises UNSUPPORTED_RULESET where the other cases raise
    // PARSE_FAILED.
    const std::vector<Case> cases = {
        {R"({"version":"1.0","parameters":{"B":{"type":"boolean","default":"true"}},"rules":[]})",
         NVX_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED, "Unexpected type for default parameter value."},
        {R"({"version":"1.0","parameters":{"A":{"type":"stringArray","default":["a",1]}},"rules":[]})",
         NVX_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED, "String array parameter must have string elements"},
        {R"({"version":"1.0","parameters":{"A":{"type":"number"}},"rules":[]})",
         NVX_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED, "Unexpected type for parameter."},
        {rule(R"({"argv":[]})"), NVX_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED, "Node is not a function."},
        {rule(R"({"fn":"isSet","argv":[{"ref":""}]})"), NVX_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED,
         "Node is not a function."},
        {rule(R"({"fn":"frobnicate","argv":[]})"), NVX_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED,
         "Could not map function name to function type: frobnicate"},
        {rule(R"({"fn":"IsSet","argv":["a"]})"), NVX_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED,
         "Could not map function name"},
        {rule(R"({"fn":"isSet","argv":[null]})"), NVX_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED, "Failed to parse expr type"},
        {rule(R"({"fn":"isSet","argv":["a"],"assign":7})"), NVX_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED,
         "Unexpected value for assign."},
        {six_args, NVX_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED, "Failed to parse argv."},
        {nine_elements, NVX_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED, "Too many array elements."},
        {rule(deep), NVX_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED, "nesting is too deep"},
        {R"({"version":"1.0","parameters":{},"rules":[{"type":"magic","conditions":[]}]})",
         NVX_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED, "Unexpected rule type."},
        {R"({"version":"1.0","parameters":{},"rules":[{"type":"error"}]})", NVX_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED,
         "Conditions node missing."},
        {R"({"version":"1.0","parameters":{},"rules":{}})", NVX_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED,
         "Unexpected type for rules node."},
        {R"({"version":1,"parameters":{},"rules":[]})", NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_RULESET,
         "Failed to extract version."},
        {R"({"version":"1.0","serviceId":5,"parameters":{},"rules":[]})",
         NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_RULESET, "Failed to extract serviceId."},
        {R"({"version":"1.0","rules":[]})", NVX_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED, "Failed to extract parameters."},
        {"{not json", NVX_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED, "Failed to parse provided string as json."},
    };
    for (const auto &c : cases) {
        // Cut to 200 characters because the nested case alone is over 2,000 characters long.
        SCOPED_TRACE(c.json.substr(0, 200));
        // Log and last error are cleared for each case; otherwise a message or code left by an
        // earlier one could satisfy the checks.
        log_->Clear();
        nvx_reset_error();
        EXPECT_EQ(nvx_endpoints_ruleset_new_from_string(alloc(), Cur(c.json)), nullptr);
        EXPECT_EQ(nvx_last_error(), c.error);
        EXPECT_TRUE(log_->Contains(c.message)) << log_->All();
    }
}

TEST_F(EnginesTest, RulesetsBeyondTheExpressionPoolAreRefused) {
    /* Every rule holds two expressions (a call and its argument): 2 N + 2 in all. */
    auto build = [](size_t rules) {
        std::string json = R"({"version":"1.0","parameters":{},"rules":[)";
        for (size_t i = 0; i < rules; ++i) {
            // The trailing comma is always valid because the closing error rule follows, even when
            // no tree rules are written.
            json += R"({"type":"tree","conditions":[{"fn":"isSet","argv":[1]}],"rules":[]},)";
        }
        json += R"({"type":"error","conditions":[],"error":{"fn":"coalesce","argv":["last"]}}]})";
        return json;
    };
    /* 65,536 expressions fit, 65,538 do not. */
    nvx_endpoints_ruleset *fits = nvx_endpoints_ruleset_new_from_string(alloc(), Cur(build(32767)));
    EXPECT_NE(fits, nullptr);
    nvx_endpoints_ruleset_release(fits);
    // One more tree rule adds two expressions: 2 * 32,767 + 2 is 65,536 and fits, 2 * 32,768 + 2
    // is 65,538 and is refused as a parse failure.
    EXPECT_EQ(nvx_endpoints_ruleset_new_from_string(alloc(), Cur(build(32768))), nullptr);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED);
}

TEST_F(EnginesTest, LooseDocumentsLoad) {
    /* No serviceId, another version, an empty condition list. */
    const char *json = R"({"version":"2.0","parameters":{},"rules":[{"type":"ENDPOINT","conditions":[],
        "endpoint":{"url":"https://plain"}}]})";
    nvx_endpoints_ruleset *ruleset = nvx_endpoints_ruleset_new_from_string(alloc(), Cur(json));
    ASSERT_NE(ruleset, nullptr);
    EXPECT_EQ(nvx_endpoints_ruleset_get_service_id(ruleset).len, 0u);
    nvx_endpoints_ruleset_release(ruleset);
    // The rule type "ENDPOINT" is accepted in capitals, and a rule with an empty condition list
    // matches without any parameters.
    EXPECT_EQ(ResolveRuleset(json, {}, partitions_).url, "https://plain");
    Resolution empty = ResolveRuleset(R"({"version":"1.0","parameters":{},"rules":[]})", {}, partitions_);
    // No rules at all has its own code, distinct from RULESET_EXHAUSTED, which a matched tree
    // without sub-rules gives.
    EXPECT_EQ(empty.error, NVX_ERROR_SDKUTILS_ENDPOINTS_EMPTY_RULESET);
}

/* ---- bytecode loading and the diagram ---- */

TEST_F(EnginesTest, BytecodeWithABadMagicIsRefused) {
    std::vector<uint8_t> bytecode = bytecode_;
    // Changes the first byte of a copy, which is enough to break the magic number the loader
    // checks.
    bytecode[0] = 'X';
    EXPECT_EQ(nvx_endpoints_bdd_engine_new_from_bytecode(alloc(), nvx_byte_cursor_from_array(bytecode.data(), bytecode.size()), partitions_), nullptr);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(log_->Contains("Failed to validate magic number"));
}

TEST_F(EnginesTest, NoStrictPrefixOfTheBytecodeLoads) {
    for (size_t len = 0; len < bytecode_.size(); ++len) {
        // The prefix is copied into a vector of its own size, so a read past its end leaves the
        // buffer instead of landing on the remaining valid bytes. Length 0 is covered too, where
        // data() may be null.
        std::vector<uint8_t> prefix(bytecode_.begin(), bytecode_.begin() + len);
        nvx_endpoints_bdd_engine *engine = nvx_endpoints_bdd_engine_new_from_bytecode(
            alloc(), nvx_byte_cursor_from_array(prefix.data(), prefix.size()), partitions_);
        EXPECT_EQ(engine, nullptr) << "prefix of " << len << " bytes loaded";
        nvx_endpoints_bdd_engine_release(engine);
    }
}

TEST_F(EnginesTest, MisalignedBytecodeResolvesTheSame) {
    std::vector<uint8_t> shifted(bytecode_.size() + 1);
    // Starting one byte into the buffer puts the bytecode at an odd address, so the engine may not
    // assume that its numbers are aligned.
    std::copy(bytecode_.begin(), bytecode_.end(), shifted.begin() + 1);
    nvx_endpoints_bdd_engine *engine = nvx_endpoints_bdd_engine_new_from_bytecode(
        alloc(), nvx_byte_cursor_from_array(shifted.data() + 1, bytecode_.size()), partitions_);
    ASSERT_NE(engine, nullptr);
    nvx_endpoints_request_context *context = MakeContext({{{"Region", "iso-east-4"}}});
    nvx_endpoints_resolved_endpoint *resolved = nullptr;
    int rc = nvx_endpoints_bdd_engine_resolve(engine, context, &resolved);
    Resolution r = ReadResolved(rc, resolved);
    EXPECT_EQ(r.url, "https://svc.iso-east-4.iso.test");
    nvx_endpoints_request_context_release(context);
    nvx_endpoints_bdd_engine_release(engine);
}

std::vector<uint8_t> OneConditionBytecode(int32_t root, std::vector<int32_t> node) {
    BytecodeWriter w;
    w.StringParam("Region");
    w.Condition(NVX_ENDPOINTS_FN_IS_SET, {w.VarRef("Region")});
    w.EndpointResult(w.Str("https://high"));
    w.EndpointResult(w.Str("https://low"));
    w.Node(-1, 1, 1);
    w.Node(node[0], node[1], node[2]);
    return w.Build(root);
}

TEST_F(EnginesTest, DiagramReferencesAndTerminals) {
    Params region{{{"Region", "us-east-1"}}};
    // A root may name a result directly, in which case no node is visited. Result 0 exists without
    // being written and reads as an error answer, not as a failed call.
    Resolution no_match = ResolveBytecode(OneConditionBytecode(100000000, {0, 1, 1}), region, partitions_);
    EXPECT_TRUE(no_match.is_error);
    EXPECT_EQ(no_match.message, "No matching rule");
    // Reference 1 and its complement -1 both reach the terminal, which holds no result, so the
    // walk ends as exhausted.
    EXPECT_EQ(ResolveBytecode(OneConditionBytecode(-1, {0, 1, 1}), region, partitions_).error,
              NVX_ERROR_SDKUTILS_ENDPOINTS_RULESET_EXHAUSTED);
    EXPECT_EQ(ResolveBytecode(OneConditionBytecode(1, {0, 1, 1}), region, partitions_).error,
              NVX_ERROR_SDKUTILS_ENDPOINTS_RULESET_EXHAUSTED);
    EXPECT_EQ(ResolveBytecode(OneConditionBytecode(2, {0, 100000001, 100000002}), region, partitions_).url, "https://high");
    /* A complemented reference swaps the branches. */
    EXPECT_EQ(ResolveBytecode(OneConditionBytecode(-2, {0, 100000001, 100000002}), region, partitions_).url, "https://low");
    // With Region unset the condition is false; the complement turns the false branch into the
    // true one, giving "high".
    EXPECT_EQ(ResolveBytecode(OneConditionBytecode(-2, {0, 100000001, 100000002}), {}, partitions_).url, "https://high");
    /* A result beyond the list. */
    EXPECT_EQ(ResolveBytecode(OneConditionBytecode(100000009, {0, 1, 1}), region, partitions_).error,
              NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED);
}

TEST_F(EnginesTest, BadNodeReferencesAndCyclesFailInsteadOfLooping) {
    Params region{{{"Region", "us-east-1"}}};
    struct Case {
        int32_t root;
        std::vector<int32_t> node;
    };
    // The diagram has two nodes and one condition, so reference 3 and condition 5 are out of
    // range. INT32_MIN is tried as a root and as a branch, since it has no positive counterpart in
    // 32 bits.
    const std::vector<Case> cases = {
        {0, {0, 1, 1}},                   /* reference 0 */
        {INT32_MIN, {0, 1, 1}},           /* |v| overflows */
        {3, {0, 1, 1}},                   /* beyond the node count */
        {2, {5, 1, 1}},                   /* condition beyond the list */
        {2, {-3, 1, 1}},                  /* negative condition */
        {2, {0, 2, 2}},                   /* a node that leads to itself */
        {2, {0, INT32_MIN, INT32_MIN}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.root);
        Resolution r = ResolveBytecode(OneConditionBytecode(c.root, c.node), region, partitions_);
        EXPECT_EQ(r.rc, -1);
        // The code is RESOLVE_FAILED, unlike the INVALID_ARGUMENT that refused loads raise in
        // MalformedBytecodeIsRefused.
        EXPECT_EQ(r.error, NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED);
    }
}

TEST_F(EnginesTest, AFalseAssigningConditionStillBinds) {
    BytecodeWriter w;
    w.StringParam("Region");
    // "us-east-1" is not "elsewhere", so Flag is bound to false. The next condition asks only
    // whether Flag is set, and a bound false counts as set.
    w.Condition(NVX_ENDPOINTS_FN_STRING_EQUALS, {w.VarRef("Region"), w.Str("elsewhere")}, "Flag");
    w.Condition(NVX_ENDPOINTS_FN_IS_SET, {w.VarRef("Flag")});
    w.EndpointResult(w.Str("https://bound"));
    w.EndpointResult(w.Str("https://unbound"));
    w.Node(-1, 1, 1);
    // Both branches lead to reference 3, so the walk goes on whatever the comparison gives and the
    // second condition alone picks the result.
    w.Node(0, 3, 3);
    w.Node(1, 100000001, 100000002);
    EXPECT_EQ(ResolveBytecode(w.Build(2), {{{"Region", "us-east-1"}}}, partitions_).url, "https://bound");
}

TEST_F(EnginesTest, ReassignedVariablesDoNotShareFreedValues) {
    /* X is assigned twice; the second time from a value that refers to its first binding. */
    BytecodeWriter w;
    w.StringParam("Region");
    w.Condition(NVX_ENDPOINTS_FN_SPLIT, {w.VarRef("Region"), w.Str("-"), w.Num(0)}, "X");
    // Y takes X's first array, so the value must outlive X's own binding when the third condition
    // replaces it.
    w.Condition(NVX_ENDPOINTS_FN_COALESCE, {w.VarRef("X")}, "Y");
    w.Condition(NVX_ENDPOINTS_FN_SPLIT, {w.Str("a-b"), w.Str("-"), w.Num(0)}, "X");
    // Region "us-east-1" splits into us, east, 1, so Y#[1] is "east"; the new X is a, b, so X#[0]
    // is "a". A diagram allows such a second assignment, while the rule set refuses it as
    // shadowing.
    w.EndpointResult(w.Str("https://{Y#[1]}.{X#[0]}"));
    w.Node(-1, 1, 1);
    w.Node(0, 3, 3);
    w.Node(1, 4, 4);
    w.Node(2, 100000001, 100000001);
    EXPECT_EQ(ResolveBytecode(w.Build(2), {{{"Region", "us-east-1"}}}, partitions_).url, "https://east.a");
}

TEST_F(EnginesTest, RequiredParametersAndUnknownContextNames) {
    BytecodeWriter w;
    // Region is required but has a default, Bucket is required and has none. Only the second can
    // make the start of a resolution fail when the caller leaves it out.
    w.StringParam("Region", true, "xx-default-1");
    w.StringParam("Bucket", true);
    w.Condition(NVX_ENDPOINTS_FN_IS_SET, {w.VarRef("Region")});
    w.EndpointResult(w.Str("https://{Region}"));
    w.Node(-1, 1, 1);
    w.Node(0, 100000001, 100000000);
    std::vector<uint8_t> bytecode = w.Build(2);
    // "Other" is not a declared parameter and is ignored, and the missing Region takes its
    // default.
    EXPECT_EQ(ResolveBytecode(bytecode, {{{"Bucket", "b"}, {"Other", "ignored"}}}, partitions_).url, "https://xx-default-1");
    EXPECT_EQ(ResolveBytecode(bytecode, {{{"Region", "r"}}}, partitions_).error,
              NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_INIT_FAILED);
}

/* 0 when the bytecode loads, else the error the load raised. */
int LoadError(const std::vector<uint8_t> &bytecode, nvx_partitions_config *partitions) {
    // Clears the thread's last error first, so that a code returned for a refused load was raised
    // by this load.
    nvx_reset_error();
    nvx_endpoints_bdd_engine *engine = nvx_endpoints_bdd_engine_new_from_bytecode(
        nvx_default_allocator(), nvx_byte_cursor_from_array(bytecode.data(), bytecode.size()), partitions);
    nvx_endpoints_bdd_engine_release(engine);
    return engine == nullptr ? nvx_last_error() : 0;
}

TEST_F(EnginesTest, MalformedBytecodeIsRefused) {
    auto load = [&](const std::vector<uint8_t> &bytecode) { return LoadError(bytecode, partitions_); };
    // Runs the caller's function between the parameter and the result, where conditions belong.
    // The root is result 1, so no condition needs to be evaluated: these cases test loading alone.
    auto with_condition = [](auto add) {
        BytecodeWriter w;
        w.StringParam("Region");
        add(w);
        w.EndpointResult(w.Str("https://x"));
        w.Node(-1, 1, 1);
        return w.Build(100000001);
    };
    EXPECT_EQ(load(with_condition([](BytecodeWriter &w) { w.Condition(15, {w.Str("a")}); })), NVX_ERROR_INVALID_ARGUMENT);
    // Function number 14 loads and 15 does not, which marks the end of the known functions.
    EXPECT_EQ(load(with_condition([](BytecodeWriter &w) { w.Condition(14, {w.Str("a"), w.Bool(true)}); })), 0);
    EXPECT_EQ(load(with_condition([](BytecodeWriter &w) {
                  w.Condition(NVX_ENDPOINTS_FN_COALESCE, {w.Str("a"), w.Str("b"), w.Str("c"), w.Str("d"), w.Str("e"), w.Str("f")});
              })),
              NVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(load(with_condition([](BytecodeWriter &w) {
                  std::vector<BytecodeWriter::Bytes> nine(9, w.Num(1));
                  w.Condition(NVX_ENDPOINTS_FN_IS_SET, {w.Arr(nine)});
              })),
              NVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(load(with_condition([](BytecodeWriter &w) { w.Condition(NVX_ENDPOINTS_FN_IS_SET, {w.VarRef("Nobody")}); })),
              NVX_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(log_->Contains("Reference to unknown variable in bytecode. Bytecode is malformed."));
    // A raw argument of one byte, 9, in the place of a value's tag.
    EXPECT_EQ(load(with_condition([](BytecodeWriter &w) { w.Condition(NVX_ENDPOINTS_FN_IS_SET, {{9}}); })),
              NVX_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(log_->Contains("Unknown value tag: 9"));
    /* 2,048 expressions fit the pool (with result 0's message), one more does not. */
    auto many = [&](size_t conditions) {
        return with_condition([&](BytecodeWriter &w) {
            for (size_t i = 0; i < conditions; ++i) {
                w.Condition(NVX_ENDPOINTS_FN_IS_SET, {w.Num(1)});
            }
        });
    };
    // 1,023 conditions of two expressions make 2,046; the URL and result 0's message bring the
    // total to 2,048. With 1,024 conditions it is 2,050.
    EXPECT_EQ(load(many(1023)), 0);
    EXPECT_EQ(load(many(1024)), NVX_ERROR_INVALID_ARGUMENT);

    // Writes a single node but lets the header claim another count, so the loader must check the
    // claim against the data instead of trusting it.
    auto with_nodes = [](int64_t count) {
        BytecodeWriter w;
        w.EndpointResult(w.Str("https://x"));
        w.Node(-1, 1, 1);
        return w.Build(100000001, count);
    };
    EXPECT_EQ(load(with_nodes(1)), 0);
    EXPECT_EQ(load(with_nodes(-1)), NVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(load(with_nodes(5462)), NVX_ERROR_INVALID_ARGUMENT);
    // Taking a node as three 32-bit values, this count comes to 0x300000000 bytes. The low 32 bits
    // of that are zero, so a size computed in 32 bits would look harmless.
    EXPECT_EQ(load(with_nodes(0x40000000)), NVX_ERROR_INVALID_ARGUMENT);
}

TEST_F(EnginesTest, MoreThan128VariablesAreRefused) {
    // Parameters and assigned names share one limit: 100 + 28 is 128 and loads, 100 + 29 is
    // refused, and so are 129 parameters with no assignment.
    auto build = [](int params, int assigned) {
        BytecodeWriter w;
        for (int i = 0; i < params; ++i) {
            w.StringParam("P" + std::to_string(i));
        }
        for (int i = 0; i < assigned; ++i) {
            w.Condition(NVX_ENDPOINTS_FN_IS_SET, {w.Num(1)}, ("V" + std::to_string(i)).c_str());
        }
        w.EndpointResult(w.Str("https://x"));
        w.Node(-1, 1, 1);
        return w.Build(100000001);
    };
    auto load = [&](const std::vector<uint8_t> &bytecode) { return LoadError(bytecode, partitions_); };
    EXPECT_EQ(load(build(100, 28)), 0);
    EXPECT_EQ(load(build(100, 29)), NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_RULESET);
    EXPECT_EQ(load(build(129, 0)), NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_RULESET);
}

}  // namespace

namespace {

TEST_F(EnginesTest, ResultsWithManyHeadersKeepThemAll) {
    // Goes through every count from 1 to 40, so a header lost at any size in that range, for
    // example while a table grows, is caught. The expected map is built alongside, which makes the
    // order of the headers irrelevant.
    for (int count = 1; count <= 40; ++count) {
        SCOPED_TRACE(count);
        BytecodeWriter w;
        std::vector<std::pair<std::string, std::vector<BytecodeWriter::Bytes>>> headers;
        std::map<std::string, std::vector<std::string>> expected;
        for (int h = 0; h < count; ++h) {
            std::string name = "h" + std::to_string(h);
            headers.push_back({name, {w.Str("v" + std::to_string(h))}});
            expected[name] = {"v" + std::to_string(h)};
        }
        w.EndpointResult(w.Str("https://x"), "", headers);
        w.Node(-1, 1, 1);
        Resolution r = ResolveBytecode(w.Build(100000001), {}, partitions_);
        EXPECT_EQ(r.headers, expected);
    }
}

}  // namespace
