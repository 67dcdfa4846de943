// xxHash streams and one-shots against the library's plain functions (a separate oracle
// program), the digest layout, buffer rules, state memory and the set-up requirement.

#include "checksums_test_util.h"

#include <nvx/checksums/checksums.h>
#include <nvx/checksums/xxhash.h>
#include <nvx/common/allocator.h>
#include <nvx/common/error.h>

#include <cstdlib>
#include <sstream>

using namespace checksums_test;

namespace {

/* Counts what goes through it; can be told to refuse. */
struct CountingAllocator {
    // Has to stay the first member: the callbacks get a pointer to base and cast it back to the
    // whole struct, which works only while both start at the same address.
    nvx_allocator base;
    int acquired = 0;
    int released = 0;
    bool refuse = false;

    // The lambdas capture nothing, so they convert to plain C function pointers. Each finds its
    // counters through the allocator argument instead, so several instances can count side by
    // side.
    CountingAllocator() {
        base.mem_acquire = [](nvx_allocator *a, size_t size) -> void * {
            auto *self = reinterpret_cast<CountingAllocator *>(a);
            // A refusal returns before the counter moves, so acquired leaves refused requests out.
            if (self->refuse) {
                return nullptr;
            }
            self->acquired++;
            return std::malloc(size);
        };
        base.mem_release = [](nvx_allocator *a, void *ptr) {
            reinterpret_cast<CountingAllocator *>(a)->released++;
            std::free(ptr);
        };
        // base has no initializer, so the entries that are not supplied must be nulled here or
        // they would hold garbage pointers.
        base.mem_realloc = nullptr;
        base.mem_calloc = nullptr;
        base.impl = nullptr;
    }
};

class XxhashTest : public ::testing::Test {
  protected:
    // Runs once, before the first test of the suite. No tear-down matches it, so a test that
    // changes the library set-up must put the default one back before it ends.
    static void SetUpTestSuite() { nvx_checksums_library_init(nvx_default_allocator()); }
};

using NewFn = nvx_xxhash *(nvx_allocator *, uint64_t);
using ComputeFn = int(uint64_t, nvx_byte_cursor, nvx_byte_buf *);
// One row per algorithm, so that a test can run the same steps over all of them through the two
// function pointers.
struct Algorithm {
    const char *name;
    NewFn *new_fn;
    ComputeFn *compute_fn;
    size_t digest_size;
};
// The order matters: index i here also picks the i-th expected digest in EmptyInputDigests and the
// i-th hex column of an oracle line.
const Algorithm kAlgorithms[] = {
    {"XXH64", nvx_xxhash64_new, nvx_xxhash64_compute, 8},
    {"XXH3-64", nvx_xxhash3_64_new, nvx_xxhash3_64_compute, 8},
    {"XXH3-128", nvx_xxhash3_128_new, nvx_xxhash3_128_compute, 16},
};

// Sixteen bytes hold the widest digest. Only out.len bytes are turned to hex, so an 8-byte
// algorithm yields 16 digits that compare directly with the oracle's column.
std::string OneShot(const Algorithm &alg, uint64_t seed, const uint8_t *p, size_t n) {
    uint8_t storage[16];
    nvx_byte_buf out = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
    EXPECT_EQ(0, alg.compute_fn(seed, nvx_byte_cursor_from_array(p, n), &out));
    return Hex(out.buffer, out.len);
}

// Feeds the input in steps of piece bytes, the last one cut to what is left: 100 bytes in pieces
// of 31 go in as 31, 31, 31 and 7. The piece must not be zero, or the loop would never advance.
// With n of zero no update is made at all. The checks are EXPECT because ASSERT cannot be used in
// a function that returns a value.
std::string Streamed(const Algorithm &alg, uint64_t seed, const uint8_t *p, size_t n, size_t piece) {
    nvx_xxhash *h = alg.new_fn(nvx_default_allocator(), seed);
    EXPECT_NE(nullptr, h);
    for (size_t at = 0; at < n; at += piece) {
        EXPECT_EQ(0, nvx_xxhash_update(h, nvx_byte_cursor_from_array(p + at, std::min(piece, n - at))));
    }
    uint8_t storage[16];
    nvx_byte_buf out = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
    EXPECT_EQ(0, nvx_xxhash_finalize(h, &out));
    // The digest already sits in local storage, so the state can go before the text is built.
    nvx_xxhash_destroy(h);
    return Hex(out.buffer, out.len);
}

}  // namespace

TEST_F(XxhashTest, EmptyInputDigests) {
    // Digests for seed 0, in the order of kAlgorithms. The last has 32 digits, high half first,
    // which pins the byte order of the 128-bit output.
    const char *expected[] = {"ef46db3751d8e999", "2d06800538d394c2", "99aa06d3014798d86001c324468d497f"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(expected[i], OneShot(kAlgorithms[i], 0, nullptr, 0)) << kAlgorithms[i].name;
        // The piece size plays no part here: the update loop is never entered, so this is the
        // digest of a hasher that was only created and finalized.
        EXPECT_EQ(expected[i], Streamed(kAlgorithms[i], 0, nullptr, 0, 1)) << kAlgorithms[i].name;
    }
    // An XXH64 update with a null cursor adds nothing.
    nvx_xxhash *h = nvx_xxhash64_new(nvx_default_allocator(), 0);
    EXPECT_EQ(0, nvx_xxhash_update(h, nvx_byte_cursor_from_array(nullptr, 0)));
    uint8_t storage[8];
    nvx_byte_buf out = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
    EXPECT_EQ(0, nvx_xxhash_finalize(h, &out));
    EXPECT_EQ("ef46db3751d8e999", Hex(out.buffer, out.len));
    nvx_xxhash_destroy(h);
}

// Writes the data and the whole case list to files, runs the oracle once over them, and then
// compares output line i with case i. Each seed gives 2001 short cases and 2 long ones, 6009 in
// all, so one process per case would be far too slow.
TEST_F(XxhashTest, MatchesLibraryPlainFunctions) {
    // The 8 spare bytes leave room for the offsets: the furthest case starts at 5 and runs for 1
    // MiB.
    auto data = Bytes((1 << 20) + 8, 21);
    const uint64_t seeds[] = {0, 1, UINT64_MAX};
    struct Case {
        size_t offset, length;
        uint64_t seed;
    };
    std::vector<Case> cases;
    for (uint64_t seed : seeds) {
        for (size_t n = 0; n <= 2000; ++n) {
            // The offset follows the length to vary the alignment of the input; length 13, for
            // example, starts at byte 5.
            cases.push_back({n % 8, n, seed});
        }
        cases.push_back({0, 1 << 20, seed});
        cases.push_back({5, 1 << 20, seed});
    }
    TempDir dir;
    WriteFile(dir.File("data"), data.data(), data.size());
    std::ostringstream list;
    for (const Case &c : cases) {
        list << c.offset << ' ' << c.length << ' ' << c.seed << '\n';
    }
    std::string text = list.str();
    WriteFile(dir.File("cases"), text.data(), text.size());
    auto lines = RunLines(std::string(XXHASH_ORACLE) + " " + dir.File("data") + " < " + dir.File("cases"));
    // Must stop the test, because lines[i] is indexed by case below and an oracle that gave up
    // early prints fewer lines.
    ASSERT_EQ(cases.size(), lines.size());

    // 31, 32 and 33 lie around the 32-byte stripe of XXH64; 240 and 241 lie around the length
    // where XXH3 leaves its short-input code.
    const size_t pieces[] = {1, 31, 32, 33, 240, 241, 1000};
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        const uint8_t *p = data.data() + c.offset;
        std::istringstream expected_line(lines[i]);
        std::string expected[3];
        expected_line >> expected[0] >> expected[1] >> expected[2];
        for (size_t a = 0; a < 3; ++a) {
            const Algorithm &alg = kAlgorithms[a];
            ASSERT_EQ(expected[a], OneShot(alg, c.seed, p, c.length))
                << alg.name << " one-shot length " << c.length << " seed " << c.seed;
            // Streams: every length near the block and stripe sizes, a sample of the others.
            bool sample = c.length % 37 == 0 || c.length % 64 <= 1 || c.length % 64 == 63 ||
                          (c.length >= 230 && c.length <= 260) || c.length > 2000;
            // Length 65 is streamed (65 % 64 is 1) and so is 74 (twice 37), while 100 meets no
            // condition and gets the one-shot check only. The 1 MiB cases are always streamed.
            if (!sample) {
                continue;
            }
            for (size_t piece : pieces) {
                if (piece == 1 && c.length > 2000) {
                    continue;  // a million single-byte updates add nothing the others miss
                }
                ASSERT_EQ(expected[a], Streamed(alg, c.seed, p, c.length, piece))
                    << alg.name << " pieces of " << piece << " length " << c.length << " seed " << c.seed;
            }
        }
    }
}

TEST_F(XxhashTest, FinalizeLeavesTheHasherRunning) {
    auto data = Bytes(1500, 22);
    for (const Algorithm &alg : kAlgorithms) {
        nvx_xxhash *h = alg.new_fn(nvx_default_allocator(), 42);
        ASSERT_NE(nullptr, h);
        // The first 700 of 1500 bytes go in before the two finalize calls and the other 800 after
        // them, so a finalize that disturbed the state would show in the last digest.
        ASSERT_EQ(0, nvx_xxhash_update(h, nvx_byte_cursor_from_array(data.data(), 700)));
        uint8_t a[16], b[16], c[16];
        nvx_byte_buf out_a = nvx_byte_buf_from_empty_array(a, 16), out_b = nvx_byte_buf_from_empty_array(b, 16),
                     out_c = nvx_byte_buf_from_empty_array(c, 16);
        ASSERT_EQ(0, nvx_xxhash_finalize(h, &out_a));
        ASSERT_EQ(0, nvx_xxhash_finalize(h, &out_b));
        EXPECT_EQ(Hex(a, out_a.len), Hex(b, out_b.len)) << alg.name;
        // Two equal digests could both be wrong, so the one-shot result is checked as well.
        EXPECT_EQ(Hex(a, out_a.len), OneShot(alg, 42, data.data(), 700)) << alg.name;
        ASSERT_EQ(0, nvx_xxhash_update(h, nvx_byte_cursor_from_array(data.data() + 700, 800)));
        ASSERT_EQ(0, nvx_xxhash_finalize(h, &out_c));
        EXPECT_EQ(Hex(c, out_c.len), OneShot(alg, 42, data.data(), 1500)) << alg.name;
        nvx_xxhash_destroy(h);
    }
}

TEST_F(XxhashTest, BufferWithoutRoomIsLeftUnchanged) {
    auto data = Bytes(300, 23);
    for (const Algorithm &alg : kAlgorithms) {
        for (size_t n : {size_t(10), size_t(300)}) {  // short-input code and the kernels
            uint8_t storage[32];
            // The whole 32 bytes are filled, more than the largest capacity of 17, so that a write
            // past the buffer's end is noticed too.
            memset(storage, 0xAB, sizeof(storage));
            // For an 8-byte digest the capacity is 9 with 2 bytes in use, which leaves 7, one too
            // few.
            nvx_byte_buf out = nvx_byte_buf_from_empty_array(storage, alg.digest_size + 1);
            out.len = 2;  // digest_size - 1 free bytes
            // Clears the previous round's error, so the code read after the one-shot comes from
            // that call.
            nvx_reset_error();
            EXPECT_EQ(-1, alg.compute_fn(0, nvx_byte_cursor_from_array(data.data(), n), &out)) << alg.name;
            EXPECT_EQ(NVX_ERROR_INVALID_BUFFER_SIZE, nvx_last_error()) << alg.name;
            nvx_xxhash *h = alg.new_fn(nvx_default_allocator(), 0);
            ASSERT_EQ(0, nvx_xxhash_update(h, nvx_byte_cursor_from_array(data.data(), n)));
            EXPECT_EQ(-1, nvx_xxhash_finalize(h, &out)) << alg.name;
            EXPECT_EQ(NVX_ERROR_INVALID_BUFFER_SIZE, nvx_last_error());
            nvx_xxhash_destroy(h);
            // Checked after both failures: neither the one-shot nor finalize may move the length
            // or write part of a digest.
            EXPECT_EQ(2u, out.len);
            for (uint8_t byte : storage) {
                ASSERT_EQ(0xAB, byte) << alg.name;
            }
        }
    }
}

TEST_F(XxhashTest, NullArgumentsAndSeeds) {
    uint8_t storage[16];
    nvx_byte_buf out = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
    EXPECT_EQ(-1, nvx_xxhash_update(nullptr, nvx_byte_cursor_from_array(storage, 1)));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    EXPECT_EQ(-1, nvx_xxhash_finalize(nullptr, &out));
    nvx_xxhash *h = nvx_xxhash3_64_new(nvx_default_allocator(), 0);
    EXPECT_EQ(-1, nvx_xxhash_finalize(h, nullptr));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    nvx_xxhash_destroy(h);
    // Destroying null must be harmless, as with free().
    nvx_xxhash_destroy(nullptr);

    auto data = Bytes(1000, 24);
    for (const Algorithm &alg : kAlgorithms) {
        // 100 and 1000 bytes fall on either side of XXH3's 240-byte limit, so the seed is shown to
        // matter in both the short and the long code.
        for (size_t n : {size_t(100), size_t(1000)}) {
            EXPECT_NE(OneShot(alg, 0, data.data(), n), OneShot(alg, 77, data.data(), n)) << alg.name << " " << n;
        }
    }
}

// A state goes back to the allocator it came from, even after the library was set up again
// with another one; a state that cannot be allocated gives null and allocates nothing.
TEST_F(XxhashTest, StateMemoryFollowsItsAllocator) {
    // first and second serve in turn as the library's allocator; records is the one handed to the
    // new functions.
    CountingAllocator first, second, records;
    nvx_checksums_library_clean_up();
    nvx_checksums_library_init(&first.base);
    nvx_xxhash *hashes[3];
    for (int i = 0; i < 3; ++i) {
        hashes[i] = kAlgorithms[i].new_fn(&records.base, 5);
        ASSERT_NE(nullptr, hashes[i]);
    }
    // Each new hasher takes one block from the library's allocator and one from the caller's,
    // hence 3 and 3.
    EXPECT_EQ(3, first.acquired);
    EXPECT_EQ(3, records.acquired);
    // The library changes allocators while three hashers are alive; they must stay usable and must
    // not hand their memory to the new one.
    nvx_checksums_library_clean_up();
    nvx_checksums_library_init(&second.base);
    auto data = Bytes(5000, 25);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0, nvx_xxhash_update(hashes[i], nvx_byte_cursor_from_array(data.data(), data.size())));
        nvx_xxhash_destroy(hashes[i]);
    }
    EXPECT_EQ(3, first.released);
    EXPECT_EQ(3, records.released);
    EXPECT_EQ(0, second.acquired + second.released);

    second.refuse = true;
    for (const Algorithm &alg : kAlgorithms) {
        nvx_reset_error();
        EXPECT_EQ(nullptr, alg.new_fn(&records.base, 0)) << alg.name;
        EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());
    }
    // Still 3 from before: the failed calls took nothing from the caller's allocator, so there is
    // nothing to leak.
    EXPECT_EQ(3, records.acquired);
    // The counting allocators are locals, so the library must let go of them before the test
    // returns, and later tests need the default set-up.
    nvx_checksums_library_clean_up();
    nvx_checksums_library_init(nvx_default_allocator());
}

// Without the library set-up the XXH3 kernels are unbound: an XXH3 update stops the process,
// while XXH64 and short XXH3 one-shots work.
TEST(XxhashDeathTest, Xxh3UpdateNeedsLibrarySetUp) {
    // In this style the child process starts the test binary afresh and runs only this test. Since
    // it is outside the XxhashTest fixture, no suite set-up binds the kernels there, whatever ran
    // earlier in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement must end the child, and its error output must contain the given name.
    EXPECT_DEATH(
        {
            uint8_t storage[16];
            nvx_byte_buf out = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
            if (nvx_xxhash64_compute(0, nvx_byte_cursor_from_array(storage, 0), &out) != 0 ||
                nvx_xxhash3_64_compute(0, nvx_byte_cursor_from_array(storage, 16), &out) != 0) {
                // Aborting also ends the child, but without the expected message, so a failing
                // one-shot fails the test rather than passing as the awaited death.
                std::abort();
            }
            nvx_xxhash *h = nvx_xxhash3_64_new(nvx_default_allocator(), 0);
            nvx_xxhash_update(h, nvx_byte_cursor_from_array(storage, 16));
        },
        "s_x86_XXH3_update");
}
