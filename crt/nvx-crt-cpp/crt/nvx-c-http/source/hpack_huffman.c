#include <nvx/http/private/hpack_huffman.h>

#include <nvx/common/assert.h>
#include <nvx/common/math.h>
#include <nvx/common/thread.h>
#include <nvx/compression/huffman.h>

#include <string.h>

/*
 * The code has 256 byte codes and the 30-bit end-of-string code, so its tree has 256 inner nodes: each is a
 * state. From every state, each of the 16 nibbles leads to a state and yields at most one byte, since no code is
 * shorter than 5 bits. The table is built once from the encoder's code table, so both directions share one
 * source of truth.
 */

#define HUFFMAN_NUM_STATES 256
#define HUFFMAN_EOS_SYMBOL 256
#define HUFFMAN_EOS_BITS 30

enum {
    TRANSITION_EMIT = 1,
    /* The nibble finished the end-of-string code; `symbol` holds how many of its bits came after it. */
    TRANSITION_EOS = 2,
};

struct transition {
    uint8_t next;
    uint8_t flags;
    uint8_t symbol;
};

struct state_info {
    /* Bits read since the last complete code. */
    uint8_t depth;
    /* Those bits are all ones, the start of the end-of-string code. */
    bool all_ones;
};

static struct transition s_transitions[HUFFMAN_NUM_STATES][16];
static struct state_info s_states[HUFFMAN_NUM_STATES];
static nvx_thread_once s_tables_once = NVX_THREAD_ONCE_STATIC_INIT;

/* Children of an inner node: another inner node, or a leaf (symbol + HUFFMAN_NUM_STATES). */
struct tree_node {
    uint16_t child[2];
};

static void s_insert_code(struct tree_node *nodes, size_t *num_nodes, uint32_t pattern, uint8_t num_bits, uint16_t symbol) {
    size_t node = 0;
    for (uint8_t i = num_bits; i-- > 1;) {
        unsigned bit = (pattern >> i) & 1;
        uint16_t next = nodes[node].child[bit];
        if (next == 0) {
            NVX_FATAL_ASSERT(*num_nodes < HUFFMAN_NUM_STATES);
            next = (uint16_t)(*num_nodes)++;
            nodes[node].child[bit] = next;
            s_states[next].depth = (uint8_t)(num_bits - i);
            s_states[next].all_ones = s_states[node].all_ones && bit == 1;
        }
        NVX_FATAL_ASSERT(next < HUFFMAN_NUM_STATES);
        node = next;
    }
    unsigned bit = pattern & 1;
    NVX_FATAL_ASSERT(nodes[node].child[bit] == 0);
    nodes[node].child[bit] = (uint16_t)(HUFFMAN_NUM_STATES + symbol);
}

static void s_build_tables(void *user_data) {
    (void)user_data;
    struct nvx_huffman_symbol_coder *coder = hpack_get_coder();
    static struct tree_node nodes[HUFFMAN_NUM_STATES];
    memset(nodes, 0, sizeof(nodes));
    size_t num_nodes = 1;
    s_states[0].depth = 0;
    s_states[0].all_ones = true;
    for (unsigned symbol = 0; symbol < 256; ++symbol) {
        struct nvx_huffman_code code = coder->encode((uint8_t)symbol, coder->user_data);
        NVX_FATAL_ASSERT(code.num_bits >= 5 && code.num_bits <= HUFFMAN_EOS_BITS);
        s_insert_code(nodes, &num_nodes, code.pattern, code.num_bits, (uint16_t)symbol);
    }
    s_insert_code(nodes, &num_nodes, (UINT32_C(1) << HUFFMAN_EOS_BITS) - 1, HUFFMAN_EOS_BITS, HUFFMAN_EOS_SYMBOL);
    NVX_FATAL_ASSERT(num_nodes == HUFFMAN_NUM_STATES);

    for (unsigned state = 0; state < HUFFMAN_NUM_STATES; ++state) {
        for (unsigned nibble = 0; nibble < 16; ++nibble) {
            struct transition t = {0};
            unsigned node = state;
            for (int i = 3; i >= 0; --i) {
                uint16_t child = nodes[node].child[(nibble >> i) & 1];
                if (child < HUFFMAN_NUM_STATES) {
                    node = child;
                    continue;
                }
                uint16_t symbol = (uint16_t)(child - HUFFMAN_NUM_STATES);
                if (symbol == HUFFMAN_EOS_SYMBOL) {
                    t.flags |= TRANSITION_EOS;
                    t.symbol = (uint8_t)i;
                    node = 0;
                    break;
                }
                NVX_FATAL_ASSERT((t.flags & TRANSITION_EMIT) == 0);
                t.flags |= TRANSITION_EMIT;
                t.symbol = (uint8_t)symbol;
                node = 0;
            }
            t.next = (uint8_t)node;
            s_transitions[state][nibble] = t;
        }
    }
}

void nvx_hpack_huffman_decoder_reset(struct nvx_hpack_huffman_decoder *decoder) {
    nvx_thread_call_once(&s_tables_once, s_build_tables, NULL);
    memset(decoder, 0, sizeof(*decoder));
}

int nvx_hpack_huffman_decode(
    struct nvx_hpack_huffman_decoder *decoder,
    struct nvx_byte_cursor to_decode,
    struct nvx_byte_buf *output) {
    NVX_PRECONDITION(decoder);
    NVX_PRECONDITION(output);
    if (to_decode.len == 0) {
        return NVX_OP_SUCCESS;
    }
    if (decoder->eos_read) {
        /* Anything more after the end-of-string code makes it a symbol inside the string. */
        return nvx_raise_error(NVX_ERROR_COMPRESSION_UNKNOWN_SYMBOL);
    }
    /* Every nibble yields at most one byte. */
    size_t most = 0;
    if (nvx_mul_size_checked(to_decode.len, 2, &most) || nvx_byte_buf_reserve_smart_relative(output, most)) {
        return NVX_OP_ERR;
    }

    uint8_t *out = output->buffer + output->len;
    uint8_t state = decoder->state;
    const uint8_t *in = to_decode.ptr;
    const uint8_t *end = in + to_decode.len;
    while (in < end) {
        uint8_t byte = *in++;
        const struct transition *high = &s_transitions[state][byte >> 4];
        const struct transition *low = &s_transitions[high->next][byte & 0x0f];
        if ((high->flags | low->flags) & TRANSITION_EOS) {
            size_t bits_after = 0;
            if (high->flags & TRANSITION_EOS) {
                bits_after = (size_t)high->symbol + 4;
            } else {
                if (high->flags & TRANSITION_EMIT) {
                    *out++ = high->symbol;
                }
                bits_after = low->symbol;
            }
            output->len = (size_t)(out - output->buffer);
            bits_after += (size_t)(end - in) * 8;
            if (bits_after >= 2) {
                return nvx_raise_error(NVX_ERROR_COMPRESSION_UNKNOWN_SYMBOL);
            }
            decoder->eos_read = true;
            decoder->bits_after_eos = (uint8_t)bits_after;
            decoder->state = 0;
            return NVX_OP_SUCCESS;
        }
        if (high->flags & TRANSITION_EMIT) {
            *out++ = high->symbol;
        }
        if (low->flags & TRANSITION_EMIT) {
            *out++ = low->symbol;
        }
        state = low->next;
    }
    output->len = (size_t)(out - output->buffer);
    decoder->state = state;
    return NVX_OP_SUCCESS;
}

enum nvx_hpack_huffman_padding nvx_hpack_huffman_decoder_check_padding(const struct nvx_hpack_huffman_decoder *decoder) {
    if (decoder->eos_read) {
        return NVX_HPACK_HUFFMAN_PADDING_TOO_LONG;
    }
    const struct state_info *info = &s_states[decoder->state];
    if (info->depth >= 8) {
        return NVX_HPACK_HUFFMAN_PADDING_TOO_LONG;
    }
    if (!info->all_ones) {
        return NVX_HPACK_HUFFMAN_PADDING_NOT_EOS;
    }
    return NVX_HPACK_HUFFMAN_PADDING_OK;
}
