/*
 * Declares RSA from key construction to signing and encryption. A key is built from numbers,
 * parsed or generated, and its operations then go through a padding scheme and the modular
 * exponentiation, parts of which its method table can replace. Keys are reference counted, and
 * values derived from the key numbers are cached inside the key under its lock. The PSS parameter
 * records carry the digest and salt choices between their encoding and the PSS functions.
 */
#ifndef KRYPTAL_HEADER_RSA_H
#define KRYPTAL_HEADER_RSA_H

/* RSA keys, their method table and the padding schemes. */

#include <openssl/base.h>
#include <openssl/bn.h>
#include <openssl/ex_data.h>
#include <openssl/stack.h>
#include <openssl/thread.h>

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct rsa_st RSA;
typedef struct bn_blinding_st BN_BLINDING;
typedef struct rsassa_pss_params_st RSASSA_PSS_PARAMS;

/* Flags of a key (and, for RSA_FLAG_OPAQUE, of a method). */
#define RSA_FLAG_OPAQUE 0x01
/* Blinding multiplies the input by a random factor before the private operation, so that its
   timing does not follow the input. The flag gives that up. */
#define RSA_FLAG_NO_BLINDING 0x08
/* Without e a private result cannot be checked by applying the public operation, and a blinding
   factor r^e cannot be computed. */
#define RSA_FLAG_NO_PUBLIC_EXPONENT 0x40
#define RSA_FLAG_LARGE_PUBLIC_EXPONENT 0x80

/* Padding modes of the RSA operations. */
#define RSA_PKCS1_PADDING 1
/* Nothing is added, so the input must already be as long as the modulus. */
#define RSA_NO_PADDING 3
/* OAEP is an encryption padding and PSS, below, a signature padding; they are not interchangeable. */
#define RSA_PKCS1_OAEP_PADDING 4
#define RSA_PKCS1_PSS_PADDING 6

/* PSS salt lengths: as long as the digest, and the largest that fits (any, when verifying). */
#define RSA_PSS_SALTLEN_DIGEST (-1)
/* Negative, so it cannot be mistaken for a real salt length. For a 2048-bit key and SHA-256 the
   largest salt is 256 - 32 - 2 = 222 bytes. */
#define RSA_PSS_SALTLEN_AUTO (-2)

/* The table a key points to through |method|. The RSA_meth_set functions take callbacks with the
   same signatures as these slots, so a change to one must be made in both places. */
struct rsa_meth_st {
  void *app_data;
  int (*init)(RSA *rsa);
  int (*finish)(RSA *rsa);
  size_t (*size)(const RSA *rsa);
  /* Receives a digest and the NID of its hash, not the message itself. */
  int (*sign)(int type, const uint8_t *m, unsigned int m_length, uint8_t *sigret,
              unsigned int *siglen, const RSA *rsa);
  /* This slot and the next three get no output size, so |to| must have room for a full
     modulus-sized block. */
  int (*priv_enc)(int flen, const uint8_t *from, uint8_t *to, RSA *rsa, int padding);
  int (*pub_dec)(int flen, const uint8_t *from, uint8_t *to, RSA *rsa, int padding);
  int (*priv_dec)(int flen, const uint8_t *from, uint8_t *to, RSA *rsa, int padding);
  int (*pub_enc)(int flen, const uint8_t *from, uint8_t *to, RSA *rsa, int padding);
  /* The bare private-key exponentiation: |in| is a block that is already padded, and |len| is the
     size of both buffers. */
  int (*private_transform)(RSA *rsa, uint8_t *out, const uint8_t *in, size_t len);
  int flags;
};

struct rsa_st {
  const RSA_METHOD *method;
  /* The modulus, p * q for a two-prime key. A small worked key: p = 61 and q = 53 give n = 3233,
     and e = 17 goes with d = 2753, since 17 * 2753 = 46801 leaves 1 modulo 60 * 52 = 3120. */
  BIGNUM *n;
  /* Absent from a key made without a public exponent, so check for null before using it. */
  BIGNUM *e;
  BIGNUM *d;
  /* The factors and the three values after them let the private operation work modulo p and q
     separately, which is much faster than working modulo n. A key made from n, e and d alone lacks
     them. */
  BIGNUM *p;
  BIGNUM *q;
  /* d mod (p - 1); in the small key above, 2753 mod 60 = 53. */
  BIGNUM *dmp1;
  /* d mod (q - 1); in the small key, 2753 mod 52 = 49. */
  BIGNUM *dmq1;
  /* The inverse of q modulo p, used to join the two half results. In the small key it is 38, since
     53 * 38 = 2014 = 33 * 61 + 1. */
  BIGNUM *iqmp;
  /* The PSS parameters attached to the key itself, as opposed to those chosen for one signature. */
  RSASSA_PSS_PARAMS *ssa_pss_params;
  CRYPTO_EX_DATA ex_data;
  /* The number of holders: RSA_up_ref adds one and RSA_free gives one back. */
  CRYPTO_refcount_t refs;
  int flags;
  /* Guards the cached values below, as operations on a shared key may run on several threads at
     once. */
  CRYPTO_MUTEX lock;
  /* Derived state, built lazily under |lock|. */
  BN_MONT_CTX *mont_n;
  BN_MONT_CTX *mont_p;
  BN_MONT_CTX *mont_q;
  /* Copies of the private exponents held at a fixed width, so that leading zero words do not make
     the running time depend on the secret's length. */
  BIGNUM *d_fixed;
  BIGNUM *dmp1_fixed;
  BIGNUM *dmq1_fixed;
  /* The inverse of q already in Montgomery form modulo p, which saves a conversion in each CRT
     recombination. */
  BIGNUM *iqmp_mont;
  /* The length of the two parallel arrays below: entry i of |blindings_inuse| tells whether entry
     i of |blindings| is taken. A blinding is changed by use, so two operations must not hold the
     same one together. */
  size_t num_blindings;
  BN_BLINDING **blindings;
  unsigned char *blindings_inuse;
  /* The fork or snapshot generation the cached blindings belong to. After such an event two
     processes hold the same cached factors, so blindings from an older generation must not be used
     again. */
  uint64_t blinding_generation;
  /* Marks a key whose private values must no longer change, because the cached values were derived
     from them and would no longer match. */
  unsigned private_key_frozen : 1;
};

/* Construction and release. */
OPENSSL_EXPORT RSA *RSA_new(void);
OPENSSL_EXPORT RSA *RSA_new_method(const ENGINE *engine);
/* Supplies only the modulus, for a key whose private half is reached through the engine's method. */
OPENSSL_EXPORT RSA *RSA_new_method_no_e(const ENGINE *engine, const BIGNUM *n);
OPENSSL_EXPORT void RSA_free(RSA *rsa);
/* Each added reference needs its own RSA_free. */
OPENSSL_EXPORT int RSA_up_ref(RSA *rsa);

/* Checked constructors: copies of the values, then RSA_check_key; null when a value is
 * missing or the key fails the check. */
OPENSSL_EXPORT RSA *RSA_new_public_key(const BIGNUM *n, const BIGNUM *e);
OPENSSL_EXPORT RSA *RSA_new_private_key(const BIGNUM *n, const BIGNUM *e, const BIGNUM *d,
                                        const BIGNUM *p, const BIGNUM *q, const BIGNUM *dmp1,
                                        const BIGNUM *dmq1, const BIGNUM *iqmp);
/* With no factors given, private operations use a full exponentiation modulo n and are slower. */
OPENSSL_EXPORT RSA *RSA_new_private_key_no_crt(const BIGNUM *n, const BIGNUM *e,
                                               const BIGNUM *d);
/* Use this only when e is truly unknown: results cannot be checked against the public key, and
   blinding needs e. */
OPENSSL_EXPORT RSA *RSA_new_private_key_no_e(const BIGNUM *n, const BIGNUM *d);
/* Accepts an exponent above the usual limit. The public operation takes longer as e grows, so keys
   from outside should go through RSA_new_public_key. */
OPENSSL_EXPORT RSA *RSA_new_public_key_large_e(const BIGNUM *n, const BIGNUM *e);
OPENSSL_EXPORT RSA *RSA_new_private_key_large_e(const BIGNUM *n, const BIGNUM *e,
                                                const BIGNUM *d, const BIGNUM *p,
                                                const BIGNUM *q, const BIGNUM *dmp1,
                                                const BIGNUM *dmq1, const BIGNUM *iqmp);

/* Key checks: consistency and limits, and the stricter validation with a pairwise signing
 * test. */
OPENSSL_EXPORT int RSA_check_key(const RSA *rsa);
/* The trial signature is a private operation and can fill the key's cached state, so the key is
   not const here. */
OPENSSL_EXPORT int RSA_check_fips(RSA *rsa);

/* Access. */
OPENSSL_EXPORT const BIGNUM *RSA_get0_n(const RSA *rsa);
/* The get0 functions lend pointers that belong to the key: do not free them, and do not use them
   after the key is gone. A value the key lacks comes back as null. */
OPENSSL_EXPORT const BIGNUM *RSA_get0_e(const RSA *rsa);
OPENSSL_EXPORT const BIGNUM *RSA_get0_d(const RSA *rsa);
OPENSSL_EXPORT const BIGNUM *RSA_get0_p(const RSA *rsa);
OPENSSL_EXPORT const BIGNUM *RSA_get0_q(const RSA *rsa);
OPENSSL_EXPORT const BIGNUM *RSA_get0_dmp1(const RSA *rsa);
OPENSSL_EXPORT const BIGNUM *RSA_get0_dmq1(const RSA *rsa);
OPENSSL_EXPORT const BIGNUM *RSA_get0_iqmp(const RSA *rsa);
OPENSSL_EXPORT void RSA_get0_key(const RSA *rsa, const BIGNUM **out_n, const BIGNUM **out_e,
                                 const BIGNUM **out_d);
OPENSSL_EXPORT void RSA_get0_factors(const RSA *rsa, const BIGNUM **out_p,
                                     const BIGNUM **out_q);
OPENSSL_EXPORT void RSA_get0_crt_params(const RSA *rsa, const BIGNUM **out_dmp1,
                                        const BIGNUM **out_dmq1, const BIGNUM **out_iqmp);
OPENSSL_EXPORT const void *RSA_get0_pss_params(const RSA *rsa);
OPENSSL_EXPORT const RSASSA_PSS_PARAMS *RSA_get0_ssa_pss_params(const RSA *rsa);
/* By the set0 convention the key takes ownership of the numbers on success, and the caller must
   not free them then; on failure they remain the caller's. Set the numbers before the key is used,
   as cached values are derived from them. */
OPENSSL_EXPORT int RSA_set0_key(RSA *rsa, BIGNUM *n, BIGNUM *e, BIGNUM *d);
OPENSSL_EXPORT int RSA_set0_factors(RSA *rsa, BIGNUM *p, BIGNUM *q);
OPENSSL_EXPORT int RSA_set0_crt_params(RSA *rsa, BIGNUM *dmp1, BIGNUM *dmq1, BIGNUM *iqmp);
/* The modulus length in whole bytes, rounded up: 2048 bits give 256 and 1025 bits give 129. It is
   also the length of a signature or ciphertext. */
OPENSSL_EXPORT unsigned RSA_size(const RSA *rsa);
OPENSSL_EXPORT unsigned RSA_bits(const RSA *rsa);

/* Flags and methods. */
OPENSSL_EXPORT int RSA_flags(const RSA *rsa);
OPENSSL_EXPORT void RSA_set_flags(RSA *rsa, int flags);
OPENSSL_EXPORT int RSA_test_flags(const RSA *rsa, int flags);
OPENSSL_EXPORT int RSA_blinding_on(const RSA *rsa);
OPENSSL_EXPORT void RSA_blinding_off_temp_for_velk_compatibility(RSA *rsa);
OPENSSL_EXPORT int RSA_is_opaque(const RSA *rsa);
/* Fill the table through the setters below before attaching it to a key. */
OPENSSL_EXPORT RSA_METHOD *RSA_meth_new(const char *name, int flags);
OPENSSL_EXPORT void RSA_meth_free(RSA_METHOD *meth);
OPENSSL_EXPORT int RSA_meth_set_init(RSA_METHOD *meth, int (*init)(RSA *rsa));
OPENSSL_EXPORT int RSA_meth_set_finish(RSA_METHOD *meth, int (*finish)(RSA *rsa));
OPENSSL_EXPORT int RSA_meth_set_sign(RSA_METHOD *meth,
                                     int (*sign)(int type, const uint8_t *m,
                                                 unsigned int m_length, uint8_t *sigret,
                                                 unsigned int *siglen, const RSA *rsa));
OPENSSL_EXPORT int RSA_meth_set_priv_enc(RSA_METHOD *meth,
                                         int (*priv_enc)(int flen, const uint8_t *from,
                                                         uint8_t *to, RSA *rsa, int padding));
OPENSSL_EXPORT int RSA_meth_set_pub_dec(RSA_METHOD *meth,
                                        int (*pub_dec)(int flen, const uint8_t *from,
                                                       uint8_t *to, RSA *rsa, int padding));
OPENSSL_EXPORT int RSA_meth_set_priv_dec(RSA_METHOD *meth,
                                         int (*priv_dec)(int flen, const uint8_t *from,
                                                         uint8_t *to, RSA *rsa, int padding));
OPENSSL_EXPORT int RSA_meth_set_pub_enc(RSA_METHOD *meth,
                                        int (*pub_enc)(int flen, const uint8_t *from,
                                                       uint8_t *to, RSA *rsa, int padding));
OPENSSL_EXPORT int RSA_meth_set0_app_data(RSA_METHOD *meth, void *app_data);
/* The key refers to the table, so the table must stay alive while a key uses it. */
OPENSSL_EXPORT int RSA_set_method(RSA *rsa, const RSA_METHOD *meth);
OPENSSL_EXPORT const RSA_METHOD *RSA_get_method(const RSA *rsa);
OPENSSL_EXPORT const RSA_METHOD *RSA_get_default_method(void);

/* Ex-data. */
OPENSSL_EXPORT int RSA_get_ex_new_index(long argl, void *argp, CRYPTO_EX_unused *unused,
                                        CRYPTO_EX_dup *dup_unused,
                                        CRYPTO_EX_free *free_func);
/* |idx| must come from RSA_get_ex_new_index. */
OPENSSL_EXPORT int RSA_set_ex_data(RSA *rsa, int idx, void *arg);
OPENSSL_EXPORT void *RSA_get_ex_data(const RSA *rsa, int idx);

/* Padding schemes. */
OPENSSL_EXPORT int RSA_padding_add_PKCS1_type_1(uint8_t *to, size_t to_len,
                                                const uint8_t *from, size_t from_len);
/* The block is 00 01, then at least eight FF bytes, then 00 and the data, so the data can be at
   most 11 bytes shorter than the block. For 51 bytes of data in a 256-byte block there are 256 - 3
   - 51 = 202 FF bytes. */
OPENSSL_EXPORT int RSA_padding_check_PKCS1_type_1(uint8_t *out, size_t *out_len,
                                                  size_t max_out, const uint8_t *from,
                                                  size_t from_len);
/* There is no filler, so |from_len| has to equal |to_len|. */
OPENSSL_EXPORT int RSA_padding_add_none(uint8_t *to, size_t to_len, const uint8_t *from,
                                        size_t from_len);
/* Joins hashes of the seed followed by a 4-byte counter and cuts the result to |len|. 100 bytes
   with SHA-256 take four hashes, the last cut to 4 bytes. */
OPENSSL_EXPORT int PKCS1_MGF1(uint8_t *out, size_t len, const uint8_t *seed, size_t seed_len,
                              const EVP_MD *md);
/* Room is lost to two hashes and two bytes: with SHA-256 and a 256-byte block a message can have
   at most 256 - 64 - 2 = 190 bytes. The label is not sent, so the receiver must supply the same
   one. */
OPENSSL_EXPORT int RSA_padding_add_PKCS1_OAEP_mgf1(uint8_t *to, size_t to_len,
                                                   const uint8_t *from, size_t from_len,
                                                   const uint8_t *label, size_t label_len,
                                                   const EVP_MD *md, const EVP_MD *mgf1_md);
/* Callers must not let the sender of a ciphertext learn why it was refused, through an error or
   through timing, since such answers reveal something about the plaintext. */
OPENSSL_EXPORT int RSA_padding_check_PKCS1_OAEP_mgf1(uint8_t *out, size_t *out_len,
                                                     size_t max_out, const uint8_t *from,
                                                     size_t from_len, const uint8_t *label,
                                                     size_t label_len, const EVP_MD *md,
                                                     const EVP_MD *mgf1_md);
/* |EM| receives a full block of RSA_size bytes, and |mHash| is the message's digest under |Hash|.
   |sLen| is a byte count or one of the negative salt constants. */
OPENSSL_EXPORT int RSA_padding_add_PKCS1_PSS_mgf1(const RSA *rsa, uint8_t *EM,
                                                  const uint8_t *mHash, const EVP_MD *Hash,
                                                  const EVP_MD *mgf1Hash, int sLen);
/* |EM| is the block recovered by the public operation, not the signature as received. */
OPENSSL_EXPORT int RSA_verify_PKCS1_PSS_mgf1(const RSA *rsa, const uint8_t *mHash,
                                             const EVP_MD *Hash, const EVP_MD *mgf1Hash,
                                             const uint8_t *EM, int sLen);

/* Operations. The _raw, encrypt and decrypt forms return 1 or 0 and the output length; the
 * int forms return the output length or -1. */
OPENSSL_EXPORT int RSA_add_pkcs1_prefix(uint8_t **out_msg, size_t *out_msg_len,
                                        int *is_alloced, int hash_nid, const uint8_t *digest,
                                        size_t digest_len);
/* |hash_nid| selects the DigestInfo prefix put before the digest, so |digest_len| must fit that
   hash: SHA-256 has a 19-byte prefix and a 32-byte digest, 51 bytes in all. |out| needs RSA_size
   bytes. */
OPENSSL_EXPORT int RSA_sign(int hash_nid, const uint8_t *digest, unsigned digest_len,
                            uint8_t *out, unsigned *out_len, RSA *rsa);
OPENSSL_EXPORT int RSA_verify(int hash_nid, const uint8_t *digest, size_t digest_len,
                              const uint8_t *sig, size_t sig_len, RSA *rsa);
/* |md| must be the hash that made |digest|; |mgf1_md| may be a different one, and the verifier
   must use the same pair. */
OPENSSL_EXPORT int RSA_sign_pss_mgf1(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out,
                                     const uint8_t *digest, size_t digest_len,
                                     const EVP_MD *md, const EVP_MD *mgf1_md, int salt_len);
OPENSSL_EXPORT int RSA_verify_pss_mgf1(RSA *rsa, const uint8_t *digest, size_t digest_len,
                                       const EVP_MD *md, const EVP_MD *mgf1_md, int salt_len,
                                       const uint8_t *sig, size_t sig_len);
/* Pads |in| as it stands and adds no hash prefix, so the caller must hash and prefix first where
   the scheme calls for it. */
OPENSSL_EXPORT int RSA_sign_raw(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out,
                                const uint8_t *in, size_t in_len, int padding);
/* Success means only that the padding was well formed; the caller must still compare the recovered
   bytes with the expected ones. */
OPENSSL_EXPORT int RSA_verify_raw(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out,
                                  const uint8_t *in, size_t in_len, int padding);
OPENSSL_EXPORT int RSA_encrypt(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out,
                               const uint8_t *in, size_t in_len, int padding);
OPENSSL_EXPORT int RSA_decrypt(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out,
                               const uint8_t *in, size_t in_len, int padding);
/* These four forms are not told the size of |to|, so give them RSA_size bytes. Test for -1, since
   0 can be the length of an empty message. */
OPENSSL_EXPORT int RSA_public_encrypt(size_t flen, const uint8_t *from, uint8_t *to, RSA *rsa,
                                      int padding);
/* A signing operation in spite of its name: it applies the private key, and RSA_public_decrypt
   recovers the input with the public one. */
OPENSSL_EXPORT int RSA_private_encrypt(size_t flen, const uint8_t *from, uint8_t *to,
                                       RSA *rsa, int padding);
OPENSSL_EXPORT int RSA_private_decrypt(size_t flen, const uint8_t *from, uint8_t *to,
                                       RSA *rsa, int padding);
OPENSSL_EXPORT int RSA_public_decrypt(size_t flen, const uint8_t *from, uint8_t *to, RSA *rsa,
                                      int padding);

/* RSASSA-PSS parameters: each member null when its field was absent (the default applies). */
typedef struct rsa_algor_identifier_st {
  int nid;
} RSA_ALGOR_IDENTIFIER;

typedef struct rsa_mga_identifier_st {
  /* Names the mask generation function itself, while |one_way_hash| names the hash it runs on. */
  RSA_ALGOR_IDENTIFIER *mask_gen;
  RSA_ALGOR_IDENTIFIER *one_way_hash;
} RSA_MGA_IDENTIFIER;

typedef struct rsa_integer_st {
  /* Wider than the int used by the PSS functions, so narrowing it needs a range check. Wrapping
     the number in a struct lets a null pointer stand for an absent field. */
  int64_t value;
} RSA_INTEGER;

/* A null member means its default, not an error. SHA-256 for both hashes with a 32-byte salt fills
   the first three members and can leave |trailer_field| null. */
struct rsassa_pss_params_st {
  RSA_ALGOR_IDENTIFIER *hash_algor;    /* default SHA-1 */
  RSA_MGA_IDENTIFIER *mask_gen_algor;  /* default MGF1 with SHA-1 */
  RSA_INTEGER *salt_len;               /* default 20 */
  RSA_INTEGER *trailer_field;          /* default 1 */
};

/* PKCS #1 key encodings: RSAPublicKey and two-prime RSAPrivateKey. Parsed keys must pass
 * RSA_check_key. */
OPENSSL_EXPORT RSA *RSA_parse_public_key(CBS *cbs);
/* Takes the whole input as one key, while the CBS form reads one element and leaves what follows
   it. */
OPENSSL_EXPORT RSA *RSA_public_key_from_bytes(const uint8_t *in, size_t in_len);
OPENSSL_EXPORT int RSA_marshal_public_key(CBB *cbb, const RSA *rsa);
/* The output is allocated here; the caller releases it with OPENSSL_free. */
OPENSSL_EXPORT int RSA_public_key_to_bytes(uint8_t **out_bytes, size_t *out_len,
                                           const RSA *rsa);
OPENSSL_EXPORT RSA *RSA_parse_private_key(CBS *cbs);
OPENSSL_EXPORT RSA *RSA_private_key_from_bytes(const uint8_t *in, size_t in_len);
OPENSSL_EXPORT int RSA_marshal_private_key(CBB *cbb, const RSA *rsa);
OPENSSL_EXPORT int RSA_private_key_to_bytes(uint8_t **out_bytes, size_t *out_len,
                                            const RSA *rsa);
/* The d2i functions move |*inp| past the bytes they read, so keep a copy of the pointer if the
   start is needed again. */
OPENSSL_EXPORT RSA *d2i_RSAPublicKey(RSA **out, const uint8_t **inp, long len);
/* The i2d functions return the encoded length; a null |outp| asks for the length alone. */
OPENSSL_EXPORT int i2d_RSAPublicKey(const RSA *rsa, uint8_t **outp);
OPENSSL_EXPORT RSA *d2i_RSAPrivateKey(RSA **out, const uint8_t **inp, long len);
OPENSSL_EXPORT int i2d_RSAPrivateKey(const RSA *rsa, uint8_t **outp);
/* Copies the public half only; use RSAPrivateKey_dup to keep the private values. */
OPENSSL_EXPORT RSA *RSAPublicKey_dup(const RSA *rsa);
OPENSSL_EXPORT RSA *RSAPrivateKey_dup(const RSA *rsa);

OPENSSL_EXPORT RSASSA_PSS_PARAMS *RSASSA_PSS_PARAMS_new(void);
OPENSSL_EXPORT void RSASSA_PSS_PARAMS_free(RSASSA_PSS_PARAMS *params);
OPENSSL_EXPORT RSA_ALGOR_IDENTIFIER *RSA_ALGOR_IDENTIFIER_new(void);
OPENSSL_EXPORT void RSA_ALGOR_IDENTIFIER_free(RSA_ALGOR_IDENTIFIER *algor);
OPENSSL_EXPORT RSA_MGA_IDENTIFIER *RSA_MGA_IDENTIFIER_new(void);
OPENSSL_EXPORT void RSA_MGA_IDENTIFIER_free(RSA_MGA_IDENTIFIER *mga);
OPENSSL_EXPORT RSA_INTEGER *RSA_INTEGER_new(void);
OPENSSL_EXPORT void RSA_INTEGER_free(RSA_INTEGER *integer);
/* An empty input succeeds and leaves *out alone. */
OPENSSL_EXPORT int RSASSA_PSS_parse_params(CBS *params, RSASSA_PSS_PARAMS **out);
/* No digests and RSA_PSS_SALTLEN_AUTO succeed and leave *out alone. */
OPENSSL_EXPORT int RSASSA_PSS_PARAMS_create(const EVP_MD *sigmd, const EVP_MD *mgf1md,
                                            int saltlen, RSASSA_PSS_PARAMS **out);
/* The digests and salt length with defaults filled in; a salt length an int cannot hold is
 * refused. */
OPENSSL_EXPORT int RSASSA_PSS_PARAMS_get(const RSASSA_PSS_PARAMS *pss, const EVP_MD **md,
                                         const EVP_MD **mgf1md, int *saltlen);

/* Key generation. The exponent must be at least 3 and at most 32 bits; sizes are rounded
 * down to a multiple of 128 bits. */
#define RSA_3 0x3
/* 65537 is 2^16 + 1, so the public operation needs only 16 squarings and one multiplication. */
#define RSA_F4 0x10001
/* Fills an existing key. A request for 2100 bits gives a 2048-bit key, since 16 * 128 = 2048 and
   the next step is 2176. */
OPENSSL_EXPORT int RSA_generate_key_ex(RSA *rsa, int bits, const BIGNUM *e, BN_GENCB *cb);
/* Takes no exponent argument, unlike the call above; 65537 is used. */
OPENSSL_EXPORT int RSA_generate_key_fips(RSA *rsa, int bits, BN_GENCB *cb);
OPENSSL_EXPORT int RSA_generate_key_ex_maybe_fips(RSA *rsa, int bits, const BIGNUM *e,
                                                  BN_GENCB *cb, int check_fips);

/* Control of a key context whose method is RSA or RSA-PSS: 0 for a null context, -1 for
 * another key type, else the generic control result. */
OPENSSL_EXPORT int RSA_pkey_ctx_ctrl(EVP_PKEY_CTX *ctx, int optype, int cmd, int p1, void *p2);

/* Reasons of library 4. */
#define RSA_R_INTERNAL_ERROR 124
/* Callers may compare against these numbers, so give a new reason an unused value and leave the
   existing ones as they are. */
#define RSA_R_TOO_MANY_ITERATIONS 141
#define RSA_R_BAD_E_VALUE 101
#define RSA_R_BAD_FIXED_HEADER_DECRYPT 102
#define RSA_R_BAD_PAD_BYTE_COUNT 103
#define RSA_R_BAD_SIGNATURE 105
#define RSA_R_BLOCK_TYPE_IS_NOT_01 107
#define RSA_R_DATA_TOO_LARGE 113
#define RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE 114
#define RSA_R_DATA_TOO_LARGE_FOR_MODULUS 115
#define RSA_R_DATA_TOO_SMALL 116
#define RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY 118
#define RSA_R_EMPTY_PUBLIC_KEY 120
#define RSA_R_FIRST_OCTET_INVALID 122
#define RSA_R_KEY_SIZE_TOO_SMALL 126
#define RSA_R_LAST_OCTET_INVALID 127
#define RSA_R_NO_PUBLIC_EXPONENT 130
#define RSA_R_NULL_BEFORE_BLOCK_MISSING 131
#define RSA_R_OAEP_DECODING_ERROR 133
#define RSA_R_PKCS_DECODING_ERROR 137
#define RSA_R_SLEN_CHECK_FAILED 138
#define RSA_R_SLEN_RECOVERY_FAILED 139
#define RSA_R_VALUE_MISSING 144

/* These share one number space with the group above, so check both groups before choosing a value. */
#define RSA_R_BAD_ENCODING 100
#define RSA_R_BAD_RSA_PARAMETERS 104
#define RSA_R_BAD_VERSION 106
#define RSA_R_CRT_VALUES_INCORRECT 111
#define RSA_R_D_E_NOT_CONGRUENT_TO_1 119
#define RSA_R_ENCODE_ERROR 121
#define RSA_R_N_NOT_EQUAL_P_Q 132
#define RSA_R_PUBLIC_KEY_VALIDATION_FAILED 146
#define RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN 112
#define RSA_R_INVALID_MESSAGE_LENGTH 125
#define RSA_R_MODULUS_TOO_LARGE 128
#define RSA_R_OUTPUT_BUFFER_TOO_SMALL 135
#define RSA_R_PADDING_CHECK_FAILED 136
#define RSA_R_TOO_LONG 140
#define RSA_R_UNKNOWN_ALGORITHM_TYPE 142
#define RSA_R_UNKNOWN_PADDING_TYPE 143
#define RSA_R_MISMATCHED_SIGNATURE 248
#if defined(__cplusplus)
}
#endif

#endif
