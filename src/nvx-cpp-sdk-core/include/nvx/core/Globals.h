#pragma once

#include <memory>

namespace Nvx {
namespace Crt {
class ApiHandle;
namespace Io {
class ClientBootstrap;
class TlsConnectionOptions;
}  // namespace Io
}  // namespace Crt

// The runtime's lifetime handle; null outside a started SDK.
Crt::ApiHandle* GetApiHandle();
// Create and destroy the runtime handle (InitAPI and ShutdownAPI call these).
void InitializeCrt();
void CleanupCrt();

// The defaults every runtime-based client uses; the getters give null when unset.
void SetDefaultClientBootstrap(const std::shared_ptr<Crt::Io::ClientBootstrap>& clientBootstrap);
Crt::Io::ClientBootstrap* GetDefaultClientBootstrap();
void SetDefaultTlsConnectionOptions(const std::shared_ptr<Crt::Io::TlsConnectionOptions>& tlsConnectionOptions);
Crt::Io::TlsConnectionOptions* GetDefaultTlsConnectionOptions();

}  // namespace Nvx
