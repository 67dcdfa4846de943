/*
 * Declares the parsing and serialising primitives for binary formats, chiefly DER. Parsing starts
 * at CBS_init; successful reads advance the cursor and hand out sub-cursors over the same memory,
 * so nested structures are walked without copying. Building starts at CBB_init or CBB_init_fixed,
 * opens children for length-prefixed parts and ends with CBB_finish on the root, or CBB_cleanup on
 * failure. Calls return 0 on malformed input or lack of room, and that must be checked before
 * outputs are used.
 */
#ifndef KRYPTAL_HEADER_BYTESTRING_H
#define KRYPTAL_HEADER_BYTESTRING_H

/* A read cursor over borrowed bytes (CBS) and a builder of byte strings with nested,
 * length-prefixed children (CBB), as used by every DER codec. */

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Owns nothing: the bytes must outlive this cursor and others derived from it. Reading moves data
   forward and shrinks len by the same amount. */
struct cbs_st {
  const uint8_t *data;
  size_t len;
};

/* ASN.1 tag values: class and constructed bits in the top three bits, the number below. */
#define CBS_ASN1_TAG_SHIFT 24
#define CBS_ASN1_CONSTRUCTED (0x20u << CBS_ASN1_TAG_SHIFT)
#define CBS_ASN1_UNIVERSAL (0u << CBS_ASN1_TAG_SHIFT)
#define CBS_ASN1_APPLICATION (0x40u << CBS_ASN1_TAG_SHIFT)
#define CBS_ASN1_CONTEXT_SPECIFIC (0x80u << CBS_ASN1_TAG_SHIFT)
#define CBS_ASN1_PRIVATE (0xc0u << CBS_ASN1_TAG_SHIFT)
#define CBS_ASN1_CLASS_MASK (0xc0u << CBS_ASN1_TAG_SHIFT)
#define CBS_ASN1_TAG_NUMBER_MASK ((1u << (5 + CBS_ASN1_TAG_SHIFT)) - 1)
#define CBS_ASN1_BOOLEAN 0x1u
#define CBS_ASN1_INTEGER 0x2u
#define CBS_ASN1_BITSTRING 0x3u
#define CBS_ASN1_OCTETSTRING 0x4u
#define CBS_ASN1_NULL 0x5u
#define CBS_ASN1_OBJECT 0x6u
#define CBS_ASN1_ENUMERATED 0xau
#define CBS_ASN1_UTF8STRING 0xcu
#define CBS_ASN1_SEQUENCE (0x10u | CBS_ASN1_CONSTRUCTED)
#define CBS_ASN1_SET (0x11u | CBS_ASN1_CONSTRUCTED)
#define CBS_ASN1_NUMERICSTRING 0x12u
#define CBS_ASN1_PRINTABLESTRING 0x13u
#define CBS_ASN1_T61STRING 0x14u
#define CBS_ASN1_VIDEOTEXSTRING 0x15u
#define CBS_ASN1_IA5STRING 0x16u
#define CBS_ASN1_UTCTIME 0x17u
#define CBS_ASN1_GENERALIZEDTIME 0x18u
#define CBS_ASN1_GRAPHICSTRING 0x19u
#define CBS_ASN1_VISIBLESTRING 0x1au
#define CBS_ASN1_GENERALSTRING 0x1bu
#define CBS_ASN1_UNIVERSALSTRING 0x1cu
#define CBS_ASN1_BMPSTRING 0x1eu

typedef uint32_t CBS_ASN1_TAG;

OPENSSL_EXPORT void CBS_init(CBS *cbs, const uint8_t *data, size_t len);
OPENSSL_EXPORT int CBS_skip(CBS *cbs, size_t len);
OPENSSL_EXPORT const uint8_t *CBS_data(const CBS *cbs);
OPENSSL_EXPORT size_t CBS_len(const CBS *cbs);
/* Copies the bytes to a new allocation and frees what *out_ptr held, so it must start as null or a
   heap pointer. */
OPENSSL_EXPORT int CBS_stow(const CBS *cbs, uint8_t **out_ptr, size_t *out_len);
OPENSSL_EXPORT int CBS_mem_equal(const CBS *cbs, const uint8_t *data, size_t len);
/* An embedded zero byte would cut the resulting string short; check with CBS_contains_zero_byte
   first. */
OPENSSL_EXPORT int CBS_strdup(const CBS *cbs, char **out_ptr);
OPENSSL_EXPORT int CBS_contains_zero_byte(const CBS *cbs);
OPENSSL_EXPORT int CBS_get_u16le(CBS *cbs, uint16_t *out);
OPENSSL_EXPORT int CBS_get_u24(CBS *cbs, uint32_t *out);
OPENSSL_EXPORT int CBS_get_u32le(CBS *cbs, uint32_t *out);
OPENSSL_EXPORT int CBS_get_u64(CBS *cbs, uint64_t *out);
OPENSSL_EXPORT int CBS_get_u64le(CBS *cbs, uint64_t *out);
OPENSSL_EXPORT int CBS_get_last_u8(CBS *cbs, uint8_t *out);
/* Stops before c, which stays in cbs, and fails if c does not occur. */
OPENSSL_EXPORT int CBS_get_until_first(CBS *cbs, CBS *out, uint8_t c);
OPENSSL_EXPORT int CBS_get_u8_length_prefixed(CBS *cbs, CBS *out);
OPENSSL_EXPORT int CBS_get_u16_length_prefixed(CBS *cbs, CBS *out);
OPENSSL_EXPORT int CBS_get_u24_length_prefixed(CBS *cbs, CBS *out);
OPENSSL_EXPORT int CBS_get_u64_decimal(CBS *cbs, uint64_t *out);
OPENSSL_EXPORT int CBS_get_u8(CBS *cbs, uint8_t *out);
OPENSSL_EXPORT int CBS_get_u16(CBS *cbs, uint16_t *out);
OPENSSL_EXPORT int CBS_get_u32(CBS *cbs, uint32_t *out);
/* The result aliases the input; CBS_copy_bytes makes a copy instead. */
OPENSSL_EXPORT int CBS_get_bytes(CBS *cbs, CBS *out, size_t len);
OPENSSL_EXPORT int CBS_copy_bytes(CBS *cbs, uint8_t *out, size_t len);

/* Keeps the header in the output: for 02 01 05, out covers three bytes and *out_header_len is 2,
   while CBS_get_asn1 yields just 05. */
OPENSSL_EXPORT int CBS_get_any_asn1_element(CBS *cbs, CBS *out, CBS_ASN1_TAG *out_tag,
                                            size_t *out_header_len);
OPENSSL_EXPORT int CBS_get_any_asn1(CBS *cbs, CBS *out, CBS_ASN1_TAG *out_tag);
OPENSSL_EXPORT int CBS_get_asn1(CBS *cbs, CBS *out, CBS_ASN1_TAG tag_value);
OPENSSL_EXPORT int CBS_get_asn1_element(CBS *cbs, CBS *out, CBS_ASN1_TAG tag_value);
OPENSSL_EXPORT int CBS_peek_asn1_tag(const CBS *cbs, CBS_ASN1_TAG tag_value);
/* DER demands the shortest form: contents 00 80 are valid, because the zero keeps 128 positive,
   but 00 05 is not. */
OPENSSL_EXPORT int CBS_is_valid_asn1_integer(const CBS *cbs, int *out_is_negative);
OPENSSL_EXPORT int CBS_is_unsigned_asn1_integer(const CBS *cbs);
OPENSSL_EXPORT int CBS_get_any_ber_asn1_element(CBS *cbs, CBS *out, CBS_ASN1_TAG *out_tag,
                                                size_t *out_header_len, int *out_ber_found,
                                                int *out_indefinite);
/* Absence is success with *out_present 0; a 0 return means the element was there but malformed. */
OPENSSL_EXPORT int CBS_get_optional_asn1(CBS *cbs, CBS *out, int *out_present,
                                         CBS_ASN1_TAG tag);
OPENSSL_EXPORT int CBS_get_asn1_uint64(CBS *cbs, uint64_t *out);
OPENSSL_EXPORT int CBS_get_asn1_int64(CBS *cbs, int64_t *out);
OPENSSL_EXPORT int CBS_get_asn1_bool(CBS *cbs, int *out);
OPENSSL_EXPORT int CBS_get_optional_asn1_octet_string(CBS *cbs, CBS *out, int *out_present,
                                                      CBS_ASN1_TAG tag);
OPENSSL_EXPORT int CBS_get_optional_asn1_uint64(CBS *cbs, uint64_t *out, CBS_ASN1_TAG tag,
                                                uint64_t default_value);
OPENSSL_EXPORT int CBS_get_optional_asn1_int64(CBS *cbs, int64_t *out, CBS_ASN1_TAG tag,
                                               int64_t default_value);
OPENSSL_EXPORT int CBS_get_optional_asn1_bool(CBS *cbs, int *out, CBS_ASN1_TAG tag,
                                              int default_value);
OPENSSL_EXPORT int CBS_is_valid_asn1_bitstring(const CBS *cbs);
/* Bit 0 is the top bit of the first byte after the unused-bits count: in 05 a0, bits 0 and 2 are
   set. */
OPENSSL_EXPORT int CBS_asn1_bitstring_has_bit(const CBS *cbs, unsigned bit);
OPENSSL_EXPORT int CBS_is_valid_asn1_oid(const CBS *cbs);
OPENSSL_EXPORT char *CBS_asn1_oid_to_text(const CBS *cbs);
struct tm;
OPENSSL_EXPORT int CBS_parse_generalized_time(const CBS *cbs, struct tm *out_tm,
                                              int allow_timezone_offset);
OPENSSL_EXPORT int CBS_parse_utc_time(const CBS *cbs, struct tm *out_tm,
                                      int allow_timezone_offset);

/* Turns BER framing (indefinite and non-minimal lengths, constructed strings) into DER.
 * When nothing needs converting, |out| is the first element and |*out_storage| null;
 * otherwise |*out_storage| holds the converted input, freed with OPENSSL_free. */
OPENSSL_EXPORT int CBS_asn1_ber_to_der(CBS *in, CBS *out, uint8_t **out_storage);
OPENSSL_EXPORT int CBS_get_asn1_implicit_string(CBS *in, CBS *out, uint8_t **out_storage,
                                                CBS_ASN1_TAG outer_tag,
                                                CBS_ASN1_TAG inner_tag);

struct cbb_buffer_st {
  uint8_t *bytes;
  size_t length;
  size_t capacity;
  /* Clear for a CBB_init_fixed buffer, which belongs to the caller and cannot be reallocated;
     writing past capacity then fails. */
  unsigned growable : 1;
  /* Sticky, so one failed write makes later ones fail and a truncated result cannot be finished. */
  unsigned failed : 1;
};

/* A child has no storage of its own; it writes into the root's buffer after the space reserved for
   its length. */
struct cbb_child_st {
  struct cbb_buffer_st *buffer;
  /* An offset rather than a pointer, because growth may move bytes. */
  size_t prefix_offset;
  uint8_t prefix_size;
  /* A DER length varies in size, so contents may have to shift when it is filled in: 200 bytes
     need 81 c8 where one byte was reserved. */
  unsigned prefix_is_asn1 : 1;
};

struct cbb_st {
  /* The open child, if there is one. Writing to the parent flushes it first, fixing its length,
     after which that child must not be used. */
  CBB *pending_child;
  char is_child;
  union {
    struct cbb_buffer_st base;
    struct cbb_child_st child;
  } u;
};

/* Puts the record in a state that CBB_cleanup accepts even if CBB_init is not reached. */
OPENSSL_EXPORT void CBB_zero(CBB *cbb);
OPENSSL_EXPORT int CBB_init(CBB *cbb, size_t initial_capacity);
OPENSSL_EXPORT int CBB_init_fixed(CBB *cbb, uint8_t *buf, size_t len);
OPENSSL_EXPORT void CBB_cleanup(CBB *cbb);
/* Call on the root, not a child. For a growable buffer the bytes pass to the caller, who frees
   them with OPENSSL_free. */
OPENSSL_EXPORT int CBB_finish(CBB *cbb, uint8_t **out_data, size_t *out_len);
OPENSSL_EXPORT int CBB_flush(CBB *cbb);
OPENSSL_EXPORT const uint8_t *CBB_data(const CBB *cbb);
OPENSSL_EXPORT size_t CBB_len(const CBB *cbb);
OPENSSL_EXPORT int CBB_add_u8_length_prefixed(CBB *cbb, CBB *out_contents);
OPENSSL_EXPORT int CBB_add_u16_length_prefixed(CBB *cbb, CBB *out_contents);
OPENSSL_EXPORT int CBB_add_asn1(CBB *cbb, CBB *out_contents, CBS_ASN1_TAG tag);
OPENSSL_EXPORT int CBB_add_bytes(CBB *cbb, const uint8_t *data, size_t len);
OPENSSL_EXPORT int CBB_add_zeros(CBB *cbb, size_t len);
OPENSSL_EXPORT int CBB_add_space(CBB *cbb, uint8_t **out_data, size_t len);
/* Unlike CBB_add_space, the length does not change until CBB_did_write reports how much was used.
   The pointer is good until the next operation on the builder, which may move the buffer. */
OPENSSL_EXPORT int CBB_reserve(CBB *cbb, uint8_t **out_data, size_t len);
OPENSSL_EXPORT int CBB_did_write(CBB *cbb, size_t len);
OPENSSL_EXPORT int CBB_add_u8(CBB *cbb, uint8_t value);
OPENSSL_EXPORT int CBB_add_u16(CBB *cbb, uint16_t value);
OPENSSL_EXPORT int CBB_add_u32(CBB *cbb, uint32_t value);
OPENSSL_EXPORT int CBB_add_asn1_uint64(CBB *cbb, uint64_t value);
/* Follows the i2d convention: a null outp returns just the length, a null *outp receives a new
   allocation, and otherwise the bytes go to *outp, which advances past them. Errors give a
   negative result. */
OPENSSL_EXPORT int CBB_finish_i2d(CBB *cbb, uint8_t **outp);
OPENSSL_EXPORT int CBB_add_u24_length_prefixed(CBB *cbb, CBB *out_contents);
/* Drops the open child along with its prefix and the bytes written to it. */
OPENSSL_EXPORT void CBB_discard_child(CBB *cbb);
OPENSSL_EXPORT int CBB_add_u24(CBB *cbb, uint32_t value);
OPENSSL_EXPORT int CBB_add_u64(CBB *cbb, uint64_t value);
OPENSSL_EXPORT int CBB_add_u16le(CBB *cbb, uint16_t value);
OPENSSL_EXPORT int CBB_add_u32le(CBB *cbb, uint32_t value);
OPENSSL_EXPORT int CBB_add_u64le(CBB *cbb, uint64_t value);
OPENSSL_EXPORT int CBB_add_asn1_uint64_with_tag(CBB *cbb, uint64_t value, CBS_ASN1_TAG tag);
/* Two's complement in the fewest bytes: -128 is 02 01 80, whereas 128 is 02 02 00 80. */
OPENSSL_EXPORT int CBB_add_asn1_int64(CBB *cbb, int64_t value);
OPENSSL_EXPORT int CBB_add_asn1_int64_with_tag(CBB *cbb, int64_t value, CBS_ASN1_TAG tag);
OPENSSL_EXPORT int CBB_add_asn1_octet_string(CBB *cbb, const uint8_t *data, size_t data_len);
OPENSSL_EXPORT int CBB_add_asn1_bool(CBB *cbb, int value);
OPENSSL_EXPORT int CBB_add_asn1_oid_from_text(CBB *cbb, const char *text, size_t len);
/* Sorts the elements already written, since DER fixes the order of a SET OF by encoded bytes. */
OPENSSL_EXPORT int CBB_flush_asn1_set_of(CBB *cbb);

#if defined(__cplusplus)
}
#endif

#endif
