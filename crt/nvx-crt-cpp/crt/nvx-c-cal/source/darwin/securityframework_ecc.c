/*
 * Provides ECDSA key pairs for P-256 and P-384 on top of Apple's Security framework. Four
 * constructors, from a public point, a lone scalar, a DER document or fresh random data, each
 * produce a key buffer laid out as one format byte, X, Y and D, together with platform key
 * references. Signing works from the private reference and verification from the public one, so
 * the references a constructor fills decide what the pair can do. A constructor that fails part
 * way hands the half-built pair to the same destroy function that ends a finished one, which
 * relies on unset fields being zero.
 */
#include <nvx/cal/ecc.h>

#include <nvx/cal/der.h>
#include <nvx/common/allocator.h>
#include <nvx/common/cf_allocator.h>
#include <nvx/common/logging.h>

#include <platform/security.h>

#include <string.h>

#include "../ecc_private.h"

/* The generic pair is embedded, and its impl points back to this struct. A pair made from a point
   fills only pub_key_ref, one from a lone scalar only priv_key_ref, and a generated one both. A
   pair from DER fills priv_key_ref even when the document holds just a public key, and pub_key_ref
   when it has a point. */
struct commoncrypto_ecc_key_pair {
    struct nvx_ecc_key_pair key_pair;
    SecKeyRef priv_key_ref;
    SecKeyRef pub_key_ref;
    CFAllocatorRef cf_allocator;
};

/*
 * Fixed points of the curves (their generators) that stand in for the public part of a key made from a lone
 * scalar: the platform wants a full representation and works out the real point from D.
 */
static const uint8_t s_p256_placeholder[64] = {
    0x6B, 0x17, 0xD1, 0xF2, 0xE1, 0x2C, 0x42, 0x47, 0xF8, 0xBC, 0xE6, 0xE5, 0x63, 0xA4, 0x40, 0xF2,
    0x77, 0x03, 0x7D, 0x81, 0x2D, 0xEB, 0x33, 0xA0, 0xF4, 0xA1, 0x39, 0x45, 0xD8, 0x98, 0xC2, 0x96,
    0x4F, 0xE3, 0x42, 0xE2, 0xFE, 0x1A, 0x7F, 0x9B, 0x8E, 0xE7, 0xEB, 0x4A, 0x7C, 0x0F, 0x9E, 0x16,
    0x2B, 0xCE, 0x33, 0x57, 0x6B, 0x31, 0x5E, 0xCE, 0xCB, 0xB6, 0x40, 0x68, 0x37, 0xBF, 0x51, 0xF5,
};
/* X then Y, 48 bytes each; the private key constructor splits the table at the coordinate size. */
static const uint8_t s_p384_placeholder[96] = {
    0xAA, 0x87, 0xCA, 0x22, 0xBE, 0x8B, 0x05, 0x37, 0x8E, 0xB1, 0xC7, 0x1E, 0xF3, 0x20, 0xAD, 0x74,
    0x6E, 0x1D, 0x3B, 0x62, 0x8B, 0xA7, 0x9B, 0x98, 0x59, 0xF7, 0x41, 0xE0, 0x82, 0x54, 0x2A, 0x38,
    0x55, 0x02, 0xF2, 0x5D, 0xBF, 0x55, 0x29, 0x6C, 0x3A, 0x54, 0x5E, 0x38, 0x72, 0x76, 0x0A, 0xB7,
    0x36, 0x17, 0xDE, 0x4A, 0x96, 0x26, 0x2C, 0x6F, 0x5D, 0x9E, 0x98, 0xBF, 0x92, 0x92, 0xDC, 0x29,
    0xF8, 0xF4, 0x1D, 0xBD, 0x28, 0x9A, 0x14, 0x7C, 0xE9, 0xDA, 0x31, 0x13, 0xB5, 0xF0, 0xB8, 0xC0,
    0x0A, 0x60, 0xB1, 0xCE, 0x1D, 0x7E, 0x81, 0x9D, 0x7A, 0x43, 0x1D, 0x7C, 0x90, 0xEA, 0x0E, 0x5F,
};

/* Also cleans up after failed constructors, so each reference may still be null. The wrapped
   allocator goes after the keys, so that anything they still hold from it can be given back first.
   The public and private parts need no release of their own where they are views into key_buf,
   which is wiped here because it can hold D. */
static void s_destroy(struct nvx_ecc_key_pair *key_pair) {
    struct commoncrypto_ecc_key_pair *cc_key = key_pair->impl;
    if (cc_key->priv_key_ref) {
        CFRelease(cc_key->priv_key_ref);
    }
    if (cc_key->pub_key_ref) {
        CFRelease(cc_key->pub_key_ref);
    }
    if (cc_key->cf_allocator) {
        nvx_wrapped_cf_allocator_destroy(cc_key->cf_allocator);
    }
    nvx_byte_buf_clean_up_secure(&key_pair->key_buf);
    nvx_mem_release(key_pair->allocator, cc_key);
}

static int s_derive_public_key(struct nvx_ecc_key_pair *key_pair) {
    /* The platform does not compute public keys: only a pair that already has one succeeds. */
    if (key_pair->pub_x.len == 0) {
        return nvx_raise_error(NVX_ERROR_UNSUPPORTED_OPERATION);
    }
    return NVX_OP_SUCCESS;
}

static int s_sign_message(
    const struct nvx_ecc_key_pair *key_pair,
    const struct nvx_byte_cursor *message,
    struct nvx_byte_buf *signature_output) {
    struct commoncrypto_ecc_key_pair *cc_key = key_pair->impl;
    /* A public key read from DER sits in the private slot too: without D there is nothing to sign with. */
    if (cc_key->priv_key_ref == NULL || key_pair->priv_d.len == 0) {
        return nvx_raise_error(NVX_ERROR_CAL_MISSING_REQUIRED_KEY_COMPONENT);
    }
    /* The bytes are signed as they are: the digest variant of the algorithm does no hashing, so
       the caller must pass an already computed digest. */
    CFDataRef digest = CFDataCreate(cc_key->cf_allocator, message->ptr, (CFIndex)message->len);
    if (digest == NULL) {
        return nvx_raise_error(NVX_ERROR_OOM);
    }
    CFErrorRef error = NULL;
    CFDataRef signature =
        SecKeyCreateSignature(cc_key->priv_key_ref, kSecKeyAlgorithmECDSASignatureDigestX962, digest, &error);
    CFRelease(digest);
    if (signature == NULL) {
        if (error) {
            CFRelease(error);
        }
        return nvx_raise_error(NVX_ERROR_SYS_CALL_FAILURE);
    }
    struct nvx_byte_cursor bytes =
        nvx_byte_cursor_from_array(CFDataGetBytePtr(signature), (size_t)CFDataGetLength(signature));
    /* The signature must fit whole. Its DER length varies from one signature to the next, so a
       buffer sized to an earlier one may be too short; s_signature_length gives the upper bound. */
    int result = nvx_byte_buf_write_from_whole_cursor(signature_output, bytes)
                     ? NVX_OP_SUCCESS
                     : nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
    CFRelease(signature);
    return result;
}

static int s_verify_signature(
    const struct nvx_ecc_key_pair *key_pair,
    const struct nvx_byte_cursor *message,
    const struct nvx_byte_cursor *signature) {
    struct commoncrypto_ecc_key_pair *cc_key = key_pair->impl;
    /* Missing for a pair made from a lone scalar, which can therefore sign but not verify. */
    if (cc_key->pub_key_ref == NULL) {
        return nvx_raise_error(NVX_ERROR_CAL_MISSING_REQUIRED_KEY_COMPONENT);
    }
    CFDataRef digest = CFDataCreate(cc_key->cf_allocator, message->ptr, (CFIndex)message->len);
    CFDataRef sig = CFDataCreate(cc_key->cf_allocator, signature->ptr, (CFIndex)signature->len);
    int result = NVX_OP_SUCCESS;
    /* Both objects are created before either is checked, so one may exist when the other failed;
       the releases below test each separately. */
    if (digest == NULL || sig == NULL) {
        result = nvx_raise_error(NVX_ERROR_OOM);
    } else {
        CFErrorRef error = NULL;
        if (!SecKeyVerifySignature(
                cc_key->pub_key_ref, kSecKeyAlgorithmECDSASignatureDigestX962, digest, sig, &error)) {
            /* A malformed signature and a well-formed one that does not match end in the same
               code; the platform's own error is dropped. */
            result = nvx_raise_error(NVX_ERROR_CAL_SIGNATURE_VALIDATION_FAILED);
        }
        if (error) {
            CFRelease(error);
        }
    }
    if (digest) {
        CFRelease(digest);
    }
    if (sig) {
        CFRelease(sig);
    }
    return result;
}

static size_t s_signature_length(const struct nvx_ecc_key_pair *key_pair) {
    /* Upper bound of a DER signature: each integer has a 2-byte header and perhaps a leading zero
       byte, and the sequence adds 2 more, so 2 * 3 + 2 = 8 on top of the two coordinates. P-256
       gives 2 * 32 + 8 = 72 and P-384 gives 104. */
    return 2 * nvx_ecc_key_coordinate_byte_size_from_curve_name(key_pair->curve_name) + 8;
}

static const struct nvx_ecc_key_pair_vtable s_key_pair_vtable = {
    .destroy = s_destroy,
    .derive_pub_key = s_derive_public_key,
    .sign_message = s_sign_message,
    .verify_signature = s_verify_signature,
    .signature_length = s_signature_length,
};

static struct commoncrypto_ecc_key_pair *s_new_key(struct nvx_allocator *allocator) {
    /* Zeroed memory matters: s_destroy tests the references for null, and a constructor can fail
       before setting them. */
    struct commoncrypto_ecc_key_pair *cc_key = nvx_mem_calloc(allocator, 1, sizeof(struct commoncrypto_ecc_key_pair));
    if (cc_key == NULL) {
        return NULL;
    }
    cc_key->key_pair.allocator = allocator;
    /* Relaxed order is enough, as no other thread can see the object yet. */
    __atomic_store_n(&cc_key->key_pair.ref_count, 1, __ATOMIC_RELAXED);
    cc_key->key_pair.vtable = &s_key_pair_vtable;
    cc_key->key_pair.impl = cc_key;
    cc_key->cf_allocator = nvx_wrapped_cf_allocator_new(allocator);
    if (cc_key->cf_allocator == NULL) {
        /* Released directly because nothing else is owned at this point. */
        nvx_mem_release(allocator, cc_key);
        return NULL;
    }
    return cc_key;
}

/* Up to six attributes; absent ones (null values) are left out. */
static CFDictionaryRef s_attributes(
    CFAllocatorRef cf_allocator,
    CFStringRef key_class,
    CFStringRef size_in_bits,
    CFBooleanRef can_sign,
    CFBooleanRef can_verify,
    CFBooleanRef can_derive) {
    const void *keys[6];
    const void *values[6];
    CFIndex count = 0;
    const void *all_keys[] = {
        kSecAttrKeyType, kSecAttrKeyClass, kSecAttrKeySizeInBits, kSecAttrCanSign, kSecAttrCanVerify, kSecAttrCanDerive};
    const void *all_values[] = {kSecAttrKeyTypeECSECPrimeRandom, key_class, size_in_bits, can_sign, can_verify, can_derive};
    for (size_t i = 0; i < 6; ++i) {
        /* Null leaves an attribute out, whereas kCFBooleanFalse is a real object and is stored as
           an explicit no. Generating a key passes null for the last three, so count ends at 3:
           type, class and size. */
        if (all_values[i] != NULL) {
            keys[count] = all_keys[i];
            values[count] = all_values[i];
            ++count;
        }
    }
    /* The type callbacks retain the keys and values, so callers may release the size string as
       soon as this returns. */
    return CFDictionaryCreate(
        cf_allocator, keys, values, count, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

static CFStringRef s_bits_text(CFAllocatorRef cf_allocator, enum nvx_ecc_curve_name curve_name) {
    return CFStringCreateWithCString(
        cf_allocator, curve_name == NVX_CAL_ECDSA_P256 ? "256" : "384", kCFStringEncodingASCII);
}

/* The platform key over the whole key buffer; null with the error code raised when the platform refuses it. */
static SecKeyRef s_key_from_buffer(struct commoncrypto_ecc_key_pair *cc_key, CFDictionaryRef attributes, int error_code) {
    /* Lets callers pass the result of s_attributes unchecked. The dictionary stays theirs to
       release, whether or not a key comes back. */
    if (attributes == NULL) {
        nvx_raise_error(NVX_ERROR_OOM);
        return NULL;
    }
    CFDataRef data = CFDataCreate(
        cc_key->cf_allocator, cc_key->key_pair.key_buf.buffer, (CFIndex)cc_key->key_pair.key_buf.len);
    CFErrorRef error = NULL;
    /* The key buffer must be complete before this call, since the platform parses the copy made
       above. A failed copy leaves key null and is reported with the caller's error_code. */
    SecKeyRef key = data ? SecKeyCreateWithData(data, attributes, &error) : NULL;
    if (data) {
        CFRelease(data);
    }
    if (error) {
        CFRelease(error);
    }
    if (key == NULL) {
        nvx_raise_error(error_code);
    }
    return key;
}

struct nvx_ecc_key_pair *nvx_ecc_key_pair_new_from_public_key(
    struct nvx_allocator *allocator,
    enum nvx_ecc_curve_name curve_name,
    const struct nvx_byte_cursor *public_key_x,
    const struct nvx_byte_cursor *public_key_y) {
    /* Null or an empty X is turned away before anything is allocated. */
    if (public_key_x == NULL || public_key_y == NULL || public_key_x->len == 0) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct commoncrypto_ecc_key_pair *cc_key = s_new_key(allocator);
    if (cc_key == NULL) {
        return NULL;
    }
    /* No D is passed, and priv_key_ref stays null, so s_sign_message refuses this pair. */
    if (nvx_ecc_key_pair_build_key_buffer(&cc_key->key_pair, curve_name, public_key_x, public_key_y, NULL)) {
        goto error;
    }
    CFStringRef bits = s_bits_text(cc_key->cf_allocator, curve_name);
    CFDictionaryRef attributes =
        s_attributes(cc_key->cf_allocator, kSecAttrKeyClassPublic, bits, kCFBooleanFalse, kCFBooleanTrue, kCFBooleanFalse);
    CFRelease(bits);
    cc_key->pub_key_ref = s_key_from_buffer(cc_key, attributes, NVX_ERROR_INVALID_ARGUMENT);
    if (attributes) {
        CFRelease(attributes);
    }
    if (cc_key->pub_key_ref == NULL) {
        goto error;
    }
    return &cc_key->key_pair;

error:
    s_destroy(&cc_key->key_pair);
    return NULL;
}

struct nvx_ecc_key_pair *nvx_ecc_key_pair_new_from_private_key(
    struct nvx_allocator *allocator,
    enum nvx_ecc_curve_name curve_name,
    const struct nvx_byte_cursor *priv_key) {
    /* A size of zero marks a curve that is not supported. Checking it first also means that the
       choice between the two placeholder tables below sees a supported curve. */
    size_t size = nvx_ecc_key_coordinate_byte_size_from_curve_name(curve_name);
    if (size == 0) {
        nvx_raise_error(NVX_ERROR_CAL_UNSUPPORTED_ALGORITHM);
        return NULL;
    }
    /* The scalar must have exactly the coordinate size, 32 bytes for P-256; a shorter one has to
       be padded with leading zeros by the caller. */
    if (priv_key == NULL || priv_key->len != size) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct commoncrypto_ecc_key_pair *cc_key = s_new_key(allocator);
    if (cc_key == NULL) {
        return NULL;
    }
    const uint8_t *placeholder = curve_name == NVX_CAL_ECDSA_P256 ? s_p256_placeholder : s_p384_placeholder;
    struct nvx_byte_cursor x = nvx_byte_cursor_from_array(placeholder, size);
    /* Y starts one coordinate into the table: for P-256, X is bytes 0 to 31 and Y bytes 32 to 63. */
    struct nvx_byte_cursor y = nvx_byte_cursor_from_array(placeholder + size, size);
    if (nvx_ecc_key_pair_build_key_buffer(&cc_key->key_pair, curve_name, &x, &y, priv_key)) {
        goto error;
    }
    CFStringRef bits = s_bits_text(cc_key->cf_allocator, curve_name);
    CFDictionaryRef attributes =
        s_attributes(cc_key->cf_allocator, kSecAttrKeyClassPrivate, bits, kCFBooleanTrue, kCFBooleanFalse, kCFBooleanTrue);
    CFRelease(bits);
    /* The placeholder must still be in the buffer here, as the platform is given the whole of it;
       it is cleared only once the key exists. */
    cc_key->priv_key_ref = s_key_from_buffer(cc_key, attributes, NVX_ERROR_INVALID_ARGUMENT);
    if (attributes) {
        CFRelease(attributes);
    }
    if (cc_key->priv_key_ref == NULL) {
        goto error;
    }
    /* The placeholder is not this key's point: the pair has no public part. */
    nvx_secure_zero(cc_key->key_pair.key_buf.buffer + 1, 2 * size);
    /* Zero lengths are what s_derive_public_key tests, so it reports the operation as unsupported
       for this pair. The wipe above starts after the format byte and covers X and Y, 64 bytes for
       P-256, which leaves D at offset 65 intact. */
    cc_key->key_pair.pub_x.len = 0;
    cc_key->key_pair.pub_y.len = 0;
    return &cc_key->key_pair;

error:
    s_destroy(&cc_key->key_pair);
    return NULL;
}

struct nvx_ecc_key_pair *nvx_ecc_key_pair_new_from_asn1(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *encoded_keys) {
    if (encoded_keys == NULL) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_der_decoder *decoder = nvx_der_decoder_new(allocator, *encoded_keys);
    if (decoder == NULL) {
        return NULL;
    }
    /* Null until the document has been read, because the error path uses it to tell whether there
       is a pair to destroy. */
    struct commoncrypto_ecc_key_pair *cc_key = NULL;
    struct nvx_byte_cursor x;
    struct nvx_byte_cursor y;
    struct nvx_byte_cursor d;
    enum nvx_ecc_curve_name curve_name;
    if (nvx_der_decoder_load_ecc_key_pair(decoder, &x, &y, &d, &curve_name)) {
        goto error;
    }
    /* Half a point counts as none. A document is accepted with a point, with D, or with both. */
    bool has_point = x.len > 0 && y.len > 0;
    if (!has_point && d.len == 0) {
        nvx_raise_error(NVX_ERROR_CAL_MISSING_REQUIRED_KEY_COMPONENT);
        goto error;
    }
    cc_key = s_new_key(allocator);
    if (cc_key == NULL || nvx_ecc_key_pair_build_key_buffer(&cc_key->key_pair, curve_name, &x, &y, &d)) {
        goto error;
    }
    /* D decides the class. With it the key may sign and derive, and may verify if the document has
       a point; without it the key is public and may only verify. The size is left out in both
       cases. */
    CFDictionaryRef attributes = d.len > 0 ? s_attributes(
                                                 cc_key->cf_allocator,
                                                 kSecAttrKeyClassPrivate,
                                                 NULL,
                                                 kCFBooleanTrue,
                                                 has_point ? kCFBooleanTrue : kCFBooleanFalse,
                                                 kCFBooleanTrue)
                                           : s_attributes(
                                                 cc_key->cf_allocator,
                                                 kSecAttrKeyClassPublic,
                                                 NULL,
                                                 kCFBooleanFalse,
                                                 kCFBooleanTrue,
                                                 NULL);
    /* A public key lands in this slot too, which is why s_sign_message also looks at the length of
       D. */
    cc_key->priv_key_ref = s_key_from_buffer(cc_key, attributes, NVX_ERROR_SYS_CALL_FAILURE);
    if (attributes) {
        CFRelease(attributes);
    }
    if (cc_key->priv_key_ref == NULL) {
        goto error;
    }
    if (has_point) {
        if (d.len > 0) {
            /* The platform works the point out from D: a document whose point is another key's is refused
             * rather than signing with one key while exporting the other. */
            CFErrorRef copy_error = NULL;
            CFDataRef full = SecKeyCopyExternalRepresentation(cc_key->priv_key_ref, &copy_error);
            /* The length is compared first so that memcmp stays inside both buffers. It covers the
               format byte, X and Y but not D: for P-256, 65 of the 97 bytes. */
            bool same = full != NULL && (size_t)CFDataGetLength(full) == cc_key->key_pair.key_buf.len &&
                        memcmp(CFDataGetBytePtr(full), cc_key->key_pair.key_buf.buffer, 1 + 2 * x.len) == 0;
            if (full) {
                CFRelease(full);
            }
            if (copy_error) {
                CFRelease(copy_error);
            }
            if (!same) {
                nvx_raise_error(NVX_ERROR_SYS_CALL_FAILURE);
                goto error;
            }
        }
        /* Gives the pair its verifying key. A document without a point skips this, and
           s_verify_signature then refuses the pair. */
        cc_key->pub_key_ref = SecKeyCopyPublicKey(cc_key->priv_key_ref);
        if (cc_key->pub_key_ref == NULL) {
            nvx_raise_error(NVX_ERROR_SYS_CALL_FAILURE);
            goto error;
        }
    }
    nvx_der_decoder_destroy(decoder);
    return &cc_key->key_pair;

error:
    if (cc_key) {
        s_destroy(&cc_key->key_pair);
    }
    /* The decoder is destroyed on success and failure alike, after the last use of x, y and d. */
    nvx_der_decoder_destroy(decoder);
    return NULL;
}

struct nvx_ecc_key_pair *nvx_ecc_key_pair_new_generate_random(
    struct nvx_allocator *allocator,
    enum nvx_ecc_curve_name curve_name) {
    size_t size = nvx_ecc_key_coordinate_byte_size_from_curve_name(curve_name);
    if (size == 0) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct commoncrypto_ecc_key_pair *cc_key = s_new_key(allocator);
    if (cc_key == NULL) {
        return NULL;
    }
    /* Set by hand because this path fills the key buffer itself instead of calling
       nvx_ecc_key_pair_build_key_buffer. */
    cc_key->key_pair.curve_name = curve_name;
    CFStringRef bits = s_bits_text(cc_key->cf_allocator, curve_name);
    CFDictionaryRef attributes = s_attributes(cc_key->cf_allocator, kSecAttrKeyClassPrivate, bits, NULL, NULL, NULL);
    CFRelease(bits);
    CFErrorRef error = NULL;
    /* Declared before the first jump to the error label, which tests it. */
    CFDataRef full = NULL;
    cc_key->priv_key_ref = attributes ? SecKeyCreateRandomKey(attributes, &error) : NULL;
    if (attributes) {
        CFRelease(attributes);
    }
    if (error) {
        CFRelease(error);
        /* The variable is passed to the platform again below; clearing it keeps the released
           object from being released a second time. */
        error = NULL;
    }
    if (cc_key->priv_key_ref == NULL) {
        nvx_raise_error(NVX_ERROR_SYS_CALL_FAILURE);
        goto error;
    }
    cc_key->pub_key_ref = SecKeyCopyPublicKey(cc_key->priv_key_ref);
    if (cc_key->pub_key_ref == NULL) {
        nvx_raise_error(NVX_ERROR_SYS_CALL_FAILURE);
        goto error;
    }
    /* The external form is the format byte, X, Y and D in one block, the same layout the rest of
       the code expects in key_buf. */
    full = SecKeyCopyExternalRepresentation(cc_key->priv_key_ref, &error);
    if (full == NULL) {
        NVX_LOGF_ERROR(
            NVX_LS_CAL_ECC,
            "SecKeyCopyExternalRepresentation call failed with %ld",
            (long)(error ? CFErrorGetCode(error) : 0));
        if (error) {
            CFRelease(error);
        }
        nvx_raise_error(NVX_ERROR_SYS_CALL_FAILURE);
        goto error;
    }
    /* The copy and the views below use fixed offsets, so any other length is refused: 3 * 32 + 1 =
       97 bytes for P-256 and 145 for P-384. */
    if ((size_t)CFDataGetLength(full) != 3 * size + 1) {
        NVX_LOGF_ERROR(NVX_LS_CAL_ECC, "Something went wrong. Apple Security Framework didn't return full key data.");
        nvx_raise_error(NVX_ERROR_SYS_CALL_FAILURE);
        goto error;
    }
    /* If this fails, full still holds the scalar, and the error path wipes it before releasing it. */
    if (nvx_byte_buf_init(&cc_key->key_pair.key_buf, allocator, 3 * size + 1)) {
        goto error;
    }
    nvx_byte_buf_write(&cc_key->key_pair.key_buf, CFDataGetBytePtr(full), 3 * size + 1);
    /* The platform's copy of the scalar goes back wiped. */
    nvx_secure_zero((void *)CFDataGetBytePtr(full), 3 * size + 1);
    CFRelease(full);
    full = NULL;
    /* These are views into key_buf, not copies, so the buffer must not be moved or freed while
       they are in use. For P-256, X starts at offset 1, Y at 33 and D at 65. */
    cc_key->key_pair.pub_x = nvx_byte_buf_from_array(cc_key->key_pair.key_buf.buffer + 1, size);
    cc_key->key_pair.pub_y = nvx_byte_buf_from_array(cc_key->key_pair.key_buf.buffer + 1 + size, size);
    cc_key->key_pair.priv_d = nvx_byte_buf_from_array(cc_key->key_pair.key_buf.buffer + 1 + 2 * size, size);
    return &cc_key->key_pair;

error:
    /* Set when a step fails between the export and the release above; the actual length is wiped,
       since it may be the very thing that was wrong. */
    if (full) {
        nvx_secure_zero((void *)CFDataGetBytePtr(full), (size_t)CFDataGetLength(full));
        CFRelease(full);
    }
    s_destroy(&cc_key->key_pair);
    return NULL;
}
