/*
 * Exercises the OpenSSL-style error queue through its public calls: pushing packed codes, reading
 * them oldest first, attaching text, marking, suppressing, saving and restoring, and turning codes
 * into strings. A code carries a library number in its top byte and a reason in its low twelve
 * bits, and the tests compare against codes built with ERR_PACK. The queue is state of the calling
 * thread, so the single-threaded tests share one queue and rely on the fixture to empty it around
 * each of them. The last test clears the queue itself and then checks that other threads neither
 * see nor disturb it.
 */
#include <openssl/err.h>

#include <errno.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/digest.h>
#include <openssl/mem.h>
#include <openssl/thread.h>

namespace {

// Clearing on both sides means a test starts empty whatever ran before it, and errors it leaves
// queued, as several tests do, don't reach the next one.
class ErrTest : public ::testing::Test {
 protected:
  void SetUp() override { ERR_clear_error(); }
  void TearDown() override { ERR_clear_error(); }
};

// The queue holds fifteen errors, so the sixteenth push drops the oldest. Reasons 100 to 115 go
// in, 100 is lost, and the reads return 101 to 115 in order and then 0.
TEST_F(ErrTest, SixteenPushesKeepTheLastFifteen) {
  for (int i = 0; i < 16; i++) {
    ERR_put_error(ERR_LIB_USER, 0, 100 + i, "file.c", i);
  }
  for (int i = 1; i < 16; i++) {
    uint32_t err = ERR_get_error();
    EXPECT_EQ(ERR_GET_LIB(err), ERR_LIB_USER);
    EXPECT_EQ(ERR_GET_REASON(err), 100 + i) << i;
  }
  EXPECT_EQ(ERR_get_error(), 0u);
}

TEST_F(ErrTest, PeekAndGetReturnOldestAndNewestWithFileAndLine) {
  ERR_put_error(ERR_LIB_DIGEST, 0, 100, "a.c", 10);
  ERR_put_error(ERR_LIB_HMAC, 0, 102, "b.c", 20);
  const char *file = nullptr;
  int line = 0;
  EXPECT_EQ(ERR_peek_error_line(&file, &line), ERR_PACK(ERR_LIB_DIGEST, 100));
  EXPECT_STREQ(file, "a.c");
  EXPECT_EQ(line, 10);
  EXPECT_EQ(ERR_peek_last_error_line(&file, &line), ERR_PACK(ERR_LIB_HMAC, 102));
  EXPECT_STREQ(file, "b.c");
  // The peeks above removed nothing, so the first removing read still returns the older DIGEST
  // error, and the HMAC one follows.
  EXPECT_EQ(ERR_get_error(), ERR_PACK(ERR_LIB_DIGEST, 100));
  EXPECT_EQ(ERR_get_error_line(&file, &line), ERR_PACK(ERR_LIB_HMAC, 102));
  EXPECT_EQ(line, 20);
  EXPECT_EQ(ERR_get_error(), 0u);
  EXPECT_EQ(ERR_peek_error(), 0u);

  ERR_put_error(ERR_LIB_DIGEST, 0, 100, nullptr, 5);
  EXPECT_NE(ERR_get_error_line(&file, &line), 0u);
  EXPECT_STREQ(file, "NA");
  EXPECT_EQ(line, 0);
}

TEST_F(ErrTest, LibrarySourcePathsAreShortened) {
  OPENSSL_PUT_ERROR(DIGEST, 100);
  const char *file = nullptr;
  int line = 0;
  ERR_get_error_line(&file, &line);
  // The test file is outside the library, so its name is kept as given.
  EXPECT_NE(std::string(file).find("err_test.cc"), std::string::npos);
  // Errors raised inside the library name the file below the library's source folder.
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  EXPECT_EQ(EVP_DigestInit_ex(&ctx, nullptr, nullptr), 0);
  // The error raised at the top was already removed by the first read, so this read gets the one
  // from the failed digest init.
  EXPECT_EQ(ERR_get_error_line(&file, &line), ERR_PACK(ERR_LIB_DIGEST, ERR_R_PASSED_NULL_PARAMETER));
  EXPECT_STREQ(file, "fipsmodule/digest/digest.c");
  EXPECT_GT(line, 0);
}

TEST_F(ErrTest, SystemLibraryWithReasonZeroRecordsErrno) {
  // Reason 0 under ERR_LIB_SYS makes the push take its reason from errno, so errno has to be set
  // right before it. The reason text then matches strerror for that value.
  errno = ENOENT;
  ERR_put_error(ERR_LIB_SYS, 0, 0, "x.c", 1);
  uint32_t err = ERR_get_error();
  EXPECT_EQ(ERR_GET_REASON(err), ENOENT);
  EXPECT_STREQ(ERR_reason_error_string(err), strerror(ENOENT));
}

TEST_F(ErrTest, ReasonKeepsOnlyTwelveBits) {
  // 4103 is 0x1007; keeping the low twelve bits leaves 7, and the surplus bit doesn't spill into
  // the library number.
  ERR_put_error(ERR_LIB_USER, 0, 4096 + 7, "x.c", 1);
  EXPECT_EQ(ERR_get_error(), ERR_PACK(ERR_LIB_USER, 7));
}

TEST_F(ErrTest, ErrorDataIsAttachedToTheNewestErrorAndOutlivesTheRead) {
  ERR_add_error_data(1, "lost");  // empty queue: nothing attached, nothing leaked
  ERR_put_error(ERR_LIB_USER, 0, 100, "x.c", 1);
  // The count covers the null argument too; it is skipped and the other two pieces are joined into
  // "one two".
  ERR_add_error_data(3, "one ", nullptr, "two");
  const char *file, *data;
  int line, flags;
  EXPECT_NE(ERR_peek_error_line_data(&file, &line, &data, &flags), 0u);
  EXPECT_STREQ(data, "one two");
  EXPECT_EQ(flags, ERR_FLAG_STRING | ERR_FLAG_MALLOCED);
  // The peek left the error queued, so this text replaces "one two" on that same error.
  ERR_add_error_dataf("n=%d", 42);
  EXPECT_NE(ERR_get_error_line_data(&file, &line, &data, &flags), 0u);
  EXPECT_STREQ(data, "n=42");  // still valid after the removing read
  ERR_put_error(ERR_LIB_USER, 0, 101, "x.c", 2);
  EXPECT_NE(ERR_get_error_line_data(&file, &line, &data, &flags), 0u);
  // An error without attached text yields an empty string rather than null, with no flags set, so
  // callers can print the data unconditionally.
  EXPECT_STREQ(data, "");
  EXPECT_EQ(flags, 0);

  ERR_put_error(ERR_LIB_USER, 0, 101, "x.c", 2);
  char *owned = OPENSSL_strdup("owned text");
  // The malloced flag hands the string over to the queue, so it must come from the library's
  // allocator and the test must not free it.
  ERR_set_error_data(owned, ERR_FLAG_STRING | ERR_FLAG_MALLOCED);
  EXPECT_NE(ERR_peek_error_line_data(&file, &line, &data, &flags), 0u);
  EXPECT_STREQ(data, "owned text");

  // A missing text attaches nothing and keeps what the error had.
  ERR_set_error_data(nullptr, ERR_FLAG_STRING | ERR_FLAG_MALLOCED);
  EXPECT_NE(ERR_peek_error_line_data(&file, &line, &data, &flags), 0u);
  EXPECT_STREQ(data, "owned text");
}

TEST_F(ErrTest, MarksPopOnlyTheErrorsAfterTheMark) {
  // A mark is set on the newest error, so an empty queue has nothing to mark and the call returns
  // 0.
  EXPECT_EQ(ERR_set_mark(), 0);
  ERR_put_error(ERR_LIB_USER, 0, 100, "x.c", 1);
  EXPECT_EQ(ERR_set_mark(), 1);
  ERR_put_error(ERR_LIB_USER, 0, 101, "x.c", 2);
  ERR_put_error(ERR_LIB_USER, 0, 102, "x.c", 3);
  // Pops from the newest end: 102 and 101 go, and 100 stays because it carries the mark.
  EXPECT_EQ(ERR_pop_to_mark(), 1);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_USER, 100));
  // The mark is gone now: popping again empties the queue.
  EXPECT_EQ(ERR_pop_to_mark(), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(ErrTest, MarkSurvivesRingWrap) {
  ERR_put_error(ERR_LIB_USER, 0, 100, "x.c", 1);
  EXPECT_EQ(ERR_set_mark(), 1);
  // With the marked error this makes sixteen pushes, one more than the queue holds.
  for (int i = 0; i < 15; i++) {
    ERR_put_error(ERR_LIB_USER, 0, 200 + i, "x.c", 1);
  }
  // The marked error was pushed out by the wrap; popping finds no mark.
  EXPECT_EQ(ERR_pop_to_mark(), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(ErrTest, SuppressionDropsPushesAndNeverGoesBelowZero) {
  // An end without a begin must leave the nesting count at zero. If it dropped to -1, the begin
  // below would only bring it back to 0 and the push after it would be recorded.
  ERR_suppress_errors_end();
  ASSERT_EQ(ERR_suppress_errors_begin(), 1);
  ERR_put_error(ERR_LIB_USER, 0, 100, "x.c", 1);
  EXPECT_EQ(ERR_peek_error(), 0u);
  ERR_suppress_errors_end();
  ERR_suppress_errors_end();
  ERR_put_error(ERR_LIB_USER, 0, 100, "x.c", 1);
  EXPECT_EQ(ERR_peek_error(), ERR_PACK(ERR_LIB_USER, 100));
}

TEST_F(ErrTest, SaveAndRestoreKeepsOrderAndData) {
  // An empty queue is saved as null, which the restore and free calls further down accept.
  EXPECT_EQ(ERR_save_state(), nullptr);
  for (int i = 0; i < 16; i++) {
    ERR_put_error(ERR_LIB_USER, 0, 100 + i, "x.c", i);
  }
  ERR_add_error_data(1, "last");
  ERR_SAVE_STATE *state = ERR_save_state();
  ASSERT_NE(state, nullptr);
  ERR_clear_error();
  // Restoring leaves the saved state with the caller, who still has to free it below.
  ERR_restore_state(state);
  for (int i = 1; i < 16; i++) {
    const char *file, *data;
    int line, flags;
    uint32_t err = ERR_get_error_line_data(&file, &line, &data, &flags);
    EXPECT_EQ(ERR_GET_REASON(err), 100 + i);
    if (i == 15) {
      EXPECT_STREQ(data, "last");
    }
  }
  EXPECT_EQ(ERR_get_error(), 0u);
  ERR_SAVE_STATE_free(state);
  ERR_SAVE_STATE_free(nullptr);

  ERR_put_error(ERR_LIB_USER, 0, 100, "x.c", 1);
  // Restoring null stands for restoring an empty queue, so the error just pushed is discarded.
  ERR_restore_state(nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(ErrTest, NextLibraryNumbersStartAfterTheBuiltInOnes) {
  int a = ERR_get_next_error_library();
  int b = ERR_get_next_error_library();
  // Each call uses up a number for the whole process, so a repeated run in one process gets a
  // higher first value; hence a lower bound and not equality.
  EXPECT_GE(a, ERR_NUM_LIBS);
  EXPECT_EQ(b, a + 1);
}

// One packed code with the library and reason texts expected for it.
struct StringCase {
  uint32_t code;
  const char *lib;
  const char *reason;
};

TEST_F(ErrTest, LibraryAndReasonTexts) {
  // Several rows sit beside gaps in the reason tables, so a lookup that settles for the nearest
  // entry would fail: SSL 162 and 164 have names while 163 has none. Small reasons name a library
  // instead, as CRYPTO 7 gives "memory buffer routines", and 65 to 69 are general reasons shared
  // by libraries.
  const StringCase cases[] = {
      {ERR_PACK(ERR_LIB_ASN1, 107), "ASN.1 encoding routines", "BUFFER_TOO_SMALL"},
      {ERR_PACK(ERR_LIB_RSA, 248), "RSA routines", "MISMATCHED_SIGNATURE"},
      {ERR_PACK(ERR_LIB_OCSP, 100), "OCSP routines", "unknown error"},
      {ERR_PACK(ERR_LIB_OCSP, 101), "OCSP routines", "CERTIFICATE_VERIFY_ERROR"},
      {ERR_PACK(ERR_LIB_SSL, 162), "SSL routines", "LENGTH_MISMATCH"},
      {ERR_PACK(ERR_LIB_SSL, 163), "SSL routines", "unknown error"},
      {ERR_PACK(ERR_LIB_SSL, 164), "SSL routines", "MISSING_EXTENSION"},
      {ERR_PACK(ERR_LIB_SSL, 1122), "SSL routines", "SERIALIZATION_INVALID_SERDE_VERSION"},
      {ERR_PACK(ERR_LIB_DIGEST, 100), "Digest functions", "INPUT_NOT_INITIALIZED"},
      {ERR_PACK(ERR_LIB_HMAC, 106), "HMAC routines", "unknown error"},
      {ERR_PACK(ERR_LIB_BUF, 100), "memory buffer routines", "unknown error"},
      {ERR_PACK(ERR_LIB_CRYPTO, 7), "common libcrypto routines", "memory buffer routines"},
      {ERR_PACK(ERR_LIB_CRYPTO, 0), "common libcrypto routines", "invalid library (0)"},
      {ERR_PACK(ERR_LIB_CRYPTO, 65), "common libcrypto routines", "malloc failure"},
      {ERR_PACK(ERR_LIB_CRYPTO, 69), "common libcrypto routines", "overflow"},
      {ERR_PACK(ERR_LIB_CRYPTO, 70), "common libcrypto routines", "unknown error"},
      {ERR_PACK(ERR_LIB_TRUST_TOKEN, 114), "Trust Token functions", "INVALID_PROOF"},
      {ERR_PACK(ERR_LIB_BN, 100), "bignum routines", "ARG2_LT_ARG3"},
      {ERR_PACK(40, 50), "unknown library", "unknown error"},
  };
  for (const auto &c : cases) {
    EXPECT_STREQ(ERR_lib_error_string(c.code), c.lib) << std::hex << c.code;
    EXPECT_STREQ(ERR_reason_error_string(c.code), c.reason) << std::hex << c.code;
  }
  EXPECT_STREQ(ERR_func_error_string(0x12345678), "OPENSSL_internal");
}

TEST_F(ErrTest, ErrorStringFormats) {
  char buf[ERR_ERROR_STRING_BUF_LEN];
  // 0x28 is library 40 and 0x32 is reason 50. Neither has a name, so the formatted string falls
  // back to the numbers, unlike the separate lookups, which answer "unknown library" and "unknown
  // error".
  EXPECT_STREQ(ERR_error_string_n(0x28000032, buf, sizeof(buf)),
               "error:28000032:lib(40):OPENSSL_internal:reason(50)");
  EXPECT_STREQ(ERR_error_string(ERR_PACK(ERR_LIB_HMAC, 102), buf),
               "error:1c000066:HMAC routines:OPENSSL_internal:BUFFER_TOO_SMALL");
  // With a null buffer the text is returned in storage the library provides. The library has a
  // name but reason 106 has not, so just the last field turns numeric.
  EXPECT_STREQ(ERR_error_string(ERR_PACK(ERR_LIB_HMAC, 106), nullptr),
               "error:1c00006a:HMAC routines:OPENSSL_internal:reason(106)");
}

TEST_F(ErrTest, TruncatedErrorStringsKeepFourColons) {
  const uint32_t code = ERR_PACK(ERR_LIB_ASN1, 107);
  char full[ERR_ERROR_STRING_BUF_LEN];
  ERR_error_string_n(code, full, sizeof(full));
  // Covers each size too small for the full text, up to one byte short. The five fields stay
  // separable because the four colons are kept even when the text between them is cut.
  for (size_t size = 5; size < strlen(full) + 1; size++) {
    std::vector<char> buf(size, 'x');
    ERR_error_string_n(code, buf.data(), size);
    ASSERT_EQ(buf[size - 1], '\0');
    std::string s(buf.data());
    EXPECT_EQ(std::count(s.begin(), s.end(), ':'), 4) << size << " " << s;
  }
  // Five bytes is the smallest size that fits four colons and the terminator, so no field text
  // remains.
  char five[5];
  ERR_error_string_n(code, five, sizeof(five));
  EXPECT_STREQ(five, "::::");
  char untouched = 'q';
  ERR_error_string_n(code, &untouched, 0);
  EXPECT_EQ(untouched, 'q');
}

TEST_F(ErrTest, PrintErrorsRemovesEachErrorAndStopsWhenTheCallbackRefuses) {
  ERR_put_error(ERR_LIB_DIGEST, 0, 100, "d.c", 7);
  ERR_add_error_data(1, "extra");
  ERR_put_error(ERR_LIB_HMAC, 0, 102, "h.c", 9);
  ERR_put_error(ERR_LIB_HMAC, 0, 103, "h.c", 10);
  std::vector<std::string> lines;
  ERR_print_errors_cb(
      [](const char *str, size_t len, void *ctx) -> int {
        auto *out = static_cast<std::vector<std::string> *>(ctx);
        out->emplace_back(str, len);
        // Returns 1 after the first line and 0 after the second, which ends the printing. The
        // second error has already been removed by then, so 103 is the one left in the queue.
        return out->size() < 2 ? 1 : 0;
      },
      &lines);
  ASSERT_EQ(lines.size(), 2u);
  // Searched for rather than compared whole, because the printed line has a leading field before
  // ":error:" that this test doesn't fix.
  EXPECT_NE(lines[0].find(":error:1d000064:Digest functions:OPENSSL_internal:"
                          "INPUT_NOT_INITIALIZED:d.c:7:extra\n"),
            std::string::npos)
      << lines[0];
  // An error without data still ends in the colon that precedes the data field.
  EXPECT_NE(lines[1].find(":h.c:9:\n"), std::string::npos) << lines[1];
  EXPECT_EQ(ERR_peek_error(), ERR_PACK(ERR_LIB_HMAC, 103));
}

TEST(ErrThreadTest, QueuesArePerThreadAndFreedAtThreadExit) {
  ERR_clear_error();
  ERR_put_error(ERR_LIB_USER, 0, 999, "main.c", 1);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    // The thread number is captured by value because the loop goes on changing it; the counter is
    // shared by reference, atomic, and outlives the threads because they are joined below.
    threads.emplace_back([t, &failures] {
      if (ERR_peek_error() != 0) {
        failures++;
      }
      // 200 pushes overrun the fifteen places many times, so the text of dropped errors has to be
      // released along the way.
      for (int round = 0; round < 200; round++) {
        ERR_put_error(ERR_LIB_USER, 0, 100 + t, "t.c", round);
        ERR_add_error_data(1, "thread data");
        if (ERR_GET_REASON(ERR_peek_last_error()) != 100 + t) {
          failures++;
        }
      }
      // Leave errors and data queued: the thread's exit must free them.
      const char *file, *data;
      int line, flags;
      // Takes the oldest survivor, from round 185, and leaves fourteen errors with their text in
      // the queue.
      ERR_get_error_line_data(&file, &line, &data, &flags);
      if (strcmp(data, "thread data") != 0) {
        failures++;
      }
    });
  }
  for (auto &th : threads) {
    th.join();
  }
  EXPECT_EQ(failures.load(), 0);
  // The error pushed before the threads started is still the only one in this thread's queue.
  EXPECT_EQ(ERR_get_error(), ERR_PACK(ERR_LIB_USER, 999));
  EXPECT_EQ(ERR_get_error(), 0u);
}

}  // namespace
