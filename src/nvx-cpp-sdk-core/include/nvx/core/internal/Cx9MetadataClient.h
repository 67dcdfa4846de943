#pragma once

#include <memory>

namespace Nvx {
namespace Internal {

// The process-wide instance-metadata client. No such client exists yet: Get answers null and the
// other two do nothing.
class Cx9MetadataClient;
void InitCx9MetadataClient();
std::shared_ptr<Cx9MetadataClient> GetCx9MetadataClient();
void CleanupCx9MetadataClient();

}  // namespace Internal
}  // namespace Nvx
