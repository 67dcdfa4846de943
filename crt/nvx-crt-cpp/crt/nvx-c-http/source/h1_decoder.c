/*
 * Decodes a stream of HTTP/1 requests or responses that arrives in pieces of whatever size and
 * reports it through the callbacks of a vtable. nvx_h1_decode runs the current state function
 * until the input is used up or a message ends: s_state_getline cuts out lines and hands them to
 * process_line, while the body states pass bytes on. A message goes from start line to headers to
 * a chunked, counted or connection-closed body, with trailers after the chunks. On x86-64 a SIMD
 * scan finds and checks whole lines, with a byte-wise path behind it. s_reset_state readies the
 * decoder for the next message.
 */
#include <nvx/http/private/h1_decoder.h>

#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/math.h>
#include <nvx/http/private/strutil.h>

#include <string.h>

#if defined(__x86_64__)
#    include <immintrin.h>
#endif

struct nvx_h1_decoder;
/* Consumes bytes from the front of input and returns nonzero on failure, its own or a callback's.
   nvx_h1_decode calls it in a loop while input is left, so a state that neither consumes, nor
   fails, nor ends the message would spin there forever. */
typedef int(state_fn)(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor *input);
/* Gets one line with its CR LF already removed. The bytes lie in the caller's input or in
   scratch_space, which the next partial line overwrites, so a handler must not keep the cursor
   past its own return. */
typedef int(linestate_fn)(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor line);

/* Field order matters here: s_reset_state zeroes the memory from content_processed up to
   header_block in one memset. A new field that describes one message belongs inside that range;
   one that must outlive a message, such as the vtable, belongs outside it. */
struct nvx_h1_decoder {
    struct nvx_allocator *alloc;
    /* Holds a line that began in an earlier input piece. */
    struct nvx_byte_buf scratch_space;
    /* run_state and process_line change together through s_set_state and s_set_line_state.
       process_line is set while run_state is s_state_getline and NULL in the body states, which do
       not work on lines. */
    state_fn *run_state;
    linestate_fn *process_line;

    /* Bit set of NVX_HTTP_TRANSFER_ENCODING_ flags gathered over all transfer-encoding headers of
       a message. It lies before the zeroed range, so s_reset_state clears it separately. */
    int transfer_encoding;
    /* Cleared together at the end of every message: content_processed through head_size. */
    uint64_t content_processed;
    /* Is 0 both for a header that says 0 and for a missing header; content_length_received tells
       the two apart. */
    uint64_t content_length;
    uint64_t chunk_processed;
    uint64_t chunk_size;
    /* Set once the zero-size chunk has arrived. Trailers reuse s_linestate_header, and this flag
       tells s_end_of_header_block that the empty line now ends the message and not the head. */
    bool doing_trailers;
    bool is_done;
    /* The first flag is a caller's wish that becomes body_headers_ignored once a 2xx status is
       seen. Ignored means length headers are still parsed and reported but no body is read;
       forbidden means a transfer-encoding or a nonzero content-length is an error. */
    bool body_headers_ignored_on_2xx;
    bool body_headers_ignored;
    bool body_headers_forbidden;
    bool content_length_received;
    bool reading_indeterminate_body;
    /* Bytes of the current head or trailer block, lines and line ends counted. */
    size_t head_size;

    enum nvx_http_header_block header_block;
    /* What the one-pass scan learnt of the line being handled, when it found it in place. */
    bool line_scanned;
    /* This field and the two after it hold meaning only while line_scanned is true. The byte-wise
       path leaves them stale, so a handler must test line_scanned first. */
    bool line_clean;
    bool line_name_is_token;
    size_t line_colon;
    const void *logging_id;
    struct nvx_h1_decoder_vtable vtable;
    bool is_decoding_requests;
    void *user_data;
};

static const struct nvx_byte_cursor s_http_1_0 = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("HTTP/1.0");
static const struct nvx_byte_cursor s_http_1_1 = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("HTTP/1.1");

static int s_linestate_request(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor line);
static int s_linestate_response(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor line);
static int s_linestate_header(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor line);
static int s_linestate_chunk_size(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor line);
static int s_linestate_chunk_terminator(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor line);
static int s_state_getline(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor *input);
static int s_state_unchunked_body(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor *input);
static int s_state_chunk(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor *input);
static int s_state_indeterminate_length_body(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor *input);

/* Cursor steps of the per-byte paths, kept inline. */
static inline struct nvx_byte_cursor s_cursor(const uint8_t *ptr, size_t len) {
    struct nvx_byte_cursor cursor = {.len = len, .ptr = (uint8_t *)ptr};
    return cursor;
}

/* Cuts len bytes off the front and returns them as a cursor into the same memory. The caller must
   make sure that len is at most cursor->len, as nothing here checks it. A zero length leaves the
   cursor alone, so no offset is added to a null pointer. */
static inline struct nvx_byte_cursor s_advance(struct nvx_byte_cursor *cursor, size_t len) {
    struct nvx_byte_cursor taken = s_cursor(cursor->ptr, len);
    if (len > 0) {
        cursor->ptr += len;
        cursor->len -= len;
    }
    return taken;
}

static int s_protocol_error(void) {
    return nvx_raise_error(NVX_ERROR_HTTP_PROTOCOL_ERROR);
}

/* Switches to a body state. Dropping the scratch length means the next line state starts with no
   leftover bytes of an earlier line. */
static void s_set_state(struct nvx_h1_decoder *decoder, state_fn *state) {
    decoder->scratch_space.len = 0;
    decoder->run_state = state;
    decoder->process_line = NULL;
}

/* Handlers call this while their line may still point into scratch_space. That works because
   setting len to 0 forgets the bytes without overwriting or freeing them. */
static void s_set_line_state(struct nvx_h1_decoder *decoder, linestate_fn *line_handler) {
    decoder->scratch_space.len = 0;
    decoder->run_state = s_state_getline;
    decoder->process_line = line_handler;
}

/* Readies the decoder for a new message while it keeps the allocator, scratch buffer, vtable, user
   data and logging id. The body_headers_ignored settings are among what is wiped, so they hold for
   one message at a time. */
static void s_reset_state(struct nvx_h1_decoder *decoder) {
    s_set_line_state(decoder, decoder->is_decoding_requests ? s_linestate_request : s_linestate_response);
    decoder->transfer_encoding = 0;
    decoder->header_block = NVX_HTTP_HEADER_BLOCK_MAIN;
    memset(
        &decoder->content_processed,
        0,
        offsetof(struct nvx_h1_decoder, header_block) - offsetof(struct nvx_h1_decoder, content_processed));
}

/* Raises the flag that stops the loop in nvx_h1_decode and then reports the end. The reset is left
   to nvx_h1_decode, so the getters still describe the finished message while on_done runs. */
static int s_mark_done(struct nvx_h1_decoder *decoder) {
    decoder->is_done = true;
    return decoder->vtable.on_done(decoder->user_data);
}

/* Echoes a refused header line for debugging, without the value of a credential header. */
static void s_log_bad_header(const struct nvx_h1_decoder *decoder, struct nvx_byte_cursor line) {
    /* The name is trimmed before the lookup, so a credential header refused for a blank before its
       colon is still recognised and its value masked. Without a colon there is no name to look up
       and the whole line is echoed. */
    const uint8_t *colon = line.len ? memchr(line.ptr, ':', line.len) : NULL;
    if (colon) {
        struct nvx_byte_cursor name = s_cursor(line.ptr, (size_t)(colon - line.ptr));
        if (nvx_http_header_value_is_secret(nvx_strutil_trim_http_whitespace(name))) {
            NVX_LOGF_DEBUG(
                NVX_LS_HTTP_STREAM,
                "id=%p: Bad header is: '%.*s: *****'",
                decoder->logging_id,
                NVX_BYTE_CURSOR_PRI(name));
            return;
        }
    }
    NVX_LOGF_DEBUG(NVX_LS_HTTP_STREAM, "id=%p: Bad header is: '%.*s'", decoder->logging_id, NVX_BYTE_CURSOR_PRI(line));
}

/* Counts a line of the current head or trailer block against its limit. */
static int s_count_head_line(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor line) {
    /* The 2 stands for the CR LF that was stripped. Because single lines are capped too, the sum
       passes the limit long before size_t could wrap. The count starts again at 0 for trailers,
       which thus get a full allowance of their own. */
    decoder->head_size += line.len + 2;
    if (decoder->head_size > NVX_H1_DECODER_MAX_HEAD_SIZE) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_STREAM,
            "id=%p: Incoming header block exceeds the limit of %d bytes.",
            decoder->logging_id,
            NVX_H1_DECODER_MAX_HEAD_SIZE);
        return s_protocol_error();
    }
    return NVX_OP_SUCCESS;
}

static int s_line_too_long(const struct nvx_h1_decoder *decoder) {
    NVX_LOGF_ERROR(
        NVX_LS_HTTP_STREAM,
        "id=%p: Incoming line exceeds the limit of %d bytes.",
        decoder->logging_id,
        NVX_H1_DECODER_MAX_LINE_SIZE);
    return s_protocol_error();
}

/* Grows the buffer as needed, so callers check the line limit before they append; otherwise a peer
   that never sends a line end could make it grow without bound. */
static int s_append_to_scratch(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor piece) {
    if (nvx_byte_buf_append_dynamic(&decoder->scratch_space, &piece)) {
        int error = nvx_last_error();
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_STREAM,
            "id=%p: Internal buffer write failed with error code %d (%s)",
            decoder->logging_id,
            error,
            nvx_error_name(error));
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

/* What one pass over the bytes of a line found. */
struct s_line_scan {
    size_t lf;           /* index of the LF that ends the line, a CR before it */
    size_t colon;        /* index of the first colon before it, or SIZE_MAX */
    bool clean;          /* no control byte but tab and no DEL before the CR */
    bool name_is_token;  /* at least one byte before the colon, all of them token bytes */
};

/* Contract of the line scanners: true means that scan is filled in and lf is the index of the LF
   of a complete line. False says nothing about validity; it hands the input to the byte-wise
   search, and scan must then not be read. */
typedef bool(scan_fn)(const uint8_t *ptr, size_t len, struct s_line_scan *scan);

/* The byte-wise path: no scan, every line goes through the checks of its handler. */
static bool s_scan_line_bytewise(const uint8_t *ptr, size_t len, struct s_line_scan *scan) {
    (void)ptr;
    (void)len;
    (void)scan;
    return false;
}

#if defined(__x86_64__)
/*
 * Finds the line end, the first colon and whether the line holds only what a header or status line may hold, in
 * one pass over blocks of 16 or 32 bytes: the common well-formed line is then handled without looking at a byte
 * again. Returns false where no CR LF ends a line within the input (or a bare LF comes first): the byte-wise path
 * decides then. Both widths share this body; each block gives bit masks of LF, colon, control bytes and bytes a
 * header name may not hold.
 */
#    define NVX_H1_SCAN_BODY(WIDTH, LOAD, ON_BLOCK)                                                                 \
        const size_t limit = len < NVX_H1_DECODER_MAX_LINE_SIZE + 2 ? len : NVX_H1_DECODER_MAX_LINE_SIZE + 2;        \
        size_t first_bad = SIZE_MAX;                                                                                 \
        scan->colon = SIZE_MAX;                                                                                      \
        scan->name_is_token = true;                                                                                  \
        for (size_t at = 0; at < limit; at += (WIDTH)) {                                                             \
            uint32_t valid = (WIDTH) == 32 ? 0xFFFFFFFFu : 0xFFFFu;                                                  \
            uint8_t tail[WIDTH];                                                                                     \
            const uint8_t *block = ptr + at;                                                                         \
            if (limit - at < (WIDTH)) {                                                                              \
                /* Never read past the input: the tail goes through a copy. */                                       \
                memset(tail, 0, sizeof(tail));                                                                       \
                memcpy(tail, ptr + at, limit - at);                                                                  \
                block = tail;                                                                                        \
                valid = (1u << (limit - at)) - 1;                                                                    \
            }                                                                                                        \
            uint32_t lf_mask, colon_mask, control_mask, non_token_mask;                                              \
            ON_BLOCK(LOAD(block), &lf_mask, &colon_mask, &control_mask, &non_token_mask, scan->colon == SIZE_MAX); \
            uint32_t lf = lf_mask & valid;                                                                           \
            uint32_t before_end = lf ? (lf & (0u - lf)) - 1 : valid;                                                 \
            if (scan->colon == SIZE_MAX) {                                                                           \
                uint32_t colon = colon_mask & before_end;                                                            \
                uint32_t name_bytes = colon ? (colon & (0u - colon)) - 1 : before_end;                               \
                if (non_token_mask & name_bytes) {                                                                   \
                    scan->name_is_token = false;                                                                     \
                }                                                                                                    \
                if (colon) {                                                                                         \
                    scan->colon = at + (size_t)__builtin_ctz(colon);                                                 \
                }                                                                                                    \
            }                                                                                                        \
            if (first_bad == SIZE_MAX && (control_mask & before_end)) {                                              \
                first_bad = at + (size_t)__builtin_ctz(control_mask & before_end);                                   \
            }                                                                                                        \
            if (lf) {                                                                                                \
                size_t index = at + (size_t)__builtin_ctz(lf);                                                       \
                if (index == 0 || ptr[index - 1] != '\r') {                                                          \
                    return false;                                                                                    \
                }                                                                                                    \
                scan->lf = index;                                                                                    \
                /* The CR that ends the line is the only control byte a clean line holds. */                         \
                scan->clean = first_bad == index - 1;                                                                \
                scan->name_is_token = scan->name_is_token && scan->colon != SIZE_MAX && scan->colon > 0;             \
                return true;                                                                                         \
            }                                                                                                        \
        }                                                                                                            \
        return false;

/* Bytes in [low, high], unsigned. */
static inline __m128i s_in_range_sse2(__m128i v, uint8_t low, uint8_t high) {
    /* Subtracting low moves the range to start at 0, and smaller bytes wrap round to large values,
       so one unsigned comparison tests both bounds. For '(' to ')' the span is 1: '*' gives 2 and
       fails, while the byte just below '(' gives 255 and fails too. */
    __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8((char)low));
    return _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8((char)(high - low))), shifted);
}

static inline __m128i s_load_sse2(const uint8_t *block) {
    /* The unaligned load is required, since a line can start at whatever address in the input. */
    return _mm_loadu_si128((const __m128i *)(const void *)block);
}

static inline void s_block_sse2(
    __m128i v,
    uint32_t *lf,
    uint32_t *colon,
    uint32_t *control,
    uint32_t *non_token,
    bool in_name) {
    *lf = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
    /* This range also takes in CR, LF and tab. Tab is removed from the control mask below because
       header values may hold it; CR stays in, since the scan body expects the line's own CR to be
       the first control byte it meets. */
    __m128i low = s_in_range_sse2(v, 0x00, 0x1F);
    __m128i del = _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F));
    *control = (uint32_t)_mm_movemask_epi8(
        _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), low), del));
    *colon = 0;
    *non_token = 0;
    /* The token test costs most of the work in a block and matters only up to the first colon, so
       it is skipped once a colon was found in an earlier block. The signed comparison with zero
       picks out the bytes from 0x80 up, as they are negative when read as signed. */
    if (in_name) {
        /* Controls, space, the separators, DEL and every byte above 0x7F. */
        __m128i bad = _mm_or_si128(_mm_or_si128(low, del), _mm_cmplt_epi8(v, _mm_setzero_si128()));
        bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
        bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
        bad = _mm_or_si128(bad, s_in_range_sse2(v, '(', ')'));
        bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
        bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8('/')));
        bad = _mm_or_si128(bad, s_in_range_sse2(v, ':', '@'));
        bad = _mm_or_si128(bad, s_in_range_sse2(v, '[', ']'));
        bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8('{')));
        bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8('}')));
        *non_token = (uint32_t)_mm_movemask_epi8(bad);
        *colon = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(':')));
    }
}

/* Take the nine bytes "Host: a" CR LF. They go through the zero-padded tail with valid = 0x1FF. LF
   is at 8, so before_end = 0xFF; the colon at 4 leaves name_bytes = 0x0F, all token bytes. The
   first control byte is the CR at 7, which equals index - 1, so the line is clean. A control byte
   earlier in the value would come first and make it unclean. */
static bool s_scan_line_sse2(const uint8_t *ptr, size_t len, struct s_line_scan *scan) {
    NVX_H1_SCAN_BODY(16, s_load_sse2, s_block_sse2)
}

/* The target attribute lets this function use AVX2 although the rest of the file is built for the
   baseline CPU. It and the other functions marked this way must be reached only after a runtime
   check for AVX2. */
__attribute__((target("avx2"))) static inline __m256i s_load_avx2(const uint8_t *block) {
    return _mm256_loadu_si256((const __m256i *)(const void *)block);
}

/*
 * Token bytes by nibble lookup: the low nibble picks a byte whose bit h says whether 0xh? is a token byte (bits
 * for 0x2?-0x7? only, so controls, space and bytes above 0x7F are never tokens).
 */
__attribute__((target("avx2"))) static inline void s_block_avx2(
    __m256i v,
    uint32_t *lf,
    uint32_t *colon,
    uint32_t *control,
    uint32_t *non_token,
    bool in_name) {
    *lf = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')));
    /* AVX2 has no unsigned byte comparison, so the minimum stands in for it: min(v, 0x1F) equals v
       exactly when v is at most 0x1F. */
    __m256i low = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v);
    __m256i del = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x7F));
    *control = (uint32_t)_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_andnot_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t')), low), del));
    *colon = 0;
    *non_token = 0;
    if (in_name) {
        /* Both tables are written twice because _mm256_shuffle_epi8 looks up within each 128-bit
           half separately. A change to one half must be repeated in the other, or the result would
           depend on where in the block a byte sits. */
        const __m256i by_low_nibble = _mm256_setr_epi8(
            (char)0xE8, (char)0xFC, (char)0xF8, (char)0xFC, (char)0xFC, (char)0xFC, (char)0xFC, (char)0xFC,
            (char)0xF8, (char)0xF8, (char)0xF4, (char)0x54, (char)0xD0, (char)0x54, (char)0xF4, (char)0x70,
            (char)0xE8, (char)0xFC, (char)0xF8, (char)0xFC, (char)0xFC, (char)0xFC, (char)0xFC, (char)0xFC,
            (char)0xF8, (char)0xF8, (char)0xF4, (char)0x54, (char)0xD0, (char)0x54, (char)0xF4, (char)0x70);
        const __m256i bit_of_high_nibble = _mm256_setr_epi8(
            1, 2, 4, 8, 16, 32, 64, (char)128, 0, 0, 0, 0, 0, 0, 0, 0,
            1, 2, 4, 8, 16, 32, 64, (char)128, 0, 0, 0, 0, 0, 0, 0, 0);
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        __m256i rows = _mm256_shuffle_epi8(by_low_nibble, _mm256_and_si256(v, nibble));
        /* There is no shift for single bytes, so 16-bit lanes are shifted and bits of the
           neighbouring byte leak in. For bytes 0x42 and 0x41 the lane 0x4142 becomes 0x0414; the
           mask turns the low byte 0x14 back into 0x04, the high nibble that was wanted. */
        __m256i bits = _mm256_shuffle_epi8(bit_of_high_nibble, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
        __m256i token = _mm256_and_si256(rows, bits);
        *non_token = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(token, _mm256_setzero_si256()));
        *colon = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(':')));
    }
}

__attribute__((target("avx2"))) static bool s_scan_line_avx2(const uint8_t *ptr, size_t len, struct s_line_scan *scan) {
    /* Same logic as the SSE2 scanner with twice the block width. A tail is shorter than 32 bytes,
       so the shift that builds its valid mask stays below the width of a 32-bit integer. */
    NVX_H1_SCAN_BODY(32, s_load_avx2, s_block_avx2)
}
#endif

/* Set only by tests and benchmarks, which force each scanner in turn; null picks the best one here. */
static scan_fn *s_forced_scanner;

static scan_fn *s_best_scanner(void) {
#if defined(__x86_64__)
    /* SSE2 needs no check because it is part of the x86-64 baseline. AVX2 is asked for at run
       time, since executing it on a CPU without it would raise an illegal instruction. */
    return __builtin_cpu_supports("avx2") ? s_scan_line_avx2 : s_scan_line_sse2;
#else
    return s_scan_line_bytewise;
#endif
}

static scan_fn *s_scanner(void) {
    /* Relaxed order is enough: the pointer is the only thing shared and it refers to code, so no
       other data has to become visible along with it. */
    scan_fn *forced = __atomic_load_n(&s_forced_scanner, __ATOMIC_RELAXED);
    return forced ? forced : s_best_scanner();
}

/* Returns false, and leaves the current choice in place, when the scanner is not built for this
   platform or the CPU lacks it. The setting is global and applies to all decoders in the process,
   from their next call of s_state_getline on. */
bool nvx_h1_decoder_force_line_scanner(enum nvx_h1_line_scanner scanner) {
    scan_fn *chosen = NULL;
    switch (scanner) {
        case NVX_H1_LINE_SCANNER_BYTEWISE: chosen = s_scan_line_bytewise; break;
#if defined(__x86_64__)
        case NVX_H1_LINE_SCANNER_SSE2: chosen = s_scan_line_sse2; break;
        case NVX_H1_LINE_SCANNER_AVX2: chosen = __builtin_cpu_supports("avx2") ? s_scan_line_avx2 : NULL; break;
#endif
        default: break;
    }
    if (!chosen) {
        return false;
    }
    __atomic_store_n(&s_forced_scanner, chosen, __ATOMIC_RELAXED);
    return true;
}

void nvx_h1_decoder_reset_line_scanner(void) {
    __atomic_store_n(&s_forced_scanner, NULL, __ATOMIC_RELAXED);
}

static int s_state_getline(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor *input) {
    /* The fast path needs the whole line in the input. Once scratch_space holds the start of a
       line, a scan of the new piece would take the rest of that line for a line of its own. */
    if (decoder->scratch_space.len == 0) {
        /* Whole lines in the input are handled here, one after another while they stay lines of one block. */
        struct s_line_scan scan;
        bool handled = false;
        scan_fn *scan_line = s_scanner();
        while (scan_line(input->ptr, input->len, &scan)) {
            /* The line is taken off the input before its handler runs, so whatever state the
               handler chooses continues right behind the LF. The scan looks at no more than the
               maximum line plus its CR LF, so the length needs no further check here. */
            struct nvx_byte_cursor line = s_advance(input, scan.lf + 1);
            line.len -= 2; /* CR LF */
            decoder->line_scanned = true;
            decoder->line_clean = scan.clean;
            decoder->line_name_is_token = scan.name_is_token;
            decoder->line_colon = scan.colon;
            linestate_fn *handler = decoder->process_line;
            int result = handler(decoder, line);
            /* Cleared straight after the handler, because the next line may come through the
               byte-wise path and must not be judged by the findings of this one. */
            decoder->line_scanned = false;
            handled = true;
            /* The loop goes on only from one header line to the next. An error, the end of the
               message or a change of state or handler goes back to nvx_h1_decode, which stops or
               calls the new state with the rest of the input. */
            if (result || decoder->is_done || decoder->run_state != s_state_getline ||
                decoder->process_line != handler || handler != s_linestate_header) {
                return result;
            }
        }
        /* At least one line was consumed, so returning is progress. If part of a line is left in
           the input, nvx_h1_decode calls again, the scan fails at once and the code below stores
           the part. */
        if (handled) {
            return NVX_OP_SUCCESS;
        }
    }
    const bool has_prev_data = decoder->scratch_space.len > 0;
    size_t search_from = 0;
    size_t line_end = SIZE_MAX; /* index of the LF that ends the line */
    while (search_from < input->len) {
        const uint8_t *lf = memchr(input->ptr + search_from, '\n', input->len - search_from);
        if (!lf) {
            break;
        }
        size_t index = (size_t)(lf - input->ptr);
        /* CR and LF may arrive in different pieces. If the earlier piece ended in "Host: a" CR and
           this one starts with LF, the CR is the last byte of scratch_space, so the LF at index 0
           still ends the line. */
        bool cr_before = index > 0 ? input->ptr[index - 1] == '\r'
                                   : has_prev_data &&
                                         decoder->scratch_space.buffer[decoder->scratch_space.len - 1] == '\r';
        if (cr_before) {
            line_end = index;
            break;
        }
        /* A bare LF is not a line end: it stays in the line and fails the line's checks. */
        search_from = index + 1;
    }

    if (line_end == SIZE_MAX) {
        /* The line goes on: room for its LF is still needed. */
        if (decoder->scratch_space.len + input->len > NVX_H1_DECODER_MAX_LINE_SIZE + 1) {
            return s_line_too_long(decoder);
        }
        if (s_append_to_scratch(decoder, *input)) {
            return NVX_OP_ERR;
        }
        s_advance(input, input->len);
        return NVX_OP_SUCCESS;
    }

    struct nvx_byte_cursor piece = s_advance(input, line_end + 1);
    struct nvx_byte_cursor line = piece;
    if (has_prev_data) {
        /* Here both parts together include the CR LF, hence the allowance of 2. The check comes
           before the append so that an overlong line does not enlarge the buffer. */
        if (decoder->scratch_space.len + piece.len > NVX_H1_DECODER_MAX_LINE_SIZE + 2) {
            return s_line_too_long(decoder);
        }
        if (s_append_to_scratch(decoder, piece)) {
            return NVX_OP_ERR;
        }
        line = nvx_byte_cursor_from_buf(&decoder->scratch_space);
    }
    /* This cannot underflow: the search accepted the LF only with a CR before it, so there are at
       least two bytes. */
    line.len -= 2; /* CR LF */
    if (line.len > NVX_H1_DECODER_MAX_LINE_SIZE) {
        return s_line_too_long(decoder);
    }
    /* The bytes stay in place until the next append, which the handler never makes. */
    decoder->scratch_space.len = 0;
    return decoder->process_line(decoder, line);
}

/* Splits at single spaces into at most max_pieces pieces (the last takes the rest); returns how many. */
static size_t s_split_spaces(struct nvx_byte_cursor line, struct nvx_byte_cursor *pieces, size_t max_pieces) {
    size_t count = 0;
    /* Stops one short of max_pieces so that the remainder, spaces included, becomes the last
       piece. "HTTP/1.1 404 Not Found" with a maximum of 3 gives "HTTP/1.1", "404" and "Not Found".
       Two spaces in a row yield an empty piece between them. */
    while (count + 1 < max_pieces) {
        const uint8_t *space = line.len ? memchr(line.ptr, ' ', line.len) : NULL;
        if (!space) {
            break;
        }
        pieces[count++] = s_advance(&line, (size_t)(space - line.ptr));
        s_advance(&line, 1);
    }
    pieces[count++] = line;
    return count;
}

/* Expects exactly "method target version". All parts are checked before on_request is called, so
   the callback never sees a line that is refused afterwards. "GET / HTTP/1.1" gives 3 pieces and
   passes the count; with two spaces after GET it gives 4 and fails. */
static int s_linestate_request(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor line) {
    if (s_count_head_line(decoder, line)) {
        return NVX_OP_ERR;
    }
    /* A fourth piece means a space too many: doubled, leading or trailing. */
    struct nvx_byte_cursor pieces[4];
    size_t count = s_split_spaces(line, pieces, 4);
    if (count != 3) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=%p: Incoming request line has wrong number of spaces.", decoder->logging_id);
        goto bad_line;
    }
    struct nvx_byte_cursor method = pieces[0];
    struct nvx_byte_cursor uri = pieces[1];
    struct nvx_byte_cursor version = pieces[2];
    if (method.len == 0 || uri.len == 0 || version.len == 0) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=%p: Incoming request line has empty values.", decoder->logging_id);
        goto bad_line;
    }
    if (!nvx_strutil_is_http_token(method)) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=%p: Incoming request has invalid method.", decoder->logging_id);
        goto bad_line;
    }
    if (!nvx_strutil_is_http_request_target(uri)) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=%p: Incoming request has invalid path.", decoder->logging_id);
        goto bad_line;
    }
    /* Requests must be HTTP/1.1, whereas s_linestate_response takes HTTP/1.0 as well. */
    if (!nvx_byte_cursor_eq(&version, &s_http_1_1)) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=%p: Incoming request uses unsupported HTTP version.", decoder->logging_id);
        NVX_LOGF_DEBUG(
            NVX_LS_HTTP_STREAM, "id=%p: Unsupported version is: '%.*s'", decoder->logging_id, NVX_BYTE_CURSOR_PRI(version));
        return s_protocol_error();
    }
    if (decoder->vtable.on_request(nvx_http_str_to_method(method), &method, &uri, decoder->user_data)) {
        return NVX_OP_ERR;
    }
    s_set_line_state(decoder, s_linestate_header);
    return NVX_OP_SUCCESS;

bad_line:
    NVX_LOGF_DEBUG(NVX_LS_HTTP_STREAM, "id=%p: Bad request line is: '%.*s'", decoder->logging_id, NVX_BYTE_CURSOR_PRI(line));
    return s_protocol_error();
}

static bool s_is_three_digits(struct nvx_byte_cursor text) {
    return text.len == 3 && nvx_isdigit(text.ptr[0]) && nvx_isdigit(text.ptr[1]) && nvx_isdigit(text.ptr[2]);
}

/* Parses the status line and settles from the status whether a body may follow. The flags are set
   before on_response is called, so the getters already give this message's values inside the
   callback. */
static int s_linestate_response(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor line) {
    if (s_count_head_line(decoder, line)) {
        return NVX_OP_ERR;
    }
    struct nvx_byte_cursor pieces[3];
    /* The space after the code is required even when the phrase is empty: "HTTP/1.1 200 " gives
       three pieces, the last one empty, while "HTTP/1.1 200" gives two and is refused. */
    size_t count = s_split_spaces(line, pieces, 3);
    if (count != 3) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=%p: Incoming response status line is invalid.", decoder->logging_id);
        NVX_LOGF_DEBUG(NVX_LS_HTTP_STREAM, "id=%p: Bad status line is: '%.*s'", decoder->logging_id, NVX_BYTE_CURSOR_PRI(line));
        return s_protocol_error();
    }
    struct nvx_byte_cursor version = pieces[0];
    struct nvx_byte_cursor code = pieces[1];
    struct nvx_byte_cursor phrase = pieces[2];
    if (!nvx_byte_cursor_eq(&version, &s_http_1_1) && !nvx_byte_cursor_eq(&version, &s_http_1_0)) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=%p: Incoming response uses unsupported HTTP version.", decoder->logging_id);
        NVX_LOGF_DEBUG(
            NVX_LS_HTTP_STREAM, "id=%p: Unsupported version is: '%.*s'", decoder->logging_id, NVX_BYTE_CURSOR_PRI(version));
        return s_protocol_error();
    }
    if (!nvx_strutil_is_http_reason_phrase(phrase)) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=%p: Incoming response has invalid reason phrase.", decoder->logging_id);
        return s_protocol_error();
    }
    if (!s_is_three_digits(code)) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=%p: Incoming response has invalid status code.", decoder->logging_id);
        NVX_LOGF_DEBUG(NVX_LS_HTTP_STREAM, "id=%p: Bad status code is: '%.*s'", decoder->logging_id, NVX_BYTE_CURSOR_PRI(code));
        return s_protocol_error();
    }
    /* Relies on the digit check above, which keeps the result between 0 and 999. "404" gives 4 *
       100 + 0 * 10 + 4. */
    int status = (code.ptr[0] - '0') * 100 + (code.ptr[1] - '0') * 10 + (code.ptr[2] - '0');

    /* A 304 may carry the content-length of the body it stands for without sending one, so its
       length headers must not start a body. The flag is only ever raised here, which keeps a value
       that the caller set before the status line. */
    if (status == 304 || (decoder->body_headers_ignored_on_2xx && status >= 200 && status <= 299)) {
        decoder->body_headers_ignored = true;
    }
    /* Responses with 1xx or 204 have no body by the rules of HTTP. A length header that promises
       one is refused later, since trusting it would swallow the start of the next response. */
    decoder->body_headers_forbidden = status == 204 || (status >= 100 && status <= 199);
    if (status >= 100 && status <= 199) {
        decoder->header_block = NVX_HTTP_HEADER_BLOCK_INFORMATIONAL;
    }
    if (decoder->vtable.on_response(status, decoder->user_data)) {
        return NVX_OP_ERR;
    }
    s_set_line_state(decoder, s_linestate_header);
    return NVX_OP_SUCCESS;
}

/* Runs on the empty line after headers or trailers and picks how the body is delimited. The order
   of the tests matters: messages whose body is ignored end first, whatever their length headers
   say, and reading until the connection closes is the last resort. */
static int s_end_of_header_block(struct nvx_h1_decoder *decoder) {
    if (decoder->doing_trailers || decoder->body_headers_ignored) {
        return s_mark_done(decoder);
    }
    if (decoder->is_decoding_requests && decoder->transfer_encoding != 0 &&
        !(decoder->transfer_encoding & NVX_HTTP_TRANSFER_ENCODING_CHUNKED)) {
        /* Such a body has no end a server could find: it would be read as the next request. */
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_STREAM,
            "id=%p: Incoming request has a transfer-encoding without 'chunked', its body length is unknown.",
            decoder->logging_id);
        return s_protocol_error();
    }
    decoder->head_size = 0;
    if (decoder->transfer_encoding & NVX_HTTP_TRANSFER_ENCODING_CHUNKED) {
        s_set_line_state(decoder, s_linestate_chunk_size);
        return NVX_OP_SUCCESS;
    }
    /* No choice between chunked and counted bodies is ever made here, because the header handlers
       refuse a message that has both headers. */
    if (decoder->content_length > 0) {
        s_set_state(decoder, s_state_unchunked_body);
        return NVX_OP_SUCCESS;
    }
    /* A content-length of 0 ends the message here through content_length_received; judged by the
       number alone, it would look like a missing header and the response would wait for the
       connection to close. A request without length headers has no body. */
    if (decoder->is_decoding_requests || decoder->content_length_received || decoder->body_headers_forbidden ||
        decoder->body_headers_ignored_on_2xx) {
        return s_mark_done(decoder);
    }
    /* Marks that only the end of the connection can complete this message, which
       nvx_h1_decoder_finish_indeterminate_length_body checks. A response with a transfer-encoding
       that lacks chunked also arrives here. */
    decoder->reading_indeterminate_body = true;
    s_set_state(decoder, s_state_indeterminate_length_body);
    NVX_LOGF_DEBUG(
        NVX_LS_HTTP_STREAM,
        "id=%p: Response has no Content-Length or Transfer-Encoding, body length will be determined by connection "
        "closure.",
        decoder->logging_id);
    return NVX_OP_SUCCESS;
}

static int s_process_content_length(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor value) {
    /* A second content-length is refused even if it repeats the same value, so there is never a
       question of which one delimits the body. */
    if (decoder->content_length_received) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_STREAM,
            "id=%p: Multiple incoming headers for content-length received. This is illegal.",
            decoder->logging_id);
        return s_protocol_error();
    }
    /* Together with the matching check in s_process_transfer_encoding this refuses both headers in
       whichever order they come. It also keeps content-length out of trailers, because the chunked
       flag is still set there. */
    if (decoder->transfer_encoding) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_STREAM,
            "id=%p: Incoming headers for both content-length and transfer-encoding received. This is illegal.",
            decoder->logging_id);
        return s_protocol_error();
    }
    if (nvx_byte_cursor_utf8_parse_u64(value, &decoder->content_length)) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=%p: Incoming content-length header has invalid value.", decoder->logging_id);
        NVX_LOGF_DEBUG(
            NVX_LS_HTTP_STREAM, "id=%p: Bad content-length value is: '%.*s'", decoder->logging_id, NVX_BYTE_CURSOR_PRI(value));
        return s_protocol_error();
    }
    /* A content-length of 0 is accepted on such a message, as it agrees with the absence of a
       body. */
    if (decoder->body_headers_forbidden && decoder->content_length != 0) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_STREAM,
            "id=%p: Incoming headers for content-length received, but it is illegal for this message to have a body",
            decoder->logging_id);
        return s_protocol_error();
    }
    decoder->content_length_received = true;
    return NVX_OP_SUCCESS;
}

static int s_process_transfer_encoding(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor value) {
    if (decoder->content_length_received) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_STREAM,
            "id=%p: Incoming headers for both content-length and transfer-encoding received. This is illegal.",
            decoder->logging_id);
        return s_protocol_error();
    }
    if (decoder->body_headers_forbidden) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_STREAM,
            "id=%p: Incoming headers for transfer-encoding received, but it is illegal for this message to have a body",
            decoder->logging_id);
        return s_protocol_error();
    }
    struct nvx_byte_cursor split = {0};
    while (nvx_byte_cursor_next_split(&value, ',', &split)) {
        struct nvx_byte_cursor coding = nvx_strutil_trim_http_whitespace(split);
        /* The flags persist across headers, so chunked must be the last coding of the whole
           message and not just of one line. "gzip, chunked" sets both flags; "chunked, gzip" fails
           at gzip, and so does a later transfer-encoding header that names a coding. */
        if (decoder->transfer_encoding & NVX_HTTP_TRANSFER_ENCODING_CHUNKED) {
            NVX_LOGF_ERROR(
                NVX_LS_HTTP_STREAM,
                "id=%p: Incoming transfer-encoding header lists a coding after 'chunked', this is illegal.",
                decoder->logging_id);
            NVX_LOGF_DEBUG(
                NVX_LS_HTTP_STREAM, "id=%p: Misplaced coding is '%.*s'", decoder->logging_id, NVX_BYTE_CURSOR_PRI(coding));
            return s_protocol_error();
        }
        if (nvx_byte_cursor_eq_c_str_ignore_case(&coding, "chunked")) {
            decoder->transfer_encoding |= NVX_HTTP_TRANSFER_ENCODING_CHUNKED;
        } else if (
            nvx_byte_cursor_eq_c_str_ignore_case(&coding, "gzip") || nvx_byte_cursor_eq_c_str_ignore_case(&coding, "x-gzip")) {
            decoder->transfer_encoding |= NVX_HTTP_TRANSFER_ENCODING_GZIP;
        } else if (nvx_byte_cursor_eq_c_str_ignore_case(&coding, "deflate")) {
            decoder->transfer_encoding |= NVX_HTTP_TRANSFER_ENCODING_DEFLATE;
        } else if (
            nvx_byte_cursor_eq_c_str_ignore_case(&coding, "compress") ||
            nvx_byte_cursor_eq_c_str_ignore_case(&coding, "x-compress")) {
            decoder->transfer_encoding |= NVX_HTTP_TRANSFER_ENCODING_DEPRECATED_COMPRESS;
        } else if (coding.len == 0) {
            NVX_LOGF_ERROR(
                NVX_LS_HTTP_STREAM, "id=%p: Incoming transfer-encoding header has invalid blank entry.", decoder->logging_id);
            return s_protocol_error();
        } else {
            NVX_LOGF_ERROR(
                NVX_LS_HTTP_STREAM, "id=%p: Incoming transfer-encoding header lists unrecognized coding.", decoder->logging_id);
            NVX_LOGF_DEBUG(
                NVX_LS_HTTP_STREAM, "id=%p: Unrecognized coding is: '%.*s'", decoder->logging_id, NVX_BYTE_CURSOR_PRI(coding));
            return s_protocol_error();
        }
    }
    return NVX_OP_SUCCESS;
}

static int s_process_header(
    struct nvx_h1_decoder *decoder,
    struct nvx_byte_cursor line,
    struct nvx_byte_cursor name,
    struct nvx_byte_cursor value);

static int s_linestate_header(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor line) {
    /* The empty line ends the block and is not counted against the head limit. */
    if (line.len == 0) {
        return s_end_of_header_block(decoder);
    }
    if (s_count_head_line(decoder, line)) {
        return NVX_OP_ERR;
    }
    /* This shortcut can only accept. A scanned line with a bad name, a bad value or no colon falls
       through to the byte-wise checks, which log the exact reason and raise the error. */
    if (decoder->line_scanned && decoder->line_clean && decoder->line_name_is_token) {
        /* The scan saw a token name before the colon and no byte a value may not hold: only trimming is left. */
        const uint8_t *value_at = line.ptr + decoder->line_colon + 1;
        const uint8_t *value_end = line.ptr + line.len;
        /* For "Host: a" the colon is at 4, so value_at starts at 5 and moves to 6, leaving "a". If
           the value is all blanks, value_at reaches value_end, the second loop does not run and
           the value is empty. */
        while (value_at < value_end && (*value_at == ' ' || *value_at == '\t')) {
            ++value_at;
        }
        while (value_end > value_at && (value_end[-1] == ' ' || value_end[-1] == '\t')) {
            --value_end;
        }
        return s_process_header(
            decoder, line, s_cursor(line.ptr, decoder->line_colon), s_cursor(value_at, (size_t)(value_end - value_at)));
    }
    const uint8_t *colon = memchr(line.ptr, ':', line.len);
    if (!colon) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=%p: Invalid incoming header, missing colon.", decoder->logging_id);
        goto bad_header;
    }
    size_t name_len = (size_t)(colon - line.ptr);
    if (!nvx_strutil_is_http_token(s_cursor(line.ptr, name_len))) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=%p: Invalid incoming header, bad name.", decoder->logging_id);
        goto bad_header;
    }
    struct nvx_byte_cursor name = s_cursor(line.ptr, name_len);
    struct nvx_byte_cursor value = nvx_strutil_trim_http_whitespace(
        s_cursor(line.ptr + name_len + 1, line.len - name_len - 1));
    if (!nvx_strutil_is_http_field_value(value)) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=%p: Invalid incoming header, bad value.", decoder->logging_id);
        goto bad_header;
    }

    return s_process_header(decoder, line, name, value);

bad_header:
    s_log_bad_header(decoder, line);
    return s_protocol_error();
}

/* A header line whose name and value passed their checks. */
static int s_process_header(
    struct nvx_h1_decoder *decoder,
    struct nvx_byte_cursor line,
    struct nvx_byte_cursor name,
    struct nvx_byte_cursor value) {
    struct nvx_h1_decoded_header header = {
        .name = nvx_http_str_to_header_name(name),
        .name_data = name,
        .value_data = value,
        .data = line,
    };
    /* The two headers that delimit the body are handled before on_header, so an invalid one is
       never reported and the getters are up to date inside the callback. Other headers pass
       straight through. Trailer lines take the same path. */
    if (header.name == NVX_HTTP_HEADER_CONTENT_LENGTH) {
        if (s_process_content_length(decoder, value)) {
            return NVX_OP_ERR;
        }
    } else if (header.name == NVX_HTTP_HEADER_TRANSFER_ENCODING) {
        if (s_process_transfer_encoding(decoder, value)) {
            return NVX_OP_ERR;
        }
    }
    return decoder->vtable.on_header(&header, decoder->user_data);
}

static int s_linestate_chunk_size(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor line) {
    /* Everything after the first semicolon is a chunk extension and is ignored. "1A;name=x" gives
       "1A", which is read as hexadecimal and means 26 bytes. */
    struct nvx_byte_cursor size_text = {0};
    if (!nvx_byte_cursor_next_split(&line, ';', &size_text)) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=%p: Incoming chunk is invalid, first line is malformed.", decoder->logging_id);
        NVX_LOGF_DEBUG(NVX_LS_HTTP_STREAM, "id=%p: Bad chunk line is: '%.*s'", decoder->logging_id, NVX_BYTE_CURSOR_PRI(line));
        return s_protocol_error();
    }
    if (nvx_byte_cursor_utf8_parse_u64_hex(size_text, &decoder->chunk_size)) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=%p: Failed to parse size of incoming chunk.", decoder->logging_id);
        NVX_LOGF_DEBUG(
            NVX_LS_HTTP_STREAM, "id=%p: Bad chunk size is: '%.*s'", decoder->logging_id, NVX_BYTE_CURSOR_PRI(size_text));
        return s_protocol_error();
    }
    decoder->chunk_processed = 0;
    if (decoder->chunk_size > 0) {
        s_set_state(decoder, s_state_chunk);
        return NVX_OP_SUCCESS;
    }
    struct nvx_byte_cursor empty = {0};
    /* The zero-size chunk carries no data, so an empty piece is sent to tell the callback that the
       body is complete. Trailers may still follow, and on_done comes only after the empty line
       that ends them. */
    if (decoder->vtable.on_body(&empty, true, decoder->user_data)) {
        return NVX_OP_ERR;
    }
    decoder->doing_trailers = true;
    decoder->head_size = 0;
    s_set_line_state(decoder, s_linestate_header);
    return NVX_OP_SUCCESS;
}

/* The data of a chunk is followed by its own CR LF, which appears here as an empty line. Other
   bytes mean that the announced size and the data disagree, and the next size could not be found. */
static int s_linestate_chunk_terminator(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor line) {
    if (line.len != 0) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=%p: Incoming chunk is invalid, does not end with CRLF.", decoder->logging_id);
        return s_protocol_error();
    }
    s_set_line_state(decoder, s_linestate_chunk_size);
    return NVX_OP_SUCCESS;
}

/* Passes on whatever part of the chunk is in the input, without buffering, so one chunk can reach
   on_body in several calls. The finished flag stays false even for the last part, because only the
   zero-size chunk ends the body. */
static int s_state_chunk(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor *input) {
    size_t to_process = (size_t)nvx_min_size(input->len, (size_t)(decoder->chunk_size - decoder->chunk_processed));
    struct nvx_byte_cursor piece = s_advance(input, to_process);
    decoder->chunk_processed += to_process;
    if (decoder->vtable.on_body(&piece, false, decoder->user_data)) {
        return NVX_OP_ERR;
    }
    if (decoder->chunk_processed == decoder->chunk_size) {
        s_set_line_state(decoder, s_linestate_chunk_terminator);
    }
    return NVX_OP_SUCCESS;
}

static int s_state_unchunked_body(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor *input) {
    /* Holds because this state is entered with a positive length and nothing processed, and is
       left for good once the two are equal. */
    NVX_FATAL_ASSERT(decoder->content_processed < decoder->content_length);
    uint64_t remaining = decoder->content_length - decoder->content_processed;
    /* The comparison is made in 64 bits before the cast, so a body larger than size_t can hold is
       still counted correctly. With 10 bytes remaining and 25 in the input, 10 are taken and 15
       stay for the next message. */
    size_t to_process = remaining < input->len ? (size_t)remaining : input->len;
    struct nvx_byte_cursor piece = s_advance(input, to_process);
    decoder->content_processed += to_process;
    bool finished = decoder->content_processed == decoder->content_length;
    if (decoder->vtable.on_body(&piece, finished, decoder->user_data)) {
        return NVX_OP_ERR;
    }
    return finished ? s_mark_done(decoder) : NVX_OP_SUCCESS;
}

/* Takes all input as body and never ends by itself: there is no length to count, so the finished
   flag is sent by nvx_h1_decoder_finish_indeterminate_length_body. */
static int s_state_indeterminate_length_body(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor *input) {
    struct nvx_byte_cursor piece = s_advance(input, input->len);
    return decoder->vtable.on_body(&piece, false, decoder->user_data);
}

struct nvx_h1_decoder *nvx_h1_decoder_new(struct nvx_h1_decoder_params *params) {
    NVX_PRECONDITION(params);
    NVX_PRECONDITION(params->alloc);
    /* logging_id and the line_ fields are not set in this function, so they depend on the
       allocation being zeroed. */
    struct nvx_h1_decoder *decoder = nvx_mem_calloc(params->alloc, 1, sizeof(struct nvx_h1_decoder));
    if (!decoder) {
        return NULL;
    }
    decoder->alloc = params->alloc;
    decoder->user_data = params->user_data;
    decoder->vtable = params->vtable;
    decoder->is_decoding_requests = params->is_decoding_requests;
    /* On failure the decoder itself is released, so the caller gets NULL and has nothing to clean
       up. */
    if (nvx_byte_buf_init(&decoder->scratch_space, params->alloc, params->scratch_space_initial_size)) {
        nvx_mem_release(params->alloc, decoder);
        return NULL;
    }
    s_reset_state(decoder);
    return decoder;
}

/* Accepts NULL. The scratch buffer goes first, since it is a part of the decoder's memory and its
   allocator is read from there. */
void nvx_h1_decoder_destroy(struct nvx_h1_decoder *decoder) {
    if (!decoder) {
        return;
    }
    nvx_byte_buf_clean_up(&decoder->scratch_space);
    nvx_mem_release(decoder->alloc, decoder);
}

/* Decodes at most one message per call. On success data is left at the first unread byte, which
   may be the start of the next message, so a caller with several messages in one buffer calls
   again while bytes remain. */
int nvx_h1_decode(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor *data) {
    NVX_PRECONDITION(decoder);
    NVX_PRECONDITION(data);
    /* On failure the caller's cursor goes back to where it began. The decoder's state and the
       callbacks already made are not undone, so the same bytes cannot simply be decoded again. */
    struct nvx_byte_cursor backup = *data;
    if (decoder->is_done) {
        /* A message ended outside a decode call (by the finish operation): the next one starts here. */
        s_reset_state(decoder);
    }
    while (data->len > 0 && !decoder->is_done) {
        if (decoder->run_state(decoder, data)) {
            *data = backup;
            return NVX_OP_ERR;
        }
    }
    /* The reset happens before returning, so after a completed message the getters give the
       defaults of the next one. Values of a message must be read from within its callbacks,
       on_done included. */
    if (decoder->is_done) {
        s_reset_state(decoder);
    }
    return NVX_OP_SUCCESS;
}

/* To be called when the connection closes. It does something only for a response whose body runs
   until then; in other cases, a null decoder included, it returns success without a callback.
   is_done stays set until the next nvx_h1_decode, so a second call does not report the end twice. */
int nvx_h1_decoder_finish_indeterminate_length_body(struct nvx_h1_decoder *decoder) {
    if (!decoder || !decoder->reading_indeterminate_body || decoder->is_done) {
        return NVX_OP_SUCCESS;
    }
    struct nvx_byte_cursor empty = {0};
    if (decoder->vtable.on_body(&empty, true, decoder->user_data)) {
        return NVX_OP_ERR;
    }
    NVX_LOGF_DEBUG(
        NVX_LS_HTTP_STREAM,
        "id=%p: Response with indeterminate body length completed via connection closure.",
        decoder->logging_id);
    return s_mark_done(decoder);
}

/* Gives 0 before the header has been parsed as well as for a message that has none. */
uint64_t nvx_h1_decoder_get_content_length(const struct nvx_h1_decoder *decoder) {
    return decoder->content_length;
}

bool nvx_h1_decoder_get_body_headers_ignored(const struct nvx_h1_decoder *decoder) {
    return decoder->body_headers_ignored;
}

enum nvx_http_header_block nvx_h1_decoder_get_header_block(const struct nvx_h1_decoder *decoder) {
    return decoder->header_block;
}

/* The result can combine several flags, so test it with a bitwise and. */
int nvx_h1_decoder_get_encoding_flags(const struct nvx_h1_decoder *decoder) {
    return decoder->transfer_encoding;
}

void nvx_h1_decoder_set_logging_id(struct nvx_h1_decoder *decoder, const void *id) {
    decoder->logging_id = id;
}

/* Meant for responses to requests such as HEAD, whose length headers describe a body that is not
   sent. It must be set before the empty line that ends the headers, where it is read, and it lasts
   until the decoder resets for the next message. */
void nvx_h1_decoder_set_body_headers_ignored(struct nvx_h1_decoder *decoder, bool body_headers_ignored) {
    decoder->body_headers_ignored = body_headers_ignored;
}

/* Fits a response to CONNECT, where a 2xx status turns the connection into a tunnel and no body
   follows. It must be set before the status line is decoded, because the status is compared only
   there. */
void nvx_h1_decoder_set_body_headers_ignored_on_2xx(struct nvx_h1_decoder *decoder, bool ignored) {
    decoder->body_headers_ignored_on_2xx = ignored;
}
