// Fails any test that leaves the process-wide instance-metadata client pointed anywhere but
// 127.0.0.1: a later test or record could otherwise send to the machine's real metadata service.

#include <nvx/core/internal/Cx9MetadataClient.h>

#include <gtest/gtest.h>

#include <string>

namespace {

class MetadataEndpointGuard : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    const auto client = Nvx::Internal::GetCx9MetadataClient();
    if (!client) return;
    const std::string endpoint = client->GetEndpoint();
    if (endpoint.rfind("http://127.0.0.1:", 0) != 0) {
      ADD_FAILURE() << "the shared instance-metadata client was left pointed at \"" << endpoint << "\"";
    }
  }
};

const bool kInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new MetadataEndpointGuard);
  return true;
}();

}  // namespace
