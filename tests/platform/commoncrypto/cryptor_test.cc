// The AES cryptors and key wrap of the platform crypto layer: output bounds, status codes,
// call order, tag checks, and that failed calls write nothing.

#include <platform/commoncrypto.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "../../support/TestHelpers.h"

namespace {

// Repeatable pseudo-random data: a seed gives the same bytes on every run, so a failing case can
// be reproduced. Different seeds keep keys, IVs and texts apart.
std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v) {
        b = static_cast<uint8_t>(rng());
    }
    return v;
}

using test_support::Hex;

// Owns one cryptor and releases it at the end of the scope, also when an ASSERT leaves the test
// early. Pass it by reference: a copy would release the same cryptor twice. A null ref may be
// released, so a failed creation needs no special case.
struct Ref {
    CCCryptorRef ref = nullptr;
    ~Ref() { CCCryptorRelease(ref); }
};

// Shortens creation for the tests below: AES, no tweak, default rounds, and the big-endian counter
// option for CTR alone, since the other modes get no options. Give it a fresh Ref, because an
// earlier cryptor in it would be overwritten without a release.
CCCryptorStatus Create(Ref &r, CCOperation op, CCMode mode, CCPadding padding, const uint8_t *key, size_t key_len,
                       const uint8_t *iv) {
    return CCCryptorCreateWithMode(op, mode, kCCAlgorithmAES, padding, iv, key, key_len, nullptr, 0, 0,
                                   mode == kCCModeCTR ? kCCModeOptionCTR_BE : 0, &r.ref);
}

}  // namespace

TEST(CryptorTest, CreationChecksItsArguments) {
    auto key = Bytes(32, 1), iv = Bytes(16, 2);
    // Starts as a non-null value that is no cryptor, so the first failing call could not pass the
    // null check below by leaving it alone. It is never used as a cryptor.
    CCCryptorRef ref = reinterpret_cast<CCCryptorRef>(&ref);
    // Runs one creation with the chosen arguments, checks the output on failure, and cleans up, so
    // that each line below is a full case of its own. Only the key length varies, not the key,
    // which has 32 bytes to cover the longest one.
    auto create = [&](CCOperation op, CCMode mode, CCAlgorithm alg, CCPadding padding, const void *v, size_t key_len,
                      const void *tweak, int rounds, CCModeOptions options) {
        CCCryptorStatus s =
            CCCryptorCreateWithMode(op, mode, alg, padding, v, key.data(), key_len, tweak, 0, rounds, options, &ref);
        // A failed creation must set the output to null; the release just below depends on it.
        if (s != kCCSuccess) {
            EXPECT_EQ(nullptr, ref);
        }
        CCCryptorRelease(ref);
        ref = nullptr;
        return s;
    };
    // The accepted forms: CBC with and without padding, CTR, and GCM, over key lengths of 16, 24
    // and 32 bytes. GCM is created with no IV because it gets one later through CCCryptorGCMSetIV.
    EXPECT_EQ(kCCSuccess, create(kCCEncrypt, kCCModeCBC, kCCAlgorithmAES, ccPKCS7Padding, iv.data(), 32, nullptr, 0, 0));
    EXPECT_EQ(kCCSuccess, create(kCCDecrypt, kCCModeCBC, kCCAlgorithmAES, ccNoPadding, iv.data(), 16, nullptr, 0, 0));
    EXPECT_EQ(kCCSuccess, create(kCCEncrypt, kCCModeCTR, kCCAlgorithmAES, ccNoPadding, iv.data(), 24, nullptr, 0, 2));
    EXPECT_EQ(kCCSuccess, create(kCCEncrypt, kCCModeGCM, kCCAlgorithmAES, ccNoPadding, nullptr, 32, nullptr, 0, 2));
    // From here on each call spoils one argument of a form that would be accepted. A bad key
    // length has a status of its own; the other mistakes share kCCParamError.
    EXPECT_EQ(kCCKeySizeError, create(kCCEncrypt, kCCModeCBC, kCCAlgorithmAES, ccPKCS7Padding, iv.data(), 31, nullptr, 0, 0));
    EXPECT_EQ(kCCParamError, create(kCCEncrypt, kCCModeCBC, 1, ccPKCS7Padding, iv.data(), 32, nullptr, 0, 0));
    EXPECT_EQ(kCCParamError, create(2, kCCModeCBC, kCCAlgorithmAES, ccPKCS7Padding, iv.data(), 32, nullptr, 0, 0));
    EXPECT_EQ(kCCParamError, create(kCCEncrypt, 1, kCCAlgorithmAES, ccNoPadding, iv.data(), 32, nullptr, 0, 0));
    EXPECT_EQ(kCCParamError, create(kCCEncrypt, kCCModeCBC, kCCAlgorithmAES, 2, iv.data(), 32, nullptr, 0, 0));
    // CTR turns data into output of the same length, so it takes no padding; the next case shows
    // that it also needs its mode option.
    EXPECT_EQ(kCCParamError, create(kCCEncrypt, kCCModeCTR, kCCAlgorithmAES, ccPKCS7Padding, iv.data(), 32, nullptr, 0, 2));
    EXPECT_EQ(kCCParamError, create(kCCEncrypt, kCCModeCTR, kCCAlgorithmAES, ccNoPadding, iv.data(), 32, nullptr, 0, 0));
    // Unlike GCM above, CBC has no later call in these tests that supplies an IV, and a null one
    // is refused rather than taken as zeros.
    EXPECT_EQ(kCCParamError, create(kCCEncrypt, kCCModeCBC, kCCAlgorithmAES, ccNoPadding, nullptr, 32, nullptr, 0, 0));
    EXPECT_EQ(kCCParamError, create(kCCEncrypt, kCCModeCBC, kCCAlgorithmAES, ccNoPadding, iv.data(), 32, iv.data(), 0, 0));
    EXPECT_EQ(kCCParamError, create(kCCEncrypt, kCCModeCBC, kCCAlgorithmAES, ccNoPadding, iv.data(), 32, nullptr, 10, 0));
    // Called directly, because the lambda always passes a valid place for the result.
    EXPECT_EQ(kCCParamError, CCCryptorCreateWithMode(kCCEncrypt, kCCModeCBC, kCCAlgorithmAES, 0, iv.data(), key.data(),
                                                     32, nullptr, 0, 0, 0, nullptr));
    EXPECT_EQ(kCCSuccess, CCCryptorRelease(nullptr));
}

// Updates write whole blocks as they complete, never more than the input plus 15 bytes; a
// buffer one byte short of what a call writes is refused and the call can be repeated.
TEST(CryptorTest, CbcOutputBoundsAndRetry) {
    auto key = Bytes(32, 3), iv = Bytes(16, 4), plain = Bytes(1000, 5);
    std::mt19937 rng(6);
    for (int round = 0; round < 20; ++round) {
        for (CCPadding padding : {ccPKCS7Padding, ccNoPadding}) {
            // Without padding the length must be a multiple of 16, and 992 is 62 blocks. With
            // padding it runs from 1000 down to 981, twenty lengths in a row, so every remainder
            // modulo 16 occurs.
            size_t length = padding == ccNoPadding ? 992 : 1000 - static_cast<size_t>(round);
            std::vector<uint8_t> sealed, opened;
            // The order matters: encryption fills sealed, which decryption then takes as its
            // input.
            for (CCOperation op : {kCCEncrypt, kCCDecrypt}) {
                Ref r;
                ASSERT_EQ(kCCSuccess, Create(r, op, kCCModeCBC, padding, key.data(), 32, iv.data()));
                const std::vector<uint8_t> &in = op == kCCEncrypt ? plain : sealed;
                size_t in_len = op == kCCEncrypt ? length : sealed.size();
                std::vector<uint8_t> &out = op == kCCEncrypt ? sealed : opened;
                size_t at = 0;
                while (at < in_len) {
                    // Pieces have 0 to 39 bytes, so empty updates and pieces that end inside a
                    // block are both covered.
                    size_t piece = std::min(in_len - at, static_cast<size_t>(rng() % 40));
                    uint8_t buffer[64];
                    // A value no call here can produce, which shows that even a refused call sets
                    // the count to 0.
                    size_t moved = 99;
                    // Find the least room this call accepts: it must be what it then writes.
                    size_t room = 0;
                    // Grows the room a byte at a time until the call is accepted. With nothing
                    // held back, a 20-byte piece completes one block, so rooms 0 to 15 are refused
                    // and 16 is taken. A refusal must consume no input and change no state;
                    // otherwise the repeated call would spoil the comparison at the end of the
                    // round.
                    while (CCCryptorUpdate(r.ref, in.data() + at, piece, buffer, room, &moved) == kCCBufferTooSmall) {
                        EXPECT_EQ(0u, moved);
                        room++;
                    }
                    EXPECT_EQ(room, moved);
                    // The extreme case is a single byte that releases a whole block: 16 bytes out
                    // for 1 in, which is piece + 15.
                    EXPECT_LE(moved, piece + 15);
                    EXPECT_EQ(0u, moved % 16);
                    out.insert(out.end(), buffer, buffer + moved);
                    at += piece;
                }
                uint8_t last[16];
                size_t moved = 0;
                if (padding == ccPKCS7Padding) {
                    // Encryption ends with one full block. Decryption asks for 15 bytes, the most
                    // data a padded block can hold, even when fewer remain: at length 1000 the
                    // last block has 8 data bytes, yet room for 14 is refused. So the refusal
                    // tells nothing about the padding.
                    size_t need = op == kCCEncrypt ? 16 : 15;
                    EXPECT_EQ(kCCBufferTooSmall, CCCryptorFinal(r.ref, last, need - 1, &moved));
                }
                // The same call with enough room succeeds, so the refusal before it did not end
                // the cryptor.
                ASSERT_EQ(kCCSuccess, CCCryptorFinal(r.ref, last, sizeof(last), &moved));
                out.insert(out.end(), last, last + moved);
                size_t more = 0;
                // A successful final ends the cryptor for good; neither more data nor a second
                // final is accepted.
                EXPECT_EQ(kCCCallSequenceError, CCCryptorUpdate(r.ref, plain.data(), 1, last, 16, &more));
                EXPECT_EQ(kCCCallSequenceError, CCCryptorFinal(r.ref, last, 16, &more));
            }
            // Padding adds 1 to 16 bytes. Length 1000 gives (62 + 1) * 16 = 1008, and so does 992,
            // because a text that already ends on a block boundary gets a whole block of padding.
            EXPECT_EQ(padding == ccPKCS7Padding ? (length / 16 + 1) * 16 : length, sealed.size());
            ASSERT_EQ(Hex(plain.data(), length), Hex(opened.data(), opened.size()));
        }
    }
}

// Updates in place (dataOut == dataIn), each piece in a buffer of its own with room for what
// the call writes: whole-block pieces, where each update puts the block held back before it
// in front of its own output, and odd pieces, whose output runs ahead of their input. Both
// operations must give what one call gives.
TEST(CryptorTest, CbcInPlaceUpdates) {
    auto key = Bytes(16, 30), iv = Bytes(16, 31), plain = Bytes(300, 32);
    for (CCPadding padding : {ccPKCS7Padding, ccNoPadding}) {
        const size_t length = padding == ccNoPadding ? 288 : plain.size();
        // One extra block leaves room for the padding; 300 bytes become 304. The vector is cut to
        // its real size once the final has run.
        std::vector<uint8_t> sealed(length + 16);
        {
            Ref r;
            ASSERT_EQ(kCCSuccess, Create(r, kCCEncrypt, kCCModeCBC, padding, key.data(), 16, iv.data()));
            size_t moved = 0, last = 0;
            // One update over separate buffers gives the reference that the in-place runs must
            // match.
            ASSERT_EQ(kCCSuccess, CCCryptorUpdate(r.ref, plain.data(), length, sealed.data(), sealed.size(), &moved));
            ASSERT_EQ(kCCSuccess, CCCryptorFinal(r.ref, sealed.data() + moved, sealed.size() - moved, &last));
            sealed.resize(moved + last);
        }
        // 16 and 48 are whole blocks; 7 and 33 leave the block boundary at a different place in
        // each piece.
        for (size_t piece : {size_t{16}, size_t{48}, size_t{7}, size_t{33}}) {
            for (CCOperation op : {kCCEncrypt, kCCDecrypt}) {
                SCOPED_TRACE("piece " + std::to_string(piece) + (op == kCCEncrypt ? " encrypt" : " decrypt") +
                             (padding == ccNoPadding ? " no padding" : ""));
                const uint8_t *from = op == kCCEncrypt ? plain.data() : sealed.data();
                const size_t from_len = op == kCCEncrypt ? length : sealed.size();
                Ref r;
                ASSERT_EQ(kCCSuccess, Create(r, op, kCCModeCBC, padding, key.data(), 16, iv.data()));
                std::vector<uint8_t> out;
                for (size_t at = 0; at < from_len; at += piece) {
                    const size_t n = std::min(piece, from_len - at);
                    std::vector<uint8_t> buffer(from + at, from + at + n);
                    // The input fills the first n bytes. The 32 beyond them leave room for output
                    // longer than the piece, since a held-back block can come out along with it.
                    buffer.resize(n + 32);
                    size_t moved = 0;
                    ASSERT_EQ(kCCSuccess, CCCryptorUpdate(r.ref, buffer.data(), n, buffer.data(), buffer.size(), &moved));
                    // Only the moved bytes are output; the rest of the buffer may still be input
                    // or filler.
                    out.insert(out.end(), buffer.begin(), buffer.begin() + moved);
                }
                uint8_t last[16];
                size_t moved = 0;
                ASSERT_EQ(kCCSuccess, CCCryptorFinal(r.ref, last, sizeof(last), &moved));
                out.insert(out.end(), last, last + moved);
                EXPECT_EQ(op == kCCEncrypt ? Hex(sealed.data(), sealed.size()) : Hex(plain.data(), length),
                          Hex(out.data(), out.size()));
            }
        }
    }
}

TEST(CryptorTest, CbcFinalFailures) {
    auto key = Bytes(32, 7), iv = Bytes(16, 8);
    uint8_t out[64];
    size_t moved = 0;
    // Without padding a partial block cannot be finished.
    Ref r;
    ASSERT_EQ(kCCSuccess, Create(r, kCCEncrypt, kCCModeCBC, ccNoPadding, key.data(), 32, iv.data()));
    ASSERT_EQ(kCCSuccess, CCCryptorUpdate(r.ref, key.data(), 5, out, 64, &moved));
    // Five bytes are pending and nothing may fill up the block, so the final reports the alignment
    // instead of dropping them.
    EXPECT_EQ(kCCAlignmentError, CCCryptorFinal(r.ref, out, 64, &moved));
    // Every padding byte is checked.
    for (int corrupt = 0; corrupt < 16; ++corrupt) {
        uint8_t block[16];
        std::memset(block, 4, 16);  // 12 bytes of data, then 04 04 04 04
        Ref enc, dec;
        // Encrypting without padding lets the test choose the last plaintext block itself,
        // including padding that the library would not write.
        ASSERT_EQ(kCCSuccess, Create(enc, kCCEncrypt, kCCModeCBC, ccNoPadding, key.data(), 32, iv.data()));
        // Positions 12 to 15 are the padding, where 04 becomes 05. Changing byte 15 makes it claim
        // five padding bytes, which the 04s before it contradict. Below 12 the XOR is with 0, so
        // the block stays valid and those rounds must succeed.
        block[corrupt] ^= corrupt >= 12 ? 0x01 : 0x00;
        ASSERT_EQ(kCCSuccess, CCCryptorUpdate(enc.ref, block, 16, out, 64, &moved));
        ASSERT_EQ(kCCSuccess, Create(dec, kCCDecrypt, kCCModeCBC, ccPKCS7Padding, key.data(), 32, iv.data()));
        ASSERT_EQ(kCCSuccess, CCCryptorUpdate(dec.ref, out, 16, out + 16, 48, &moved));
        // The decryptor keeps back the latest block, because it may be the last one and hold
        // padding; its data comes out in the final.
        EXPECT_EQ(0u, moved);
        EXPECT_EQ(corrupt >= 12 ? kCCDecodeError : kCCSuccess, CCCryptorFinal(dec.ref, out + 16, 48, &moved)) << corrupt;
    }
}

// The counter runs over all 16 bytes, big-endian: a low word of FFFFFFFF carries upwards.
TEST(CryptorTest, CtrCounterCarries) {
    auto key = Bytes(32, 9);
    uint8_t iv[16], next[16];
    std::memset(iv, 0, 16);
    // Bytes 11 to 15 are all ones, 40 bits, so adding one clears them and sets byte 10, the value
    // built in next. The carry thus leaves the low 32-bit word and passes through a further byte.
    std::memset(iv + 11, 0xFF, 5);
    std::memset(next, 0, 16);
    next[10] = 1;
    // CTR XORs its key stream into the data, so zeros bring out the key stream itself.
    std::vector<uint8_t> zeros(32, 0);
    uint8_t stream[32], expected[16];
    size_t moved = 0;
    Ref r, second;
    ASSERT_EQ(kCCSuccess, Create(r, kCCEncrypt, kCCModeCTR, ccNoPadding, key.data(), 32, iv));
    ASSERT_EQ(kCCSuccess, CCCryptorUpdate(r.ref, zeros.data(), 32, stream, 32, &moved));
    ASSERT_EQ(32u, moved);
    ASSERT_EQ(kCCSuccess, Create(second, kCCEncrypt, kCCModeCTR, ccNoPadding, key.data(), 32, next));
    ASSERT_EQ(kCCSuccess, CCCryptorUpdate(second.ref, zeros.data(), 16, expected, 16, &moved));
    // The second block under iv must equal the first block under next, which holds only if the
    // counter moved from one to the other.
    EXPECT_EQ(Hex(expected, 16), Hex(stream + 16, 16));
    // CTR holds nothing back, so its final writes nothing and accepts a room of 0.
    EXPECT_EQ(kCCSuccess, CCCryptorFinal(r.ref, stream, 0, &moved));
    EXPECT_EQ(0u, moved);
}

TEST(CryptorTest, GcmOrderAndTags) {
    auto key = Bytes(32, 10), iv = Bytes(12, 11), aad = Bytes(20, 12), plain = Bytes(50, 13);
    uint8_t sealed[64], tag[16], out[64];
    size_t moved = 0;
    {
        Ref e;
        // The order GCM keeps to: the IV once, then the additional data, then the text, then one
        // finalize for the tag. The refused calls in between must leave the state alone, because
        // the good calls after them still have to succeed.
        ASSERT_EQ(kCCSuccess, Create(e, kCCEncrypt, kCCModeGCM, ccNoPadding, key.data(), 32, nullptr));
        EXPECT_EQ(kCCCallSequenceError, CCCryptorUpdate(e.ref, plain.data(), 1, sealed, 64, &moved));  // no IV yet
        EXPECT_EQ(kCCCallSequenceError, CCCryptorGCMAddAAD(e.ref, aad.data(), aad.size()));
        ASSERT_EQ(kCCSuccess, CCCryptorGCMSetIV(e.ref, iv.data(), 12));
        EXPECT_EQ(kCCCallSequenceError, CCCryptorGCMSetIV(e.ref, iv.data(), 12));
        ASSERT_EQ(kCCSuccess, CCCryptorGCMAddAAD(e.ref, aad.data(), aad.size()));
        ASSERT_EQ(kCCSuccess, CCCryptorUpdate(e.ref, plain.data(), 50, sealed, 50, &moved));
        EXPECT_EQ(50u, moved);
        // The first text closes the additional data; none can be added after it.
        EXPECT_EQ(kCCCallSequenceError, CCCryptorGCMAddAAD(e.ref, aad.data(), aad.size()));
        // GCM ends through CCCryptorGCMFinalize, which handles the tag; the general final is
        // refused and does not end the cryptor.
        EXPECT_EQ(kCCCallSequenceError, CCCryptorFinal(e.ref, out, 64, &moved));
        // A tag has at most 16 bytes. The refusal leaves the cryptor open for the correct call
        // that follows.
        EXPECT_EQ(kCCParamError, CCCryptorGCMFinalize(e.ref, tag, 17));
        ASSERT_EQ(kCCSuccess, CCCryptorGCMFinalize(e.ref, tag, 16));
        EXPECT_EQ(kCCCallSequenceError, CCCryptorGCMFinalize(e.ref, tag, 16));
    }
    // Takes the values -1, 4, 9 and 14: first the intact tag, then one flipped bit near the start,
    // the middle and the end.
    for (int flip = -1; flip < 16; flip += 5) {
        uint8_t t[16];
        std::memcpy(t, tag, 16);
        if (flip >= 0) {
            t[flip] ^= 0x80;
        }
        Ref d;
        ASSERT_EQ(kCCSuccess, Create(d, kCCDecrypt, kCCModeGCM, ccNoPadding, key.data(), 32, nullptr));
        ASSERT_EQ(kCCSuccess, CCCryptorGCMSetIV(d.ref, iv.data(), 12));
        ASSERT_EQ(kCCSuccess, CCCryptorGCMAddAAD(d.ref, aad.data(), aad.size()));
        ASSERT_EQ(kCCSuccess, CCCryptorUpdate(d.ref, sealed, 50, out, 50, &moved));
        // The plaintext is already out before the tag has been looked at, also in the rounds with
        // a wrong tag. A caller must not act on it until finalize has succeeded.
        EXPECT_EQ(Hex(plain.data(), 50), Hex(out, 50));
        // When decrypting, the tag is an input: finalize compares it with the computed one instead
        // of writing it.
        EXPECT_EQ(flip < 0 ? kCCSuccess : kCCDecodeError, CCCryptorGCMFinalize(d.ref, t, 16)) << flip;
    }
}

TEST(CryptorTest, KeyWrapChecksLengthsAndWritesNothingOnFailure) {
    const uint8_t kek[32] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                             16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    auto raw = Bytes(32, 14);
    uint8_t wrapped[64];
    // Capacity on the way in, bytes written on the way out. Wrapping adds one 8-byte block, so 32
    // bytes become 40.
    size_t wrapped_len = sizeof(wrapped);
    ASSERT_EQ(0, CCSymmetricKeyWrap(kCCWRAPAES, CCrfc3394_iv, CCrfc3394_ivLen, kek, 32, raw.data(), 32, wrapped,
                                    &wrapped_len));
    ASSERT_EQ(40u, wrapped_len);
    EXPECT_EQ(8u, CCrfc3394_ivLen);
    // The default initial value of RFC 3394; unwrapping recovers it and compares it to detect
    // changes.
    EXPECT_EQ("a6a6a6a6a6a6a6a6", Hex(CCrfc3394_iv, 8));

    // True while all n bytes still hold the 0xEE that the cases below fill their output with.
    auto untouched = [](const uint8_t *p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (p[i] != 0xEE) {
                return false;
            }
        }
        return true;
    };
    // Wrapping: 8 or 20 bytes, a short output, a wrong algorithm, IV length or key size.
    struct WrapCase {
        // In each row out_len is the capacity the call is told, not the size of the real array: 39
        // is one byte short of the 40 that a 32-byte key needs.
        CCWrappingAlgorithm alg;
        size_t iv_len, kek_len, raw_len, out_len;
        int status;
    } wrap_cases[] = {
        {kCCWRAPAES, 8, 32, 8, 64, kCCParamError},   {kCCWRAPAES, 8, 32, 20, 64, kCCParamError},
        {kCCWRAPAES, 8, 32, 0, 64, kCCParamError},   {kCCWRAPAES, 8, 32, 32, 39, kCCBufferTooSmall},
        {2, 8, 32, 32, 64, kCCParamError},           {kCCWRAPAES, 16, 32, 32, 64, kCCParamError},
        {kCCWRAPAES, 8, 31, 32, 64, kCCKeySizeError},
    };
    for (const auto &c : wrap_cases) {
        uint8_t out[64];
        std::memset(out, 0xEE, sizeof(out));
        size_t out_len = c.out_len;
        EXPECT_EQ(c.status, CCSymmetricKeyWrap(c.alg, CCrfc3394_iv, c.iv_len, kek, c.kek_len, raw.data(), c.raw_len,
                                               out, &out_len))
            << c.raw_len;
        // A failed call leaves the length as it was, also when the room is too small, so it does
        // not report the size needed.
        EXPECT_EQ(c.out_len, out_len);
        EXPECT_TRUE(untouched(out, sizeof(out)));
    }
    // Unwrapping: 16 or 41 bytes, a short output, a flipped bit anywhere.
    struct UnwrapCase {
        // A flip of -1 leaves the input intact; otherwise it is the index of the byte to change.
        // The capacity 31 is one short of the 32-byte key.
        size_t in_len, out_len;
        int flip;
        int status;
    } unwrap_cases[] = {
        {16, 64, -1, kCCParamError}, {41, 64, -1, kCCParamError}, {40, 31, -1, kCCBufferTooSmall},
        {40, 64, 0, kCCDecodeError}, {40, 64, 39, kCCDecodeError}, {40, 64, 17, kCCDecodeError},
    };
    for (const auto &c : unwrap_cases) {
        uint8_t in[48], out[64];
        std::memcpy(in, wrapped, 40);
        if (c.flip >= 0) {
            // Bytes 0, 17 and 39 lie in the first, a middle and the last 8-byte block, and a
            // change in any of them must fail the check.
            in[c.flip] ^= 0x10;
        }
        std::memset(out, 0xEE, sizeof(out));
        size_t out_len = c.out_len;
        EXPECT_EQ(c.status, CCSymmetricKeyUnwrap(kCCWRAPAES, CCrfc3394_iv, 8, kek, 32, in, c.in_len, out, &out_len))
            << c.in_len << " " << c.flip;
        EXPECT_EQ(c.out_len, out_len);
        // A changed input is found out only after the unwrapping has been computed, so no byte of
        // the result may reach the caller's buffer before the check has passed.
        EXPECT_TRUE(untouched(out, sizeof(out)));
    }
    uint8_t back[32];
    size_t back_len = sizeof(back);
    // The unchanged wrapping still opens, so the failures above came from the changes made to it.
    ASSERT_EQ(0, CCSymmetricKeyUnwrap(kCCWRAPAES, CCrfc3394_iv, 8, kek, 32, wrapped, 40, back, &back_len));
    EXPECT_EQ(32u, back_len);
    EXPECT_EQ(Hex(raw.data(), 32), Hex(back, 32));
}
