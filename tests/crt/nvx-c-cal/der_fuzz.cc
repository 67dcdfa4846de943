// libFuzzer target of the DER reader: any input either fails cleanly or yields elements whose
// accessors, used as a caller would (type first), stay inside the input; the key and signature readers
// built on it run over the same input.

#include <nvx/cal/der.h>
#include <nvx/cal/ecc.h>
#include <nvx/common/allocator.h>
#include <nvx/common/error.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Touch(nvx_byte_cursor c) {
    uint8_t sum = 0;
    for (size_t i = 0; i < c.len; ++i) {
        sum = static_cast<uint8_t>(sum ^ c.ptr[i]);
    }
    volatile uint8_t sink = sum;
    (void)sink;
}

void Walk(nvx_der_decoder *decoder, int nesting) {
    while (nvx_der_decoder_next(decoder)) {
        enum nvx_der_type type = nvx_der_decoder_tlv_type(decoder);
        (void)nvx_der_decoder_tlv_length(decoder);
        nvx_byte_cursor value;
        bool flag;
        if (type & NVX_DER_FORM_CONSTRUCTED) {
            (void)nvx_der_decoder_tlv_count(decoder);
        }
        switch (type) {
            case NVX_DER_NULL:
                break;
            case NVX_DER_INTEGER:
                if (nvx_der_decoder_tlv_unsigned_integer(decoder, &value) == 0) {
                    Touch(value);
                }
                break;
            case NVX_DER_BOOLEAN:
                nvx_der_decoder_tlv_boolean(decoder, &flag);
                break;
            case NVX_DER_BIT_STRING:
            case NVX_DER_OCTET_STRING:
                if (nvx_der_decoder_tlv_string(decoder, &value) == 0) {
                    Touch(value);
                }
                if (nesting < 3) {
                    nvx_der_decoder *nested = nvx_der_decoder_nested_tlv_decoder(decoder);
                    if (nested != nullptr) {
                        Walk(nested, nesting + 1);
                        nvx_der_decoder_destroy(nested);
                    }
                }
                break;
            default:
                if (nvx_der_decoder_tlv_blob(decoder, &value) == 0) {
                    Touch(value);
                }
                if (nvx_der_decoder_tlv_unsigned_integer(decoder, &value) == 0) {
                    std::abort();  // only INTEGERs have a magnitude
                }
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An exact-size copy, so any read past the input is caught.
    uint8_t *copy = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    for (size_t i = 0; i < size; ++i) {
        copy[i] = data[i];
    }
    nvx_der_decoder *decoder = nvx_der_decoder_new(nvx_default_allocator(), nvx_byte_cursor_from_array(copy, size));
    if (decoder != nullptr) {
        Walk(decoder, 0);
        nvx_der_decoder_reset(decoder);
        Walk(decoder, 3);
        nvx_der_decoder_destroy(decoder);
    } else {
        int error = nvx_last_error();
        if (error != NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED && error != NVX_ERROR_CAL_DER_UNSUPPORTED_NEGATIVE_INT) {
            std::abort();
        }
    }
    // The key reader and the signature reader over the same bytes: they fail cleanly or give a usable key.
    nvx_byte_cursor input = nvx_byte_cursor_from_array(copy, size);
    nvx_ecc_key_pair *key = nvx_ecc_key_pair_new_from_asn1(nvx_default_allocator(), &input);
    nvx_ecc_key_pair_release(key);
    nvx_byte_cursor r;
    nvx_byte_cursor s;
    if (nvx_ecc_decode_signature_der_to_raw(nvx_default_allocator(), input, &r, &s) == 0) {
        Touch(r);
        Touch(s);
    }
    std::free(copy);
    return 0;
}
