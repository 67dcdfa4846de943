#pragma once
// Shared by the two entry-point units: the export attribute and the first step
// of every exported function.

#include "driver.h"

#define OMBREL_EXPORT __attribute__((visibility("default")))

// Every export first obtains the driver. After the driver's exit steps (a late
// call from an application's static destructor or a library thread) nothing is
// logged or looked up: the call is refused as having no valid handle.
#define OMBREL_ENTER()                                \
  do {                                                \
    if (::Driver::TryInstance() == nullptr) {         \
      return SQL_INVALID_HANDLE;                      \
    }                                                 \
  } while (0)
