/* A small DER writer and reader: enough for elliptic-curve keys and ECDSA signatures. */

#include <nvx/cal/der.h>

#include <nvx/common/allocator.h>
#include <nvx/common/array_list.h>
#include <nvx/common/assert.h>
#include <nvx/common/error.h>

#include <string.h>

/* One element: for the reader the value points into the input; for an open container it is the container's buffer. */
struct der_tlv {
    uint8_t tag;
    /* Counts the octets at value, after the parser has dropped a BIT STRING's first octet or an
       INTEGER's sign octet, so it can be one less than the length stored in the input. */
    uint32_t length;
    /* Direct children only: s_parse adds one to the enclosing element per child, and grandchildren
       are counted on their own parent. */
    uint32_t count;
    /* Borrowed from the decoder's input, which must therefore outlive every use of the element.
       NULL for a NULL element. */
    const uint8_t *value;
};

/* An open container on the encoder's stack. */
struct der_container {
    uint8_t tag;
    /* Holds the contents alone; s_end puts the tag and length in front once the final size is
       known. */
    struct nvx_byte_buf buffer;
};

/* DER puts the length before the contents, so a container cannot be written straight to the
   output. Its children collect in a buffer of their own, and closing it writes the finished
   element into the buffer one level further out. */
struct nvx_der_encoder {
    struct nvx_allocator *allocator;
    size_t capacity;
    struct nvx_byte_buf storage;
    struct nvx_byte_buf *buffer; /* the storage, or the innermost open container's buffer */
    struct nvx_array_list stack; /* struct der_container */
};

/* The whole input is parsed up front into a flat list in which a container comes directly before
   its children. For example, 30 06 02 01 05 02 01 07 gives three entries: a SEQUENCE with count 2,
   then the integers 5 and 7. */
struct nvx_der_decoder {
    struct nvx_allocator *allocator;
    struct nvx_array_list tlvs; /* struct der_tlv */
    /* Position of the reader in tlvs: -1 before the first element, and the list's length once the
       end has been passed. */
    int tlv_idx;
    struct nvx_byte_cursor input;
    /* Number of nested s_parse calls in progress, the outermost included. */
    uint32_t depth;
    /* Kept as an index and not a pointer, because adding elements can move the list's memory. */
    int container; /* index of the element whose children are being parsed, -1 for none */
};

#define NVX_DER_MAX_DEPTH 16

/* Writing */

static size_t s_length_octets(size_t length) {
    /* Must agree case by case with s_write_length, since s_write_tlv reserves room from this
       count: 127 takes 1 octet, 200 takes 2 (81 C8) and 300 takes 3 (82 01 2C). */
    if (length < 128) {
        return 1;
    }
    if (length <= 0xFF) {
        return 2;
    }
    if (length <= 0xFFFF) {
        return 3;
    }
    return 5; /* the three-octet form is never written */
}

/* From 128 up, the first octet is 0x80 plus the number of length octets that follow, most
   significant first. The write results are not looked at because s_write_tlv has already made sure
   of the room. */
static void s_write_length(struct nvx_byte_buf *buf, uint32_t length) {
    if (length < 128) {
        nvx_byte_buf_write_u8(buf, (uint8_t)length);
    } else if (length <= 0xFF) {
        nvx_byte_buf_write_u8(buf, 0x81);
        nvx_byte_buf_write_u8(buf, (uint8_t)length);
    } else if (length <= 0xFFFF) {
        nvx_byte_buf_write_u8(buf, 0x82);
        nvx_byte_buf_write_be16(buf, (uint16_t)length);
    } else {
        nvx_byte_buf_write_u8(buf, 0x84);
        nvx_byte_buf_write_be32(buf, length);
    }
}

/* Writes one element whole, or nothing: the size is checked before the first byte goes out. */
static int s_write_tlv(struct nvx_byte_buf *buf, uint8_t tag, struct nvx_byte_cursor value) {
    bool has_prefix = false; /* a zero octet before the value */
    switch (tag) {
        case NVX_DER_INTEGER:
            /* An empty magnitude is the integer 0; a high first bit needs a zero to stay positive. */
            has_prefix = value.len == 0 || (value.ptr[0] & 0x80) != 0;
            break;
        case NVX_DER_BIT_STRING:
            has_prefix = true; /* no unused bits */
            break;
        case NVX_DER_BOOLEAN:
        case NVX_DER_NULL:
        case NVX_DER_OCTET_STRING:
        case NVX_DER_OBJECT_IDENTIFIER:
        case NVX_DER_UTF8_STRING:
        case NVX_DER_PRINTABLE_STRING:
        case NVX_DER_IA5_STRING:
        case NVX_DER_BMP_STRING:
        case NVX_DER_SEQUENCE:
        case NVX_DER_SET:
            break;
        default:
            /* Context-specific tags carry a number picked by the caller and so cannot be listed as
               cases. Other unlisted tags are refused before anything is written. */
            if ((tag & NVX_DER_CLASS_CONTEXT) == 0) {
                return nvx_raise_error(NVX_ERROR_CAL_MISMATCHED_DER_TYPE);
            }
            break;
    }
    /* The prefix counts as content: the magnitude 80 becomes 02 02 00 80, and an empty one becomes
       02 01 00. */
    size_t length = value.len + (has_prefix ? 1 : 0);
    /* Keeps the cast to uint32_t below from cutting the length short. */
    if (length > UINT32_MAX) {
        return nvx_raise_error(NVX_ERROR_INVALID_BUFFER_SIZE);
    }
    /* Tag, length octets and content: a 32-octet OCTET STRING needs 1 + 1 + 32 = 34 octets. */
    size_t total = 1 + s_length_octets(length) + length;
    /* The first test catches a sum that wrapped around, which can happen where size_t has 32 bits.
       The free room is found by subtraction so that this side cannot overflow. */
    if (total < length || buf->capacity - buf->len < total) {
        return nvx_raise_error(NVX_ERROR_INVALID_BUFFER_SIZE);
    }
    nvx_byte_buf_write_u8(buf, tag);
    s_write_length(buf, (uint32_t)length);
    if (has_prefix) {
        nvx_byte_buf_write_u8(buf, 0);
    }
    /* An empty value may come with a NULL pointer, as from nvx_der_encoder_write_null. */
    if (value.len > 0) {
        nvx_byte_buf_write(buf, value.ptr, value.len);
    }
    return NVX_OP_SUCCESS;
}

/* The capacity is a fixed limit: s_write_tlv fails when it is reached and does not grow the
   buffer. The same figure is used for each container, so it has to cover the complete encoding,
   headers included. */
struct nvx_der_encoder *nvx_der_encoder_new(struct nvx_allocator *allocator, size_t capacity) {
    struct nvx_der_encoder *encoder = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_der_encoder));
    if (!encoder) {
        return NULL;
    }
    encoder->allocator = allocator;
    encoder->capacity = capacity;
    if (nvx_byte_buf_init(&encoder->storage, allocator, capacity)) {
        nvx_mem_release(allocator, encoder);
        return NULL;
    }
    encoder->buffer = &encoder->storage;
    if (nvx_array_list_init_dynamic(&encoder->stack, allocator, 4, sizeof(struct der_container))) {
        nvx_byte_buf_clean_up(&encoder->storage);
        nvx_mem_release(allocator, encoder);
        return NULL;
    }
    return encoder;
}

/* Accepts NULL, which lets callers clean up without checking whether creation succeeded. */
void nvx_der_encoder_destroy(struct nvx_der_encoder *encoder) {
    if (encoder == NULL) {
        return;
    }
    /* Containers left open hold parts of what was being encoded: wipe them as well. */
    for (size_t i = 0; i < nvx_array_list_length(&encoder->stack); ++i) {
        struct der_container *container = NULL;
        nvx_array_list_get_at_ptr(&encoder->stack, (void **)&container, i);
        nvx_byte_buf_clean_up_secure(&container->buffer);
    }
    nvx_array_list_clean_up(&encoder->stack);
    nvx_byte_buf_clean_up_secure(&encoder->storage);
    nvx_mem_release(encoder->allocator, encoder);
}

/* Takes a big-endian magnitude and keeps leading zeros as given, so a caller that needs the
   shortest form strips them first, as nvx_ecc_encode_signature_raw_to_der does. */
int nvx_der_encoder_write_unsigned_integer(struct nvx_der_encoder *encoder, struct nvx_byte_cursor integer) {
    NVX_FATAL_ASSERT(integer.len <= UINT32_MAX);
    return s_write_tlv(encoder->buffer, NVX_DER_INTEGER, integer);
}

int nvx_der_encoder_write_boolean(struct nvx_der_encoder *encoder, bool boolean) {
    /* DER allows only 0xFF for true, although the reader takes any nonzero octet. */
    uint8_t value = boolean ? 0xFF : 0x00;
    return s_write_tlv(encoder->buffer, NVX_DER_BOOLEAN, nvx_byte_cursor_from_array(&value, 1));
}

int nvx_der_encoder_write_null(struct nvx_der_encoder *encoder) {
    return s_write_tlv(encoder->buffer, NVX_DER_NULL, nvx_byte_cursor_from_array(NULL, 0));
}

int nvx_der_encoder_write_bit_string(struct nvx_der_encoder *encoder, struct nvx_byte_cursor bit_string) {
    NVX_FATAL_ASSERT(bit_string.len <= UINT32_MAX);
    return s_write_tlv(encoder->buffer, NVX_DER_BIT_STRING, bit_string);
}

int nvx_der_encoder_write_octet_string(struct nvx_der_encoder *encoder, struct nvx_byte_cursor octet_string) {
    NVX_FATAL_ASSERT(octet_string.len <= UINT32_MAX);
    return s_write_tlv(encoder->buffer, NVX_DER_OCTET_STRING, octet_string);
}

int nvx_der_encoder_write_object_identifier(struct nvx_der_encoder *encoder, struct nvx_byte_cursor oid) {
    NVX_FATAL_ASSERT(oid.len <= UINT32_MAX);
    return s_write_tlv(encoder->buffer, NVX_DER_OBJECT_IDENTIFIER, oid);
}

/* Redirects all later writes into a new buffer until the matching s_end. Containers nest, so they
   must be closed in reverse order of opening. */
static int s_begin(struct nvx_der_encoder *encoder, uint8_t tag) {
    struct der_container container = {.tag = tag};
    nvx_byte_buf_init(&container.buffer, encoder->allocator, encoder->capacity);
    if (nvx_array_list_push_back(&encoder->stack, &container)) {
        /* The container did not get into the stack, so nvx_der_encoder_destroy would not find this
           buffer. */
        nvx_byte_buf_clean_up(&container.buffer);
        return NVX_OP_ERR;
    }
    struct der_container *top = NULL;
    /* The address is taken from the list after the push, because the local struct goes away on
       return and a growing list may have moved the earlier containers. */
    nvx_array_list_get_at_ptr(&encoder->stack, (void **)&top, nvx_array_list_length(&encoder->stack) - 1);
    encoder->buffer = &top->buffer;
    return NVX_OP_SUCCESS;
}

/* Closes the innermost container, whatever its kind, writing it into its parent. */
static int s_end(struct nvx_der_encoder *encoder) {
    size_t depth = nvx_array_list_length(&encoder->stack);
    if (depth == 0) {
        return nvx_raise_error(NVX_ERROR_LIST_EMPTY);
    }
    struct der_container container;
    /* Copied out before the pop, so the buffer now belongs to this function, which has to release
       it. */
    nvx_array_list_get_at(&encoder->stack, &container, depth - 1);
    nvx_array_list_pop_back(&encoder->stack);
    /* The target is switched back before the write, so that the closed element lands in its parent
       and not in its own buffer. */
    if (depth == 1) {
        encoder->buffer = &encoder->storage;
    } else {
        struct der_container *parent = NULL;
        /* With the top entry popped, the parent is the last one left, at depth - 2: closing the
           second of two open containers selects index 0. */
        nvx_array_list_get_at_ptr(&encoder->stack, (void **)&parent, depth - 2);
        encoder->buffer = &parent->buffer;
    }
    int result = s_write_tlv(encoder->buffer, container.tag, nvx_byte_cursor_from_buf(&container.buffer));
    /* Done whether or not the write succeeded. After a failure the container's contents are gone,
       so the encoding cannot be resumed. */
    nvx_byte_buf_clean_up_secure(&container.buffer);
    return result;
}

int nvx_der_encoder_begin_sequence(struct nvx_der_encoder *encoder) {
    return s_begin(encoder, NVX_DER_SEQUENCE);
}

int nvx_der_encoder_end_sequence(struct nvx_der_encoder *encoder) {
    return s_end(encoder);
}

int nvx_der_encoder_begin_set(struct nvx_der_encoder *encoder) {
    return s_begin(encoder, NVX_DER_SET);
}

int nvx_der_encoder_end_set(struct nvx_der_encoder *encoder) {
    return s_end(encoder);
}

int nvx_der_encoder_begin_context_aware_tag(struct nvx_der_encoder *encoder, bool is_constructed, uint8_t tag_number) {
    /* The tag number has five bits, and 31 there announces a number spread over further octets, a
       form that is not written here. */
    if (tag_number > 30) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    /* A constructed tag with number 1 gives 0x80 | 0x20 | 1 = 0xA1. */
    return s_begin(encoder, (uint8_t)(NVX_DER_CLASS_CONTEXT | (is_constructed ? NVX_DER_FORM_CONSTRUCTED : 0) | tag_number));
}

int nvx_der_encoder_end_context_aware_tag(struct nvx_der_encoder *encoder) {
    return s_end(encoder);
}

/* Fails while a container is still open or when nothing has been written. The cursor points into
   the encoder's storage and must be used before the encoder is destroyed. */
int nvx_der_encoder_get_contents(struct nvx_der_encoder *encoder, struct nvx_byte_cursor *contents) {
    if (nvx_array_list_length(&encoder->stack) > 0 || encoder->storage.len == 0) {
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    *contents = nvx_byte_cursor_from_buf(&encoder->storage);
    return NVX_OP_SUCCESS;
}

/* Reading */

static int s_malformed(void) {
    return nvx_raise_error(NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
}

/* Undoes s_write_length: 82 01 2C reads as 300. Returns false if the input ends inside the length. */
static bool s_read_length(struct nvx_byte_cursor *cur, uint32_t *length) {
    uint8_t first = 0;
    if (!nvx_byte_cursor_read_u8(cur, &first)) {
        return false;
    }
    if (first < 0x80) {
        *length = first;
        return true;
    }
    switch (first) {
        case 0x81: {
            uint8_t v = 0;
            if (!nvx_byte_cursor_read_u8(cur, &v)) {
                return false;
            }
            *length = v;
            return true;
        }
        case 0x82: {
            uint16_t v = 0;
            if (!nvx_byte_cursor_read_be16(cur, &v)) {
                return false;
            }
            *length = v;
            return true;
        }
        case 0x84:
            return nvx_byte_cursor_read_be32(cur, length);
        default:
            return false; /* indefinite (0x80), three octets (0x83) and anything longer */
    }
}

/* Appends each element of input to the list and calls itself for the contents of constructed ones,
   so a child is listed right after its parent and before the parent's next sibling. */
static int s_parse(struct nvx_der_decoder *decoder, struct nvx_byte_cursor input) {
    /* Bounds the recursion, and so the stack used by hostile nesting. The outermost call counts as
       1, which leaves room for 15 constructed elements inside one another. */
    if (++decoder->depth > NVX_DER_MAX_DEPTH) {
        return s_malformed();
    }
    while (input.len > 0) {
        struct der_tlv tlv = {0};
        if (!nvx_byte_cursor_read_u8(&input, &tlv.tag) || !s_read_length(&input, &tlv.length)) {
            return s_malformed();
        }
        /* Has to come before the switch, which reads start[0] on the strength of this bound. */
        if (tlv.length > input.len) {
            return s_malformed();
        }
        const uint8_t *start = input.ptr;
        /* Keeps the length as stored, since the cases below may shorten tlv.length while the
           cursor must still move over the full element. */
        const uint32_t element_length = tlv.length;
        tlv.value = start;
        switch (tlv.tag) {
            case NVX_DER_NULL:
                tlv.value = NULL;
                break;
            case NVX_DER_BIT_STRING:
                /* The first octet gives the number of unused bits and is mandatory. If it stands
                   alone there are no bits at all, so it must be 0. */
                if (tlv.length == 0 || (tlv.length == 1 && start[0] != 0)) {
                    return s_malformed();
                }
                tlv.value++;
                tlv.length--;
                break;
            case NVX_DER_INTEGER:
                if (tlv.length == 0) {
                    return s_malformed();
                }
                if (start[0] & 0x80) {
                    return nvx_raise_error(NVX_ERROR_CAL_DER_UNSUPPORTED_NEGATIVE_INT);
                }
                /* Drops the sign octet, so 02 02 00 80 yields the single octet 80. A lone zero
                   stays, so the integer 0 is one octet long and not empty. */
                if (tlv.length > 1 && start[0] == 0) {
                    tlv.value++;
                    tlv.length--;
                }
                break;
            default:
                break;
        }
        /* The whole element, then any line feeds a text transport left after it. */
        nvx_byte_cursor_advance(&input, element_length);
        while (input.len > 0 && input.ptr[0] == 0x0A) {
            nvx_byte_cursor_advance(&input, 1);
        }

        if (nvx_array_list_push_back(&decoder->tlvs, &tlv)) {
            return nvx_raise_error(NVX_ERROR_INVALID_STATE);
        }
        int index = (int)nvx_array_list_length(&decoder->tlvs) - 1;
        if (decoder->container >= 0) {
            struct der_tlv *parent = NULL;
            /* Looked up anew for each child, because the push above may have moved the list. */
            nvx_array_list_get_at_ptr(&decoder->tlvs, (void **)&parent, (size_t)decoder->container);
            parent->count++;
        }
        if (tlv.tag & NVX_DER_FORM_CONSTRUCTED) {
            /* Restored after the recursion so that following siblings are counted on this level's
               container again. */
            int saved = decoder->container;
            decoder->container = index;
            int result = s_parse(decoder, nvx_byte_cursor_from_array(start, element_length));
            decoder->container = saved;
            if (result) {
                /* Any failure inside a container is reported as malformed, even a negative
                   integer, which has its own error only at the outermost level. */
                return s_malformed();
            }
        }
    }
    /* The error paths leave the counter raised, which does no harm because nvx_der_decoder_new
       then discards the decoder. */
    decoder->depth--;
    return NVX_OP_SUCCESS;
}

/* Returns a decoder only if the entire input parsed. It does not copy the input, so those bytes
   must stay in place while elements are read. */
struct nvx_der_decoder *nvx_der_decoder_new(struct nvx_allocator *allocator, struct nvx_byte_cursor input) {
    struct nvx_der_decoder *decoder = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_der_decoder));
    if (!decoder) {
        return NULL;
    }
    decoder->allocator = allocator;
    decoder->input = input;
    decoder->tlv_idx = -1;
    decoder->container = -1;
    if (nvx_array_list_init_dynamic(&decoder->tlvs, allocator, 16, sizeof(struct der_tlv)) ||
        s_parse(decoder, input)) {
        nvx_der_decoder_destroy(decoder);
        return NULL;
    }
    return decoder;
}

void nvx_der_decoder_destroy(struct nvx_der_decoder *decoder) {
    if (decoder == NULL) {
        return;
    }
    nvx_array_list_clean_up(&decoder->tlvs);
    nvx_mem_release(decoder->allocator, decoder);
}

/* Must be called once before the first element can be read. The position stops at the list's
   length, so further calls at the end keep returning false. */
bool nvx_der_decoder_next(struct nvx_der_decoder *decoder) {
    int length = (int)nvx_array_list_length(&decoder->tlvs);
    if (decoder->tlv_idx < length) {
        decoder->tlv_idx++;
    }
    return decoder->tlv_idx < length;
}

void nvx_der_decoder_reset(struct nvx_der_decoder *decoder) {
    decoder->tlv_idx = -1;
}

/* Stops the program if there is no current element, that is before the first nvx_der_decoder_next
   or after it returned false. */
static struct der_tlv s_current(struct nvx_der_decoder *decoder) {
    NVX_FATAL_ASSERT_TEXT_(
        decoder->tlv_idx >= 0 && decoder->tlv_idx < (int)decoder->tlvs.length,
        "decoder->tlv_idx < (int)decoder->tlvs.length");
    struct der_tlv tlv;
    nvx_array_list_get_at(&decoder->tlvs, &tlv, (size_t)decoder->tlv_idx);
    return tlv;
}

enum nvx_der_type nvx_der_decoder_tlv_type(struct nvx_der_decoder *decoder) {
    return (enum nvx_der_type)s_current(decoder).tag;
}

size_t nvx_der_decoder_tlv_length(struct nvx_der_decoder *decoder) {
    return s_current(decoder).length;
}

size_t nvx_der_decoder_tlv_count(struct nvx_der_decoder *decoder) {
    struct der_tlv tlv = s_current(decoder);
    /* A count makes sense only for elements that can have children, so asking for it on a
       primitive one is a programming error and not an input error. */
    NVX_FATAL_ASSERT_TEXT_(tlv.tag & NVX_DER_FORM_CONSTRUCTED, "tlv.tag & NVX_DER_FORM_CONSTRUCTED");
    return tlv.count;
}

int nvx_der_decoder_tlv_string(struct nvx_der_decoder *decoder, struct nvx_byte_cursor *string) {
    struct der_tlv tlv = s_current(decoder);
    if (tlv.tag != NVX_DER_BIT_STRING && tlv.tag != NVX_DER_OCTET_STRING) {
        return nvx_raise_error(NVX_ERROR_CAL_MISMATCHED_DER_TYPE);
    }
    *string = nvx_byte_cursor_from_array(tlv.value, tlv.length);
    return NVX_OP_SUCCESS;
}

int nvx_der_decoder_tlv_unsigned_integer(struct nvx_der_decoder *decoder, struct nvx_byte_cursor *integer) {
    struct der_tlv tlv = s_current(decoder);
    if (tlv.tag != NVX_DER_INTEGER) {
        return nvx_raise_error(NVX_ERROR_CAL_MISMATCHED_DER_TYPE);
    }
    *integer = nvx_byte_cursor_from_array(tlv.value, tlv.length);
    return NVX_OP_SUCCESS;
}

int nvx_der_decoder_tlv_boolean(struct nvx_der_decoder *decoder, bool *boolean) {
    struct der_tlv tlv = s_current(decoder);
    if (tlv.tag != NVX_DER_BOOLEAN) {
        return nvx_raise_error(NVX_ERROR_CAL_MISMATCHED_DER_TYPE);
    }
    /* A BOOLEAN has exactly one content octet; an empty one has nothing to read. */
    if (tlv.length != 1) {
        return s_malformed();
    }
    *boolean = tlv.value[0] != 0;
    return NVX_OP_SUCCESS;
}

/* Gives the contents of any type but NULL, with the parser's trimming of INTEGER and BIT STRING
   applied; for a constructed element these are the encoded children. */
int nvx_der_decoder_tlv_blob(struct nvx_der_decoder *decoder, struct nvx_byte_cursor *blob) {
    struct der_tlv tlv = s_current(decoder);
    NVX_FATAL_ASSERT_TEXT_(tlv.tag != NVX_DER_NULL, "tlv->tag != NVX_DER_NULL");
    *blob = nvx_byte_cursor_from_array(tlv.value, tlv.length);
    return NVX_OP_SUCCESS;
}

/* Parses DER wrapped inside a string, such as the key within PKCS#8. The new decoder has its own
   list and position and the caller must destroy it, but its elements still point into the original
   input. */
struct nvx_der_decoder *nvx_der_decoder_nested_tlv_decoder(struct nvx_der_decoder *decoder) {
    struct der_tlv tlv = s_current(decoder);
    if (tlv.tag != NVX_DER_BIT_STRING && tlv.tag != NVX_DER_OCTET_STRING) {
        nvx_raise_error(NVX_ERROR_CAL_MISMATCHED_DER_TYPE);
        return NULL;
    }
    return nvx_der_decoder_new(decoder->allocator, nvx_byte_cursor_from_array(tlv.value, tlv.length));
}
