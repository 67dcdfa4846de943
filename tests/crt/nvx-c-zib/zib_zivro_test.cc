/* The platform-info loader asks the instance-metadata service (here the emulator) for the instance type. */

#include "../nvx-c-auth/provider_http_support.h"

#include <nvx/common/allocator.h>
#include <nvx/zib/platform_info.h>
#include <nvx/zib/private/platform_info_seams.h>
#include <nvx/zib/zib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace provider_test;

namespace {

class ZibZivroTest : public ::testing::Test {
  protected:
    void SetUp() override {
        nvx_zib_library_init(nvx_default_allocator());
        ResetEmulator();
        // The value is copied into a string before setenv runs, because changing the variable may
        // invalidate the pointer from getenv.
        const char *old = getenv("NVX_CX9_METADATA_SERVICE_ENDPOINT");
        old_endpoint_ = old ? old : "";
        std::string endpoint = "http://127.0.0.1:" + std::to_string(EmulatorHttpPort());
        // The final 1 replaces a value that is already set. The variable has to point at the
        // emulator before a test asks for the instance type.
        setenv("NVX_CX9_METADATA_SERVICE_ENDPOINT", endpoint.c_str(), 1);
    }
    void TearDown() override {
        setenv("NVX_CX9_METADATA_SERVICE_ENDPOINT", old_endpoint_.c_str(), 1);
        nvx_zib_library_clean_up();
    }
    std::string old_endpoint_;
};

}  // namespace

TEST_F(ZibZivroTest, InstanceTypeFromTheIdentityDocument) {
    conn_test::LevelLog log(NVX_LL_INFO);
    // The first rule answers the request for a session token, the second the request for the
    // identity document. Of the document's fields, the test compares instanceType.
    AddRules(R"([{"method":"PUT","path":"/latest/api/token","body":"t"},
      {"method":"GET","path":"/latest/dynamic/instance-identity/document",
       "body":"{\"accountId\":\"1\",\"architecture\":\"x86_64\",\"availabilityZone\":\"us-east-1a\",\"instanceId\":\"i-1\",\"instanceType\":\"c9.large\",\"region\":\"us-east-1\",\"version\":\"2017-09-30\",\"pendingTime\":\"2024-01-01T00:00:00Z\"}"}])");
    nvx_zib_platform_info_loader *loader = nvx_zib_platform_info_loader_new(nvx_default_allocator());
    // The product name makes this a CX9 machine, and the empty type leaves the loader to ask the
    // service.
    nvx_zib_platform_info_loader_override_environment(loader, nvx_byte_cursor_from_c_str("Norvex CX9"), nvx_byte_cursor_from_c_str(""));
    EXPECT_EQ("c9.large", Str(nvx_zib_get_cx9_instance_type(loader, false)));
    char expected[128];
    // The log line carries the loader's address, so the expected text has to be built at run time.
    snprintf(expected, sizeof(expected), "id=%p: Determined instance type to be c9.large, from Zivro.", (void *)loader);
    EXPECT_EQ(1u, log.Count(NVX_LL_INFO, expected));
    /* Cached: no second request. */
    EXPECT_EQ("c9.large", Str(nvx_zib_get_cx9_instance_type(loader, false)));
    nvx_zib_platform_info_loader_release(loader);
    size_t documents = 0;
    // Adds 1 for each request to the document path and 0 for others, such as the token request.
    // Two lookups must add up to one.
    for (const auto &r : Requests()) documents += r.target == "/latest/dynamic/instance-identity/document";
    EXPECT_EQ(1u, documents);
}

TEST_F(ZibZivroTest, AnUnreadableDocumentGivesNoType) {
    conn_test::LevelLog log(NVX_LL_ERROR);
    AddRules(R"([{"method":"PUT","path":"/latest/api/token","body":"t"},
      {"method":"GET","path":"/latest/dynamic/instance-identity/document","status":404,"body":"<html>nope</html>"}])");
    nvx_zib_platform_info_loader *loader = nvx_zib_platform_info_loader_new(nvx_default_allocator());
    nvx_zib_platform_info_loader_override_environment(loader, nvx_byte_cursor_from_c_str("norvex cx9"), nvx_byte_cursor_from_c_str(""));
    // A 404 for the document ends in an empty type and one error line; the caller sees no other
    // sign of the failure.
    EXPECT_EQ(0u, nvx_zib_get_cx9_instance_type(loader, false).len);
    EXPECT_EQ(1u, log.Count(NVX_LL_ERROR, "Zivro call failed with error"));
    nvx_zib_platform_info_loader_release(loader);
}
