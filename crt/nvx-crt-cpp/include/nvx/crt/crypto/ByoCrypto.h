#pragma once

#include <nvx/crt/Types.h>

#include <nvx/cal/hash.h>
#include <nvx/cal/hmac.h>

#include <memory>

namespace Nvx {
namespace Crt {
namespace Crypto {

// A caller-supplied hash that presents itself to the runtime as a runtime hash object. Seat it through
// a shared owner; the runtime's destroy then drops the object's reference to itself.
class ByoHash {
 public:
  virtual ~ByoHash();
  ByoHash(const ByoHash&) = delete;
  ByoHash& operator=(const ByoHash&) = delete;

  // selfRef must own this object (anything else is a programming error and stops the process).
  nvx_hash* SeatForCInterop(const std::shared_ptr<ByoHash>& selfRef);

 protected:
  ByoHash(std::size_t digestSize, Allocator* allocator = ApiAllocator());
  virtual bool ApplyUpdate(const ByteCursor& toHash) = 0;
  virtual bool ProduceDigest(ByteBuf& output, std::size_t truncateTo) = 0;

 private:
  static void s_Destroy(nvx_hash* hash);
  static int s_Update(nvx_hash* hash, const nvx_byte_cursor* buf);
  static int s_Finalize(nvx_hash* hash, nvx_byte_buf* out);
  static nvx_hash_vtable s_Vtable;

  nvx_hash m_hashValue;
  std::shared_ptr<ByoHash> m_selfReference;
};

// The same for an HMAC; the secret is the derived class's to keep.
class ByoHMAC {
 public:
  virtual ~ByoHMAC();
  ByoHMAC(const ByoHMAC&) = delete;
  ByoHMAC& operator=(const ByoHMAC&) = delete;

  nvx_hmac* SeatForCInterop(const std::shared_ptr<ByoHMAC>& selfRef);

 protected:
  ByoHMAC(std::size_t digestSize, const ByteCursor& secret, Allocator* allocator = ApiAllocator());
  virtual bool ApplyUpdate(const ByteCursor& toHash) = 0;
  virtual bool ProduceDigest(ByteBuf& output, std::size_t truncateTo) = 0;

 private:
  static void s_Destroy(nvx_hmac* hmac);
  static int s_Update(nvx_hmac* hmac, const nvx_byte_cursor* buf);
  static int s_Finalize(nvx_hmac* hmac, nvx_byte_buf* out);
  static nvx_hmac_vtable s_Vtable;

  nvx_hmac m_hmacValue;
  std::shared_ptr<ByoHMAC> m_selfReference;
};

}  // namespace Crypto
}  // namespace Crt
}  // namespace Nvx
