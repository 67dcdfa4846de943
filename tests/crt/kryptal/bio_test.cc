// Streams: the generic operations and callbacks, the memory and file methods, and the
// utilities, with `hexdump -Cv` and an openssl certificate as oracles.

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// Copies the unread bytes without consuming them, so a check in the middle of a test does not
// change what later reads return.
std::string MemContents(BIO *bio) {
  const uint8_t *data;
  size_t len;
  EXPECT_TRUE(BIO_mem_contents(bio, &data, &len));
  return std::string(reinterpret_cast<const char *>(data), len);
}

TEST(BioMemTest, ReadWriteRetryAndViews) {
  ERR_clear_error();
  BIO *bio = BIO_new(BIO_s_mem());
  ASSERT_NE(nullptr, bio);
  char buf[32];
  // An empty writable memory stream answers -1 with a retry mark, not end of data, because a later
  // write may still supply bytes. The flags value 9 is the read bit 1 plus the should-retry bit 8.
  EXPECT_EQ(-1, BIO_read(bio, buf, sizeof(buf)));
  EXPECT_EQ(9, BIO_get_retry_flags(bio));  // retry read
  EXPECT_TRUE(BIO_should_retry(bio));
  EXPECT_EQ(0, BIO_read(bio, buf, 0));
  EXPECT_EQ(11, BIO_write(bio, "hello\nworld", 11));
  EXPECT_EQ(0, BIO_get_retry_flags(bio));
  EXPECT_EQ(11u, BIO_pending(bio));
  // BIO_gets stops after the newline and keeps it, taking 6 of the 11 bytes. The read of 3 then
  // leaves "ld" out of "world".
  EXPECT_EQ(6, BIO_gets(bio, buf, sizeof(buf)));
  EXPECT_STREQ("hello\n", buf);
  EXPECT_EQ(3, BIO_read(bio, buf, 3));
  EXPECT_EQ("ld", MemContents(bio));
  EXPECT_EQ(3, BIO_puts(bio, "!!!"));
  EXPECT_EQ("ld!!!", MemContents(bio));
  // The counters run over the life of the stream and include the text calls: BIO_puts added 3 to
  // the written total, and BIO_gets 6 plus BIO_read 3 make the 9 read.
  EXPECT_EQ(11u + 3u, BIO_number_written(bio));
  EXPECT_EQ(9u, BIO_number_read(bio));
  EXPECT_EQ(1, BIO_reset(bio));
  EXPECT_EQ(0u, BIO_pending(bio));
  EXPECT_EQ(1, BIO_eof(bio));
  // With a return value of 0 set for the empty state, the same read as at the start now means end
  // of data and asks for no retry.
  BIO_set_mem_eof_return(bio, 0);
  EXPECT_EQ(0, BIO_read(bio, buf, sizeof(buf)));
  EXPECT_FALSE(BIO_should_retry(bio));
  BIO_free(bio);

  static const char kText[] = "0123456789";
  // Length -1 means that the text is measured up to its terminator. The view reads the caller's
  // bytes in place, so they must outlive it.
  BIO *view = BIO_new_mem_buf(kText, -1);
  ASSERT_NE(nullptr, view);
  EXPECT_EQ(3, BIO_read(view, buf, 3));
  EXPECT_EQ(-1, BIO_write(view, "x", 1));
  uint32_t err = ERR_get_error();
  char text[256];
  ERR_error_string_n(err, text, sizeof(text));
  EXPECT_STREQ("error:11000074:BIO routines:OPENSSL_internal:WRITE_TO_READ_ONLY_BIO", text);
  // The refused write left the read position alone: 3 of the 10 bytes were taken before it and 7
  // remain.
  EXPECT_EQ(7, BIO_read(view, buf, sizeof(buf)));
  EXPECT_EQ(0, BIO_read(view, buf, sizeof(buf)));  // end of data, no retry
  EXPECT_FALSE(BIO_should_retry(view));
  // Resetting a read-only view rewinds it, so all 10 bytes are pending again, whereas the reset of
  // the writable stream above emptied it.
  EXPECT_EQ(1, BIO_reset(view));
  EXPECT_EQ(10u, BIO_pending(view));
  EXPECT_EQ(4, BIO_seek(view, 4));
  EXPECT_EQ("456789", MemContents(view));
  // Position 11 lies beyond the 10 bytes of text and is refused.
  EXPECT_EQ(-1, BIO_seek(view, 11));
  BIO_free(view);

  // A null pointer is accepted together with length 0 and behaves as a stream already at its end.
  // With length 3 it is an error.
  BIO *empty = BIO_new_mem_buf(nullptr, 0);
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(0, BIO_read(empty, buf, sizeof(buf)));
  BIO_free(empty);
  EXPECT_EQ(nullptr, BIO_new_mem_buf(nullptr, 3));
  EXPECT_EQ(0x11000000u | BIO_R_NULL_PARAMETER, ERR_get_error());

  // A buffer handed over, then taken back.
  BUF_MEM *mem = BUF_MEM_new();
  // BIO_NOCLOSE leaves |mem| with the test, so freeing the stream must not free it and
  // BUF_MEM_free below does. The read through the stream shows in the shared record, which then
  // holds "bc".
  ASSERT_TRUE(BUF_MEM_append(mem, "abc", 3));
  BIO *owner = BIO_new(BIO_s_mem());
  ASSERT_EQ(1, BIO_set_mem_buf(owner, mem, BIO_NOCLOSE));
  EXPECT_EQ(1, BIO_read(owner, buf, 1));
  BUF_MEM *got = nullptr;
  ASSERT_EQ(1, BIO_get_mem_ptr(owner, &got));
  EXPECT_EQ(mem, got);
  EXPECT_EQ("bc", std::string(got->data, got->length));
  BIO_free(owner);
  BUF_MEM_free(mem);
}

// Records the callback protocol and can veto one operation.
struct CallbackLog {
  // One entry per callback call, as operation/length/argi/ret/processed, with "-" where no
  // processed count was passed.
  std::vector<std::string> calls;
  int veto_oper = -1;
};

// Called before and after an operation, the second time with 128 added to the operation number.
// Its return value becomes the result, so |ret| is passed through unless the operation is vetoed.
long LogCallback(BIO *bio, int oper, const char *, size_t len, int argi, long, int ret,
                 size_t *processed) {
  auto *log = reinterpret_cast<CallbackLog *>(BIO_get_callback_arg(bio));
  log->calls.push_back(std::to_string(oper) + "/" + std::to_string(len) + "/" +
                       std::to_string(argi) + "/" + std::to_string(ret) + "/" +
                       (processed ? std::to_string(*processed) : "-"));
  // Matches the bare operation number, hence the call made before the work: for a write that is 3,
  // not 131. Returning 0 there stops the write from happening.
  if (oper == log->veto_oper) {
    return 0;
  }
  return ret;
}

TEST(BioTest, CallbacksChainsAndMethods) {
  CallbackLog log;
  BIO *bio = BIO_new(BIO_s_mem());
  BIO_set_callback_ex(bio, LogCallback);
  // The stream keeps a plain pointer to |log|, which therefore has to outlive it, including the
  // call made when the stream is freed.
  BIO_set_callback_arg(bio, reinterpret_cast<char *>(&log));
  EXPECT_EQ(4, BIO_write(bio, "data", 4));
  char buf[8];
  EXPECT_EQ(0, BIO_read(bio, buf, 0));  // no callback for length 0
  EXPECT_EQ(2, BIO_read(bio, buf, 2));
  EXPECT_EQ(2u, BIO_pending(bio));
  // Three operations, two calls each. The write is 3 before and 131 after, where ret is 1 and the
  // byte count 4 arrives through |processed|. BIO_pending is a control call, 6, with its command
  // 10 in argi, and its result 2 comes back in ret.
  const std::vector<std::string> expected = {"3/4/0/1/-",  "131/4/0/1/4", "2/2/0/1/-",
                                             "130/2/0/1/2", "6/0/10/1/-", "134/0/10/2/-"};
  EXPECT_EQ(expected, log.calls);
  log.veto_oper = BIO_CB_WRITE;
  // The veto takes effect before the method runs, so the two bytes left from "data" are still the
  // whole content.
  EXPECT_EQ(0, BIO_write(bio, "more", 4));
  EXPECT_EQ(2u, BIO_pending(bio));
  log.veto_oper = -1;

  // Chains: freeing a still-referenced head stops there.
  BIO *second = BIO_new(BIO_s_mem());
  EXPECT_EQ(bio, BIO_push(bio, second));
  EXPECT_EQ(second, BIO_next(bio));
  EXPECT_EQ(bio, BIO_find_type(bio, BIO_TYPE_MEM));
  // This constant is a class bit shared by sources and sinks, not the type of one method, so the
  // memory stream at the head matches it too.
  EXPECT_EQ(bio, BIO_find_type(bio, BIO_TYPE_SOURCE_SINK));
  EXPECT_EQ(nullptr, BIO_find_type(bio, BIO_TYPE_FILE));
  // With a second reference held, the first free drops one and returns 0, leaving the chain
  // linked. The next free releases the head and goes on to |second|, which is why that is not
  // freed separately.
  BIO_up_ref(bio);
  EXPECT_EQ(0, BIO_free(bio));
  EXPECT_EQ(second, BIO_next(bio));
  log.calls.clear();
  EXPECT_EQ(1, BIO_free(bio));
  // Freeing makes just the call before the work, as there is no stream left to report on
  // afterwards. |second| has no callback and adds no entry.
  EXPECT_EQ(std::vector<std::string>{"1/0/0/1/-"}, log.calls);

  // A method with only write: puts writes the text without its terminator.
  BIO_METHOD *method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "test");
  // Static because the method takes a plain function pointer: a lambda that captured a local could
  // not be converted to one.
  static std::string written;
  BIO_meth_set_write(method, [](BIO *, const char *data, int len) {
    written.append(data, static_cast<size_t>(len));
    return len;
  });
  BIO *custom = BIO_new(method);
  // -2 means that the operation is not available, here since the stream has not been marked
  // initialised. After that has been done, the missing read and control functions give the same
  // answer.
  EXPECT_EQ(-2, BIO_puts(custom, "x"));  // not initialised
  BIO_set_init(custom, 1);
  EXPECT_EQ(5, BIO_puts(custom, "hello"));
  EXPECT_EQ("hello", written);
  EXPECT_EQ(-2, BIO_read(custom, buf, 1));
  EXPECT_EQ(-2, BIO_ctrl(custom, BIO_CTRL_FLUSH, 0, nullptr));
  // The stream refers to the method, so it goes first.
  BIO_free(custom);
  BIO_meth_free(method);
  ERR_clear_error();

  // Type numbers are a limited, process-wide supply. The loop ends at the first -1, and the check
  // fails if 200 requests did not use it up. Other tests in this process cannot count on getting a
  // number afterwards.
  int last = 0;
  for (int i = 0; i < 200 && last != -1; i++) {
    last = BIO_get_new_index();
  }
  EXPECT_EQ(-1, last);
}

TEST(BioFileTest, MissingFileAndRoundTrip) {
  ERR_clear_error();
  auto dir = kryptal_test::TempDir("bio");
  const std::string missing = (dir / "missing.der").string();
  BIO *bio = BIO_new(BIO_s_file());
  EXPECT_EQ(-2, BIO_read(bio, nullptr, 1));  // no file yet
  EXPECT_EQ(0x11000000u | BIO_R_UNINITIALIZED, ERR_get_error());
  EXPECT_EQ(0, BIO_read_filename(bio, missing.c_str()));
  const char *data;
  int flags;
  // The queue gives the oldest error first: the system's own, with errno 2 for a missing file and
  // the attempted call as its data, then the stream library's general system error.
  EXPECT_EQ(0x02000002u, ERR_get_error_line_data(nullptr, nullptr, &data, &flags));
  EXPECT_EQ("fopen('" + missing + "','rb')", std::string(data));
  EXPECT_EQ(0x11000002u, ERR_get_error());
  BIO_free(bio);
  EXPECT_EQ(nullptr, BIO_new_file(missing.c_str(), "rb"));
  // Drops the system error that was queued first; the one wanted here is the more specific reason
  // that BIO_new_file adds for a missing file.
  ERR_get_error();
  EXPECT_EQ(0x11000000u | BIO_R_NO_SUCH_FILE, ERR_get_error());

  const std::string path = (dir / "f.txt").string();
  bio = BIO_new_file(path.c_str(), "wb");
  ASSERT_NE(nullptr, bio);
  EXPECT_EQ(11, BIO_printf(bio, "line %d\nend\n", 1));
  // Freeing closes the file and so writes out buffered text before it is opened again for reading.
  BIO_free(bio);
  bio = BIO_new(BIO_s_file());
  ASSERT_EQ(1, BIO_read_filename(bio, path.c_str()));
  char line[64];
  EXPECT_EQ(7, BIO_gets(bio, line, sizeof(line)));
  EXPECT_STREQ("line 1\n", line);
  EXPECT_EQ(7, BIO_tell(bio));
  EXPECT_EQ(4, BIO_read(bio, line, sizeof(line)));
  // |line| still holds "end\n" from the read, so the empty string below shows that BIO_gets stored
  // a terminator even at end of file.
  EXPECT_EQ(0, BIO_gets(bio, line, sizeof(line)));
  EXPECT_STREQ("", line);
  BIO_free(bio);
}

TEST(BioUtilTest, HexdumpAgainstHexdumpCommand) {
  std::mt19937 rng(99);
  auto dir = kryptal_test::TempDir("hexdump");
  const auto path = dir / "data.bin";
  // The lengths lie on and around 8, where a row has its middle gap, and 16, where it ends, so
  // both full and partial rows are compared.
  for (size_t len : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 64u, 100u}) {
    auto data = kryptal_test::RandomBytes(len, rng());
    // Printable characters too, so that the text column is exercised.
    for (size_t i = 0; i < len; i += 3) data[i] = static_cast<uint8_t>(32 + rng() % 95);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(len));
    int status;
    std::string expected = kryptal_test::RunCommand("hexdump -Cv '" + path.string() + "'", &status);
    ASSERT_EQ(0, status);
    // The command ends with a line holding just the total length. Searching from size - 2 skips
    // the final newline and finds the one before it; the text up to and including that is kept.
    expected.erase(expected.rfind('\n', expected.size() - 2) + 1);  // less its last line
    BIO *bio = BIO_new(BIO_s_mem());
    ASSERT_EQ(1, BIO_hexdump(bio, data.data(), data.size(), 0));
    EXPECT_EQ(expected, MemContents(bio)) << len;
    BIO_free(bio);
  }
  BIO *bio = BIO_new(BIO_s_mem());
  ASSERT_EQ(1, BIO_hexdump(bio, reinterpret_cast<const uint8_t *>("AB"), 2, 2));
  // Two bytes leave 14 empty columns of 3 characters, plus 1 for the middle gap and 2 before the
  // bar: 45 blanks. The text between the bars is not padded, and the indent of 2 comes before the
  // offset.
  EXPECT_EQ("  00000000  41 42" + std::string(1 + 3 * 14 + 2, ' ') + "|AB|\n", MemContents(bio));
  BIO_free(bio);
}

TEST(BioUtilTest, PrintfIndentAndDump) {
  BIO *bio = BIO_new(BIO_s_mem());
  std::string long_text(300, 'z');
  EXPECT_EQ(300, BIO_printf(bio, "%s", long_text.c_str()));
  // Asks for 5 blanks with a limit of 3, and the limit wins.
  EXPECT_EQ(1, BIO_indent(bio, 5, 3));
  EXPECT_EQ(long_text + "   ", MemContents(bio));
  BIO_free(bio);
  bio = BIO_new(BIO_s_mem());
  EXPECT_EQ(-1, BIO_dump(bio, nullptr, 3));
  EXPECT_EQ(-1, BIO_dump(nullptr, "a", 1));
  EXPECT_GT(BIO_dump(bio, "abc", 3), 0);
  // Only the start of the dump is compared, so the spacing after the bytes is left open.
  EXPECT_EQ(0u, MemContents(bio).find("00000000  61 62 63"));
  BIO_free(bio);
}

// On success BIO_read_asn1 hands over an allocated buffer, which is copied to |out| and freed
// here. On failure there is nothing to free and |out| keeps its earlier content, so callers must
// look at the result first.
int ReadAsn1(const std::vector<uint8_t> &in, size_t max_len, std::vector<uint8_t> *out) {
  BIO *bio = BIO_new_mem_buf(in.data(), static_cast<ossl_ssize_t>(in.size()));
  uint8_t *der = nullptr;
  size_t der_len = 0;
  int ok = BIO_read_asn1(bio, &der, &der_len, max_len);
  if (ok) {
    out->assign(der, der + der_len);
    OPENSSL_free(der);
  }
  BIO_free(bio);
  return ok;
}

TEST(BioUtilTest, ReadAsn1) {
  ERR_clear_error();
  auto dir = kryptal_test::TempDir("asn1");
  int status;
  kryptal_test::RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=kryptal -days 1 "
                           "-keyout '" + (dir / "key.pem").string() + "' -outform DER -out '" +
                               (dir / "cert.der").string() + "' 2>&1",
                           &status);
  ASSERT_EQ(0, status);
  std::ifstream f(dir / "cert.der", std::ios::binary);
  std::vector<uint8_t> cert((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_GT(cert.size(), 300u);
  // One byte follows the certificate, and the reader has to stop at the length the encoding
  // declares instead of taking the rest of the stream.
  std::vector<uint8_t> with_trailer = cert;
  with_trailer.push_back(0x05);
  std::vector<uint8_t> out;
  ASSERT_TRUE(ReadAsn1(with_trailer, 1 << 20, &out));
  EXPECT_EQ(cert, out);
  // The limit applies to the whole element, header included, so one byte less than the
  // certificate's size is already too small.
  EXPECT_FALSE(ReadAsn1(cert, cert.size() - 1, &out));
  EXPECT_EQ(0x0C0000B1u, ERR_get_error());

  // 308105 and 30820080 use longer length forms than 5 and 128 need and are refused. 3083100000
  // declares 1048576 bytes: under a limit of 100 it is too long whatever follows, while under 2
  // MiB the trouble is that the body ends after two bytes. 30030201 declares 3 bytes and has 2.
  struct Case {
    const char *hex;
    size_t max_len;
    uint32_t error;  // 0: success
  } cases[] = {
      {"", 100, 0x0C00007B},
      {"30", 100, 0x0C0000A2},
      {"308105", 100, 0x0C00006D},
      {"30820080", 100000, 0x0C00006D},
      {"3083100000", 100, 0x0C0000B1},  // 1 MiB declared
      {"3083100000" "0000", 2 << 20, 0x0C0000A2},
      {"1f0100", 100, 0x0C00006D},
      {"3080020105", 100, 0},  // indefinite: the rest of the stream
      {"3080020105", 2, 0x0C0000A2},
      {"30030201", 100, 0x0C0000A2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.hex);
    auto in = kryptal_test::FromHex(c.hex);
    int ok = ReadAsn1(in, c.max_len, &out);
    EXPECT_EQ(c.error == 0, ok == 1);
    // On success this expects an empty queue, since 0 is what ERR_get_error returns then. One
    // entry is taken per case, so a surplus error would show up in the next one.
    EXPECT_EQ(c.error, ERR_get_error());
    if (ok) {
      EXPECT_EQ(in, out);
    }
  }
}

}  // namespace
