// A replacement of the global operator new for test executables that link FailingOperatorNew.cpp: it
// serves every allocation with malloc until armed, then fails (std::bad_alloc, or null for the nothrow
// forms) from the Nth allocation after arming on, so that code whose memory comes from the standard
// containers can be walked through every place where it runs out.
#pragma once

#include <cstddef>

namespace nvx_test {

// Fails the nth allocation counted from now (1 = the next) and every one after it; 0 disarms.
void FailOperatorNewFrom(size_t n);
// Allocations asked for since the last FailOperatorNewFrom.
size_t OperatorNewCalls();

// Arms for one scope and disarms when it ends, even when a test assertion returns early.
class FailingOperatorNewScope {
 public:
  explicit FailingOperatorNewScope(size_t n) { FailOperatorNewFrom(n); }
  ~FailingOperatorNewScope() { FailOperatorNewFrom(0); }
  FailingOperatorNewScope(const FailingOperatorNewScope&) = delete;
  FailingOperatorNewScope& operator=(const FailingOperatorNewScope&) = delete;
};

}  // namespace nvx_test
