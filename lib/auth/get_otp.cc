#include "auth/get_otp.h"

#include <platform/corefoundation.h>
#include <platform/usernotification.h>

#include <stdexcept>
#include <vector>

#include "logger.h"

namespace {

constexpr double kResponseTimeoutSeconds = 120;

// Releases its object on every path.
struct Released {
  CFTypeRef object;
  ~Released() {
    if (object != nullptr) CFRelease(object);
  }
};

CFDictionaryRef CreateDictionary() {
  Released header{CFStringCreateWithCString(kCFAllocatorDefault, "Norvex Ombrel ODBC", kCFStringEncodingUTF8)};
  Released title{CFStringCreateWithCString(kCFAllocatorDefault, "Please enter OTP:", kCFStringEncodingUTF8)};
  if (header.object == nullptr || title.object == nullptr) return nullptr;
  const void* keys[] = {kCFUserNotificationAlertHeaderKey, kCFUserNotificationTextFieldTitlesKey};
  const void* values[] = {header.object, title.object};
  return CFDictionaryCreate(kCFAllocatorDefault, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                            &kCFTypeDictionaryValueCallBacks);
}

}  // namespace

std::string GetPasscodeFromDialog() {
  OMBREL_LOG_TRACE();
  return GetPasscodeFromMacOSDialog();
}

std::string GetPasscodeFromMacOSDialog() {
  Released dictionary{CreateDictionary()};
  if (dictionary.object == nullptr) throw std::runtime_error("CFDictionaryCreate() call failed");
  SInt32 error = 0;
  Released notification{CFUserNotificationCreate(kCFAllocatorDefault, 0, kCFUserNotificationPlainAlertLevel, &error,
                                                 static_cast<CFDictionaryRef>(dictionary.object))};
  if (error != 0 || notification.object == nullptr) {
    throw std::runtime_error("CFUserNotificationCreate() call failed with error code: " + std::to_string(error));
  }
  auto* handle = reinterpret_cast<CFUserNotificationRef>(const_cast<void*>(notification.object));
  CFOptionFlags flags = 0;
  if (CFUserNotificationReceiveResponse(handle, kResponseTimeoutSeconds, &flags) != 0) {
    throw std::runtime_error("CFNotificationReceiveResponse() call failed with response flags: " +
                             std::to_string(flags));
  }
  CFStringRef value = CFUserNotificationGetResponseValue(handle, kCFUserNotificationTextFieldValuesKey, 0);
  if (value == nullptr) throw std::runtime_error("Failed to get user OTP input");
  // Up to four UTF-8 bytes per UTF-16 unit, so a code in any script fits.
  const CFIndex length = CFStringGetLength(value);
  std::vector<char> buffer(static_cast<size_t>(length) * 4 + 1, ' ');
  if (!CFStringGetCString(value, buffer.data(), static_cast<CFIndex>(buffer.size()), kCFStringEncodingUTF8)) {
    throw std::runtime_error("Failed to get user OTP input");
  }
  return std::string(buffer.data());
}
