/*
 * Keeps two pieces of process-wide state. One is a container that remembers the text of enum
 * values the client does not model, keyed by hash, so that a stored value can be found again from
 * its hash alone. The other is a mutex-guarded map of components and their terminate functions.
 * That map exists only between InitComponentRegistry and ShutdownComponentRegistry; outside that
 * span, registering does nothing and de-registering only logs an error.
 */
#include <nvx/core/utils/ComponentRegistry.h>
#include <nvx/core/utils/EnumParseOverflowContainer.h>
#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/core/utils/memory/NvxMemory.h>

#include <mutex>
#include <unordered_map>

namespace Nvx {

namespace {
const char kOverflowTag[] = "EnumParseOverflowContainer";
const char kRegistryTag[] = "ComponentRegistryAllocTag";
Utils::EnumParseOverflowContainer* g_enumOverflow = nullptr;
}  // namespace

namespace Utils {

// Returns a reference into the map, or to m_emptyString on a miss, so the result must not outlive
// the container.
const std::string& EnumParseOverflowContainer::RetrieveOverflow(int hashCode) const {
  Threading::ReaderLockGuard guard(m_overflowLock);
  auto it = m_overflowMap.find(hashCode);
  if (it != m_overflowMap.end()) {
    NVX_LOGSTREAM_DEBUG(kOverflowTag,
                        "Found value " << it->second << " for hash " << hashCode << " from enum overflow container.");
    return it->second;
  }
  NVX_LOGSTREAM_ERROR(kOverflowTag, "Could not find a previously stored overflow value for hash "
                                        << hashCode << ". This will likely break some requests.");
  return m_emptyString;
}

void EnumParseOverflowContainer::StoreOverflow(int hashCode, const std::string& value) {
  Threading::WriterLockGuard guard(m_overflowLock);
  NVX_LOGSTREAM_WARN(kOverflowTag, "Encountered enum member "
                                       << value
                                       << " which is not modeled in your clients. You should update your clients "
                                          "when you get a chance.");
  // A second value with the same hash replaces the first.
  m_overflowMap[hashCode] = value;
}

namespace ComponentRegistry {

namespace {
using RegistryMap = std::unordered_map<void*, ComponentDescriptor>;
RegistryMap* s_registry = nullptr;
// The mutex is never deleted, so components destroyed late in process exit can still lock it.
std::mutex& RegistryMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}
}  // namespace

void InitComponentRegistry() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  if (s_registry == nullptr) {
    s_registry = new RegistryMap();
  }
}

// Drops the entries without running their terminate functions; for those to run,
// TerminateAllComponents has to come first.
void ShutdownComponentRegistry() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  delete s_registry;
  s_registry = nullptr;
}

void RegisterComponent(const char* clientName, void* component, ComponentTerminateFn terminateMethod) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  if (s_registry == nullptr) {
    return;
  }
  // Registering the same pointer again overwrites its name and function instead of adding an
  // entry.
  ComponentDescriptor& descriptor = (*s_registry)[component];
  descriptor.name = clientName;
  descriptor.terminateFn = terminateMethod;
}

void DeRegisterComponent(void* component) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  if (s_registry == nullptr) {
    NVX_LOGSTREAM_ERROR(kRegistryTag,
                        "Attempt to de-register a component while registry is not initialized (or already "
                        "terminated).\nThis is likely a call from a client destructor that outlived "
                        "InitAPI(){...}ShutdownAPI() scope.\nPlease refer to "
                        "https://docs.norvex.example/ombrel/sdk/basic-use");
    return;
  }
  s_registry->erase(component);
}

void TerminateAllComponents() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  if (s_registry == nullptr) {
    return;
  }
  // The lock is held across the callbacks, so a terminate function must not register or
  // de-register anything: std::mutex is not recursive.
  for (auto& entry : *s_registry) {
    if (entry.second.terminateFn != nullptr) {
      entry.second.terminateFn(entry.first, -1);
    }
  }
  // With the map emptied, a later DeRegisterComponent for a terminated component finds nothing to
  // erase and a second pass runs no callback twice.
  s_registry->clear();
}

}  // namespace ComponentRegistry
}  // namespace Utils

void InitializeEnumOverflowContainer() {
  if (g_enumOverflow == nullptr) {
    g_enumOverflow = Nvx::New<Utils::EnumParseOverflowContainer>(kOverflowTag);
  }
}

void CleanupEnumOverflowContainer() {
  Nvx::Delete(g_enumOverflow);
  // Going back to null lets InitializeEnumOverflowContainer build a new container later.
  g_enumOverflow = nullptr;
}

Utils::EnumParseOverflowContainer* GetEnumOverflowContainer() { return g_enumOverflow; }

}  // namespace Nvx
