#pragma once

#include <nvx/core/client/ClientConfiguration.h>

namespace Nvx {
namespace Client {

// The configuration of a generic client: the client configuration itself, under its own name.
class GenericClientConfiguration : public ClientConfiguration {
 public:
  GenericClientConfiguration() = default;
  GenericClientConfiguration(const ClientConfiguration& config) : ClientConfiguration(config) {}
};

}  // namespace Client
}  // namespace Nvx
