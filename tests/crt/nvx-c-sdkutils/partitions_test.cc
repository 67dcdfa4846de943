/* Partitions documents, the partition function and resource names. */

#include "test_support.h"

using namespace sdk_test;

namespace {

// Tests about regions go through PartitionOf, which folds a whole resolution into one string, so
// they can compare plain text. A stage that fails shows up as a marker in angle brackets instead
// of a value.
class PartitionsTest : public SdkutilsTest {
  protected:
    /* The partition outputs a region resolves to, through a one-rule document. */
    std::string PartitionOf(const char *partitions_json, const std::string &region, const char *member = "dnsSuffix") {
        // The document is parsed afresh on each call, so no test sees partitions left by another.
        // A refused document ends here with its own marker, before a ruleset is built.
        nvx_partitions_config *partitions = nvx_partitions_config_new_from_string(alloc(), Cur(partitions_json));
        if (partitions == nullptr) {
            return "<no config>";
        }
        // The raw string is cut inside the url template so that the output to read can be spliced
        // in. With member "name" the template becomes {p#name}, and p holds whatever nvx.partition
        // assigned for Region.
        std::string json = std::string(R"({"version":"1.0","parameters":{"Region":{"type":"string"}},"rules":[
            {"type":"endpoint","conditions":[{"fn":"nvx.partition","argv":[{"ref":"Region"}],"assign":"p"}],
             "endpoint":{"url":"{p#)") + member + R"(}"}}]})";
        Resolution r = ResolveRuleset(json, {{{"Region", region}}}, partitions);
        nvx_partitions_config_release(partitions);
        // "<failed>" means the document was accepted but the rule did not resolve, which keeps it
        // apart from "<no config>".
        return r.rc == 0 ? r.url : "<failed>";
    }
};

TEST_F(PartitionsTest, RegionsByNameThenPatternsInDocumentOrder) {
    EXPECT_EQ(PartitionOf(kPartitionsJson, "us-west-9"), "west.example.test");
    /* An override keeps the partition's other outputs. */
    EXPECT_EQ(PartitionOf(kPartitionsJson, "us-west-9", "name"), "nvx");
    /* A region listed without overrides shares its partition's outputs. */
    EXPECT_EQ(PartitionOf(kPartitionsJson, "us-east-1", "name"), "nvx");
    EXPECT_EQ(PartitionOf(kPartitionsJson, "iso-north-2"), "iso.test");
    // No entry or pattern claims this region, so the answer is the fallback partition's suffix and
    // not an error.
    EXPECT_EQ(PartitionOf(kPartitionsJson, "mars-1"), "example.test");
    // Sixty characters is over the 50 that the regex matcher accepts as text. That refusal has to
    // count as "no pattern matched" and lead to the fallback, not fail the resolution.
    EXPECT_EQ(PartitionOf(kPartitionsJson, std::string(60, 'x')), "example.test");
    /* Both patterns match: the first in the document wins, whatever the ids. */
    const char *overlapping = R"({"version":"1.0","partitions":[
        {"id":"zz","regionRegex":"^\\w+\\-\\d+$","outputs":{"dnsSuffix":"first"}},
        {"id":"aa","regionRegex":"^ab\\-\\d+$","outputs":{"dnsSuffix":"second"}},
        {"id":"nvx","outputs":{"dnsSuffix":"default"},"regions":{"ab-1":{"dnsSuffix":"named"}}}]})";
    // "ab-2" is not listed by name and fits both patterns: letters, a dash, then digits. Sorting
    // by id would put "aa" ahead and give "second", so this result shows that document order
    // decides.
    EXPECT_EQ(PartitionOf(overlapping, "ab-2"), "first");
    /* A region listed by name wins over every pattern. */
    EXPECT_EQ(PartitionOf(overlapping, "ab-1"), "named");
    // Without a dash and digits neither pattern fits, and "ab" is not a listed region. The lookup
    // ends at the partition with id "nvx", although it comes last and has no regionRegex.
    EXPECT_EQ(PartitionOf(overlapping, "ab"), "default");
}

TEST_F(PartitionsTest, MalformedDocumentsAreRefused) {
    // A refused document together with the error code it must leave behind.
    struct Case {
        const char *json;
        int error;
    };
    // A missing version is reported as unsupported, while the other faults count as parse
    // failures. That includes a regionRegex such as ^a-b$, which is a valid string but has an
    // unescaped dash that the regex subset refuses; the caller sees the partitions error, not the
    // regex one.
    const std::vector<Case> cases = {
        {"[", NVX_ERROR_SDKUTILS_PARTITIONS_PARSE_FAILED},
        {R"({"partitions":[]})", NVX_ERROR_SDKUTILS_PARTITIONS_UNSUPPORTED},
        {R"({"version":"1.0","partitions":{}})", NVX_ERROR_SDKUTILS_PARTITIONS_PARSE_FAILED},
        {R"({"version":"1.0","partitions":[{"outputs":{}}]})", NVX_ERROR_SDKUTILS_PARTITIONS_PARSE_FAILED},
        {R"({"version":"1.0","partitions":[{"id":"a"}]})", NVX_ERROR_SDKUTILS_PARTITIONS_PARSE_FAILED},
        {R"({"version":"1.0","partitions":[{"id":"a","outputs":{},"regionRegex":5}]})",
         NVX_ERROR_SDKUTILS_PARTITIONS_PARSE_FAILED},
        {R"({"version":"1.0","partitions":[{"id":"a","outputs":{},"regionRegex":"^a-b$"}]})",
         NVX_ERROR_SDKUTILS_PARTITIONS_PARSE_FAILED},
        {R"({"version":"1.0","partitions":[{"id":"a","outputs":{},"regions":{"r":"text"}}]})",
         NVX_ERROR_SDKUTILS_PARTITIONS_PARSE_FAILED},
        /* A repeated id would leave two partitions under one name. */
        {R"({"version":"1.0","partitions":[{"id":"a","outputs":{},"regions":{"r1":{}}},
            {"id":"a","outputs":{"x":1},"regions":{"r2":{}}}]})", NVX_ERROR_SDKUTILS_PARTITIONS_PARSE_FAILED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        // Clearing the error first keeps the code left by the previous case from satisfying the
        // check below.
        nvx_reset_error();
        EXPECT_EQ(nvx_partitions_config_new_from_string(alloc(), Cur(c.json)), nullptr);
        EXPECT_EQ(nvx_last_error(), c.error);
    }
    /* A region listed by two partitions keeps the later one. */
    const char *twice = R"({"version":"1.0","partitions":[{"id":"nvx","outputs":{"dnsSuffix":"a"},"regions":{"r":{}}},
        {"id":"b","outputs":{"dnsSuffix":"b"},"regions":{"r":{}}}]})";
    // Both partitions list "r" with no overrides, so the suffix shows which partition owns the
    // region: "b", the second one.
    EXPECT_EQ(PartitionOf(twice, "r"), "b");
}

TEST_F(PartitionsTest, ResourceNames) {
    nvx_resource_name name;
    // The first five colons split the name. What follows the fifth is one resource id, so the
    // colons in "bucket:key:more" stay part of it.
    nvx_byte_cursor text = Cur("urx:nvx:svc:us-east-1:123:bucket:key:more");
    ASSERT_EQ(nvx_resource_name_init_from_cur(&name, &text), 0);
    EXPECT_EQ(Str(name.partition), "nvx");
    EXPECT_EQ(Str(name.service), "svc");
    EXPECT_EQ(Str(name.region), "us-east-1");
    EXPECT_EQ(Str(name.account_id), "123");
    EXPECT_EQ(Str(name.resource_id), "bucket:key:more");
    size_t length = 0;
    // The length counts the prefix and separators too, so a name that was parsed and not changed
    // measures the same as its source text, here 41 bytes.
    ASSERT_EQ(nvx_resource_name_length(&name, &length), 0);
    EXPECT_EQ(length, text.len);
    nvx_byte_buf buf;
    // The buffer gets exactly the reported length, so the append below succeeds only if that
    // length is enough for everything it writes.
    nvx_byte_buf_init(&buf, alloc(), length);
    ASSERT_EQ(nvx_byte_buf_append_resource_name(&buf, &name), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf.buffer), buf.len), Str(text));
    nvx_byte_buf_reset(&buf, false);
    // With the capacity lowered to 40 for a 41-byte name, the append has to report failure. The
    // allocation itself is unchanged.
    buf.capacity = length - 1;
    EXPECT_NE(nvx_byte_buf_append_resource_name(&buf, &name), 0);
    // The real capacity is put back so that clean-up sees the buffer as it was allocated.
    buf.capacity = length;
    nvx_byte_buf_clean_up(&buf);

    // These are a wrong prefix, a name with one piece too few, no text at all, and a prefix
    // without any separator. They share one error code.
    for (const char *bad : {"urn:a:b:c:d:e", "urx:a:b:c:d", "", "urx"}) {
        SCOPED_TRACE(bad);
        nvx_byte_cursor cursor = Cur(bad);
        nvx_reset_error();
        EXPECT_NE(nvx_resource_name_init_from_cur(&name, &cursor), 0);
        EXPECT_EQ(nvx_last_error(), NVX_ERROR_MALFORMED_INPUT_STRING);
    }
    // Region and account id are both empty here. Pieces may be empty as long as their separators
    // are present, so this parses where "urx:a:b:c:d" does not.
    nvx_byte_cursor empty_pieces = Cur("urx:nvx:svc:::x");
    EXPECT_EQ(nvx_resource_name_init_from_cur(&name, &empty_pieces), 0);
    EXPECT_EQ(name.region.len, 0u);
}

}  // namespace
