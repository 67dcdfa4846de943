/*
 * A one-field prompt with the call shapes of the platform's user-notification service, over zenity's entry
 * dialog: the header becomes its title and the first text-field title its label. The typed text is the response
 * value of the text-field values key, index 0.
 */
#ifndef PLATFORM_USERNOTIFICATION_H
#define PLATFORM_USERNOTIFICATION_H

#include <stdint.h>

#include "platform/corefoundation.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef double CFTimeInterval;
typedef int32_t SInt32;
typedef struct __CFUserNotification *CFUserNotificationRef;

enum {
    kCFUserNotificationStopAlertLevel = 0,
    kCFUserNotificationNoteAlertLevel = 1,
    kCFUserNotificationCautionAlertLevel = 2,
    kCFUserNotificationPlainAlertLevel = 3,
};

extern const CFStringRef kCFUserNotificationAlertHeaderKey;
extern const CFStringRef kCFUserNotificationTextFieldTitlesKey;
extern const CFStringRef kCFUserNotificationTextFieldValuesKey;

/* Starts the prompt (no shell; its output read through a close-on-exec pipe). On failure null, and *error the
 * start's errno (ENOENT, 2, when zenity is not on PATH). The time-out is not used. */
CFUserNotificationRef CFUserNotificationCreate(
    CFAllocatorRef allocator,
    CFTimeInterval timeout,
    CFOptionFlags flags,
    SInt32 *error,
    CFDictionaryRef dictionary);
/* Waits for the prompt to end, at most timeout seconds (0: no limit). 0 when it exited 0 (the user confirmed);
 * otherwise -1 with *responseFlags 3 (cancelled, failed, or killed at the limit). */
SInt32 CFUserNotificationReceiveResponse(
    CFUserNotificationRef notification,
    CFTimeInterval timeout,
    CFOptionFlags *responseFlags);
/* The typed text (the prompt's output less one final newline), owned by the notification; null for any other key
 * or index, or before a confirmed response. */
CFStringRef CFUserNotificationGetResponseValue(CFUserNotificationRef notification, CFStringRef key, CFIndex idx);

#ifdef __cplusplus
}
#endif

#endif
