/*
 * Treats a record sequence number as a big-endian byte string, counting it up in place and
 * converting it to an integer.
 */
#include "vrix/vrix_errno.h"
#include "vrix/vrix_prf.h"

int vrix_increment_sequence_number(struct vrix_blob *sequence_number)
{
    VRIX_ENSURE_REF(sequence_number);
    VRIX_ENSURE(sequence_number->data != NULL || sequence_number->size == 0, VRIX_ERR_NULL);
    /* Carries from the last byte towards the first: 00 FF becomes 00 00, the carry goes on, and
       the result is 01 00. An empty blob succeeds unchanged. */
    for (uint32_t j = sequence_number->size; j > 0; j--) {
        uint32_t i = j - 1;
        sequence_number->data[i] += 1;
        if (sequence_number->data[i] != 0) {
            break;
        }
        /* Every byte wrapped: the key has protected as many records as it may. */
        VRIX_ENSURE(i != 0, VRIX_ERR_RECORD_LIMIT);
    }
    return 0;
}

int vrix_sequence_number_to_uint64(struct vrix_blob *sequence_number, uint64_t *output)
{
    VRIX_ENSURE_REF(sequence_number);
    VRIX_ENSURE_REF(output);
    VRIX_ENSURE(sequence_number->data != NULL || sequence_number->size == 0, VRIX_ERR_NULL);
    VRIX_ENSURE(sequence_number->size <= sizeof(uint64_t), VRIX_ERR_SAFETY);
    uint64_t value = 0;
    for (uint32_t i = 0; i < sequence_number->size; i++) {
        /* The bytes 01 02 give 1, then (1 << 8) | 2 = 258. */
        value = (value << 8) | sequence_number->data[i];
    }
    *output = value;
    return 0;
}
