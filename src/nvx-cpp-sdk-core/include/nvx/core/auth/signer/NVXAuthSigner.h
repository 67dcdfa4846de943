#pragma once

#include <nvx/core/utils/DateTime.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace Nvx {
namespace Http {
class HttpRequest;
}  // namespace Http
namespace Utils {
namespace Event {
class Message;
}  // namespace Event
}  // namespace Utils

namespace Auth {
// The names signers answer to; a signer provider looks signers up by these texts, byte for byte.
extern const char SIGV4_SIGNER[];
extern const char ASYMMETRIC_SIGV4_SIGNER[];
extern const char EVENTSTREAM_SIGV4_SIGNER[];
extern const char BEARER_SIGNER[];
extern const char NULL_SIGNER[];
}  // namespace Auth

namespace Client {

// What every signer of the classic request pipeline does. Signing never throws: a failure is logged
// and reported as false. The only mutable state is the clock-skew offset, exchanged atomically, so
// one signer serves every thread of its client.
class NVXAuthSigner {
 public:
  NVXAuthSigner() = default;
  virtual ~NVXAuthSigner() = default;
  NVXAuthSigner(const NVXAuthSigner&) = delete;
  NVXAuthSigner& operator=(const NVXAuthSigner&) = delete;

  virtual bool SignRequest(Http::HttpRequest& request) const = 0;
  virtual bool SignRequest(Http::HttpRequest& request, bool signBody) const {
    (void)signBody;
    return SignRequest(request);
  }
  virtual bool SignRequest(Http::HttpRequest& request, const char* region, bool signBody) const {
    (void)region;
    (void)signBody;
    return SignRequest(request);
  }
  virtual bool SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                           bool signBody) const {
    (void)region;
    (void)serviceName;
    (void)signBody;
    return SignRequest(request);
  }
  // Signs one message of an event stream, chained to the prior signature (hex), which it replaces.
  virtual bool SignEventMessage(Utils::Event::Message& message, std::string& priorSignature) const {
    (void)message;
    (void)priorSignature;
    return false;
  }
  virtual bool PresignRequest(Http::HttpRequest& request, long long expirationInSeconds) const = 0;
  virtual bool PresignRequest(Http::HttpRequest& request, const char* region, long long expirationInSeconds) const = 0;
  virtual bool PresignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                              long long expirationInSeconds) const = 0;
  virtual const char* GetName() const = 0;

  virtual void SetClockSkew(const std::chrono::milliseconds& skew) { m_clockSkew.exchange(skew.count()); }
  // Now plus the clock-skew offset.
  virtual Utils::DateTime GetSigningTimestamp() const {
    return Utils::DateTime::Now() + GetClockSkewOffset();
  }
  virtual std::chrono::milliseconds GetClockSkewOffset() const { return std::chrono::milliseconds(m_clockSkew.load()); }

 private:
  std::atomic<int64_t> m_clockSkew{0};
};

}  // namespace Client
}  // namespace Nvx
