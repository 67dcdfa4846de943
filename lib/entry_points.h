#pragma once
// Shared by the two entry-point units: the export attribute and the first step
// of every exported function.

#include "driver.h"

#define OMBREL_EXPORT __attribute__((visibility("default")))

// Every export first obtains the driver, built on the first call; a driver that
// cannot be built (no memory) is no handle at all. Calls made while the process
// ends, from the host's exit handlers and static destructors, are served as any
// other: the driver, its handles and the SDK stay in place until the process is
// gone (see static_lifetime.c).
#define OMBREL_ENTER()                          \
  do {                                          \
    if (::Driver::TryInstance() == nullptr) {   \
      return SQL_INVALID_HANDLE;                \
    }                                           \
  } while (0)
