/* The RSA operations callers use: PKCS #1 v1.5 and PSS signatures, raw signing and
 * verification, encryption and decryption, and the int-returning forms. Each offers itself
 * to the key's method table first. */

#include <openssl/rsa.h>

#include <limits.h>

#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../bn/internal.h"
#include "internal.h"

/* One table row. Shorter prefixes leave the end of bytes zero-filled, so len, not the array size,
   says how much to copy. */
struct pkcs1_sig_prefix {
  int nid;
  uint8_t hash_len;
  uint8_t len;
  uint8_t bytes[19];
};

/* The DER header of DigestInfo (SEQUENCE { AlgorithmIdentifier { oid, NULL }, OCTET STRING })
 * for each digest. */
static const struct pkcs1_sig_prefix kPKCS1SigPrefixes[] = {
    {NID_md5, 16, 18,
     {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05,
      0x00, 0x04, 0x10}},
    {NID_sha1, 20, 15,
     {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04,
      0x14}},
#define NIST_HASH_PREFIX(nid, hash_len, arc)                                                \
  {nid, hash_len, 19,                                                                       \
   {0x30, (uint8_t)(0x11 + (hash_len)), 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, \
    0x03, 0x04, 0x02, arc, 0x05, 0x00, 0x04, hash_len}}
    NIST_HASH_PREFIX(NID_sha224, 28, 0x04),
    NIST_HASH_PREFIX(NID_sha256, 32, 0x01),
    NIST_HASH_PREFIX(NID_sha384, 48, 0x02),
    NIST_HASH_PREFIX(NID_sha512, 64, 0x03),
    NIST_HASH_PREFIX(NID_sha512_224, 28, 0x05),
    NIST_HASH_PREFIX(NID_sha512_256, 32, 0x06),
    NIST_HASH_PREFIX(NID_sha3_224, 28, 0x07),
    NIST_HASH_PREFIX(NID_sha3_256, 32, 0x08),
    NIST_HASH_PREFIX(NID_sha3_384, 48, 0x09),
    NIST_HASH_PREFIX(NID_sha3_512, 64, 0x0a),
#undef NIST_HASH_PREFIX
};

/* An MD5 digest followed by a SHA-1 digest: 16 + 20 bytes. */
#define SSL_SIG_LENGTH 36

/* Confirms that the digest has the length its algorithm produces. A SHA-256 digest must be 32
   bytes, and 31 or 33 are refused. An algorithm that is not in the table gets a separate error
   from a wrong length. */
int rsa_check_digest_size(int hash_nid, size_t digest_len) {
  if (hash_nid == NID_md5_sha1) {
    if (digest_len != SSL_SIG_LENGTH) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_MESSAGE_LENGTH);
      return 0;
    }
    return 1;
  }
  for (size_t i = 0; i < sizeof(kPKCS1SigPrefixes) / sizeof(kPKCS1SigPrefixes[0]); i++) {
    if (kPKCS1SigPrefixes[i].nid == hash_nid) {
      if (digest_len != kPKCS1SigPrefixes[i].hash_len) {
        OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_MESSAGE_LENGTH);
        return 0;
      }
      return 1;
    }
  }
  OPENSSL_PUT_ERROR(RSA, RSA_R_UNKNOWN_ALGORITHM_TYPE);
  return 0;
}

/* Produces the message to be padded: the prefix followed by the digest, so SHA-256 gives 19 + 32 =
   51 bytes. When is_alloced comes back as 1 the caller must free out_msg; when 0 it points at the
   caller's own digest and must not be freed. On failure the outputs are not written, so callers
   initialise them first. */
int RSA_add_pkcs1_prefix(uint8_t **out_msg, size_t *out_msg_len, int *is_alloced,
                         int hash_nid, const uint8_t *digest, size_t digest_len) {
  if (!rsa_check_digest_size(hash_nid, digest_len)) {
    return 0;
  }
  if (hash_nid == NID_md5_sha1) {
    /* The TLS 1.0/1.1 concatenation is signed as it is. */
    *out_msg = (uint8_t *)digest;
    *out_msg_len = digest_len;
    *is_alloced = 0;
    return 1;
  }
  for (size_t i = 0; i < sizeof(kPKCS1SigPrefixes) / sizeof(kPKCS1SigPrefixes[0]); i++) {
    const struct pkcs1_sig_prefix *prefix = &kPKCS1SigPrefixes[i];
    if (prefix->nid != hash_nid) {
      continue;
    }
    /* digest_len already matches the table, so the sum is at most 19 + 64 = 83. */
    const size_t signed_msg_len = prefix->len + digest_len;
    if (signed_msg_len < prefix->len) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_TOO_LONG);
      return 0;
    }
    uint8_t *signed_msg = OPENSSL_malloc(signed_msg_len);
    if (signed_msg == NULL) {
      return 0;
    }
    OPENSSL_memcpy(signed_msg, prefix->bytes, prefix->len);
    OPENSSL_memcpy(signed_msg + prefix->len, digest, digest_len);
    *out_msg = signed_msg;
    *out_msg_len = signed_msg_len;
    *is_alloced = 1;
    return 1;
  }
  OPENSSL_PUT_ERROR(RSA, RSA_R_UNKNOWN_ALGORITHM_TYPE);
  return 0;
}

typedef int (*rsa_meth_raw)(int flen, const uint8_t *from, uint8_t *to, RSA *rsa,
                            int padding);

/* Hands a raw operation to a method slot. */
static int delegate_raw(rsa_meth_raw slot, RSA *rsa, size_t *out_len, uint8_t *out,
                        const uint8_t *in, size_t in_len, int padding) {
  *out_len = 0;
  /* Method slots take the length as int, so a longer input has to be refused before the cast. */
  if (in_len > INT_MAX) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_OVERFLOW);
    return 0;
  }
  const int ret = slot((int)in_len, in, out, rsa, padding);
  /* A slot answers with the output length or a negative number. Zero therefore counts as success
     with empty output. */
  if (ret < 0) {
    return 0;
  }
  *out_len = (size_t)ret;
  return 1;
}

/* Builds mont_n under the key's lock when it is missing. */
static int ensure_mont_n(RSA *rsa, BN_CTX *ctx) {
  return BN_MONT_CTX_set_locked(&rsa->mont_n, &rsa->lock, rsa->n, ctx);
}

/* The checks every public operation starts with. */
static int check_public_key_and_space(const RSA *rsa, size_t max_out) {
  /* e is tested here because is_public_component_of_rsa_key_good lets a missing e pass when the
     key is flagged for it, and the exponentiation needs one. */
  if (rsa->n == NULL || rsa->e == NULL) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  if (!is_public_component_of_rsa_key_good(rsa)) {
    return 0;
  }
  /* The whole modulus size is required even if the unpadded result will be shorter, since the
     exponentiation produces a full block. */
  if (max_out < RSA_size(rsa)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_OUTPUT_BUFFER_TOO_SMALL);
    return 0;
  }
  return 1;
}

/* out = in^e mod n, |out_len| bytes big-endian. The input (a padded plaintext when
 * encrypting) is compared with n over the words in constant time; |public_input| (a signature
 * being checked) lets the exponentiation skip wiping its scratch. */
static int rsa_public_exp(RSA *rsa, uint8_t *out, size_t out_len, const uint8_t *in,
                          size_t in_len, int public_input) {
  /* The caller has to have checked n and e beforehand. A failure at any step returns 0 and
     releases the scratch numbers. */
  BN_CTX *ctx = BN_CTX_new();
  if (ctx == NULL) {
    return 0;
  }
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *f = BN_CTX_get(ctx);
  BIGNUM *result = BN_CTX_get(ctx);
  if (f == NULL || result == NULL || BN_bin2bn(in, in_len, f) == NULL) {
    goto err;
  }
  /* Numbers from n upwards are not valid residues; n itself is refused too. Accepting them would
     let several inputs stand for the same value. */
  if (bn_cmp_words_consttime(f->words, (size_t)f->width, rsa->n->words,
                             (size_t)rsa->n->width) >= 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
    goto err;
  }
  /* The first use of a key builds mont_n and later uses share it, until rsa_invalidate_key drops
     it. */
  if (!ensure_mont_n(rsa, ctx) ||
      !(public_input ? bn_mod_exp_mont_vartime : BN_mod_exp_mont)(
          result, f, rsa->e, &rsa->mont_n->N, ctx, rsa->mont_n)) {
    goto err;
  }
  /* Pads with zeros on the left to a fixed width. With n = 55 and e = 3 the input 2 gives 8;
     written to 4 bytes it is 00 00 00 08. */
  if (!BN_bn2bin_padded(out, out_len, result)) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    goto err;
  }
  ret = 1;

err:
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return ret;
}

/* Built-in private-key path: pads the input to a block as long as the modulus, then applies the
   private operation to it. The block lives in its own buffer, so in and out are not used for
   scratch. out_len is set only on success. */
int rsa_default_sign_raw(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out,
                         const uint8_t *in, size_t in_len, int padding) {
  const unsigned rsa_size = RSA_size(rsa);
  if (max_out < rsa_size) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_OUTPUT_BUFFER_TOO_SMALL);
    return 0;
  }
  uint8_t *buf = OPENSSL_malloc(rsa_size);
  if (buf == NULL) {
    return 0;
  }
  int ok;
  switch (padding) {
    case RSA_PKCS1_PADDING:
      ok = RSA_padding_add_PKCS1_type_1(buf, rsa_size, in, in_len);
      break;
    /* Without padding the input is taken as the finished block; PSS signing arrives this way. */
    case RSA_NO_PADDING:
      ok = RSA_padding_add_none(buf, rsa_size, in, in_len);
      break;
    default:
      OPENSSL_PUT_ERROR(RSA, RSA_R_UNKNOWN_PADDING_TYPE);
      ok = 0;
  }
  /* A failed transform must also clear ok, which still holds the success of the padding step. */
  if (ok && rsa_private_transform(rsa, out, buf, rsa_size)) {
    *out_len = rsa_size;
  } else {
    ok = 0;
  }
  OPENSSL_free(buf);
  return ok;
}

/* A method's priv_enc slot replaces the built-in path completely, padding included, so it receives
   the raw input and the padding mode. */
int RSA_sign_raw(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out, const uint8_t *in,
                 size_t in_len, int padding) {
  if (rsa->method->priv_enc != NULL) {
    return delegate_raw(rsa->method->priv_enc, rsa, out_len, out, in, in_len, padding);
  }
  return rsa_default_sign_raw(rsa, out_len, out, max_out, in, in_len, padding);
}

/* Recovers the block from a signature using n and e, then strips the padding. RSA_verify, the PSS
   check and RSA_verify_raw all come through here. It returns the recovered bytes and does not
   compare them with a digest; that is up to the caller. */
int rsa_verify_raw_no_self_test(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out,
                                const uint8_t *in, size_t in_len, int padding) {
  *out_len = 0;
  if (rsa->method->pub_dec != NULL) {
    return delegate_raw(rsa->method->pub_dec, rsa, out_len, out, in, in_len, padding);
  }
  if (!check_public_key_and_space(rsa, max_out)) {
    return 0;
  }
  const unsigned rsa_size = RSA_size(rsa);
  /* A signature is exactly as long as the modulus. With a 2048-bit key 256 bytes are needed, so
     one that lost a leading zero byte is refused. */
  if (in_len != rsa_size) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN);
    return 0;
  }
  /* Without padding the result goes straight to out. Otherwise it goes to a separate block first,
     and only the message inside it is extracted to out. */
  uint8_t *buf = out;
  if (padding != RSA_NO_PADDING) {
    buf = OPENSSL_malloc(rsa_size);
    if (buf == NULL) {
      return 0;
    }
  }
  int ret = 0;
  /* The signature is public, so the faster exponentiation may be used. */
  if (!rsa_public_exp(rsa, buf, rsa_size, in, in_len, 1)) {
    goto err;
  }
  switch (padding) {
    case RSA_PKCS1_PADDING:
      ret = RSA_padding_check_PKCS1_type_1(out, out_len, rsa_size, buf, rsa_size);
      if (!ret) {
        OPENSSL_PUT_ERROR(RSA, RSA_R_PADDING_CHECK_FAILED);
      }
      break;
    case RSA_NO_PADDING:
      ret = 1;
      *out_len = rsa_size;
      break;
    /* ret is still 0 here, so an unknown mode ends as a failure with the temporary block released. */
    default:
      OPENSSL_PUT_ERROR(RSA, RSA_R_UNKNOWN_PADDING_TYPE);
  }

err:
  /* buf is freed only if it was allocated above; otherwise it is the caller's buffer. */
  if (buf != out) {
    OPENSSL_free(buf);
  }
  return ret;
}

int RSA_verify_raw(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out, const uint8_t *in,
                   size_t in_len, int padding) {
  return rsa_verify_raw_no_self_test(rsa, out_len, out, max_out, in, in_len, padding);
}

/* Signs a digest with PKCS #1 v1.5. out must have room for RSA_size bytes, as the function has no
   length argument with which to check it. */
int rsa_sign_no_self_test(int hash_nid, const uint8_t *digest, unsigned digest_len,
                          uint8_t *out, unsigned *out_len, RSA *rsa) {
  /* A method with a sign slot gets the bare digest and its algorithm and has to add the prefix
     itself. The length is checked first, because RSA_add_pkcs1_prefix, which does it otherwise, is
     bypassed. */
  if (rsa->method->sign != NULL) {
    if (!rsa_check_digest_size(hash_nid, digest_len)) {
      return 0;
    }
    return rsa->method->sign(hash_nid, digest, digest_len, out, out_len, rsa);
  }
  const unsigned rsa_size = RSA_size(rsa);
  int ret = 0, signed_msg_is_alloced = 0;
  uint8_t *signed_msg = NULL;
  size_t signed_msg_len = 0, size_t_out_len;
  /* Falls back to the built-in prefix, then RSA_sign_raw, where a priv_enc slot can still take
     over the private operation. */
  if (!RSA_add_pkcs1_prefix(&signed_msg, &signed_msg_len, &signed_msg_is_alloced, hash_nid,
                            digest, digest_len) ||
      !RSA_sign_raw(rsa, &size_t_out_len, out, rsa_size, signed_msg, signed_msg_len,
                    RSA_PKCS1_PADDING)) {
    goto err;
  }
  /* The public interface reports an unsigned length, so the value must fit before it is narrowed. */
  if (size_t_out_len > UINT_MAX) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_OVERFLOW);
    goto err;
  }
  *out_len = (unsigned)size_t_out_len;
  ret = 1;

err:
  /* For NID_md5_sha1 signed_msg is the caller's digest, hence the test before freeing. */
  if (signed_msg_is_alloced) {
    OPENSSL_free(signed_msg);
  }
  return ret;
}

int RSA_sign(int hash_nid, const uint8_t *digest, unsigned digest_len, uint8_t *out,
             unsigned *out_len, RSA *rsa) {
  return rsa_sign_no_self_test(hash_nid, digest, digest_len, out, out_len, rsa);
}

/* Rebuilds the message that should have been signed and compares it whole with the recovered one.
   The recovered DigestInfo is never parsed, so a differently encoded one is rejected. The caller
   must pass the same algorithm that was used for signing. */
int rsa_verify_no_self_test(int hash_nid, const uint8_t *digest, size_t digest_len,
                            const uint8_t *sig, size_t sig_len, RSA *rsa) {
  if (rsa->n == NULL || rsa->e == NULL) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  /* Reports a wrong length before the public operation is paid for; other digests have theirs
     checked in RSA_add_pkcs1_prefix. */
  if (hash_nid == NID_md5_sha1 && digest_len != SSL_SIG_LENGTH) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_MESSAGE_LENGTH);
    return 0;
  }
  const size_t rsa_size = RSA_size(rsa);
  uint8_t *buf = OPENSSL_malloc(rsa_size);
  if (buf == NULL) {
    return 0;
  }
  int ret = 0, signed_msg_is_alloced = 0;
  uint8_t *signed_msg = NULL;
  size_t signed_msg_len = 0, len;
  if (!rsa_verify_raw_no_self_test(rsa, &len, buf, rsa_size, sig, sig_len,
                                   RSA_PKCS1_PADDING) ||
      !RSA_add_pkcs1_prefix(&signed_msg, &signed_msg_len, &signed_msg_is_alloced, hash_nid,
                            digest, digest_len)) {
    goto err;
  }
  /* Lengths must agree before comparing, or the comparison could read beyond the shorter message.
     For SHA-256 the recovered part has to be exactly 51 bytes. */
  if (len != signed_msg_len) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_SIGNATURE);
    goto err;
  }
  if (CRYPTO_memcmp(buf, signed_msg, len) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_MISMATCHED_SIGNATURE);
    goto err;
  }
  ret = 1;

err:
  if (signed_msg_is_alloced) {
    OPENSSL_free(signed_msg);
  }
  OPENSSL_free(buf);
  return ret;
}

int RSA_verify(int hash_nid, const uint8_t *digest, size_t digest_len, const uint8_t *sig,
               size_t sig_len, RSA *rsa) {
  return rsa_verify_no_self_test(hash_nid, digest, digest_len, sig, sig_len, rsa);
}

/* Hashes the input in one go and signs the result. The algorithm is taken from md, so digest and
   prefix agree; an md with no entry in the prefix table is refused later by the size check. */
int rsa_digestsign_no_self_test(const EVP_MD *md, const uint8_t *input, size_t in_len,
                                uint8_t *out, unsigned *out_len, RSA *rsa) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned digest_len = 0;
  if (!EVP_Digest(input, in_len, digest, &digest_len, md, NULL)) {
    return 0;
  }
  return rsa_sign_no_self_test(EVP_MD_type(md), digest, digest_len, out, out_len, rsa);
}

/* Counterpart of rsa_digestsign_no_self_test: the same md must be given, as it selects both the
   hash and the expected prefix. */
int rsa_digestverify_no_self_test(const EVP_MD *md, const uint8_t *input, size_t in_len,
                                  const uint8_t *sig, size_t sig_len, RSA *rsa) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned digest_len = 0;
  if (!EVP_Digest(input, in_len, digest, &digest_len, md, NULL)) {
    return 0;
  }
  return rsa_verify_no_self_test(EVP_MD_type(md), digest, digest_len, sig, sig_len, rsa);
}

/* Signs with PSS in two steps: the encoded block is built over the digest, then passed to
   RSA_sign_raw unpadded because it already fills the modulus. The salt length must suit the one
   the verifier will use. */
int RSA_sign_pss_mgf1(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out,
                      const uint8_t *digest, size_t digest_len, const EVP_MD *md,
                      const EVP_MD *mgf1_md, int salt_len) {
  /* The encoding step receives no digest length and relies on md for it, so a mismatch has to be
     caught here. */
  if (digest_len != EVP_MD_size(md)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_MESSAGE_LENGTH);
    return 0;
  }
  const size_t padded_len = RSA_size(rsa);
  uint8_t *padded = OPENSSL_malloc(padded_len);
  if (padded == NULL) {
    return 0;
  }
  /* The private operation runs only if the encoding succeeded, for example when key, digest and
     salt fit together. */
  const int ret =
      RSA_padding_add_PKCS1_PSS_mgf1(rsa, padded, digest, md, mgf1_md, salt_len) &&
      RSA_sign_raw(rsa, out_len, out, max_out, padded, padded_len, RSA_NO_PADDING);
  OPENSSL_free(padded);
  return ret;
}

/* Recovers the encoded block with the public key, then lets the PSS check judge it against the
   digest. Nothing is unpadded on the way, since the check needs the whole block. */
int rsa_verify_pss_mgf1(RSA *rsa, const uint8_t *digest, size_t digest_len, const EVP_MD *md,
                        const EVP_MD *mgf1_md, int salt_len, int min_salt_len,
                        const uint8_t *sig, size_t sig_len) {
  if (digest_len != EVP_MD_size(md)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_MESSAGE_LENGTH);
    return 0;
  }
  const size_t em_len = RSA_size(rsa);
  uint8_t *em = OPENSSL_malloc(em_len);
  if (em == NULL) {
    return 0;
  }
  int ret = 0;
  size_t len;
  if (!rsa_verify_raw_no_self_test(rsa, &len, em, em_len, sig, sig_len, RSA_NO_PADDING)) {
    goto err;
  }
  /* The built-in path yields a full block, but a method's pub_dec may return any length. The PSS
     check reads em without being told its length, so a short block must not reach it. */
  if (len != em_len) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    goto err;
  }
  ret = rsa_verify_PKCS1_PSS_mgf1(rsa, digest, md, mgf1_md, em, salt_len, min_salt_len);

err:
  OPENSSL_free(em);
  return ret;
}

int RSA_verify_pss_mgf1(RSA *rsa, const uint8_t *digest, size_t digest_len, const EVP_MD *md,
                        const EVP_MD *mgf1_md, int salt_len, const uint8_t *sig,
                        size_t sig_len) {
  return rsa_verify_pss_mgf1(rsa, digest, digest_len, md, mgf1_md, salt_len, -1, sig,
                             sig_len);
}

/* Pads the plaintext to a full block and raises it to e. The result is RSA_size bytes whatever the
   input length, and out_len is set only on success. A pub_enc slot takes over everything,
   including the checks. */
int RSA_encrypt(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out, const uint8_t *in,
                size_t in_len, int padding) {
  if (rsa->method->pub_enc != NULL) {
    return delegate_raw(rsa->method->pub_enc, rsa, out_len, out, in, in_len, padding);
  }
  if (!check_public_key_and_space(rsa, max_out)) {
    return 0;
  }
  const unsigned rsa_size = RSA_size(rsa);
  uint8_t *buf = OPENSSL_malloc(rsa_size);
  if (buf == NULL) {
    return 0;
  }
  int ok;
  switch (padding) {
    case RSA_PKCS1_PADDING:
      ok = rsa_padding_add_PKCS1_type_2(buf, rsa_size, in, in_len);
      break;
    case RSA_PKCS1_OAEP_PADDING:
      /* OAEP here uses no label and default digests; decryption in RSA_decrypt passes the same
         arguments, and the two must stay in step. */
      ok = RSA_padding_add_PKCS1_OAEP_mgf1(buf, rsa_size, in, in_len, NULL, 0, NULL, NULL);
      break;
    case RSA_NO_PADDING:
      ok = RSA_padding_add_none(buf, rsa_size, in, in_len);
      break;
    default:
      OPENSSL_PUT_ERROR(RSA, RSA_R_UNKNOWN_PADDING_TYPE);
      ok = 0;
  }
  if (ok) {
    /* The block contains the plaintext, so the variant for non-public input is chosen. */
    ok = rsa_public_exp(rsa, out, rsa_size, buf, rsa_size, 0);
  }
  if (ok) {
    *out_len = rsa_size;
  }
  OPENSSL_free(buf);
  return ok;
}

/* Applies the private operation to one ciphertext block and removes the padding. out needs
   RSA_size bytes even for a short message. */
int RSA_decrypt(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out, const uint8_t *in,
                size_t in_len, int padding) {
  if (rsa->method->priv_dec != NULL) {
    return delegate_raw(rsa->method->priv_dec, rsa, out_len, out, in, in_len, padding);
  }
  const unsigned rsa_size = RSA_size(rsa);
  if (max_out < rsa_size) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_OUTPUT_BUFFER_TOO_SMALL);
    return 0;
  }
  /* The ciphertext must keep its leading zeros: for a 2048-bit key 255 bytes are refused, not
     extended to 256. */
  if (in_len != rsa_size) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN);
    return 0;
  }
  uint8_t *buf = out;
  /* The padded block is kept out of the caller's buffer until the padding check extracts the
     message. */
  if (padding != RSA_NO_PADDING) {
    buf = OPENSSL_malloc(rsa_size);
    if (buf == NULL) {
      return 0;
    }
  }
  int ret = 0;
  if (!rsa_private_transform(rsa, buf, in, rsa_size)) {
    goto err;
  }
  switch (padding) {
    case RSA_PKCS1_PADDING:
      ret = rsa_padding_check_PKCS1_type_2(out, out_len, rsa_size, buf, rsa_size);
      break;
    case RSA_PKCS1_OAEP_PADDING:
      ret = RSA_padding_check_PKCS1_OAEP_mgf1(out, out_len, rsa_size, buf, rsa_size, NULL, 0,
                                              NULL, NULL);
      break;
    case RSA_NO_PADDING:
      *out_len = rsa_size;
      ret = 1;
      break;
    default:
      OPENSSL_PUT_ERROR(RSA, RSA_R_UNKNOWN_PADDING_TYPE);
      /* Jumps past the padding error below, which would otherwise be added to the one just queued. */
      goto err;
  }
  if (!ret) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_PADDING_CHECK_FAILED);
  }

err:
  if (buf != out) {
    OPENSSL_free(buf);
  }
  return ret;
}

/* The int forms: the output length, or -1. */
typedef int (*rsa_size_op)(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out,
                           const uint8_t *in, size_t in_len, int padding);

/* Adapts the size_t operations to the older convention. The caller gives no capacity, so to must
   hold RSA_size(rsa) bytes, and that size is what the operation is told. A decrypted empty message
   returns 0, so failure has to be tested as -1. */
static int int_form(rsa_size_op op, size_t flen, const uint8_t *from, uint8_t *to, RSA *rsa,
                    int padding) {
  size_t out_len;
  /* out_len is read only after success, as a failing operation may leave it unset. */
  if (!op(rsa, &out_len, to, RSA_size(rsa), from, flen, padding)) {
    return -1;
  }
  if (out_len > INT_MAX) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_OVERFLOW);
    return -1;
  }
  return (int)out_len;
}

int RSA_public_encrypt(size_t flen, const uint8_t *from, uint8_t *to, RSA *rsa, int padding) {
  return int_form(RSA_encrypt, flen, from, to, rsa, padding);
}

/* Private encryption is raw signing under its older name, so a priv_enc slot is honoured here as
   well. */
int RSA_private_encrypt(size_t flen, const uint8_t *from, uint8_t *to, RSA *rsa,
                        int padding) {
  return int_form(RSA_sign_raw, flen, from, to, rsa, padding);
}

int RSA_private_decrypt(size_t flen, const uint8_t *from, uint8_t *to, RSA *rsa,
                        int padding) {
  return int_form(RSA_decrypt, flen, from, to, rsa, padding);
}

/* Public decryption recovers the content of a signature; it goes through RSA_verify_raw and needs
   input of exactly the modulus size in the built-in path. */
int RSA_public_decrypt(size_t flen, const uint8_t *from, uint8_t *to, RSA *rsa, int padding) {
  return int_form(RSA_verify_raw, flen, from, to, rsa, padding);
}
