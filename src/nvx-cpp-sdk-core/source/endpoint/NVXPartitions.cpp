#include <nvx/core/endpoint/NVXPartitions.h>

namespace Nvx {
namespace Endpoint {

namespace {
// One partition: the service's regions (the SDK's default region among them), the regional pattern
// and the partition-wide pseudo-region. The domains are reserved names that never resolve publicly.
const char kPartitionsBlob[] =
    R"({"partitions":[{"id":"nvx","outputs":{"dnsSuffix":"nvx-cloud.invalid",)"
    R"("dualStackDnsSuffix":"dualstack.nvx-cloud.invalid","implicitGlobalRegion":"us-east-1","name":"nvx",)"
    R"("supportsDualStack":true,"supportsFIPS":true},"regionRegex":"^(us|eu|ap|ca|sa|nv)\\-\\w+\\-\\d+$",)"
    R"("regions":{"ap-northeast-1":{},"ap-southeast-2":{},"ca-central-1":{},"eu-central-1":{},"eu-west-1":{},)"
    R"("eu-west-3":{},"nv-east-1":{},"nvx-global":{},"sa-east-1":{},"us-east-1":{},"us-east-2":{},)"
    R"("us-west-1":{},"us-west-2":{}}}],"version":"1.1"})";
}  // namespace

const char* NVXPartitions::GetPartitionsBlob() { return kPartitionsBlob; }
const size_t NVXPartitions::PartitionsBlobStrLen = sizeof(kPartitionsBlob) - 1;
const size_t NVXPartitions::PartitionsBlobSize = sizeof(kPartitionsBlob);

}  // namespace Endpoint
}  // namespace Nvx
