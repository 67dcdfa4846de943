// The key-exchange readers on arbitrary bytes: ServerECDHParams and their points, a client's
// ECDHE point and DH public value against fixed server keys, ServerDHParams, and PKCS#3 groups.
// The first byte picks the reader. No sanitizer report, no leak, and every failure is -1 with
// an error code.
#include <cstdint>
#include <cstdlib>

#include <openssl/dh.h>

#include "vrix/vrix_dhe.h"
#include "vrix/vrix_ecc_evp.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_safety.h"

namespace {

// Holds the server keys every input is run against. A setup failure aborts, since without keys the
// shared-secret cases would have nothing to compute with.
struct Fixture {
    vrix_ecc_evp_params ecc[4] = {};
    vrix_dh_params dh = {};
    Fixture()
    {
        vrix_in_unit_test_set(true);
        vrix_mem_init();
        const vrix_ecc_named_curve *curves[4] = { &vrix_ecc_curve_secp256r1, &vrix_ecc_curve_secp384r1,
                                                  &vrix_ecc_curve_secp521r1, &vrix_ecc_curve_x25519 };
        for (int i = 0; i < 4; i++) {
            ecc[i].negotiated_curve = curves[i];
            if (vrix_ecc_evp_generate_ephemeral_key(&ecc[i]) != 0) {
                abort();
            }
        }
        dh.dh = DH_get_rfc7919_2048();
        if (dh.dh == nullptr || vrix_dh_generate_ephemeral_key(&dh) != 0) {
            abort();
        }
    }
};

// Accepts 0, or -1 with vrix_errno set. Any other result aborts, so a return of 1, or a -1 that
// left the error code at 0, counts as a finding.
void expect(int rc)
{
    if (rc != 0 && (rc != -1 || vrix_errno == 0)) {
        abort();
    }
}

// Wraps the input without copying it and marks it as already written, so a reader can start at
// once. The bytes stay the fuzzer's, so the stuffer is not freed.
void load(vrix_stuffer &in, const uint8_t *data, size_t size)
{
    vrix_blob b;
    vrix_blob_init(&b, const_cast<uint8_t *>(data), (uint32_t) size);
    vrix_stuffer_init_written(&in, &b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fixture fixture;
    // The selector and arg take two bytes. An input of exactly two still runs, with an empty body.
    if (size < 2) {
        return 0;
    }
    uint8_t which = data[0] % 5, arg = data[1];
    data += 2;
    size -= 2;
    // Cleared for each input, so that an error code left by an earlier one cannot satisfy expect.
    vrix_errno = 0;
    vrix_stuffer in = {};
    load(in, data, size);
    switch (which) {
        case 0: {
            // ServerECDHParams, then the point on the curve it names.
            vrix_blob to_verify = {};
            vrix_ecdhe_raw_server_params raw = {};
            int rc = vrix_ecc_evp_read_params(&in, &to_verify, &raw);
            expect(rc);
            if (rc == 0) {
                // The signed region must be a view starting at the first input byte: curve type
                // (1), curve id (2), point length (1), then the point. A 65-byte point gives 69.
                if (to_verify.data != data || to_verify.size != raw.point.size + 4 || to_verify.size > size) {
                    abort();
                }
                const vrix_ecc_named_curve *curve = nullptr;
                bool found = false;
                uint16_t id = (uint16_t) (raw.curve_iana_id.data[0] << 8 | raw.curve_iana_id.data[1]);
                expect(vrix_find_ecc_curve_from_iana_id(id, &curve, &found));
                // An unknown curve id is a valid outcome, not a failure: the lookup succeeds with
                // found false and the point is left unparsed.
                if (found) {
                    vrix_ecc_evp_params peer = {};
                    peer.negotiated_curve = curve;
                    expect(vrix_ecc_evp_parse_params_point(&raw.point, &peer));
                    vrix_ecc_evp_params_free(&peer);
                }
            }
            break;
        }
        case 1: {
            vrix_dh_params params = {};
            vrix_blob b = {};
            vrix_blob_init(&b, const_cast<uint8_t *>(data), (uint32_t) size);
            expect(vrix_pkcs3_to_dh_params(&params, &b));
            // Runs whether or not the parse succeeded, so anything a failed parse left in params
            // is released here too.
            vrix_dh_params_free_dh(&params);
            break;
        }
        case 2: {
            // A client's ECDHE point against our key on one of the four curves.
            vrix_blob secret = {};
            int rc = vrix_ecc_evp_compute_shared_secret_as_server(&fixture.ecc[arg % 4], &in, &secret);
            expect(rc);
            // A failed computation must leave no buffer behind; this is checked before vrix_free
            // below.
            if (rc != 0 && secret.data != nullptr) {
                abort();
            }
            vrix_free(&secret);
            break;
        }
        case 3: {
            // A client's DH public value against our ffdhe2048 key.
            vrix_blob secret = {};
            int rc = vrix_dh_compute_shared_secret_as_server(&fixture.dh, &in, &secret);
            expect(rc);
            // The ffdhe2048 prime is 256 bytes, and the secret must have that full width, leading
            // zeros included.
            if (rc == 0 && secret.size != 256) {
                abort();
            }
            vrix_free(&secret);
            break;
        }
        case 4: {
            // ServerDHParams: p, g and Ys with 16-bit lengths.
            vrix_blob parts[3] = {};
            int rc = 0;
            for (int i = 0; i < 3 && rc == 0; i++) {
                uint16_t n = 0;
                rc = vrix_stuffer_read_uint16(&in, &n);
                if (rc == 0) {
                    parts[i].data = (uint8_t *) vrix_stuffer_raw_read(&in, n);
                    parts[i].size = n;
                    // A null read is a failure only when bytes were asked for, so zero-length
                    // parts still reach the parser. This -1 merely ends the case and never goes
                    // through expect.
                    rc = parts[i].data == nullptr && n > 0 ? -1 : 0;
                }
            }
            if (rc == 0) {
                vrix_dh_params params = {};
                expect(vrix_dh_p_g_Ys_to_dh_params(&params, &parts[0], &parts[1], &parts[2]));
                vrix_dh_params_free_dh(&params);
            }
            break;
        }
    }
    return 0;
}
