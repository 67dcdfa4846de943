// All six digests and HMACs against python3's hashlib and hmac, in one call and in random pieces.

#include "cal_test_util.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <unistd.h>
#include "../../support/TestHelpers.h"
#include "TempFolder.h"

using namespace cal_test;

namespace {

// For the four plain digests the key is left empty and plays no part in the result.
struct Case {
    std::string algo;
    std::vector<uint8_t> key;
    std::vector<uint8_t> msg;
};

// kOracle points into this string, so the string must be defined first and live as long as the
// pointer is used.
const std::string kOracleText = TEST_SCRIPT("oracle.py");
const char *kOracle = kOracleText.c_str();

// Writes the script and one line per case to a new temporary directory, runs python3 on them and
// returns its output lines. Results carry no label, so callers pair them with the cases by
// position.
std::vector<std::string> RunOracle(const std::vector<Case> &cases) {
    // mkdtemp fills in the directory name in place, so the string must be writable and holds the
    // real path afterwards.
    std::string dir = OmbrelTest::TempPattern("nvx_cal_oracle_");
    EXPECT_NE(nullptr, mkdtemp(dir.data()));
    std::string script = std::string(dir) + "/oracle.py";
    std::string input = std::string(dir) + "/cases.txt";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before python3 starts.
    std::ofstream(script) << kOracle;
    {
        // The enclosing block closes this stream, which flushes the cases before the command reads
        // them.
        std::ofstream in(input);
        for (const Case &c : cases) {
            // Fields are separated by spaces, so an empty key or message is written as "-";
            // otherwise the field would vanish and the ones after it would shift.
            std::string k = Hex(c.key.data(), c.key.size()), m = Hex(c.msg.data(), c.msg.size());
            in << c.algo << ' ' << (k.empty() ? "-" : k) << ' ' << (m.empty() ? "-" : m) << '\n';
        }
    }
    std::string output = RunCommand("python3 " + script + " " + input);
    // Both files must go first, since rmdir removes only an empty directory.
    unlink(script.c_str());
    unlink(input.c_str());
    rmdir(dir.c_str());
    std::vector<std::string> lines;
    std::istringstream lines_in(output);
    for (std::string line; std::getline(lines_in, line);) {
        lines.push_back(line);
    }
    return lines;
}

/* Computes one case through the object interface, feeding the message in the given piece sizes. */
std::string Compute(const Case &c, const std::vector<size_t> &pieces) {
    nvx_allocator *alloc = nvx_default_allocator();
    uint8_t storage[64];
    nvx_byte_buf out = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
    // Shared by both object kinds, which differ only in the update call. An empty message has no
    // pieces, so its object is finalized without a single update.
    auto feed = [&](const std::function<int(nvx_byte_cursor *)> &update) {
        size_t offset = 0;
        for (size_t piece : pieces) {
            nvx_byte_cursor cur = nvx_byte_cursor_from_array(c.msg.data() + offset, piece);
            EXPECT_EQ(0, update(&cur));
            offset += piece;
        }
        // Guards against a list of pieces that does not cover the whole message, which would
        // otherwise look like a wrong digest.
        EXPECT_EQ(offset, c.msg.size());
    };
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (c.algo.rfind("hmac-", 0) == 0) {
        nvx_byte_cursor key = Cur(c.key);
        nvx_hmac *hmac = c.algo == "hmac-sha256" ? nvx_sha256_hmac_new(alloc, &key) : nvx_sha512_hmac_new(alloc, &key);
        feed([&](nvx_byte_cursor *cur) { return nvx_hmac_update(hmac, cur); });
        EXPECT_EQ(0, nvx_hmac_finalize(hmac, &out, 0));
        nvx_hmac_destroy(hmac);
    } else {
        nvx_hash *hash = c.algo == "md5"      ? nvx_md5_new(alloc)
                         : c.algo == "sha1"   ? nvx_sha1_new(alloc)
                         : c.algo == "sha256" ? nvx_sha256_new(alloc)
                                              : nvx_sha512_new(alloc);
        feed([&](nvx_byte_cursor *cur) { return nvx_hash_update(hash, cur); });
        EXPECT_EQ(0, nvx_hash_finalize(hash, &out, 0));
        nvx_hash_destroy(hash);
    }
    return Hex(out);
}

// Names are matched in order and the last branch takes whatever is left, so an algorithm added to
// the cases needs its own branch here and in Compute.
std::string ComputeOneShot(const Case &c) {
    nvx_allocator *alloc = nvx_default_allocator();
    uint8_t storage[64];
    nvx_byte_buf out = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
    nvx_byte_cursor msg = Cur(c.msg), key = Cur(c.key);
    int rc = c.algo == "md5"           ? nvx_md5_compute(alloc, &msg, &out, 0)
             : c.algo == "sha1"        ? nvx_sha1_compute(alloc, &msg, &out, 0)
             : c.algo == "sha256"      ? nvx_sha256_compute(alloc, &msg, &out, 0)
             : c.algo == "sha512"      ? nvx_sha512_compute(alloc, &msg, &out, 0)
             : c.algo == "hmac-sha256" ? nvx_sha256_hmac_compute(alloc, &key, &msg, &out, 0)
                                       : nvx_sha512_hmac_compute(alloc, &key, &msg, &out, 0);
    EXPECT_EQ(0, rc);
    return Hex(out);
}

TEST_F(CalTest, AgreesWithPythonOnAllSixInOneCallAndInPieces) {
    std::vector<Case> cases;
    // Lengths 0 to 300 cross the padding and block limits of both the 64-byte and the 128-byte
    // block hashes. Each of the 301 lengths gives 4 digests and 8 HMACs, 3612 cases in all.
    for (size_t len = 0; len <= 300; ++len) {
        std::vector<uint8_t> msg = Bytes(len, static_cast<uint32_t>(len) + 11);
        for (const char *algo : {"md5", "sha1", "sha256", "sha512"}) {
            cases.push_back({algo, {}, msg});
        }
        // 64 just fills a SHA-256 block and 65 is the first length that gets hashed there; 131
        // exceeds the 128-byte block of SHA-512 as well.
        for (size_t key_len : {0, 64, 65, 131}) {
            std::vector<uint8_t> key = Bytes(key_len, static_cast<uint32_t>(key_len) + 5);
            cases.push_back({"hmac-sha256", key, msg});
            cases.push_back({"hmac-sha512", key, msg});
        }
    }
    std::vector<std::string> expected = RunOracle(cases);
    // The loop below indexes both lists together, so a missing or extra output line must end the
    // test here.
    ASSERT_EQ(cases.size(), expected.size());

    // The fixed seed makes a failing split come back on the next run.
    std::mt19937 rng(2024);
    size_t mismatches = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        std::vector<size_t> pieces;
        for (size_t left = c.msg.size(); left > 0;) {
            // A piece may be empty, which tests updates of length 0, or up to 150 bytes, which can
            // span a whole block. It never exceeds what is left, so the pieces add up to the
            // message exactly.
            size_t n = std::uniform_int_distribution<size_t>(0, std::min<size_t>(left, 150))(rng);
            pieces.push_back(n);
            left -= n;
        }
        std::string one_shot = ComputeOneShot(c);
        std::string in_pieces = Compute(c, pieces);
        if (one_shot != expected[i] || in_pieces != expected[i]) {
            ++mismatches;
            ADD_FAILURE() << c.algo << " key " << c.key.size() << " msg " << c.msg.size() << ": expected "
                          << expected[i] << " one-shot " << one_shot << " pieces " << in_pieces;
        }
        // Ends the run after the eleventh mismatch, so a broken algorithm does not print thousands
        // of failures.
        if (mismatches > 10) {
            break;
        }
    }
}

}  // namespace
