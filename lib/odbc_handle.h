#pragma once
// Base of the four handle classes. The handle value an application holds is the
// object's own address; OdbcHandle is each class's first base, so that value is
// also the address of the complete object.

#include "diagnostics.h"

class OdbcHandle : public DiagnosticManager {
 public:
  OdbcHandle() noexcept : handle_value_(this) {}
  OdbcHandle(const OdbcHandle&) = delete;
  OdbcHandle& operator=(const OdbcHandle&) = delete;
  virtual ~OdbcHandle() = default;

  void* GetHandle() const noexcept { return handle_value_; }

  // Releases the handle through its owner; the object is gone when it returns.
  virtual void DeallocateSelf() = 0;
  // The application asked to free the handle while other threads may still be
  // inside calls on it; the release waits for them after this returns. A
  // handle with long-running work asks it to stop here.
  virtual void OnReleaseRequested() noexcept {}

 private:
  void* const handle_value_;
};
