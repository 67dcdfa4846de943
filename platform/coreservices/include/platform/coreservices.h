#pragma once
// The platform's URL-opening call, over xdg-open.

#include <stdint.h>

#include "platform/corefoundation.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t OSStatus;
enum { paramErr = -50 };

// Starts "xdg-open" (found on PATH) with the URL as its one argument, without a
// shell and with its standard streams on /dev/null, and returns without
// waiting for it: 0 once started, paramErr for a null URL, else minus the
// error that kept it from starting. `launchedURL` is not filled (pass null).
// Children that have ended are reaped by later calls and at exit.
OSStatus LSOpenCFURLRef(CFURLRef url, CFURLRef* launchedURL);

#ifdef __cplusplus
}
#endif
