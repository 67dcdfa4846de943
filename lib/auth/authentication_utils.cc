/*
 * Supplies the steps a browser sign-in is built from, each usable by itself. A flow draws a state,
 * starts its listener, waits here until that listener accepts connections, and only then opens the
 * browser. Waiting runs on the installable clock and sleeper, so it can be driven without real
 * time passing. The last two functions are plain text transforms that keep no state.
 */
#include "auth/authentication_utils.h"

#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/crypto/Factories.h>
#include <platform/coreservices.h>

#include <chrono>
#include <stdexcept>

#include "auth/auth_seams.h"
#include "auth/http/web_server.h"
#include "logger.h"
#include "utils.h"

const std::string& SERVER_TIMEOUT() {
  static const std::string kValue = "Timeout reached. Server couldn't start listening.";
  return kValue;
}

namespace {

constexpr std::size_t STATE_LENGTH = 16;
constexpr const char* STATE_ALPHABET = "0123456789abcdefghijklmnopqrstuvwxyz";
// Bytes above 251 are drawn again: 252 = 7 x 36 keeps every character equally likely.
constexpr unsigned char LARGEST_USED_BYTE = 251;

}  // namespace

std::string GenerateState() {
  OMBREL_LOG_TRACE();
  const auto source = Nvx::Utils::Crypto::CreateSecureRandomBytesImplementation();
  if (!source) throw std::runtime_error("Failed to initialize secure random number generator");
  std::string state;
  state.reserve(STATE_LENGTH);
  while (state.size() < STATE_LENGTH) {
    unsigned char byte = 0;
    source->GetBytes(&byte, 1);
    // Checked before the byte is used, since a failed draw could leave the 0 set above, which
    // would pass as a valid '0'.
    if (!*source) throw std::runtime_error("Failed to generate secure random byte");
    // Byte 251 gives 251 % 36 = 35, a 'z'. Byte 252 would give '0' an eighth chance against seven
    // for the others, so it is dropped and the loop draws again.
    if (byte <= LARGEST_USED_BYTE) state.push_back(STATE_ALPHABET[byte % 36]);
  }
  return state;
}

void WaitForServer(const WEBServer& server) {
  OMBREL_LOG_DEBUG("[AUTH] Waiting for local web server to start");
  const auto start = ombrel::auth::Now();
  // An installed clock has to move forward as the sleeper is called; with a frozen one this loop
  // ends only when the server listens.
  while (ombrel::auth::Now() - start < std::chrono::seconds(10) && !server.IsListening()) {
    ombrel::auth::SleepFor(std::chrono::milliseconds(100));
  }
  // Asked once more because the server may have come up during the last sleep, after the time ran
  // out.
  if (server.IsListening()) {
    OMBREL_LOG_DEBUG("[AUTH] Local web server started successfully");
    return;
  }
  OMBREL_LOG_ERROR("[AUTH] Local web server failed to start within timeout period");
  throw std::runtime_error(SERVER_TIMEOUT());
}

void LaunchBrowser(const std::string& url) {
  static MacBrowserLauncher launcher;
  // Goes through the base class's non-virtual method, so the https check runs before the platform
  // call.
  launcher.LaunchBrowser(url);
}

void BrowserLauncher::LaunchBrowser(const std::string& url) {
  if (!IsValidHttpsURL(url)) {
    OMBREL_LOG_ERROR("Invalid URI: " + MaskUrlUserinfo(url));
    throw std::invalid_argument("Invalid URI: " + url);
  }
  LaunchBrowserImpl(url);
}

void MacBrowserLauncher::LaunchBrowserImpl(const std::string& url) {
  CFStringRef text = CFStringCreateWithCString(kCFAllocatorDefault, url.c_str(), kCFStringEncodingUTF8);
  if (text == nullptr) {
    OMBREL_LOG_ERROR("Failed to create CFString for launch browser request");
    throw std::runtime_error("Failed to create launch browser request");
  }
  CFURLRef platformUrl = CFURLCreateWithString(kCFAllocatorDefault, text, nullptr);
  // Released before the null check, so the failing path does not leak the string.
  CFRelease(text);
  if (platformUrl == nullptr) {
    OMBREL_LOG_ERROR("Failed to validate URI for launch browser request: " + MaskUrlUserinfo(url));
    throw std::runtime_error("Failed to validate URI for launch browser request: " + url);
  }
  const OSStatus status = LSOpenCFURLRef(platformUrl, nullptr);
  CFRelease(platformUrl);
  if (status == 0) return;
  if (status == paramErr) {
    OMBREL_LOG_ERROR("Failed to validate URI when launching browser: " + MaskUrlUserinfo(url));
    throw std::runtime_error("Failed to validate URI when launching browser: " + url);
  }
  OMBREL_LOG_ERROR("Failed to invoke LSOpenCFURLRef to launch browser with return value: " + std::to_string(status));
  throw std::runtime_error("Failed to launch browser: " + std::to_string(status));
}

std::string FixAzureEncodedAssertion(std::string text) {
  OMBREL_LOG_TRACE();
  Nvx::Utils::StringUtils::Replace(text, "-", "+");
  Nvx::Utils::StringUtils::Replace(text, "&#x3d;", "=");
  Nvx::Utils::StringUtils::Replace(text, "_", "/");
  // The escaped "=" must be restored before this count, as its six characters would distort the
  // length. A length of 10 leaves 2 and gets two "="; 11 gets one; 12 is left alone.
  if (text.size() % 4 != 0) text.append(4 - text.size() % 4, '=');
  return text;
}

std::string WrapAzureSamlAssertion(const std::string& assertion) {
  OMBREL_LOG_TRACE();
  return "<samlp:Response xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\"><samlp:Status><samlp:StatusCode "
         "Value=\"urn:oasis:names:tc:SAML:2.0:status:Success\"/></samlp:Status>" +
         assertion + "</samlp:Response>";
}
