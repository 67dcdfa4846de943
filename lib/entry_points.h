#pragma once
// Shared by the two entry-point units: the export attribute and the first step
// of every exported function.

#include <nvx/core/ApiCalls.h>

#include "driver.h"

#define OMBREL_EXPORT __attribute__((visibility("default")))

// Every export first counts itself in as a call that uses the SDK, for as long
// as it runs: a process that ends meanwhile does not tear the SDK down under it.
// Then it obtains the driver. Once the process's exit has begun (a late call
// from an application's static destructor, its exit handler or a library
// thread) nothing is logged or looked up: the call is refused as having no
// valid handle.
#define OMBREL_ENTER()                                                     \
  const ::Nvx::ApiCallScope ombrel_sdk_call_;                              \
  do {                                                                     \
    if (!ombrel_sdk_call_.Entered() || ::Driver::TryInstance() == nullptr) { \
      return SQL_INVALID_HANDLE;                                           \
    }                                                                      \
  } while (0)
