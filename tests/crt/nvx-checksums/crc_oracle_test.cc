// CRC32 against python3's zlib, CRC32C and CRC64-NVME against crcmod: every length up to 1024
// at 64 alignments, lengths around 3072 and 1 MiB, whole and in pieces, from random previous values.

#include "checksums_test_util.h"

#include <nvx/checksums/crc.h>

#include <random>
#include <sstream>
#include "../../support/TestHelpers.h"

using namespace checksums_test;

namespace {

const std::string kOracleText = TEST_SCRIPT("crc_oracle.py");
const char *kOracle = kOracleText.c_str();

// One line of the case file. Each CRC has its own previous value, so the three are checked from
// unrelated starting points.
struct Case {
    size_t offset, length;
    uint32_t prev32, prev32c;
    uint64_t prev64;
};

}  // namespace

TEST(CrcOracleTest, MatchesZlibAndCrcmod) {
    // The 64 spare bytes leave room for the 1 MiB case that starts at offset 3.
    auto data = Bytes((1 << 20) + 64, 11);
    std::mt19937_64 rng(13);
    std::vector<Case> cases;
    auto add = [&](size_t offset, size_t length) {
        // Values in braces are evaluated from left to right, so the fixed seed yields the same
        // cases on every run.
        cases.push_back({offset, length, static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()), rng()});
    };
    for (size_t align = 0; align < 64; ++align) {
        for (size_t n = 0; n <= 1024; ++n) {
            add(align, n);
        }
        for (size_t n : {3071, 3072, 3073}) {
            add(align, n);
        }
    }
    add(0, 1 << 20);
    add(3, 1 << 20);

    TempDir dir;
    WriteFile(dir.File("data"), data.data(), data.size());
    std::ostringstream list;
    for (const Case &c : cases) {
        // The fields are written as decimal text in this order, one case to a line, and the script
        // has to read them the same way.
        list << c.offset << ' ' << c.length << ' ' << c.prev32 << ' ' << c.prev32c << ' ' << c.prev64 << '\n';
    }
    std::string text = list.str();
    WriteFile(dir.File("cases"), text.data(), text.size());
    WriteFile(dir.File("oracle.py"), kOracle, strlen(kOracle));
    auto lines = RunLines("/usr/bin/python3 " + dir.File("oracle.py") + " " + dir.File("data") + " " + dir.File("cases"));
    // One answer line per case. A mismatch must stop the test here, since the loop below indexes
    // lines by case number.
    ASSERT_EQ(cases.size(), lines.size());

    std::mt19937 split(17);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        const uint8_t *p = data.data() + c.offset;
        std::ostringstream got;
        // Answers are compared as text: CRC32, CRC32C and CRC64-NVME in decimal, separated by
        // single spaces.
        got << nvx_checksums_crc32_ex(p, c.length, c.prev32) << ' ' << nvx_checksums_crc32c_ex(p, c.length, c.prev32c)
            << ' ' << nvx_checksums_crc64nvme_ex(p, c.length, c.prev64);
        ASSERT_EQ(lines[i], got.str()) << "offset " << c.offset << " length " << c.length;

        // The same in random pieces for a sample of the cases.
        if (i % 97 == 0 || c.length >= 3071) {
            uint32_t a = c.prev32, b = c.prev32c;
            uint64_t d = c.prev64;
            size_t at = 0;
            while (at < c.length) {
                // A piece is 1 to 300 bytes, cut to what is left. The added 1 keeps a draw of 0
                // from stalling the loop.
                size_t piece = std::min(c.length - at, static_cast<size_t>(split() % 300) + 1);
                // Each result is the previous value for the next piece, so the last one must equal
                // the single call. These entry points take an int length, unlike the _ex versions
                // above.
                a = nvx_checksums_crc32(p + at, static_cast<int>(piece), a);
                b = nvx_checksums_crc32c(p + at, static_cast<int>(piece), b);
                d = nvx_checksums_crc64nvme(p + at, static_cast<int>(piece), d);
                at += piece;
            }
            std::ostringstream pieces;
            pieces << a << ' ' << b << ' ' << d;
            ASSERT_EQ(lines[i], pieces.str()) << "in pieces, offset " << c.offset << " length " << c.length;
        }
    }
}
