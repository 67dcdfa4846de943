#pragma once

#include <nvx/core/auth/signer/NVXAuthSigner.h>

namespace Nvx {
namespace Client {

// Leaves every request unsigned; cannot presign.
class NVXNullSigner : public NVXAuthSigner {
 public:
  NVXNullSigner() = default;
  bool SignRequest(Http::HttpRequest&) const override { return true; }
  bool SignRequest(Http::HttpRequest&, bool) const override { return true; }
  bool SignRequest(Http::HttpRequest&, const char*, bool) const override { return true; }
  bool SignRequest(Http::HttpRequest&, const char*, const char*, bool) const override { return true; }
  bool SignEventMessage(Utils::Event::Message&, std::string&) const override { return true; }
  bool PresignRequest(Http::HttpRequest&, long long) const override { return false; }
  bool PresignRequest(Http::HttpRequest&, const char*, long long) const override { return false; }
  bool PresignRequest(Http::HttpRequest&, const char*, const char*, long long) const override { return false; }
  const char* GetName() const override;
};

}  // namespace Client
}  // namespace Nvx
