/*
 * Checks the zib library's static tables and its detection of the machine it runs on. The table
 * tests compare error codes, request type names and instance families with fixed expectations or
 * with each other. The platform tests create a loader, may override what it reads about the
 * machine, and may replace the instance-type query with a counting hook. They then check the
 * detected type, the throughput estimate and the number of queries made. The fixture starts the
 * library before each test, and afterwards drops the query hook before cleaning the library up.
 */
#include <nvx/common/allocator.h>
#include <nvx/common/error.h>
#include <nvx/common/logging.h>
#include <nvx/common/string.h>
#include <nvx/common/system_info.h>
#include <nvx/zib/platform_info.h>
#include <nvx/zib/private/platform_info_seams.h>
#include <nvx/zib/zib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

nvx_byte_cursor Cur(const char *text) {
    return nvx_byte_cursor_from_c_str(text);
}

// Copies the bytes, so the result doesn't depend on the memory behind the cursor. A cursor with a
// null pointer becomes an empty string, which lets tests compare "no type" like any other text.
std::string Str(nvx_byte_cursor cursor) {
    return cursor.ptr ? std::string(reinterpret_cast<const char *>(cursor.ptr), cursor.len) : std::string();
}

class ZibTest : public ::testing::Test {
  protected:
    void SetUp() override { nvx_zib_library_init(nvx_default_allocator()); }
    void TearDown() override {
        // The hook is set without naming a loader, so one left behind would also serve later
        // tests.
        nvx_zib_set_instance_type_query(nullptr);
        nvx_zib_library_clean_up();
    }
};

TEST_F(ZibTest, ErrorTableAndSubjects) {
    EXPECT_EQ(14336, NVX_ERROR_ZIB_MISSING_CONTENT_RANGE_HEADER);
    EXPECT_EQ(14371, NVX_ERROR_ZIB_PART_SIZE_EXCEEDS_MEMORY_LIMIT);
    // The range is contiguous, 36 codes from 14336 to 14371, so a gap in the table would show up
    // here as a wrong library name.
    for (int code = 14336; code <= 14371; ++code) {
        EXPECT_STREQ("nvx-c-zib", nvx_error_lib_name(code)) << code;
    }
    EXPECT_STREQ("NVX_ERROR_ZIBEXPRESS_CREATE_SESSION_FAILED", nvx_error_name(14364));
    EXPECT_STREQ("RequestTimeout error received from Zib.", nvx_error_str(14369));
    // 14336 is also the first error code above. Log subjects and error codes are looked up
    // separately, so the same number may name one of each.
    EXPECT_STREQ("ZibGeneral", nvx_log_subject_name(14336));
    EXPECT_STREQ("ZibEndpoint", nvx_log_subject_name(14341));
}

TEST_F(ZibTest, RequestTypeNames) {
    // Entry 0 is a filler that makes the index equal to the request type: names[2] is "GetObject",
    // type 2.
    const char *names[] = {"", "HeadObject", "GetObject", "ListParts", "CreateMultipartUpload", "UploadPart",
                           "AbortMultipartUpload", "CompleteMultipartUpload", "UploadPartCopy", "CopyObject",
                           "PutObject", "CreateSession"};
    for (uint32_t type = 1; type <= 11; ++type) {
        EXPECT_STREQ(names[type], nvx_zib_request_type_operation_name(type));
        const nvx_string *name = nvx_zib_request_type_to_operation_name_static_string(type);
        // Stops the test on a null string, since the next line reads through the pointer.
        ASSERT_NE(nullptr, name);
        EXPECT_STREQ(names[type], nvx_string_c_str(name));
        EXPECT_EQ(type, nvx_zib_request_type_from_operation_name(Cur(names[type])));
    }
    // Just outside the range 1 to 11 the two lookups differ: this one answers null, while the
    // plain C string version below answers "". Callers of this one have to check before reading.
    EXPECT_EQ(nullptr, nvx_zib_request_type_to_operation_name_static_string(0));
    EXPECT_EQ(nullptr, nvx_zib_request_type_to_operation_name_static_string(12));
    EXPECT_STREQ("", nvx_zib_request_type_operation_name(0));
    EXPECT_STREQ("", nvx_zib_request_type_operation_name(12));
    EXPECT_STREQ("", nvx_zib_request_type_operation_name(UINT32_MAX));
    // The name is matched without regard to case but as a whole, so "GetObjects" isn't taken for
    // "GetObject". Type 0 means no match.
    EXPECT_EQ(2u, nvx_zib_request_type_from_operation_name(Cur("gEtObJeCt")));
    EXPECT_EQ(2u, nvx_zib_request_type_from_operation_name(Cur("getobject")));
    EXPECT_EQ(0u, nvx_zib_request_type_from_operation_name(Cur("GetObjects")));
    EXPECT_EQ(0u, nvx_zib_request_type_from_operation_name(Cur("")));
}

TEST_F(ZibTest, FamilyTableShape) {
    ASSERT_EQ(102u, nvx_zib_cx9_instance_family_count());
    std::set<std::string> families;
    size_t flagged = 0;
    for (size_t i = 0; i < nvx_zib_cx9_instance_family_count(); ++i) {
        const nvx_zib_cx9_instance_family *family = nvx_zib_cx9_instance_family_at(i);
        // The second member of insert's result is false for a name already in the set, so a
        // duplicate family fails here.
        EXPECT_TRUE(families.insert(family->family).second) << family->family;
        EXPECT_GT(family->max_throughput_gbps, 0.0);
        EXPECT_GT(family->max_vcpus, 0u);
        // The flag and the pointer must agree: a recommended type is present exactly when the flag
        // is set. Code that tests the flag may then read the name.
        EXPECT_EQ(family->has_recommended_configuration, family->recommended_instance_type != nullptr);
        if (family->has_recommended_configuration) {
            ++flagged;
            /* The recommended type belongs to its own family. */
            EXPECT_EQ(family, nvx_zib_find_cx9_instance_family(Cur(family->recommended_instance_type)));
        }
    }
    EXPECT_EQ(9u, flagged);
    // Valid indexes run from 0 to 101; the index equal to the count answers null.
    EXPECT_EQ(nullptr, nvx_zib_cx9_instance_family_at(102));
}

TEST_F(ZibTest, RecommendedPlatformsInTableOrder) {
    nvx_array_list list = nvx_zib_get_platforms_with_recommended_config();
    // The same 9 that FamilyTableShape counts as flagged. Adding a recommended family to the table
    // means changing both numbers.
    ASSERT_EQ(9u, nvx_array_list_length(&list));
    size_t next = 0;
    for (size_t i = 0; i < nvx_zib_cx9_instance_family_count(); ++i) {
        const nvx_zib_cx9_instance_family *family = nvx_zib_cx9_instance_family_at(i);
        if (!family->has_recommended_configuration) {
            continue;
        }
        nvx_byte_cursor name;
        // The position in the list advances just for flagged families, so entry 0 must be the
        // first flagged family in the table, entry 1 the second, and so on. Elements are byte
        // cursors, copied out into name.
        nvx_array_list_get_at(&list, &name, next++);
        EXPECT_EQ(family->recommended_instance_type, Str(name));
    }
    // The list is returned by value and its storage is released here by the caller.
    nvx_array_list_clean_up(&list);
}

TEST_F(ZibTest, LookupByInstanceType) {
    nvx_zib_platform_info_loader *loader = nvx_zib_platform_info_loader_new(nvx_default_allocator());
    for (size_t i = 0; i < nvx_zib_cx9_instance_family_count(); ++i) {
        const nvx_zib_cx9_instance_family *family = nvx_zib_cx9_instance_family_at(i);
        // The size after the dot is made up. The lookup still answers, because the family before
        // the dot decides the record.
        std::string type = std::string(family->family) + ".x";
        const nvx_zib_platform_info *info = nvx_zib_get_platform_info_for_instance_type(loader, Cur(type.c_str()));
        ASSERT_NE(nullptr, info) << type;
        EXPECT_EQ(type, Str(info->instance_type));
        // A lookup by name reports the family's full maximum; the scaling to local processors is
        // seen in the tests for the current environment.
        EXPECT_EQ(family->max_throughput_gbps, info->max_throughput_gbps);
        EXPECT_EQ(family->has_recommended_configuration, info->has_recommended_configuration);
        // A bare family name without a dot and size isn't an instance type and finds nothing.
        EXPECT_EQ(nullptr, nvx_zib_get_platform_info_for_instance_type(loader, Cur(family->family))) << family->family;
        /* The same record answers again, in any case. */
        std::string upper = type;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        EXPECT_EQ(info, nvx_zib_get_platform_info_for_instance_type(loader, Cur(upper.c_str())));
    }
    EXPECT_EQ(nullptr, nvx_zib_get_platform_info_for_instance_type(loader, Cur("zz9.large")));
    EXPECT_EQ(nullptr, nvx_zib_get_platform_info_for_instance_type(loader, Cur("")));
    // A size with an empty family in front of the dot finds nothing either.
    EXPECT_EQ(nullptr, nvx_zib_get_platform_info_for_instance_type(loader, Cur(".large")));
    nvx_zib_platform_info_loader_release(loader);
    nvx_zib_platform_info_loader_release(nullptr);
}

// Shared by the query hooks below. Tests that check it set it to 0 first, because the count would
// otherwise carry over from an earlier test.
int g_queries = 0;

// Records that it was asked and gives no instance type, so a test can prove that no query was
// made.
nvx_string *CountingQuery(nvx_allocator *) {
    ++g_queries;
    return nullptr;
}

// Answers with a type built from family 3, in a new string made with the allocator it is given.
nvx_string *AnsweringQuery(nvx_allocator *allocator) {
    ++g_queries;
    const nvx_zib_cx9_instance_family *family = nvx_zib_cx9_instance_family_at(3);
    std::string type = std::string(family->family) + ".metal";
    return nvx_string_new_from_c_str(allocator, type.c_str());
}

// Nothing is overridden here, so the result comes from the real machine: the test expects to run
// somewhere that isn't a CX9 instance.
TEST_F(ZibTest, ThisMachineIsNotACx9Instance) {
    g_queries = 0;
    nvx_zib_set_instance_type_query(CountingQuery);
    nvx_zib_platform_info_loader *loader = nvx_zib_platform_info_loader_new(nvx_default_allocator());
    EXPECT_FALSE(nvx_zib_is_running_on_cx9(loader));
    EXPECT_EQ(0u, nvx_zib_get_cx9_instance_type(loader, true).len);
    EXPECT_EQ(0u, nvx_zib_get_cx9_instance_type(loader, false).len);
    const nvx_zib_platform_info *info = nvx_zib_get_platform_info_for_current_environment(loader);
    EXPECT_EQ(0u, info->instance_type.len);
    EXPECT_EQ(0.0, info->max_throughput_gbps);
    EXPECT_FALSE(info->has_recommended_configuration);
    // The platform check comes before the query, so the hook is not reached even by the call that
    // passed false.
    EXPECT_EQ(0, g_queries);
    nvx_zib_platform_info_loader_release(loader);

    // This record comes from the library without a loader, so there is nothing for the test to
    // release.
    const nvx_zib_platform_info *library_info = nvx_zib_get_current_platform_info();
    ASSERT_NE(nullptr, library_info);
    EXPECT_EQ(0.0, library_info->max_throughput_gbps);
    EXPECT_EQ(0u, nvx_zib_get_current_platform_cx9_intance_type(false).len);
    EXPECT_EQ(0, g_queries);
}

TEST_F(ZibTest, Cx9InstanceFromTheProductName) {
    g_queries = 0;
    nvx_zib_set_instance_type_query(CountingQuery);
    const nvx_zib_cx9_instance_family *family = nvx_zib_cx9_instance_family_at(10);
    std::string type = std::string(family->family) + ".large";
    nvx_zib_platform_info_loader *loader = nvx_zib_platform_info_loader_new(nvx_default_allocator());
    // The first text decides whether this is a CX9 machine and the second supplies the instance
    // type. With both present the query isn't needed, which the zero count below confirms.
    nvx_zib_platform_info_loader_override_environment(loader, Cur("Norvex CX9"), Cur(type.c_str()));
    EXPECT_TRUE(nvx_zib_is_running_on_cx9(loader));
    EXPECT_EQ(0u, nvx_zib_get_cx9_instance_type(loader, true).len); /* nothing detected yet */
    // Passing false lets the loader detect the type. Passing true, as on the lines around it,
    // reports just what has already been detected, so the order of these three calls matters.
    EXPECT_EQ(type, Str(nvx_zib_get_cx9_instance_type(loader, false)));
    EXPECT_EQ(type, Str(nvx_zib_get_cx9_instance_type(loader, true)));

    const nvx_zib_platform_info *info = nvx_zib_get_platform_info_for_current_environment(loader);
    EXPECT_EQ(type, Str(info->instance_type));
    double local = static_cast<double>(std::max<size_t>(1, nvx_system_info_processor_count()));
    // The estimate gives each local processor an equal share of the family maximum and caps the
    // sum at that maximum. With 100 Gbps, 192 vCPUs and 48 local processors it is 100 / 192 * 48 =
    // 25; with 384 processors the product is 200 and the cap gives 100.
    double expected = std::min(family->max_throughput_gbps, family->max_throughput_gbps / family->max_vcpus * local);
    EXPECT_DOUBLE_EQ(expected, info->max_throughput_gbps);
    EXPECT_EQ(family->has_recommended_configuration, info->has_recommended_configuration);
    /* A lookup of the same type answers this machine's record. */
    EXPECT_EQ(info, nvx_zib_get_platform_info_for_instance_type(loader, Cur(type.c_str())));
    EXPECT_EQ(0, g_queries);
    nvx_zib_platform_info_loader_release(loader);
}

TEST_F(ZibTest, EstimateNeverExceedsTheFamilyMaximum) {
    /* A family whose largest size has no more vCPUs than this machine: the estimate is the family maximum. */
    size_t local = std::max<size_t>(1, nvx_system_info_processor_count());
    for (size_t i = 0; i < nvx_zib_cx9_instance_family_count(); ++i) {
        const nvx_zib_cx9_instance_family *family = nvx_zib_cx9_instance_family_at(i);
        std::string type = std::string(family->family) + ".xlarge";
        nvx_zib_platform_info_loader *loader = nvx_zib_platform_info_loader_new(nvx_default_allocator());
        // The product name is in lower case here, and in upper case in a later test, yet both
        // count as CX9.
        nvx_zib_platform_info_loader_override_environment(loader, Cur("norvex cx9"), Cur(type.c_str()));
        const nvx_zib_platform_info *info = nvx_zib_get_platform_info_for_current_environment(loader);
        EXPECT_LE(info->max_throughput_gbps, family->max_throughput_gbps);
        // At or above the family's largest vCPU count the product reaches the maximum, so the cap
        // decides the value.
        if (local >= family->max_vcpus) {
            EXPECT_DOUBLE_EQ(family->max_throughput_gbps, info->max_throughput_gbps);
        }
        nvx_zib_platform_info_loader_release(loader);
    }
}

TEST_F(ZibTest, InstanceTypeFromTheMetadataQueryWhenDmiIsSilent) {
    g_queries = 0;
    nvx_zib_platform_info_loader *loader = nvx_zib_platform_info_loader_new(nvx_default_allocator());
    nvx_zib_platform_info_loader_override_environment(loader, Cur("NORVEX CX9"), Cur(""));
    /* The built-in query reaches only the test main's refusing metadata endpoint: no type. */
    EXPECT_EQ(0u, nvx_zib_get_cx9_instance_type(loader, false).len);
    // The failed attempt above isn't remembered as an answer: the same loader asks again and now
    // gets a type from the new hook.
    nvx_zib_set_instance_type_query(AnsweringQuery);
    std::string expected = std::string(nvx_zib_cx9_instance_family_at(3)->family) + ".metal";
    EXPECT_EQ(expected, Str(nvx_zib_get_cx9_instance_type(loader, false)));
    EXPECT_EQ(expected, Str(nvx_zib_get_cx9_instance_type(loader, false)));
    EXPECT_EQ(1, g_queries); /* cached after the first answer */
    nvx_zib_platform_info_loader_release(loader);
}

TEST_F(ZibTest, LoaderReferenceCount) {
    nvx_zib_platform_info_loader *loader = nvx_zib_platform_info_loader_new(nvx_default_allocator());
    EXPECT_EQ(loader, nvx_zib_platform_info_loader_acquire(loader));
    // Release answers null even though another reference remains, so its result doesn't tell
    // whether the loader is gone.
    EXPECT_EQ(nullptr, nvx_zib_platform_info_loader_release(loader));
    /* Still alive after one acquire and one release. */
    std::string type = std::string(nvx_zib_cx9_instance_family_at(0)->family) + ".large";
    EXPECT_NE(nullptr, nvx_zib_get_platform_info_for_instance_type(loader, Cur(type.c_str())));
    // Gives back the reference from creation, the last one.
    nvx_zib_platform_info_loader_release(loader);
}

}  // namespace
