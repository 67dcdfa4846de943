/*
 * Replaces the program's global new and delete with versions over malloc and free that can be told
 * to run out of memory. The throwing and nothrow forms share Allocate and differ only in how they
 * report its null. The threshold and the call counter are atomics, since any thread may allocate.
 */
#include "FailingOperatorNew.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> g_failFrom{0};
std::atomic<size_t> g_calls{0};

void* Allocate(std::size_t size) noexcept {
  size_t from = g_failFrom.load(std::memory_order_relaxed);
  // Calls are counted only while armed. With a threshold of 3, calls 1 and 2 succeed and the third
  // and later ones fail.
  if (from != 0 && g_calls.fetch_add(1, std::memory_order_relaxed) + 1 >= from) {
    return nullptr;
  }
  // malloc(0) may return null, which would look like a failure.
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}

}  // namespace

namespace nvx_test {

void FailOperatorNewFrom(size_t n) {
  g_calls.store(0, std::memory_order_relaxed);
  g_failFrom.store(n, std::memory_order_relaxed);
}

size_t OperatorNewCalls() { return g_calls.load(std::memory_order_relaxed); }

}  // namespace nvx_test

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
