#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

struct nvx_allocator;

namespace Nvx {

// Every raw block of the SDK core comes from here. The tag only names the caller.
void* Malloc(const char* allocationTag, size_t allocationSize);
void Free(void* memoryPtr);

// As operator new: a block the system cannot give throws std::bad_alloc, so no caller builds on null.
template <typename T, typename... Args>
T* New(const char* allocationTag, Args&&... args) {
  void* block = Malloc(allocationTag, sizeof(T));
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  // A constructor that throws must not leak its block.
  try {
    return new (block) T(std::forward<Args>(args)...);
  } catch (...) {
    Free(block);
    throw;
  }
}

template <typename T>
void Delete(T* object) {
  if (object == nullptr) {
    return;
  }
  // The block starts at the complete object, which differs from `object` when T is a base.
  void* block = nullptr;
  if constexpr (std::is_polymorphic_v<T>) {
    block = dynamic_cast<void*>(object);
  } else {
    block = static_cast<void*>(object);
  }
  object->~T();
  Free(block);
}

// The deleter of shared and unique pointers over objects made by Nvx::New.
template <typename T>
struct Deleter {
  Deleter() = default;
  template <typename U>
  Deleter(const Deleter<U>&) {}
  void operator()(T* object) const { Delete(object); }
};

template <typename T, typename... Args>
std::shared_ptr<T> MakeShared(const char* allocationTag, Args&&... args) {
  return std::shared_ptr<T>(New<T>(allocationTag, std::forward<Args>(args)...), Deleter<T>());
}

template <typename T>
using UniquePtr = std::unique_ptr<T, Deleter<T>>;

template <typename T, typename... Args>
UniquePtr<T> MakeUnique(const char* allocationTag, Args&&... args) {
  return UniquePtr<T>(New<T>(allocationTag, std::forward<Args>(args)...));
}

// Runtime allocator functions: the allocator argument is ignored, blocks come from the system allocator.
void* MemAcquire(nvx_allocator* allocator, size_t size);
void MemRelease(nvx_allocator* allocator, void* block);

// The process-wide runtime allocator record (acquire and release only), built once on first use.
// Available when the runtime's common library is part of the build.
nvx_allocator* get_nvx_allocator();

}  // namespace Nvx
