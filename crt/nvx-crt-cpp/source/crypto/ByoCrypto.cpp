/*
 * Lets a C++ class act as a hash or HMAC implementation for the C runtime. Each object embeds a C
 * record whose vtable points to static functions here, and those find the object again through the
 * record's impl pointer. SeatForCInterop must be called before the runtime gets the record,
 * because it stores the reference that keeps the object alive until the runtime calls destroy. The
 * record's good flag carries the state: it starts true and turns false after a failed update or a
 * finalize.
 */
#include <nvx/crt/crypto/ByoCrypto.h>

#include <nvx/common/assert.h>
#include <nvx/common/error.h>

namespace Nvx {
namespace Crt {
namespace Crypto {

namespace {

// The runtime record's update and finalize, shared by the hash and the HMAC bridges.
template <typename Record, typename Apply>
int BridgeUpdate(Record* record, Apply apply) {
  // A record that has failed or been finalized takes no more data, so a digest cannot be made from
  // partial input.
  if (!record->good) {
    return nvx_raise_error(NVX_ERROR_INVALID_STATE);
  }
  if (!apply()) {
    record->good = false;
    return NVX_OP_ERR;
  }
  return NVX_OP_SUCCESS;
}

template <typename Record, typename Produce>
int BridgeFinalize(Record* record, Produce produce) {
  if (!record->good) {
    return nvx_raise_error(NVX_ERROR_INVALID_STATE);
  }
  // Truncation is the runtime's: it hands over a scratch buffer when a shorter digest is wanted.
  const bool produced = produce();
  // Cleared whether or not a digest was produced, so a second finalize or a late update gets
  // NVX_ERROR_INVALID_STATE.
  record->good = false;
  return produced ? NVX_OP_SUCCESS : NVX_OP_ERR;
}

}  // namespace

nvx_hash_vtable ByoHash::s_Vtable = {
    "nvx-crt-cpp-byo-crypto-hash", "nvx-crt-cpp-byo-crypto", ByoHash::s_Destroy, ByoHash::s_Update,
    ByoHash::s_Finalize,
};

ByoHash::ByoHash(std::size_t digestSize, Allocator* allocator) {
  m_hashValue.allocator = allocator;
  m_hashValue.vtable = &s_Vtable;
  m_hashValue.digest_size = digestSize;
  m_hashValue.good = true;
  // The record stores this object's address, so the object must stay where it is while the record
  // is in use.
  m_hashValue.impl = this;
}

ByoHash::~ByoHash() = default;

nvx_hash* ByoHash::SeatForCInterop(const std::shared_ptr<ByoHash>& selfRef) {
  // A reference to some other object would keep the wrong one alive, so a mismatch stops the
  // process.
  NVX_FATAL_ASSERT(this == selfRef.get());
  // The object now refers to itself and lives on even when the caller drops its own pointer. Only
  // s_Destroy breaks that cycle.
  m_selfReference = selfRef;
  return &m_hashValue;
}

void ByoHash::s_Destroy(nvx_hash* hash) {
  auto* self = static_cast<ByoHash*>(hash->impl);
  // Dropping the last reference destroys the object; the runtime never frees the record itself.
  std::shared_ptr<ByoHash> last = std::move(self->m_selfReference);
}

int ByoHash::s_Update(nvx_hash* hash, const nvx_byte_cursor* buf) {
  auto* self = static_cast<ByoHash*>(hash->impl);
  return BridgeUpdate(hash, [&] { return self->ApplyUpdate(*buf); });
}

int ByoHash::s_Finalize(nvx_hash* hash, nvx_byte_buf* out) {
  auto* self = static_cast<ByoHash*>(hash->impl);
  // The 0 asks for the digest without truncation.
  return BridgeFinalize(hash, [&] { return self->ProduceDigest(*out, 0); });
}

nvx_hmac_vtable ByoHMAC::s_Vtable = {
    "nvx-crt-cpp-byo-crypto-hmac", "nvx-crt-cpp-byo-crypto", ByoHMAC::s_Destroy, ByoHMAC::s_Update,
    ByoHMAC::s_Finalize,
};

// The secret is not stored by this constructor. An implementation has to take and keep the key
// itself.
ByoHMAC::ByoHMAC(std::size_t digestSize, const ByteCursor&, Allocator* allocator) {
  m_hmacValue.allocator = allocator;
  m_hmacValue.vtable = &s_Vtable;
  m_hmacValue.digest_size = digestSize;
  m_hmacValue.good = true;
  m_hmacValue.impl = this;
}

ByoHMAC::~ByoHMAC() = default;

nvx_hmac* ByoHMAC::SeatForCInterop(const std::shared_ptr<ByoHMAC>& selfRef) {
  NVX_FATAL_ASSERT(this == selfRef.get());
  m_selfReference = selfRef;
  return &m_hmacValue;
}

void ByoHMAC::s_Destroy(nvx_hmac* hmac) {
  auto* self = static_cast<ByoHMAC*>(hmac->impl);
  // The reference is moved to a local first, so the member is already empty when the object is
  // destroyed at the end of the scope.
  std::shared_ptr<ByoHMAC> last = std::move(self->m_selfReference);
}

int ByoHMAC::s_Update(nvx_hmac* hmac, const nvx_byte_cursor* buf) {
  auto* self = static_cast<ByoHMAC*>(hmac->impl);
  return BridgeUpdate(hmac, [&] { return self->ApplyUpdate(*buf); });
}

int ByoHMAC::s_Finalize(nvx_hmac* hmac, nvx_byte_buf* out) {
  auto* self = static_cast<ByoHMAC*>(hmac->impl);
  return BridgeFinalize(hmac, [&] { return self->ProduceDigest(*out, 0); });
}

}  // namespace Crypto
}  // namespace Crt
}  // namespace Nvx
