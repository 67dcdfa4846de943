#include <nvx/crt/DnsUtils.h>
#include <nvx/crt/Types.h>

#include <nvx/common/encoding.h>
#include <nvx/common/error.h>
#include <nvx/common/file.h>
#include <nvx/common/host_utils.h>

#include <atomic>

namespace Nvx {
namespace Crt {

namespace {
std::atomic<Allocator*> g_apiAllocator{nullptr};
}  // namespace

Allocator* DefaultAllocatorImplementation() noexcept { return nvx_default_allocator(); }

Allocator* DefaultAllocator() noexcept { return nvx_default_allocator(); }

Allocator* ApiAllocator() {
  Allocator* recorded = g_apiAllocator.load();
  return recorded != nullptr ? recorded : nvx_default_allocator();
}

void SetApiAllocator(Allocator* allocator) { g_apiAllocator.store(allocator); }

int LastError() noexcept { return nvx_last_error(); }

int LastErrorOrUnknown() noexcept {
  const int error = nvx_last_error();
  return error != 0 ? error : NVX_ERROR_UNKNOWN;
}

const char* ErrorDebugString(int error) noexcept { return nvx_error_debug_str(error); }

const char* ErrorName(int error) noexcept { return nvx_error_name(error); }

ByteBuf ByteBufFromCString(const char* str) noexcept { return nvx_byte_buf_from_c_str(str); }

ByteBuf ByteBufFromEmptyArray(const uint8_t* array, std::size_t capacity) noexcept {
  return nvx_byte_buf_from_empty_array(const_cast<uint8_t*>(array), capacity);
}

ByteBuf ByteBufFromArray(const uint8_t* array, std::size_t len) noexcept { return nvx_byte_buf_from_array(array, len); }

ByteBuf ByteBufNewCopy(Allocator* alloc, const uint8_t* array, std::size_t len) {
  ByteBuf retVal{};
  ByteBuf src = nvx_byte_buf_from_array(array, len);
  nvx_byte_buf_init_copy(&retVal, alloc, &src);
  return retVal;
}

ByteBuf ByteBufInit(Allocator* alloc, std::size_t capacity) {
  ByteBuf buf{};
  nvx_byte_buf_init(&buf, alloc, capacity);
  return buf;
}

bool ByteBufInitFromFile(ByteBuf& buf, Allocator* alloc, const char* filename) noexcept {
  return nvx_byte_buf_init_from_file(&buf, alloc, filename) == 0;
}

void ByteBufDelete(ByteBuf& buf) noexcept { nvx_byte_buf_clean_up(&buf); }

ByteCursor ByteCursorFromArray(const uint8_t* array, std::size_t len) { return nvx_byte_cursor_from_array(array, len); }

ByteCursor ByteCursorFromCString(const char* str) { return nvx_byte_cursor_from_c_str(str); }

ByteCursor ByteCursorFromString(const String& str) noexcept {
  return nvx_byte_cursor_from_array(str.data(), str.size());
}

ByteCursor ByteCursorFromStringView(const StringView& str) noexcept {
  return nvx_byte_cursor_from_array(str.data(), str.size());
}

ByteCursor ByteCursorFromByteBuf(const ByteBuf& buf) noexcept { return nvx_byte_cursor_from_buf(&buf); }

std::size_t Base64EncodedLength(const ByteCursor& toEncode) noexcept {
  std::size_t encodedLength = 0;
  if (nvx_base64_compute_encoded_len(toEncode.len, &encodedLength) != 0) {
    return 0;
  }
  return encodedLength;
}

String Base64Encode(const ByteCursor& toEncode) noexcept {
  std::size_t encodedLength = 0;
  if (nvx_base64_compute_encoded_len(toEncode.len, &encodedLength) != 0) {
    return {};
  }
  // Out of memory gives empty text, as an overflowing length does (the last error says which).
  try {
    String encoded(encodedLength, '\0');
    ByteBuf out = nvx_byte_buf_from_empty_array(encoded.data(), encodedLength);
    if (nvx_base64_encode(&toEncode, &out) != 0) {
      return {};
    }
    encoded.resize(out.len);
    return encoded;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

String Base64Encode(const Vector<uint8_t>& toEncode) noexcept {
  return Base64Encode(ByteCursorFromArray(toEncode.data(), toEncode.size()));
}

std::size_t Base64DecodedLength(const ByteCursor& toDecode) noexcept {
  std::size_t decodedLength = 0;
  if (nvx_base64_compute_decoded_len(&toDecode, &decodedLength) != 0) {
    return 0;
  }
  return decodedLength;
}

Vector<uint8_t> Base64Decode(const ByteCursor& toDecode) noexcept {
  std::size_t decodedLength = 0;
  if (nvx_base64_compute_decoded_len(&toDecode, &decodedLength) != 0) {
    return {};
  }
  try {
    Vector<uint8_t> decoded(decodedLength, 0);
    ByteBuf out = nvx_byte_buf_from_empty_array(decoded.data(), decodedLength);
    if (nvx_base64_decode(&toDecode, &out) != 0) {
      return {};
    }
    decoded.resize(out.len);
    return decoded;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

Vector<uint8_t> Base64Decode(const String& toDecode) noexcept { return Base64Decode(ByteCursorFromString(toDecode)); }

namespace DnsUtils {

bool IsValidIpV6(const char* host, bool isUriEncoded) {
  if (host == nullptr) {
    return false;
  }
  return nvx_host_utils_is_ipv6(nvx_byte_cursor_from_c_str(host), isUriEncoded);
}

}  // namespace DnsUtils
}  // namespace Crt
}  // namespace Nvx
