#pragma once

namespace Nvx {
namespace Net {

// Sockets need no process-wide start-up on this platform; the SDK still calls these at start and stop.
void InitNetwork();
void CleanupNetwork();
bool IsNetworkInitiated();

}  // namespace Net
}  // namespace Nvx
