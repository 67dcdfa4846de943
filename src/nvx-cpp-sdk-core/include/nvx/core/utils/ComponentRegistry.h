#pragma once

#include <cstdint>

namespace Nvx {
namespace Utils {
namespace ComponentRegistry {

using ComponentTerminateFn = void (*)(void* component, int64_t timeoutMs);

struct ComponentDescriptor {
  const char* name = nullptr;
  ComponentTerminateFn terminateFn = nullptr;
};

void InitComponentRegistry();
void ShutdownComponentRegistry();
void RegisterComponent(const char* clientName, void* component, ComponentTerminateFn terminateMethod);
void DeRegisterComponent(void* component);
// Calls every terminate function with -1 (the component's own configured wait), then empties the registry.
void TerminateAllComponents();

}  // namespace ComponentRegistry
}  // namespace Utils
}  // namespace Nvx
