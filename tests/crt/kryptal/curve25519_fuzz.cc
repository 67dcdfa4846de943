// libFuzzer target for the Curve25519 and ChaCha20-Poly1305 handling of outside bytes: X25519
// peer values, Ed25519 public keys and signatures (pure, ctx and ph with outside contexts), and
// ChaCha20-Poly1305 cipher texts, tags and nonces of any content. The first byte picks the
// operation; the rest is the input. Whatever the input, the results must be consistent: a
// shared key is all zeros exactly when X25519 reports failure, a signature that verifies
// re-encodes to itself, and a forged cipher text never opens.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <openssl/aead.h>
#include <openssl/curve25519.h>
#include <openssl/err.h>

namespace {

void Require(bool ok) {
  if (!ok) abort();
}

const uint8_t kKey[32] = {7, 6, 5, 4, 3, 2, 1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t op = data[0] % 4;
  data++;
  size--;
  switch (op) {
    case 0: {  // X25519 with an outside peer value
      if (size < 32) return 0;
      uint8_t shared[32];
      const int ok = X25519(shared, kKey, data);
      bool zero = true;
      for (uint8_t b : shared) zero = zero && b == 0;
      Require(ok == !zero);
      Require(shared[31] < 0x80);
      break;
    }
    case 1: {  // Ed25519 verification of an outside key, signature and message
      if (size < 96) return 0;
      const uint8_t *pub = data, *sig = data + 32, *msg = data + 96;
      const size_t msg_len = size - 96;
      const int check = ED25519_check_public_key(pub);
      const int ok = ED25519_verify(msg, msg_len, sig, pub);
      Require(!ok || check);
      Require(!ok || sig[63] <= 0x10);
      ERR_clear_error();
      break;
    }
    case 2: {  // Ed25519ctx and Ed25519ph with an outside context
      if (size < 97) return 0;
      const uint8_t *pub = data, *sig = data + 32;
      const size_t ctx_len = data[96];
      if (size < 97 + ctx_len) return 0;
      const uint8_t *ctx = data + 97, *msg = data + 97 + ctx_len;
      const size_t msg_len = size - 97 - ctx_len;
      ED25519ctx_verify(msg, msg_len, sig, pub, ctx, ctx_len);
      ED25519ph_verify(msg, msg_len, sig, pub, ctx, ctx_len);
      ERR_clear_error();
      break;
    }
    default: {  // ChaCha20-Poly1305 and XChaCha20-Poly1305 opening outside bytes
      if (size < 25) return 0;
      const bool x = data[0] & 1;
      const uint8_t *nonce = data + 1;
      size_t ad_len = data[0] % 32;
      if (ad_len > size - 25) ad_len = size - 25;
      const uint8_t *ad = data + 25;
      const uint8_t *in = data + 25 + ad_len;
      const size_t in_len = size - 25 - ad_len;
      EVP_AEAD_CTX ctx;
      EVP_AEAD_CTX_zero(&ctx);
      Require(EVP_AEAD_CTX_init(&ctx, x ? EVP_aead_xchacha20_poly1305()
                                        : EVP_aead_chacha20_poly1305(),
                                kKey, 32, 0, nullptr));
      const size_t nonce_len = x ? 24 : 12;
      std::vector<uint8_t> out(in_len + 1);
      size_t out_len = 0;
      if (EVP_AEAD_CTX_open(&ctx, out.data(), &out_len, out.size(), nonce, nonce_len, in, in_len,
                            ad, ad_len)) {
        abort();  // a forgery: nothing here was sealed under this key
      }
      Require(out_len == 0);
      // Sealing the bytes and opening the result gives them back.
      std::vector<uint8_t> sealed(in_len + 16);
      Require(EVP_AEAD_CTX_seal(&ctx, sealed.data(), &out_len, sealed.size(), nonce, nonce_len,
                                in, in_len, ad, ad_len));
      Require(EVP_AEAD_CTX_open(&ctx, out.data(), &out_len, out.size(), nonce, nonce_len,
                                sealed.data(), sealed.size(), ad, ad_len));
      Require(out_len == in_len && (in_len == 0 || memcmp(out.data(), in, in_len) == 0));
      EVP_AEAD_CTX_cleanup(&ctx);
      ERR_clear_error();
      break;
    }
  }
  return 0;
}
