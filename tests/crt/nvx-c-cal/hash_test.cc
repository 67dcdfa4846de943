// Object model of digests and HMACs: states, buffers, truncation, replaceable constructors, set-up.

#include "cal_test_util.h"

#include <nvx/common/error.h>

#include <cstring>
#include <functional>
#include <map>

using namespace cal_test;

namespace {

// Two hex characters stand for one digest byte, so a digest cut to n bytes must equal the first 2
// * n characters here; a cut to 16 bytes is compared with the first 32 characters.
const char *kSha256Empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST_F(CalTest, Sha256OfEmptyInputFullAndTruncated) {
    // A truncate_to of 0 asks for the whole digest, and a value above the digest size is capped
    // rather than refused, so 40 still gives 32 bytes. Smaller values give that many leading
    // bytes.
    struct Case {
        size_t truncate_to;
        size_t expected_len;
    } cases[] = {{0, 32}, {32, 32}, {40, 32}, {16, 16}, {1, 1}};
    for (const auto &c : cases) {
        uint8_t storage[64];
        nvx_byte_buf out = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
        // A null pointer with length 0 counts as valid empty input, not as an argument error.
        nvx_byte_cursor empty = nvx_byte_cursor_from_array(nullptr, 0);
        ASSERT_EQ(0, nvx_sha256_compute(nvx_default_allocator(), &empty, &out, c.truncate_to));
        EXPECT_EQ(c.expected_len, out.len) << c.truncate_to;
        EXPECT_EQ(std::string(kSha256Empty).substr(0, 2 * c.expected_len), Hex(out)) << c.truncate_to;
    }
}

// The 20-byte key is shorter than the block of either hash, so this covers the path where HMAC
// pads the key instead of hashing it first.
TEST_F(CalTest, Rfc4231Case1) {
    std::vector<uint8_t> key(20, 0x0b);
    std::string data = "Hi There";
    nvx_byte_cursor k = Cur(key), d = Cur(data);
    uint8_t storage[64];
    nvx_byte_buf out = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
    ASSERT_EQ(0, nvx_sha256_hmac_compute(nvx_default_allocator(), &k, &d, &out, 0));
    EXPECT_EQ("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7", Hex(out));
    // Output is appended at out.len, so the length must go back to 0 before the storage is reused.
    // With the 32 bytes of the first MAC still counted, the 64 bytes of the second would not fit
    // in 64.
    out.len = 0;
    ASSERT_EQ(0, nvx_sha512_hmac_compute(nvx_default_allocator(), &k, &d, &out, 0));
    EXPECT_EQ(
        "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
        "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854",
        Hex(out));
}

/* Each object kind, driven through the hash or HMAC front, behaves the same way. */
struct Kind {
    const char *name;
    size_t digest;
    // The object is passed round as void * so that hashes and HMACs share one signature. A pointer
    // from make may only go to update, finalize and destroy of the same entry, since each casts it
    // back to its own type.
    std::function<void *()> make;
    std::function<int(void *, nvx_byte_cursor *)> update;
    std::function<int(void *, nvx_byte_buf *, size_t)> finalize;
    std::function<void(void *)> destroy;
};

std::vector<Kind> Kinds() {
    // Being static, the key can be used by the lambdas without a capture and outlives this call,
    // which the returned entries rely on. Its 65 bytes exceed the 64-byte SHA-256 block by one, so
    // that HMAC hashes the key first, while SHA-512 with its 128-byte block pads it.
    static std::vector<uint8_t> key = Bytes(65, 3);
    auto hash = [](const char *name, size_t digest, nvx_hash *(*ctor)(nvx_allocator *)) {
        return Kind{
            name,
            digest,
            [ctor] { return static_cast<void *>(ctor(nvx_default_allocator())); },
            [](void *o, nvx_byte_cursor *c) { return nvx_hash_update(static_cast<nvx_hash *>(o), c); },
            [](void *o, nvx_byte_buf *b, size_t t) { return nvx_hash_finalize(static_cast<nvx_hash *>(o), b, t); },
            [](void *o) { nvx_hash_destroy(static_cast<nvx_hash *>(o)); }};
    };
    auto hmac = [](const char *name, size_t digest, nvx_hmac *(*ctor)(nvx_allocator *, const nvx_byte_cursor *)) {
        return Kind{
            name,
            digest,
            [ctor] {
                // The cursor exists only during the constructor call; the key bytes it points at
                // stay in the static vector.
                nvx_byte_cursor k = Cur(key);
                return static_cast<void *>(ctor(nvx_default_allocator(), &k));
            },
            [](void *o, nvx_byte_cursor *c) { return nvx_hmac_update(static_cast<nvx_hmac *>(o), c); },
            [](void *o, nvx_byte_buf *b, size_t t) { return nvx_hmac_finalize(static_cast<nvx_hmac *>(o), b, t); },
            [](void *o) { nvx_hmac_destroy(static_cast<nvx_hmac *>(o)); }};
    };
    return {
        hash("MD5", 16, nvx_md5_new),
        hash("SHA1", 20, nvx_sha1_new),
        hash("SHA256", 32, nvx_sha256_new),
        hash("SHA512", 64, nvx_sha512_new),
        hmac("SHA256 HMAC", 32, nvx_sha256_hmac_new),
        hmac("SHA512 HMAC", 64, nvx_sha512_hmac_new),
    };
}

// Takes one object of each kind through its whole life: input, two refused finalizes, more input,
// a good finalize, then calls that must fail because the object is finished. The order matters, as
// only the good finalize may close the object.
TEST_F(CalTest, ShortBufferKeepsObjectOpenAndSecondFinalizeFails) {
    for (const Kind &kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        void *obj = kind.make();
        ASSERT_NE(nullptr, obj);
        std::string data = "abc";
        nvx_byte_cursor c = Cur(data);
        ASSERT_EQ(0, kind.update(obj, &c));

        // One byte too few for the full digest, for example 15 bytes for MD5.
        std::vector<uint8_t> small(kind.digest - 1);
        nvx_byte_buf short_buf = nvx_byte_buf_from_empty_array(small.data(), small.size());
        EXPECT_EQ(-1, kind.finalize(obj, &short_buf, 0));
        EXPECT_EQ(NVX_ERROR_SHORT_BUFFER, nvx_last_error());
        // A refused finalize writes no partial digest and leaves the length as it was.
        EXPECT_EQ(0u, short_buf.len);

        /* A truncated finalize also checks its room first. */
        uint8_t tiny[3];
        nvx_byte_buf tiny_buf = nvx_byte_buf_from_empty_array(tiny, sizeof(tiny));
        // Four bytes are asked for with room for three. The needed room is the truncated length,
        // not the full digest size.
        EXPECT_EQ(-1, kind.finalize(obj, &tiny_buf, 4));
        EXPECT_EQ(NVX_ERROR_SHORT_BUFFER, nvx_last_error());

        /* Still open: more input and a good finalize work, and agree with a one-piece run. */
        std::string more = "def";
        nvx_byte_cursor m = Cur(more);
        ASSERT_EQ(0, kind.update(obj, &m));
        // The 8 extra bytes make room for the 5 that are counted as already present below, so the
        // digest fits with 3 to spare.
        std::vector<uint8_t> storage(kind.digest + 8);
        nvx_byte_buf out = nvx_byte_buf_from_empty_array(storage.data(), storage.size());
        out.len = 5; /* appends after what is there */
        ASSERT_EQ(0, kind.finalize(obj, &out, 0));
        EXPECT_EQ(5 + kind.digest, out.len);

        // A fresh object is fed "abcdef" at once. Had either refused finalize disturbed the
        // running state, the digest of "abc" plus "def" would differ from this one.
        void *ref = kind.make();
        std::string whole = "abcdef";
        nvx_byte_cursor w = Cur(whole);
        ASSERT_EQ(0, kind.update(ref, &w));
        std::vector<uint8_t> ref_storage(kind.digest);
        nvx_byte_buf ref_out = nvx_byte_buf_from_empty_array(ref_storage.data(), ref_storage.size());
        ASSERT_EQ(0, kind.finalize(ref, &ref_out, 0));
        // The digest is read from offset 5, where the append began.
        EXPECT_EQ(Hex(ref_out), Hex(storage.data() + 5, kind.digest));
        kind.destroy(ref);

        /* Finished: a second finalize and an update fail. */
        out.len = 0;
        // The buffer is empty and large enough again, so this failure can only come from the
        // object's state and not from a lack of room.
        EXPECT_EQ(-1, kind.finalize(obj, &out, 0));
        EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());
        EXPECT_EQ(-1, kind.finalize(obj, &out, 4));
        EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());
        EXPECT_EQ(-1, kind.update(obj, &c));
        EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());
        // None of the failed calls on the finished object added output.
        EXPECT_EQ(0u, out.len);
        kind.destroy(obj);
    }
}

TEST_F(CalTest, NamesAndProviders) {
    struct {
        nvx_hash *(*ctor)(nvx_allocator *);
        const char *name;
        size_t digest;
    } hashes[] = {{nvx_md5_new, "MD5", 16}, {nvx_sha1_new, "SHA1", 20}, {nvx_sha256_new, "SHA256", 32},
                  {nvx_sha512_new, "SHA512", 64}};
    // Reads the fields of the objects directly, so a change to the vtable layout or to the meaning
    // of digest_size shows up here as well as in callers.
    for (const auto &h : hashes) {
        nvx_hash *hash = h.ctor(nvx_default_allocator());
        EXPECT_STREQ(h.name, hash->vtable->alg_name);
        EXPECT_STREQ("CommonCrypto", hash->vtable->provider);
        EXPECT_EQ(h.digest, hash->digest_size);
        // A new object starts with good set, before any input has been given.
        EXPECT_TRUE(hash->good);
        nvx_hash_destroy(hash);
    }
    nvx_byte_cursor key = nvx_byte_cursor_from_c_str("k");
    nvx_hmac *a = nvx_sha256_hmac_new(nvx_default_allocator(), &key);
    nvx_hmac *b = nvx_sha512_hmac_new(nvx_default_allocator(), &key);
    EXPECT_STREQ("SHA256 HMAC", a->vtable->alg_name);
    EXPECT_STREQ("SHA512 HMAC", b->vtable->alg_name);
    EXPECT_EQ(32u, a->digest_size);
    EXPECT_EQ(64u, b->digest_size);
    nvx_hmac_destroy(a);
    nvx_hmac_destroy(b);
    // Destroying null is allowed for both object types and does nothing, so callers need no check
    // of their own.
    nvx_hash_destroy(nullptr);
    nvx_hmac_destroy(nullptr);
}

// Acts as a constructor that fails without raising an error, so the error code seen afterwards
// must come from the one-shot call that used it.
nvx_hash *NullHash(nvx_allocator *) {
    return nullptr;
}

nvx_hmac *NullHmac(nvx_allocator *, const nvx_byte_cursor *) {
    return nullptr;
}

// The replaceable constructor is a plain function pointer and cannot carry state, so its count has
// to live outside it.
int g_constructed = 0;

// Delegates to the default constructor by name. Calling nvx_sha256_new here would lead back to the
// installed function, which is this one, and recurse without end.
nvx_hash *CountingSha256(nvx_allocator *allocator) {
    ++g_constructed;
    return nvx_sha256_default_new(allocator);
}

// The installed constructors are shared by the whole process, so each replacement is followed by
// putting the default back; otherwise later tests would run with a constructor that counts or
// returns null.
TEST_F(CalTest, ReplaceableConstructors) {
    uint8_t storage[64];
    nvx_byte_buf out = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
    nvx_byte_cursor in = nvx_byte_cursor_from_c_str("x");

    nvx_set_sha256_new_fn(CountingSha256);
    // The one-shot call also goes through the installed constructor. It accounts for one of the
    // two counted constructions, and the direct nvx_sha256_new call for the other.
    ASSERT_EQ(0, nvx_sha256_compute(nvx_default_allocator(), &in, &out, 0));
    nvx_hash_destroy(nvx_sha256_new(nvx_default_allocator()));
    EXPECT_EQ(2, g_constructed);

    nvx_set_sha256_new_fn(NullHash);
    // A null object becomes an ordinary failure with NVX_ERROR_INVALID_ARGUMENT instead of being
    // used.
    EXPECT_EQ(-1, nvx_sha256_compute(nvx_default_allocator(), &in, &out, 0));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    nvx_set_sha256_new_fn(nvx_sha256_default_new);

    nvx_set_sha512_hmac_new_fn(NullHmac);
    EXPECT_EQ(-1, nvx_sha512_hmac_compute(nvx_default_allocator(), &in, &in, &out, 0));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    nvx_set_sha512_hmac_new_fn(nvx_sha512_hmac_default_new);
    // The buffer still holds the 32 bytes of the first digest, and the 64-byte MAC needs all of
    // the storage.
    out.len = 0;
    EXPECT_EQ(0, nvx_sha512_hmac_compute(nvx_default_allocator(), &in, &in, &out, 0));
    EXPECT_EQ(64u, out.len);
}

/* An allocator that checks each block is all zero when it comes back. */
struct WipeCheckingAllocator {
    // This must stay the first member: the callbacks receive a pointer to base and cast it
    // straight back to the enclosing object.
    nvx_allocator base{};
    // Release is given only a pointer, so the size of each live block is remembered here. Entries
    // left at the end are blocks that were never released.
    std::map<void *, size_t> sizes;
    int released_dirty = 0;
    int released = 0;

    // The lambdas capture nothing, since they must convert to plain function pointers; they find
    // their object through the allocator argument. The other callbacks stay null from the
    // initializer of base.
    WipeCheckingAllocator() {
        base.mem_acquire = [](nvx_allocator *a, size_t size) -> void * {
            auto *self = reinterpret_cast<WipeCheckingAllocator *>(a);
            void *p = malloc(size);
            self->sizes[p] = size;
            return p;
        };
        base.mem_release = [](nvx_allocator *a, void *p) {
            auto *self = reinterpret_cast<WipeCheckingAllocator *>(a);
            const auto *bytes = static_cast<const uint8_t *>(p);
            // The lookup throws for a pointer that this allocator did not hand out or has already
            // taken back.
            size_t size = self->sizes.at(p);
            for (size_t i = 0; i < size; ++i) {
                if (bytes[i] != 0) {
                    ++self->released_dirty;
                    // Stops at the first non-zero byte, so a block counts as dirty once however
                    // many bytes remain. The check has to come before free, after which the block
                    // may not be read.
                    break;
                }
            }
            ++self->released;
            self->sizes.erase(p);
            free(p);
        };
    }
};

TEST_F(CalTest, HmacStateIsWipedBeforeRelease) {
    WipeCheckingAllocator alloc;
    std::vector<uint8_t> key = Bytes(40, 9);
    nvx_byte_cursor k = Cur(key);
    nvx_byte_cursor in = nvx_byte_cursor_from_c_str("message");
    for (auto ctor : {nvx_sha256_hmac_new, nvx_sha512_hmac_new}) {
        nvx_hmac *unused = ctor(&alloc.base, &k);
        // Feeding input leaves the object with state from both key and message, so there is
        // something to wipe.
        nvx_hmac_update(unused, &in);
        nvx_hmac_destroy(unused); /* destroyed while still open */
        uint8_t storage[64];
        nvx_byte_buf out = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
        // Picks the one-shot call that matches the constructor and gives it the same allocator, so
        // an object it took from the heap would be counted too. The total of 2 is one block for
        // each explicit constructor and none from these calls.
        ASSERT_EQ(0, (ctor == nvx_sha256_hmac_new ? nvx_sha256_hmac_compute : nvx_sha512_hmac_compute)(
                         &alloc.base, &k, &in, &out, 0));
    }
    /* The one-shot calls with the default constructors keep their object on the stack. */
    EXPECT_EQ(2, alloc.released);
    EXPECT_EQ(0, alloc.released_dirty);
    EXPECT_TRUE(alloc.sizes.empty());
}

TEST_F(CalTest, ErrorTableAndSetUp) {
    EXPECT_STREQ(
        "nvx-c-cal: NVX_ERROR_CAL_CRYPTO_OPERATION_FAILED, Unknown error when calling underlying Crypto library.",
        nvx_error_debug_str(0x1C0B));
    EXPECT_STREQ("Verify on a cryptographic signature failed.", nvx_error_str(0x1C00));
    EXPECT_STREQ("NVX_ERROR_CAL_UNSUPPORTED_KEY_FORMAT", nvx_error_name(0x1C0A));
    // Log subjects use numbers from the same range as the errors but are looked up in a separate
    // table, which set-up must also fill.
    EXPECT_STREQ("hmac", nvx_log_subject_name(0x1C03));
    EXPECT_STREQ("ed25519", nvx_log_subject_name(0x1C07));
    /* A second init changes nothing; clean-up and init again restore the tables. */
    nvx_cal_library_init(nvx_default_allocator());
    // The name was already known before this second init. The single clean-up that follows is
    // enough to remove it, so init calls are not counted.
    EXPECT_STREQ("NVX_ERROR_CAL_CRYPTO_OPERATION_FAILED", nvx_error_name(0x1C0B));
    nvx_cal_library_clean_up();
    // After clean-up the code no longer resolves to its name, which shows that the table was
    // really taken out.
    EXPECT_STRNE("NVX_ERROR_CAL_CRYPTO_OPERATION_FAILED", nvx_error_name(0x1C0B));
    nvx_cal_library_clean_up(); /* without init: nothing */
    nvx_cal_library_init(nvx_default_allocator());
    EXPECT_STREQ("NVX_ERROR_CAL_CRYPTO_OPERATION_FAILED", nvx_error_name(0x1C0B));
    nvx_cal_thread_clean_up();
}

}  // namespace
