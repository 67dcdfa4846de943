#include <nvx/core/net/Net.h>

namespace Nvx {
namespace Net {

void InitNetwork() {}
void CleanupNetwork() {}
bool IsNetworkInitiated() { return true; }

}  // namespace Net
}  // namespace Nvx
