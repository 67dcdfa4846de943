#pragma once

#include <cstddef>

namespace Nvx {
namespace Utils {
namespace Memory {

// A replaceable allocator interface. The SDK's entry points never consult an installed one.
class MemorySystemInterface {
 public:
  virtual ~MemorySystemInterface() = default;
  virtual void Begin() = 0;
  virtual void End() = 0;
  virtual void* AllocateMemory(std::size_t blockSize, std::size_t alignment, const char* allocationTag = nullptr) = 0;
  virtual void FreeMemory(void* memoryPtr) = 0;
};

class NvxDefaultMemorySystem : public MemorySystemInterface {
 public:
  void Begin() override {}
  void End() override {}
  void* AllocateMemory(std::size_t blockSize, std::size_t alignment, const char* allocationTag = nullptr) override;
  void FreeMemory(void* memoryPtr) override;
};

void InitializeNVXMemorySystem(MemorySystemInterface& memorySystem);
void ShutdownNVXMemorySystem();
// Always null: the memory system is fixed.
MemorySystemInterface* GetMemorySystem();
MemorySystemInterface* GetDefaultMemorySystem();

}  // namespace Memory
}  // namespace Utils
}  // namespace Nvx
