// Base64 block and streaming coding against python3's base64 module and `openssl base64`.

#include <openssl/base64.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// EVP_EncodedLength counts the terminating zero that EVP_EncodeBlock adds, so the returned count
// must be one less than the buffer: three bytes give len 5 and n 4, and empty input gives len 1
// and n 0. The terminator is checked here and left out of the returned string.
std::string EncodeBlock(const std::vector<uint8_t> &in) {
  size_t len;
  EXPECT_TRUE(EVP_EncodedLength(&len, in.size()));
  std::vector<uint8_t> out(len);
  size_t n = EVP_EncodeBlock(out.data(), in.data(), in.size());
  EXPECT_EQ(len - 1, n);
  EXPECT_EQ(0, out[n]);
  return std::string(out.begin(), out.begin() + n);
}

// Returns the decoder's verdict and leaves |out| empty on failure, when out_len is not read. The
// extra 3 bytes give short inputs a real buffer: for "QQ=" the size is 3 / 4 * 3 + 3 = 3, so a
// refusal comes from the text and not from lack of room.
int DecodeStrict(const std::string &in, std::vector<uint8_t> *out) {
  out->assign(in.size() / 4 * 3 + 3, 0);
  size_t out_len;
  int ok = EVP_DecodeBase64(out->data(), &out_len, out->size(),
                            reinterpret_cast<const uint8_t *>(in.data()), in.size());
  out->resize(ok ? out_len : 0);
  return ok;
}

TEST(Base64Test, BlockCodingFixedCases) {
  EXPECT_EQ("QQ==", EncodeBlock({'A'}));
  EXPECT_EQ("QUI=", EncodeBlock({'A', 'B'}));
  EXPECT_EQ("QUJD", EncodeBlock({'A', 'B', 'C'}));
  EXPECT_EQ("", EncodeBlock({}));
  size_t len;
  // Four output characters for three input bytes would exceed size_t here, so the length must be
  // refused instead of wrapping to a small number.
  EXPECT_FALSE(EVP_EncodedLength(&len, SIZE_MAX - 1));

  std::vector<uint8_t> out;
  ASSERT_TRUE(DecodeStrict("QQ==", &out));
  EXPECT_EQ(std::vector<uint8_t>{0x41}, out);
  // Q is 010000 and R is 010001. The byte takes six bits from the first character and the top two
  // of the second, giving 01000001 either way; the differing bit is among the four left over.
  ASSERT_TRUE(DecodeStrict("QR==", &out));  // low bits ignored
  EXPECT_EQ(std::vector<uint8_t>{0x41}, out);
  // In turn: data after padding, padding inside a group, a length that is no multiple of four, too
  // much or leading padding, a character outside the alphabet, an embedded newline, and a padded
  // group followed by another.
  for (const char *bad : {"QQ==QQ==", "Q=Q=", "QQ=", "Q===", "=QQQ", "QQ-A", "QQ\nA", "QUJD=AAA"}) {
    EXPECT_FALSE(DecodeStrict(bad, &out)) << bad;
  }
  // "QUJD" decodes to three bytes, one more than the buffer takes, so the call has to fail on the
  // size limit although the text is valid.
  uint8_t small[2];
  size_t small_len;
  EXPECT_FALSE(EVP_DecodeBase64(small, &small_len, sizeof(small),
                                reinterpret_cast<const uint8_t *>("QUJD"), 4));

  // EVP_DecodeBlock trims blanks at both ends and counts whole groups without subtracting padding:
  // "QQ==\n" returns 3 although it carries one byte. Blank input returns 0 and malformed input -1.
  struct Block {
    const char *in;
    int ret;
  } blocks[] = {{"QQ==\n", 3}, {" \t QUJD \r\n", 3}, {"  \n", 0}, {"QQ=", -1}, {"QQ==QQ==", -1}};
  for (const auto &b : blocks) {
    // Filled with 0xff so that the zeros expected in buf[1] and buf[2] must have been written by
    // the decoder for the padding.
    uint8_t buf[16] = {0xff, 0xff, 0xff};
    EXPECT_EQ(b.ret, EVP_DecodeBlock(buf, reinterpret_cast<const uint8_t *>(b.in), strlen(b.in)))
        << b.in;
    if (b.ret == 3 && b.in[0] == 'Q') {
      EXPECT_EQ(0x41, buf[0]);
      EXPECT_EQ(0, buf[1]);
      EXPECT_EQ(0, buf[2]);
    }
  }
}

TEST(Base64Test, StreamingLinesAndDecoderStates) {
  EVP_ENCODE_CTX ctx;
  EVP_EncodeInit(&ctx);
  // 48 bytes make exactly one line: 64 characters and a newline. The update emits it at once,
  // which leaves nothing for the final call.
  std::vector<uint8_t> in(48, 'a'), out(200);
  int out_len;
  ASSERT_TRUE(EVP_EncodeUpdate(&ctx, out.data(), &out_len, in.data(), 48));
  EXPECT_EQ(65, out_len);
  EXPECT_EQ('\n', out[64]);
  EVP_EncodeFinal(&ctx, out.data(), &out_len);
  EXPECT_EQ(0, out_len);

  EVP_EncodeInit(&ctx);
  // One byte short of a line, so the context holds the input back. The empty update returns 0
  // without disturbing it, and the final call writes 15 full groups and one with a single '=', 64
  // characters in all, then the newline.
  ASSERT_TRUE(EVP_EncodeUpdate(&ctx, out.data(), &out_len, in.data(), 47));
  EXPECT_EQ(0, out_len);
  EXPECT_FALSE(EVP_EncodeUpdate(&ctx, out.data(), &out_len, in.data(), 0));
  EVP_EncodeFinal(&ctx, out.data(), &out_len);
  ASSERT_EQ(65, out_len);
  EXPECT_EQ('=', out[63]);
  EXPECT_EQ('\n', out[64]);

  EVP_DecodeInit(&ctx);
  // The group is split across two updates, with a newline inside it. The first returns 1, more
  // input welcome; the second completes the padding and returns 0, end of data, while delivering
  // the one decoded byte.
  const std::string part1 = "QQ\n", part2 = "==";
  ASSERT_EQ(1, EVP_DecodeUpdate(&ctx, out.data(), &out_len,
                                reinterpret_cast<const uint8_t *>(part1.data()), part1.size()));
  ASSERT_EQ(0, EVP_DecodeUpdate(&ctx, out.data(), &out_len,
                                reinterpret_cast<const uint8_t *>(part2.data()), part2.size()));
  EXPECT_EQ(1, out_len);
  EXPECT_EQ(0x41, out[0]);
  // Once padding has ended the data, a further character is an error, and the final call reports
  // it as well.
  EXPECT_EQ(-1, EVP_DecodeUpdate(&ctx, out.data(), &out_len,
                                 reinterpret_cast<const uint8_t *>("x"), 1));
  EXPECT_EQ(-1, EVP_DecodeFinal(&ctx, out.data(), &out_len));
  // Stays failed.
  EXPECT_EQ(-1, EVP_DecodeUpdate(&ctx, out.data(), &out_len,
                                 reinterpret_cast<const uint8_t *>(" "), 1));

  // Three characters are an incomplete group. The update cannot know that no more will follow, so
  // the error appears at the final call.
  EVP_DecodeInit(&ctx);
  ASSERT_EQ(1, EVP_DecodeUpdate(&ctx, out.data(), &out_len,
                                reinterpret_cast<const uint8_t *>("QUJ"), 3));
  EXPECT_EQ(-1, EVP_DecodeFinal(&ctx, out.data(), &out_len));
}

// Random inputs: the block coder against python3's base64, the streaming coder, fed in
// random pieces, against `openssl base64`, and decoding back with CR LF and blanks added.
TEST(Base64Test, AgainstPythonAndOpenssl) {
  std::mt19937 rng(4242);
  auto dir = kryptal_test::TempDir("base64");
  std::vector<std::vector<uint8_t>> inputs;
  {
    // The scope closes both files, and so flushes them, before python3 reads them. An input of
    // length 0 becomes a blank line, which the script turns into a blank line of output, keeping
    // inputs and results in step.
    std::ofstream f(dir / "in.hex");
    for (int i = 0; i < 60; i++) {
      inputs.push_back(kryptal_test::RandomBytes(rng() % 301, rng()));
      f << kryptal_test::Hex(inputs.back()) << "\n";
    }
    std::ofstream py(dir / "b64.py");
    py << "import base64,sys\n"
          "for l in open(sys.argv[1]): print(base64.b64encode(bytes.fromhex(l.strip())).decode())\n";
  }
  int status;
  std::string out = kryptal_test::RunCommand("/usr/bin/python3 '" + (dir / "b64.py").string() +
                                                 "' '" + (dir / "in.hex").string() + "'",
                                             &status);
  ASSERT_EQ(0, status);
  std::istringstream lines(out);
  for (const auto &in : inputs) {
    std::string expected;
    std::getline(lines, expected);
    EXPECT_EQ(expected, EncodeBlock(in));
    std::vector<uint8_t> back;
    ASSERT_TRUE(DecodeStrict(expected, &back));
    EXPECT_EQ(in, back);
  }

  for (int round = 0; round < 6; round++) {
    auto data = kryptal_test::RandomBytes(rng() % 3000, rng());
    const auto path = dir / "data.bin";
    // The temporary stream is destroyed at the end of this statement, so the file is complete on
    // disk before openssl opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data.data()),
                                                 static_cast<std::streamsize>(data.size()));
    std::string expected =
        kryptal_test::RunCommand("openssl base64 -in '" + path.string() + "'", &status);
    ASSERT_EQ(0, status);
    EVP_ENCODE_CTX ctx;
    EVP_EncodeInit(&ctx);
    std::string encoded;
    size_t pos = 0;
    while (pos < data.size()) {
      // Pieces of 1 to 130 bytes make updates end before, on and beyond the 48-byte line
      // boundaries.
      size_t piece = std::min<size_t>(data.size() - pos, rng() % 130 + 1);
      // Up to 47 bytes may be waiting from earlier updates, so a piece can complete one line more
      // than its own size suggests. With 130 new bytes, 177 are at hand and three lines, 195
      // characters, come out; the buffer has 2 * 65 + 200 = 330.
      std::vector<uint8_t> buf(piece / 48 * 65 + 200);
      int n;
      ASSERT_TRUE(EVP_EncodeUpdate(&ctx, buf.data(), &n, data.data() + pos, piece));
      encoded.append(reinterpret_cast<char *>(buf.data()), static_cast<size_t>(n));
      pos += piece;
    }
    std::vector<uint8_t> fin(80);
    int n;
    EVP_EncodeFinal(&ctx, fin.data(), &n);
    encoded.append(reinterpret_cast<char *>(fin.data()), static_cast<size_t>(n));
    EXPECT_EQ(expected, encoded);

    std::string noisy;
    for (char c : encoded) {
      if (c == '\n') {
        noisy += " \r\n\t";
      } else {
        noisy.push_back(c);
      }
    }
    EVP_DecodeInit(&ctx);
    std::vector<uint8_t> decoded(noisy.size());
    int dlen;
    // Either 1 or 0 is fine, since 0 just means that the data ended with padding; -1 is the error.
    ASSERT_GE(EVP_DecodeUpdate(&ctx, decoded.data(), &dlen,
                               reinterpret_cast<const uint8_t *>(noisy.data()), noisy.size()),
              0);
    int flen;
    ASSERT_EQ(1, EVP_DecodeFinal(&ctx, decoded.data() + dlen, &flen));
    // flen is not added, so the comparison holds only if the update itself has delivered the whole
    // of the data.
    decoded.resize(static_cast<size_t>(dlen));
    EXPECT_EQ(data, decoded);
  }
}

}  // namespace
