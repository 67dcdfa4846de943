/* Password-based encryption of private keys: the PKCS#12 key derivation and its three
 * schemes, the dispatch to PBES2, and EncryptedPrivateKeyInfo on CBS and CBB. */
#include <limits.h>
#include <string.h>

#include <openssl/bytestring.h>
#include <openssl/cipher.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/pkcs8.h>
#include <openssl/rand.h>

#include "../bytestring/internal.h"
#include "../internal.h"
#include "internal.h"

/* Derives keys and IVs from a password and uses them to encrypt or decrypt a DER-encoded private
   key. When decrypting, the algorithm's object identifier selects a row of kBuiltinPBE, whose
   callback reads the remaining parameters and sets up the cipher context before the ciphertext is
   run through it. When encrypting, the AlgorithmIdentifier is written and the same kind of context
   prepared before the ciphertext is appended to the same sequence. The PKCS#12 rows share one key
   derivation in both directions, and iteration counts read from input must pass the range check
   here before being narrowed to 32 bits. */
int pkcs12_iterations_acceptable(uint64_t iterations) {
#if defined(KRYPTAL_FUZZ_ITERATION_CAP)
  return iterations >= 1 && iterations <= KRYPTAL_FUZZ_ITERATION_CAP;
#else
  return iterations >= 1 && iterations <= 100000000;
#endif
}

/* The password as big-endian UCS-2 with a two-byte terminator. */
static int pass_to_bmp(uint8_t **out, size_t *out_len, const char *pass, size_t pass_len) {
  CBB cbb;
  /* The size is only a starting capacity: two bytes per input byte is enough because UTF-8 never
     takes fewer bytes than the character has UCS-2 units. The extra two are for the terminator. */
  if (!CBB_init(&cbb, pass_len * 2 + 2)) {
    return 0;
  }
  CBS cbs;
  CBS_init(&cbs, (const uint8_t *)pass, pass_len);
  while (CBS_len(&cbs) != 0) {
    uint32_t c;
    if (!cbs_get_utf8(&cbs, &c) || !cbb_add_ucs2_be(&cbb, c)) {
      OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_INVALID_CHARACTERS);
      CBB_cleanup(&cbb);
      return 0;
    }
  }
  /* The terminator becomes part of the hashed password, so "ab" yields the six bytes 00 61 00 62
     00 00. On success the buffer belongs to the caller. */
  if (!CBB_add_u16(&cbb, 0) || !CBB_finish(&cbb, out, out_len)) {
    CBB_cleanup(&cbb);
    return 0;
  }
  return 1;
}

/* Fills out with out_len bytes by hashing a diversifier block followed by the repeated salt and
   password, then rehashing the digest. The id byte separates outputs, so one password and salt
   give unrelated key and IV bytes. */
int pkcs12_key_gen(const char *pass, size_t pass_len, const uint8_t *salt, size_t salt_len,
                   uint8_t id, uint32_t iterations, size_t out_len, uint8_t *out,
                   const EVP_MD *md) {
  if (iterations == 0) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_ITERATION_COUNT);
    return 0;
  }
  int ret = 0;
  uint8_t *pass_raw = NULL, *I = NULL;
  size_t pass_raw_len = 0, I_len = 0;
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  uint8_t A[EVP_MAX_MD_SIZE];
  uint8_t B[EVP_MAX_MD_BLOCK_SIZE];

  /* A null password leaves pass_raw_len at 0 and contributes nothing to the hash, whereas an empty
     non-null one still contributes its two-byte terminator. The two therefore derive different
     keys. */
  if (pass != NULL && !pass_to_bmp(&pass_raw, &pass_raw_len, pass, pass_len)) {
    goto err;
  }

  size_t block_size = EVP_MD_block_size(md);
  size_t S_len, P_len;
  /* Bounding both lengths first keeps the rounding below from wrapping when block_size - 1 is
     added. */
  if (salt_len > SIZE_MAX / 2 - block_size || pass_raw_len > SIZE_MAX / 2 - block_size) {
    OPENSSL_PUT_ERROR(PKCS8, ERR_R_OVERFLOW);
    goto err;
  }
  /* Salt and password are each rounded up to whole digest blocks. With SHA-1's 64-byte block, an
     8-byte salt and a 6-byte password both become 64, making I_len 128; a length of 0 stays 0. */
  S_len = block_size * ((salt_len + block_size - 1) / block_size);
  P_len = block_size * ((pass_raw_len + block_size - 1) / block_size);
  I_len = S_len + P_len;
  if (I_len < S_len) {
    OPENSSL_PUT_ERROR(PKCS8, ERR_R_OVERFLOW);
    goto err;
  }
  uint8_t D[EVP_MAX_MD_BLOCK_SIZE];
  OPENSSL_memset(D, id, block_size);
  /* I_len is 0 when both salt and password are empty; asking for one byte then keeps a null result
     meaning allocation failure. */
  I = OPENSSL_malloc(I_len == 0 ? 1 : I_len);
  if (I == NULL) {
    goto err;
  }
  /* Repeats the salt until its blocks are full. An empty salt gives S_len 0, so the modulo by zero
     is never reached; the password loop relies on the same property. */
  for (size_t i = 0; i < S_len; i++) {
    I[i] = salt[i % salt_len];
  }
  for (size_t i = 0; i < P_len; i++) {
    I[i + S_len] = pass_raw[i % pass_raw_len];
  }

  /* Each pass yields up to one digest of output. A 24-byte key with SHA-1 takes 20 bytes from the
     first pass and 4 from the second. A zero out_len, as for the IV of a stream cipher, skips the
     loop and succeeds. */
  while (out_len != 0) {
    unsigned A_len;
    if (!EVP_DigestInit_ex(&ctx, md, NULL) || !EVP_DigestUpdate(&ctx, D, block_size) ||
        !EVP_DigestUpdate(&ctx, I, I_len) || !EVP_DigestFinal_ex(&ctx, A, &A_len)) {
      goto err;
    }
    for (uint32_t iter = 1; iter < iterations; iter++) {
      if (!EVP_DigestInit_ex(&ctx, md, NULL) || !EVP_DigestUpdate(&ctx, A, A_len) ||
          !EVP_DigestFinal_ex(&ctx, A, &A_len)) {
        goto err;
      }
    }
    size_t todo = out_len < A_len ? out_len : A_len;
    OPENSSL_memcpy(out, A, todo);
    out += todo;
    out_len -= todo;
    if (out_len == 0) {
      break;
    }
    /* Stretches the digest to a full block by repetition: 20 bytes into 64 is three copies plus
       the first 4 bytes. */
    for (size_t j = 0; j < block_size; j++) {
      B[j] = A[j % A_len];
    }
    /* Each block of I becomes (block + B + 1) mod 2^(8v). */
    for (size_t j = 0; j < I_len; j += block_size) {
      /* Starting the carry at 1 supplies the "+ 1". Bytes are added from the last to the first, as
         in big-endian arithmetic: ff + 01 + 1 is 0x101, which stores 01 and carries 1. The carry
         left after the first byte is dropped, giving the modulus. */
      unsigned carry = 1;
      for (size_t k = block_size; k > 0; k--) {
        carry += I[j + k - 1] + B[k - 1];
        I[j + k - 1] = (uint8_t)carry;
        carry >>= 8;
      }
    }
  }
  ret = 1;

err:
  OPENSSL_cleanse(A, sizeof(A));
  OPENSSL_cleanse(B, sizeof(B));
  OPENSSL_free(I);
  OPENSSL_free(pass_raw);
  EVP_MD_CTX_cleanup(&ctx);
  return ret;
}

/* Runs the derivation twice with different ids, sized by the cipher's own key and IV lengths, then
   keys ctx for the requested direction. Both temporaries are wiped on every path, since ctx holds
   what it needs after initialisation. */
static int pkcs12_pbe_cipher_init(const struct pbe_suite *suite, EVP_CIPHER_CTX *ctx,
                                  uint32_t iterations, const char *pass, size_t pass_len,
                                  const uint8_t *salt, size_t salt_len, int is_encrypt) {
  const EVP_CIPHER *cipher = suite->cipher_func();
  const EVP_MD *md = suite->md_func();
  uint8_t key[EVP_MAX_KEY_LENGTH];
  uint8_t iv[EVP_MAX_IV_LENGTH];
  int ret = 0;
  if (!pkcs12_key_gen(pass, pass_len, salt, salt_len, PKCS12_KEY_ID, iterations,
                      EVP_CIPHER_key_length(cipher), key, md) ||
      !pkcs12_key_gen(pass, pass_len, salt, salt_len, PKCS12_IV_ID, iterations,
                      EVP_CIPHER_iv_length(cipher), iv, md)) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_KEY_GEN_ERROR);
    goto end;
  }
  ret = EVP_CipherInit_ex(ctx, cipher, NULL, key, iv, is_encrypt);

end:
  OPENSSL_cleanse(key, sizeof(key));
  OPENSSL_cleanse(iv, sizeof(iv));
  return ret;
}

/* Expects param to hold exactly one SEQUENCE of salt and iteration count; leftover bytes inside or
   after it are a decode error. */
static int pkcs12_pbe_decrypt_init(const struct pbe_suite *suite, EVP_CIPHER_CTX *ctx,
                                   const char *pass, size_t pass_len, CBS *param) {
  CBS pbe_param, salt;
  uint64_t iterations;
  if (!CBS_get_asn1(param, &pbe_param, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&pbe_param, &salt, CBS_ASN1_OCTETSTRING) ||
      !CBS_get_asn1_uint64(&pbe_param, &iterations) || CBS_len(&pbe_param) != 0 ||
      CBS_len(param) != 0) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_DECODE_ERROR);
    return 0;
  }
  /* Must precede the cast to uint32_t, which would otherwise turn 4294967297 into 1. */
  if (!pkcs12_iterations_acceptable(iterations)) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_BAD_ITERATION_COUNT);
    return 0;
  }
  return pkcs12_pbe_cipher_init(suite, ctx, (uint32_t)iterations, pass, pass_len,
                                CBS_data(&salt), CBS_len(&salt), 0);
}

/* Rows hold the identifier's content bytes without tag or length, because they are compared with
   what remains after the DER header is stripped. The PBES2 row has null cipher and digest
   functions, so only its callback may be used. */
static const struct pbe_suite kBuiltinPBE[] = {
    {NID_pbeWithSHA1And40BitRC2_CBC,
     {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x0c, 0x01, 0x06},
     10,
     EVP_rc2_40_cbc,
     EVP_sha1,
     pkcs12_pbe_decrypt_init},
    {NID_pbeWithSHA1And128BitRC4,
     {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x0c, 0x01, 0x01},
     10,
     EVP_rc4,
     EVP_sha1,
     pkcs12_pbe_decrypt_init},
    {NID_pbeWithSHA1And3_KeyTripleDES_CBC,
     {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x0c, 0x01, 0x03},
     10,
     EVP_des_ede3_cbc,
     EVP_sha1,
     pkcs12_pbe_decrypt_init},
    {NID_PBES2,
     {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x05, 0x0d},
     9,
     NULL,
     NULL,
     PKCS5_pbe2_decrypt_init},
};

static const struct pbe_suite *get_pkcs12_pbe_suite(int pbe_nid) {
  for (size_t i = 0; i < sizeof(kBuiltinPBE) / sizeof(kBuiltinPBE[0]); i++) {
    if (kBuiltinPBE[i].pbe_nid == pbe_nid &&
        /* PBES2 is not a PKCS#12 scheme. */
        kBuiltinPBE[i].cipher_func != NULL) {
      return &kBuiltinPBE[i];
    }
  }
  return NULL;
}

/* Appends the AlgorithmIdentifier to out and then keys ctx for encryption, using the same salt and
   iteration count that were written, so that a reader can repeat the derivation. */
int pkcs12_pbe_encrypt_init(CBB *out, EVP_CIPHER_CTX *ctx, int pbe_nid,
                                   uint32_t iterations, const char *pass, size_t pass_len,
                                   const uint8_t *salt, size_t salt_len) {
  const struct pbe_suite *suite = get_pkcs12_pbe_suite(pbe_nid);
  if (suite == NULL) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_UNKNOWN_ALGORITHM);
    return 0;
  }
  CBB algorithm, oid, param, salt_cbb;
  if (!CBB_add_asn1(out, &algorithm, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) ||
      !CBB_add_bytes(&oid, suite->oid, suite->oid_len) ||
      !CBB_add_asn1(&algorithm, &param, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1(&param, &salt_cbb, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_bytes(&salt_cbb, salt, salt_len) || !CBB_add_asn1_uint64(&param, iterations) ||
      !CBB_flush(out)) {
    return 0;
  }
  return pkcs12_pbe_cipher_init(suite, ctx, iterations, pass, pass_len, salt, salt_len, 1);
}

/* Consumes algorithm: the identifier is read here and the rest goes to the matching callback. out
   and out_len are set only on success, when the caller takes ownership of the buffer. */
int pkcs8_pbe_decrypt(uint8_t **out, size_t *out_len, CBS *algorithm, const char *pass,
                      size_t pass_len, const uint8_t *in, size_t in_len) {
  int ret = 0;
  uint8_t *buf = NULL;
  EVP_CIPHER_CTX ctx;
  EVP_CIPHER_CTX_init(&ctx);

  CBS obj;
  if (!CBS_get_asn1(algorithm, &obj, CBS_ASN1_OBJECT)) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_DECODE_ERROR);
    goto err;
  }
  const struct pbe_suite *suite = NULL;
  for (size_t i = 0; i < sizeof(kBuiltinPBE) / sizeof(kBuiltinPBE[0]); i++) {
    if (CBS_mem_equal(&obj, kBuiltinPBE[i].oid, kBuiltinPBE[i].oid_len)) {
      suite = &kBuiltinPBE[i];
      break;
    }
  }
  if (suite == NULL) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_UNKNOWN_ALGORITHM);
    goto err;
  }
  if (!suite->decrypt_init(suite, &ctx, pass, pass_len, algorithm)) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_KEYGEN_FAILURE);
    goto err;
  }
  /* The cipher interface counts in int, so larger inputs are refused before the cast. */
  if (in_len >= INT_MAX) {
    OPENSSL_PUT_ERROR(PKCS8, ERR_R_OVERFLOW);
    goto err;
  }
  buf = OPENSSL_malloc(in_len == 0 ? 1 : in_len);
  if (buf == NULL) {
    goto err;
  }
  int n1, n2;
  /* The final call writes after the n1 bytes already produced and, for block ciphers, checks the
     padding. A wrong password often surfaces here, but can also pass and yield garbage. */
  if (!EVP_DecryptUpdate(&ctx, buf, &n1, in, (int)in_len) ||
      !EVP_DecryptFinal_ex(&ctx, buf + n1, &n2)) {
    goto err;
  }
  *out = buf;
  *out_len = (size_t)n1 + (size_t)n2;
  /* Ownership has moved to the caller; clearing buf keeps the shared cleanup from freeing it. */
  buf = NULL;
  ret = 1;

err:
  OPENSSL_free(buf);
  EVP_CIPHER_CTX_cleanup(&ctx);
  return ret;
}

/* Advances cbs past one EncryptedPrivateKeyInfo and leaves bytes after it for the caller to judge.
   Returns a new key that the caller frees, or null. */
EVP_PKEY *PKCS8_parse_encrypted_private_key(CBS *cbs, const char *pass, size_t pass_len) {
  CBS epki, algorithm, ciphertext;
  if (!CBS_get_asn1(cbs, &epki, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&epki, &algorithm, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&epki, &ciphertext, CBS_ASN1_OCTETSTRING) || CBS_len(&epki) != 0) {
    OPENSSL_PUT_ERROR(PKCS8, PKCS8_R_DECODE_ERROR);
    return NULL;
  }
  uint8_t *out;
  size_t out_len;
  if (!pkcs8_pbe_decrypt(&out, &out_len, &algorithm, pass, pass_len, CBS_data(&ciphertext),
                         CBS_len(&ciphertext))) {
    return NULL;
  }
  CBS pki;
  CBS_init(&pki, out, out_len);
  EVP_PKEY *ret = EVP_parse_private_key(&pki);
  OPENSSL_free(out);
  return ret;
}

int PKCS8_marshal_encrypted_private_key(CBB *out, int pbe_nid, const EVP_CIPHER *cipher,
                                        const char *pass, size_t pass_len, const uint8_t *salt,
                                        size_t salt_len, int iterations,
                                        const EVP_PKEY *pkey) {
  int ret = 0;
  uint8_t *plaintext = NULL, *salt_buf = NULL;
  size_t plaintext_len = 0;
  EVP_CIPHER_CTX ctx;
  EVP_CIPHER_CTX_init(&ctx);

  /* A pbe_nid of -1 selects PBES2, which needs the caller's cipher; any other value names a
     PKCS#12 scheme that brings its own, and cipher is ignored. */
  if (pbe_nid == -1 && cipher == NULL) {
    OPENSSL_PUT_ERROR(PKCS8, ERR_R_PASSED_NULL_PARAMETER);
    goto err;
  }
  /* A null salt asks for a random one of salt_len bytes, or 16 if that is 0. A non-null salt is
     used as given, even when empty. */
  if (salt == NULL) {
    if (salt_len == 0) {
      salt_len = 16;
    }
    salt_buf = OPENSSL_malloc(salt_len);
    if (salt_buf == NULL) {
      goto err;
    }
    RAND_bytes(salt_buf, salt_len);
    salt = salt_buf;
  }
  if (iterations <= 0) {
    iterations = 2048;
  }

  CBB plaintext_cbb;
  if (!CBB_init(&plaintext_cbb, 128) || !EVP_marshal_private_key(&plaintext_cbb, pkey) ||
      !CBB_finish(&plaintext_cbb, &plaintext, &plaintext_len)) {
    CBB_cleanup(&plaintext_cbb);
    goto err;
  }

  CBB epki;
  if (!CBB_add_asn1(out, &epki, CBS_ASN1_SEQUENCE)) {
    goto err;
  }
  int alg_ok;
  if (pbe_nid == -1) {
    alg_ok = PKCS5_pbe2_encrypt_init(&epki, &ctx, cipher, (uint32_t)iterations, pass, pass_len,
                                     salt, salt_len);
  } else {
    alg_ok = pkcs12_pbe_encrypt_init(&epki, &ctx, pbe_nid, (uint32_t)iterations, pass, pass_len,
                                     salt, salt_len);
  }
  if (!alg_ok) {
    goto err;
  }

  /* Read from the context because a PKCS#12 scheme chooses its own cipher and the cipher argument
     may be null. */
  size_t block = EVP_CIPHER_block_size(EVP_CIPHER_CTX_cipher(&ctx));
  size_t max_out = plaintext_len + block;
  /* Keeps both the input length and the padded output length within int. */
  if (plaintext_len > (size_t)INT_MAX - block) {
    OPENSSL_PUT_ERROR(PKCS8, ERR_R_OVERFLOW);
    goto err;
  }
  CBB ciphertext;
  uint8_t *ptr;
  int n1, n2;
  /* Encrypts straight into reserved space, then commits only the bytes produced. Padding adds at
     most one block: 120 bytes under an 8-byte block cipher become 128, exactly max_out. */
  if (!CBB_add_asn1(&epki, &ciphertext, CBS_ASN1_OCTETSTRING) ||
      !CBB_reserve(&ciphertext, &ptr, max_out) ||
      !EVP_CipherUpdate(&ctx, ptr, &n1, plaintext, (int)plaintext_len) ||
      !EVP_CipherFinal_ex(&ctx, ptr + n1, &n2) ||
      !CBB_did_write(&ciphertext, (size_t)n1 + (size_t)n2) || !CBB_flush(out)) {
    goto err;
  }
  ret = 1;

err:
  OPENSSL_free(plaintext);
  OPENSSL_free(salt_buf);
  EVP_CIPHER_CTX_cleanup(&ctx);
  return ret;
}
