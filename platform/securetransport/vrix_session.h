#ifndef PLATFORM_SECURETRANSPORT_VRIX_SESSION_H
#define PLATFORM_SECURETRANSPORT_VRIX_SESSION_H

#include <platform/securetransport.h>

/* The shipped session table, over vrix. */
extern const SSLSecureTransportTable kPlatformVrixSessions;

#endif
