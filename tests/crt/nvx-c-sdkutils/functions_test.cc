/* Expression evaluation, templates and the standard functions, each through a one-rule document. */

#include "test_support.h"

#include <nvx/sdkutils/private/endpoints_types_impl.h>

#include <random>

using namespace sdk_test;

namespace {

// Evaluates single expressions by placing them in a tiny rule set and reading the resolved URL.
// Eval binds a call's result to the name r, and the URL template or reference then exposes r;
// EvalString reduces the outcome to one string so that tables of cases can be compared. A falsy or
// absent result and an outright failure stay distinct: the first reaches the fallback error rule,
// the second gives a nonzero code. Tests that need several conditions or scopes write their own
// document, and the last one calls the template expander directly. The partitions config is loaded
// before a test and released after it.
class FunctionsTest : public SdkutilsTest {
  protected:
    void SetUp() override {
        SdkutilsTest::SetUp();
        partitions_ = nvx_partitions_config_new_from_string(alloc(), Cur(kPartitionsJson));
        ASSERT_NE(partitions_, nullptr);
    }
    void TearDown() override {
        nvx_partitions_config_release(partitions_);
        SdkutilsTest::TearDown();
    }
    /* Binds the call's result to r; a falsy result falls through to the error "unmatched". */
    Resolution Eval(const std::string &call, const std::string &url_json, const Params &params = {}) {
        // Cuts the call's closing brace and adds the "assign" member in its place, so the call
        // must be a JSON object that ends exactly in "}". The url_json argument is inserted as it
        // stands: a template has to bring its own quotes, and a reference is passed as an object.
        std::string json = R"({"version":"1.0","parameters":{
            "Region":{"type":"string"},"Flag":{"type":"boolean"},"List":{"type":"stringArray"}},
          "rules":[{"type":"endpoint","conditions":[)" +
                           call.substr(0, call.size() - 1) + R"(,"assign":"r"}],"endpoint":{"url":)" + url_json +
                           R"(}},{"type":"error","conditions":[],"error":"unmatched"}]})";
        return ResolveRuleset(json, params, partitions_);
    }
    std::string EvalString(const std::string &call, const Params &params = {}) {
        // The URL is r itself, so this fits calls that give a string. Angle brackets mark the
        // other outcomes: "<unmatched>" for the fallback rule, "<failed N>" with the error code
        // for a failed resolution.
        Resolution r = Eval(call, R"({"ref":"r"})", params);
        if (r.rc != 0) {
            return "<failed " + std::to_string(r.error) + ">";
        }
        return r.is_error ? "<" + r.message + ">" : r.url;
    }
    nvx_partitions_config *partitions_ = nullptr;
};

TEST_F(FunctionsTest, Substring) {
    struct Case {
        std::string call;
        std::string expected;
    };
    // The range is start to stop, stop excluded, and true counts from the end: "abcdef" with 1, 3,
    // true covers positions 3 and 4, "de". Bad ranges, numbers too large for an int and non-ASCII
    // text give no value, so the rule is just unmatched; an argument of the wrong type or a
    // missing one fails the whole resolution.
    const std::vector<Case> cases = {
        {R"({"fn":"substring","argv":["abcdef",0,3,false]})", "abc"},
        {R"({"fn":"substring","argv":["abcdef",0,3,true]})", "def"},
        {R"({"fn":"substring","argv":["abcdef",1,3,true]})", "de"},
        {R"({"fn":"substring","argv":["abc",0,4,false]})", "<unmatched>"},
        {R"({"fn":"substring","argv":["abc",1,1,false]})", "<unmatched>"},
        {R"({"fn":"substring","argv":["abc",-1,2,false]})", "<unmatched>"},
        {R"({"fn":"substring","argv":["abc",0,3e300,false]})", "<unmatched>"},
        {R"({"fn":"substring","argv":["abc",-1e300,2,false]})", "<unmatched>"},
        {R"({"fn":"substring","argv":["abc",2147483648,2147483649,false]})", "<unmatched>"},
        {R"({"fn":"substring","argv":["ab\u00e9",0,2,false]})", "<unmatched>"},
        {R"({"fn":"substring","argv":["{Region}",0,2,false]})", "us"},
        {R"({"fn":"substring","argv":["abc",0,"3",false]})", "<failed 15366>"},
        {R"({"fn":"substring","argv":["abc",0,3]})", "<failed 15366>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(EvalString(c.call, {{{"Region", "us-east-1"}}}), c.expected);
    }
}

TEST_F(FunctionsTest, SplitKeepsTheRestAfterTheLimit) {
    // The limit is the number of cuts: with 1, "a--b--c" gives a and b--c, the second delimiter
    // staying in the rest. Zero means no limit, and the index -1 reads the last part.
    Resolution r = Eval(R"({"fn":"split","argv":["a--b--c","--",1]})", R"("{r#[0]}|{r#[1]}")");
    EXPECT_EQ(r.url, "a|b--c");
    EXPECT_EQ(Eval(R"({"fn":"split","argv":["a--b--c","--",0]})", R"("{r#[0]}{r#[1]}{r#[2]}")").url, "abc");
    EXPECT_EQ(Eval(R"({"fn":"split","argv":["a--b--c","--",0]})", R"("{r#[-1]}")").url, "c");
    // Adjacent delimiters produce an empty part, so "a----b" is a, empty, b. The brackets in the
    // template make the empty string visible.
    EXPECT_EQ(Eval(R"({"fn":"split","argv":["a----b","--",0]})", R"("[{r#[1]}]")").url, "[]");
    EXPECT_EQ(Eval(R"({"fn":"split","argv":["a--","--",1]})", R"("[{r#[0]}][{r#[1]}]")").url, "[a][]");
    for (const char *limit : {"-1", "1e300", "2147483648"}) {
        EXPECT_EQ(EvalString(std::string(R"({"fn":"split","argv":["a-b","-",)") + limit + "]}"), "<unmatched>");
    }
    // An empty delimiter gives no value, as do negative and oversized limits.
    EXPECT_EQ(EvalString(R"({"fn":"split","argv":["a-b","",0]})"), "<unmatched>");
    /* A missing element is none, not a failure; a template needs a string. */
    EXPECT_EQ(Eval(R"({"fn":"split","argv":["a-b","-",0]})", R"("{r#[5]}")").rc, -1);
}

TEST_F(FunctionsTest, ParseUrl) {
    Resolution r = Eval(R"({"fn":"parseURL","argv":["https://h:8443/a/b"]})",
                        R"("{r#scheme}|{r#authority}|{r#path}|{r#normalizedPath}")");
    // The path is kept as written, while normalizedPath always ends in a slash; a URL without a
    // path normalizes to "/".
    EXPECT_EQ(r.url, "https|h:8443|/a/b|/a/b/");
    EXPECT_EQ(Eval(R"({"fn":"parseURL","argv":["http://h"]})", R"("{r#normalizedPath}")").url, "/");
    // A query, a scheme in capitals, a scheme other than http or https, text that is no URL and an
    // empty authority all give no value, not a failure.
    for (const char *url : {"https://h/a?q", "HTTPS://h/a", "ftp://h/", "not a url", "https://"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(EvalString(std::string(R"({"fn":"parseURL","argv":[")") + url + "\"]}"), "<unmatched>");
    }
    /* isIp as a boolean member reached by getAttr. */
    auto is_ip = [&](const char *url) {
        // Needs a document of its own because two conditions work together: the first binds the
        // parsed URL to u and the second uses isIp as its truth value. A false isIp makes the rule
        // fail, and the error rule answers "not ip".
        std::string json = std::string(R"({"version":"1.0","parameters":{},"rules":[{"type":"endpoint","conditions":[
            {"fn":"parseURL","argv":[")") + url + R"("],"assign":"u"},
            {"fn":"getAttr","argv":[{"ref":"u"},"isIp"]}],"endpoint":{"url":"ip"}},
            {"type":"error","conditions":[],"error":"not ip"}]})";
        Resolution r = ResolveRuleset(json, {}, partitions_);
        return r.is_error ? r.message : r.url;
    };
    EXPECT_EQ(is_ip("http://127.0.0.1:4566/x"), "ip");
    // An IPv6 address in brackets counts as an IP even with a zone, whose percent sign is written
    // %25 in a URL.
    EXPECT_EQ(is_ip("http://[fe80::1%25en0]/"), "ip");
    EXPECT_EQ(is_ip("http://example.test/"), "not ip");
}

TEST_F(FunctionsTest, UriEncodeMatchesPythonsQuote) {
    // A fixed seed gives the same samples in every run, so a failure can be repeated.
    std::mt19937 random(24);
    std::vector<std::string> samples;
    for (int i = 0; i < 40; ++i) {
        std::string sample;
        size_t length = random() % 24;
        for (size_t j = 0; j < length; ++j) {
            sample.push_back(char(random() % 256));
        }
        samples.push_back(sample);
    }
    std::string lines;
    for (const auto &sample : samples) {
        for (unsigned char c : sample) {
            char hex[3];
            // Samples travel to Python as hex, one per line, because random bytes may include
            // newlines or invalid UTF-8. The buffer holds two digits and the ending zero.
            snprintf(hex, sizeof(hex), "%02x", c);
            lines += hex;
        }
        lines += "\n";
    }
    std::string quoted = RunPython(
        "import sys, urllib.parse\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    print(urllib.parse.quote_from_bytes(bytes.fromhex(line), safe=''))\n",
        lines);
    size_t pos = 0;
    for (const auto &sample : samples) {
        // Python prints one line per sample in the same order, and a quoted string never contains
        // a raw newline, so the newlines pair the answers with the samples.
        size_t end = quoted.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        std::string python = quoted.substr(pos, end - pos);
        pos = end + 1;
        /* The sample reaches the function as a request parameter, so any byte can be in it. */
        Resolution r = Eval(R"({"fn":"uriEncode","argv":[{"ref":"Region"}]})", R"({"ref":"r"})", {{{"Region", sample}}});
        if (sample.empty()) {
            EXPECT_EQ(r.url, "");
        } else {
            EXPECT_EQ(r.url, python) << sample;
        }
    }
    // Letters, digits and - . _ ~ stay as they are; the slash is encoded too, which is why Python
    // is called with safe=''.
    EXPECT_EQ(EvalString(R"({"fn":"uriEncode","argv":["a b/c-d.e_f~g"]})"), "a%20b%2Fc-d.e_f~g");
}

TEST_F(FunctionsTest, TemplatesAndReferences) {
    /* Without a path a template variable must be a string. */
    Resolution r = Eval(R"({"fn":"isSet","argv":[{"ref":"Region"}]})", R"("https://{Region}")", {{}, {{"Region", true}}});
    EXPECT_EQ(r.rc, -1);
    EXPECT_TRUE(log_->Contains("Unexpected type: must be string if pathing is not provided"));
    // Doubled braces stand for one: the text becomes "{", "x", "}", then Region's value "r", then
    // "}" from the last pair.
    EXPECT_EQ(Eval(R"({"fn":"isSet","argv":[{"ref":"Region"}]})", R"("{{x}}{Region}}}")", {{{"Region", "r"}}}).url, "{x}r}");
    // A lone closing brace is an error once the text holds a template part, but the next case
    // shows that "a}b", with no opening brace, is taken as plain text.
    EXPECT_EQ(Eval(R"({"fn":"isSet","argv":[{"ref":"Region"}]})", R"("{Region}a}b")", {{{"Region", "r"}}}).rc, -1);
    EXPECT_EQ(Eval(R"({"fn":"isSet","argv":[{"ref":"Region"}]})", R"("a}b")", {{{"Region", "r"}}}).url, "a}b");
    EXPECT_EQ(Eval(R"({"fn":"isSet","argv":[{"ref":"Region"}]})", R"("{Region")", {{{"Region", "r"}}}).rc, -1);
    EXPECT_EQ(Eval(R"({"fn":"isSet","argv":[{"ref":"Region"}]})", R"("{Nobody}")", {{{"Region", "r"}}}).rc, -1);
    EXPECT_TRUE(log_->Contains("Templated value does not exist: Nobody"));
    /* An unbound reference is none: isSet is false, the rule does not match. */
    EXPECT_EQ(EvalString(R"({"fn":"isSet","argv":[{"ref":"Region"}]})"), "<unmatched>");
    /* Empty strings are truthy. */
    EXPECT_EQ(Eval(R"({"fn":"coalesce","argv":[{"ref":"Region"},""]})", R"("x{r}y")").url, "xy");
    EXPECT_EQ(EvalString(R"({"fn":"coalesce","argv":[{"ref":"Region"},"b"]})"), "b");
    // With no argument left that has a value, coalesce itself gives none.
    EXPECT_EQ(EvalString(R"({"fn":"coalesce","argv":[{"ref":"Region"}]})"), "<unmatched>");
    EXPECT_EQ(EvalString(R"({"fn":"ite","argv":[true,"yes","no"]})"), "yes");
    EXPECT_EQ(EvalString(R"({"fn":"ite","argv":[false,"yes","no"]})"), "no");
    // The string "true" is not converted to a boolean, so this is a type failure and not the "no"
    // branch.
    EXPECT_EQ(EvalString(R"({"fn":"ite","argv":["true","yes","no"]})"), "<failed 15366>");
    EXPECT_EQ(Eval(R"({"fn":"getAttr","argv":[{"ref":"List"},"[1]"]})", R"({"ref":"r"})", {{}, {}, {{"List", {"a", "b"}}}}).url, "b");
    EXPECT_EQ(EvalString(R"({"fn":"getAttr","argv":["text","[0]"]})"), "<failed 15366>");
}

TEST_F(FunctionsTest, RequiredParametersAndScopes) {
    const char *required = R"({"version":"1.0","parameters":{"Bucket":{"type":"string","required":true}},
        "rules":[{"type":"endpoint","conditions":[],"endpoint":{"url":"x"}}]})";
    Resolution r = ResolveRuleset(required, {}, partitions_);
    EXPECT_EQ(r.error, NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_INIT_FAILED);
    // Fixes the numeric value of the code as well as its name, so renumbering the errors fails
    // here.
    EXPECT_EQ(nvx_last_error(), 0x3C05);
    /* Names bound by a failed rule are unbound before the next; a tree's names reach its sub-rules. */
    const char *scopes = R"({"version":"1.0","parameters":{"Region":{"type":"string"}},"rules":[
        {"type":"endpoint","conditions":[{"fn":"coalesce","argv":["first"],"assign":"A"},
                                         {"fn":"isSet","argv":[{"ref":"Nothing"}]}],"endpoint":{"url":"wrong"}},
        {"type":"tree","conditions":[{"fn":"coalesce","argv":["tree"],"assign":"T"},
                                     {"fn":"not","argv":[{"fn":"isSet","argv":[{"ref":"A"}]}]}],
         "rules":[{"type":"endpoint","conditions":[{"fn":"coalesce","argv":[{"ref":"T"}],"assign":"A"}],
                   "endpoint":{"url":"{T}-{A}","headers":{"h":["{A}"]}}}]}]})";
    Resolution scoped = ResolveRuleset(scopes, {}, partitions_);
    // The first rule binds A, then fails, so A is free again and the tree's "not isSet" passes.
    // The sub-rule copies T into A, and both names read "tree".
    EXPECT_EQ(scoped.url, "tree-tree");
    EXPECT_EQ(scoped.headers["h"], std::vector<std::string>{"tree"});
    // Both assignments sit in one rule, so the first X is still bound when the second arrives.
    // Unlike the A of the failed rule above, it may not be bound again.
    const char *shadow = R"({"version":"1.0","parameters":{},"rules":[{"type":"endpoint","conditions":[
        {"fn":"coalesce","argv":["a"],"assign":"X"},{"fn":"coalesce","argv":["b"],"assign":"X"}],
        "endpoint":{"url":"x"}}]})";
    EXPECT_EQ(ResolveRuleset(shadow, {}, partitions_).error, NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED);
    EXPECT_TRUE(log_->Contains("Assigned variable shadows existing one."));
    /* A matched tree that runs out of sub-rules does not return to its parent. */
    const char *exhausted = R"({"version":"1.0","parameters":{},"rules":[
        {"type":"tree","conditions":[],"rules":[]},{"type":"endpoint","conditions":[],"endpoint":{"url":"x"}}]})";
    // The second rule has no conditions and would match, so this code shows that the search never
    // got to it.
    EXPECT_EQ(ResolveRuleset(exhausted, {}, partitions_).error, NVX_ERROR_SDKUTILS_ENDPOINTS_RULESET_EXHAUSTED);
}

TEST_F(FunctionsTest, HostLabelsAndBuckets) {
    struct Case {
        std::string call;
        bool expected;
    };
    // Text is copied into the returned call, so passing c_str() of a temporary string is fine: the
    // temporary lives until the end of the full expression. The flag says whether dots may
    // separate several labels.
    auto label = [](const char *text, bool sub) {
        return std::string(R"({"fn":"isValidHostLabel","argv":[")") + text + "\"," + (sub ? "true" : "false") + "]}";
    };
    auto bucket = [](const char *text, bool sub) {
        return std::string(R"({"fn":"nvx.isVirtualHostableZibBucket","argv":[")") + text + "\"," +
               (sub ? "true" : "false") + "]}";
    };
    // The limits shown are 63 characters for a label, 64 being refused, and at least 3 for a
    // bucket name. Text shaped like an IPv4 address is refused as a bucket even where dots are
    // allowed.
    const std::vector<Case> cases = {
        {label("a-b", false), true},          {label("-ab", false), false},       {label("ab-", false), false},
        {label("a.b", false), false},         {label("a.b", true), true},         {label("a..b", true), false},
        {label(".a", true), false},           {label("", false), false},
        {label(std::string(63, 'a').c_str(), false), true},
        {label(std::string(64, 'a').c_str(), false), false},
        {bucket("ab", false), false},         {bucket("abc", false), true},       {bucket("aBc", false), false},
        {bucket("192.168.1.1", true), false}, {bucket("my.bucket", true), true},  {bucket("my.bucket", false), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        // These functions give a boolean, which cannot serve as a URL, so a constant text marks
        // the match. The rc check keeps a failed evaluation from being read as a "false" answer.
        Resolution r = Eval(c.call, R"("matched")");
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(!r.is_error, c.expected);
    }
}

TEST_F(FunctionsTest, ParseUrx) {
    Resolution r = Eval(R"({"fn":"nvx.parseUrx","argv":["urx:nvx:svc:r:1:a:b/c"]})",
                        R"("{r#partition}|{r#service}|{r#region}|{r#accountId}|{r#resourceId[0]}{r#resourceId[1]}{r#resourceId[2]}")");
    // The resource part is split at both ":" and "/", so "a:b/c" gives three elements.
    EXPECT_EQ(r.url, "nvx|svc|r|1|abc");
    EXPECT_EQ(Eval(R"({"fn":"nvx.parseUrx","argv":["urx:nvx:svc:::x"]})", R"("[{r#region}][{r#resourceId[0]}]")").url,
              "[][x]");
    // Region and account may be empty, as the case above shows, but an empty service, an empty
    // resource, another prefix or too few parts give no value.
    for (const char *text : {"urx:nvx::r:1:x", "urx:nvx:svc:r:1:", "urn:a:b:c:d:e", "urx:a:b"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(EvalString(std::string(R"({"fn":"nvx.parseUrx","argv":[")") + text + "\"]}"), "<unmatched>");
    }
}

TEST_F(FunctionsTest, TemplateExpansionModes) {
    // A hand-made binding replaces the whole rule machinery. The lookup below returns it for
    // whatever name is asked, so only the expansion itself is under test.
    nvx_endpoints_scope_value bound{};
    bound.value.type = NVX_ENDPOINTS_VALUE_STRING;
    bound.value.v.owning_cursor_string.cur = Cur("v\"\n");
    auto lookup = [](void *user_data, const nvx_endpoints_expr *) -> const nvx_endpoints_scope_value * {
        return static_cast<const nvx_endpoints_scope_value *>(user_data);
    };
    nvx_endpoints_eval_context context{};
    context.lookup = lookup;
    context.lookup_user_data = &bound;
    nvx_endpoints_template_ctx template_ctx{alloc(), &context};
    auto expand = [&](const char *text, bool json) {
        nvx_byte_buf out;
        if (nvx_byte_buf_init_from_resolved_templated_string(
                alloc(), &out, Cur(text), nvx_endpoints_resolve_template, &template_ctx, json)) {
            return std::string("<failed>");
        }
        // Copies by length before the buffer is released, since the returned string must not
        // depend on it.
        std::string result(reinterpret_cast<char *>(out.buffer), out.len);
        nvx_byte_buf_clean_up(&out);
        return result;
    };
    // In JSON mode braces outside string literals are structure and stay; inside a string "{X}" is
    // replaced and "}}" becomes one brace. The value's quote and newline are escaped, so the
    // result is still JSON.
    EXPECT_EQ(expand(R"({"a":"{X}","b":{"c":"}}"}})", true), R"({"a":"v\"\u000a","b":{"c":"}"}})");
    // The escaped quote before {X} does not end the string literal, so the braces after it are
    // still read as a template.
    EXPECT_EQ(expand(R"({"a":"\"{X}"})", true), R"({"a":"\"v\"\u000a"})");
    // Outside JSON mode the value goes in unescaped: one brace from the first pair, the value, one
    // brace from the last pair.
    EXPECT_EQ(expand("{{{X}}}", false), "{v\"\n}");
    EXPECT_EQ(expand("{}", false), "<failed>");
    EXPECT_EQ(expand("", false), "");
}

}  // namespace
