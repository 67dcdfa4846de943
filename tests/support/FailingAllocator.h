// A runtime allocator that fails on purpose, for checking that every caller survives running out of
// memory: it serves allocations through the default allocator until the Nth one (counting from 1),
// which returns null, and keeps failing from then on when `failAfter` is set.
#pragma once

#include <nvx/common/allocator.h>

#include <atomic>
#include <cstddef>

namespace nvx_test {

struct FailingAllocator {
  nvx_allocator base{};
  // Atomic: event-loop threads allocate through it too.
  std::atomic<size_t> failAt{0};  // 0 = never fail
  std::atomic<bool> failAfter{true};
  std::atomic<size_t> calls{0};
  std::atomic<size_t> failures{0};
  std::atomic<long> live{0};

  FailingAllocator() {
    base.mem_acquire = &Acquire;
    base.mem_release = &Release;
    base.mem_realloc = &Realloc;
    base.mem_calloc = &Calloc;
    base.impl = this;
  }
  nvx_allocator* get() { return &base; }

  // Arms the allocator to fail its Nth allocation from now.
  void Arm(size_t n, bool keepFailing = true) {
    calls = 0;
    failures = 0;
    failAt = n;
    failAfter = keepFailing;
  }
  void Disarm() { failAt = 0; }

 private:
  static FailingAllocator* Self(nvx_allocator* a) { return static_cast<FailingAllocator*>(a->impl); }
  bool ShouldFail() {
    size_t n = ++calls;
    size_t at = failAt.load();
    if (at != 0 && (n == at || (failAfter.load() && n > at))) {
      ++failures;
      return true;
    }
    return false;
  }
  static void* Acquire(nvx_allocator* a, size_t size) {
    FailingAllocator* self = Self(a);
    if (self->ShouldFail()) {
      return nullptr;
    }
    void* p = nvx_mem_acquire(nvx_default_allocator(), size);
    if (p) {
      ++self->live;
    }
    return p;
  }
  static void* Calloc(nvx_allocator* a, size_t n, size_t size) {
    FailingAllocator* self = Self(a);
    if (self->ShouldFail()) {
      return nullptr;
    }
    void* p = nvx_mem_calloc(nvx_default_allocator(), n, size);
    if (p) {
      ++self->live;
    }
    return p;
  }
  static void* Realloc(nvx_allocator* a, void* old, size_t oldSize, size_t newSize) {
    FailingAllocator* self = Self(a);
    if (self->ShouldFail()) {
      return nullptr;
    }
    void* p = old;
    if (nvx_mem_realloc(nvx_default_allocator(), &p, oldSize, newSize) != NVX_OP_SUCCESS) {
      return nullptr;
    }
    if (old == nullptr && p != nullptr) {
      ++self->live;
    }
    return p;
  }
  static void Release(nvx_allocator* a, void* p) {
    if (p) {
      --Self(a)->live;
    }
    nvx_mem_release(nvx_default_allocator(), p);
  }
};

}  // namespace nvx_test
