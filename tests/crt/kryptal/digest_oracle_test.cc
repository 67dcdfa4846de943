// Every digest and HMAC against python3's hashlib and hmac, run as a separate process.

#include <openssl/digest.h>

#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include "test_util.h"

namespace {

using kryptal_test::Hex;

// Computes the digests and HMACs of two tables over generated messages and compares them with
// Python's results. The test writes the messages to a file, builds a script from the same tables,
// runs it once and loads its lines of name, message index and hex into a map. Each entry is then
// checked in one call and again in random pieces. The key lengths, the key formula and the
// 300-byte limit are written out on both sides, so a change to one needs the same change to the
// other. This constant is the output length asked of the extendable-output digests, and it also
// sizes the buffers.
constexpr size_t kXofLen = 200;

// One digest and its Python counterpart. The expression is pasted into a lambda and must yield hex
// without spaces, because the output is split on whitespace.
struct Algo {
  const char *name;         // name in the oracle's output
  const char *python;       // python expression over m (message bytes)
  const EVP_MD *(*md)();
};

// The SHAKE rows spell out 200, which must equal kXofLen. The md5_sha1 row expects the MD5 hex
// followed by the SHA-1 hex, 16 + 20 = 36 bytes.
const Algo kAlgos[] = {
    {"md4", "hashlib.new('md4', m).hexdigest()", EVP_md4},
    {"md5", "hashlib.md5(m).hexdigest()", EVP_md5},
    {"sha1", "hashlib.sha1(m).hexdigest()", EVP_sha1},
    {"sha224", "hashlib.sha224(m).hexdigest()", EVP_sha224},
    {"sha256", "hashlib.sha256(m).hexdigest()", EVP_sha256},
    {"sha384", "hashlib.sha384(m).hexdigest()", EVP_sha384},
    {"sha512", "hashlib.sha512(m).hexdigest()", EVP_sha512},
    {"sha512_224", "hashlib.new('sha512_224', m).hexdigest()", EVP_sha512_224},
    {"sha512_256", "hashlib.new('sha512_256', m).hexdigest()", EVP_sha512_256},
    {"sha3_224", "hashlib.sha3_224(m).hexdigest()", EVP_sha3_224},
    {"sha3_256", "hashlib.sha3_256(m).hexdigest()", EVP_sha3_256},
    {"sha3_384", "hashlib.sha3_384(m).hexdigest()", EVP_sha3_384},
    {"sha3_512", "hashlib.sha3_512(m).hexdigest()", EVP_sha3_512},
    {"shake128", "hashlib.shake_128(m).hexdigest(200)", EVP_shake128},
    {"shake256", "hashlib.shake_256(m).hexdigest(200)", EVP_shake256},
    {"ripemd160", "hashlib.new('ripemd160', m).hexdigest()", EVP_ripemd160},
    {"blake2b256", "hashlib.blake2b(m, digest_size=32).hexdigest()", EVP_blake2b256},
    {"md5_sha1", "hashlib.md5(m).hexdigest() + hashlib.sha1(m).hexdigest()", EVP_md5_sha1},
};

// Unlike in Algo, python is a bare hashlib name here, handed to hmac.new as its digest argument.
struct HmacAlgo {
  const char *name;
  const char *python;  // hashlib constructor name
  const EVP_MD *(*md)();
};

// A subset of kAlgos with fixed-length digests only. Adding a row also changes the count expected
// at the end of the test.
const HmacAlgo kHmacAlgos[] = {
    {"md5", "md5", EVP_md5},
    {"sha1", "sha1", EVP_sha1},
    {"sha224", "sha224", EVP_sha224},
    {"sha256", "sha256", EVP_sha256},
    {"sha384", "sha384", EVP_sha384},
    {"sha512", "sha512", EVP_sha512},
    {"sha512_224", "sha512_224", EVP_sha512_224},
    {"sha512_256", "sha512_256", EVP_sha512_256},
    {"sha3_224", "sha3_224", EVP_sha3_224},
    {"sha3_256", "sha3_256", EVP_sha3_256},
    {"sha3_384", "sha3_384", EVP_sha3_384},
    {"sha3_512", "sha3_512", EVP_sha3_512},
};

// An empty key, a short one, one that fills a 64-byte block exactly, and one longer than the
// 128-byte block of SHA-512. HMAC hashes a key longer than the block first, so 131 bytes take that
// path there, while SHA3-224 and SHA3-256, with blocks of 144 and 136 bytes, still only pad it.
const size_t kKeyLens[] = {0, 20, 64, 131};

// For indices 0 to 300 the index is also the length, so each fill level of a block of up to 144
// bytes occurs at least twice. The two long messages get indices 301 and 302; the extra 17 bytes
// make the second end inside a block.
std::vector<std::vector<uint8_t>> Messages() {
  std::vector<std::vector<uint8_t>> msgs;
  for (size_t len = 0; len <= 300; len++) {
    msgs.push_back(kryptal_test::RandomBytes(len, static_cast<uint32_t>(len) + 1));
  }
  msgs.push_back(kryptal_test::RandomBytes(2 * 1024 * 1024, 7));
  msgs.push_back(kryptal_test::RandomBytes(3 * 1024 * 1024 + 17, 8));
  return msgs;
}

// Writes the messages as (4-byte little-endian length, bytes) records.
void WriteMessages(const std::filesystem::path &path,
                   const std::vector<std::vector<uint8_t>> &msgs) {
  std::ofstream out(path, std::ios::binary);
  for (const auto &m : msgs) {
    uint32_t len = static_cast<uint32_t>(m.size());
    // Built byte by byte so that the host's byte order does not matter; the script reads it as
    // '<I'. A length of 300 is 0x12c and is stored as 2c 01 00 00.
    uint8_t len_le[4] = {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8),
                         static_cast<uint8_t>(len >> 16), static_cast<uint8_t>(len >> 24)};
    out.write(reinterpret_cast<const char *>(len_le), 4);
    out.write(reinterpret_cast<const char *>(m.data()), static_cast<std::streamsize>(m.size()));
  }
}

// Returns the Python program, with the two tables expanded into dictionaries. It numbers messages
// in file order, which gives the same index as their position in msgs.
std::string OracleScript() {
  std::ostringstream s;
  s << "import hashlib, hmac, struct, sys\n"
    << "data = open(sys.argv[1], 'rb').read()\n"
    << "msgs = []\n"
    << "pos = 0\n"
    << "while pos < len(data):\n"
    << "    (n,) = struct.unpack_from('<I', data, pos)\n"
    << "    msgs.append(data[pos + 4:pos + 4 + n])\n"
    << "    pos += 4 + n\n"
    << "algos = {\n";
  for (const auto &a : kAlgos) {
    s << "    '" << a.name << "': lambda m: " << a.python << ",\n";
  }
  s << "}\n"
    << "for i, m in enumerate(msgs):\n"
    << "    for name, f in algos.items():\n"
    << "        print(name, i, f(m))\n"
    << "hmacs = {\n";
  for (const auto &h : kHmacAlgos) {
    s << "    '" << h.name << "': '" << h.python << "',\n";
  }
  // The length limit and key list repeat the choice made in the test body, and the key expression
  // repeats HmacKey.
  s << "}\n"
    << "for i, m in enumerate(msgs):\n"
    << "    keys = [0, 20, 64, 131] if len(m) <= 300 else [131]\n"
    << "    for kl in keys:\n"
    << "        key = bytes((7 * j + kl) & 0xff for j in range(kl))\n"
    << "        for name, h in hmacs.items():\n"
    << "            print('hmac-' + name + '-' + str(kl), i,"
    << " hmac.new(key, m, h).hexdigest())\n";
  return s.str();
}

// Byte j is (7 * j + len) mod 256, so a 20-byte key starts 20, 27, 34. Length 0 gives an empty
// vector.
std::vector<uint8_t> HmacKey(size_t len) {
  std::vector<uint8_t> key(len);
  for (size_t j = 0; j < len; j++) {
    key[j] = static_cast<uint8_t>((7 * j + len) & 0xff);
  }
  return key;
}

// Splits |len| into random pieces (empty pieces included).
std::vector<size_t> Pieces(size_t len, std::mt19937 &rng) {
  std::vector<size_t> pieces;
  size_t done = 0;
  // An empty message yields no pieces at all, so it is finished without a single update call.
  while (done < len) {
    // With pieces of up to 70000 bytes, 2 MiB takes about 60 updates; a limit of 150 would take
    // tens of thousands.
    size_t max_piece = (len > 100000) ? 70000 : 150;
    // The remainder can be 0, which gives the empty pieces, and the minimum trims the last piece
    // so that the sizes add up to len.
    size_t n = std::min(len - done, static_cast<size_t>(rng() % (max_piece + 1)));
    pieces.push_back(n);
    done += n;
  }
  return pieces;
}

// Failures come back as the word "failed", which can never equal a hex string, so the caller's
// comparison reports them.
std::string DigestOneCall(const EVP_MD *md, const std::vector<uint8_t> &m) {
  uint8_t out[kXofLen];
  // Works in both directions: an extendable-output digest reads it as the length wanted, while a
  // fixed-length one replaces it with its own size.
  unsigned int out_len = kXofLen;
  if (!EVP_Digest(m.data(), m.size(), out, &out_len, md, nullptr)) {
    return "failed";
  }
  return Hex(out, out_len);
}

// Takes the incremental route: init, one update per piece, then squeezing or a final, chosen by
// the descriptor's flag.
std::string DigestInPieces(const EVP_MD *md, const std::vector<uint8_t> &m, std::mt19937 &rng) {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || !EVP_DigestInit_ex(ctx, md, nullptr)) {
    // Freeing null is allowed, so one branch serves both a failed allocation and a failed init.
    EVP_MD_CTX_free(ctx);
    return "failed";
  }
  size_t pos = 0;
  for (size_t n : Pieces(m.size(), rng)) {
    if (!EVP_DigestUpdate(ctx, m.data() + pos, n)) {
      EVP_MD_CTX_free(ctx);
      return "failed";
    }
    pos += n;
  }
  uint8_t out[kXofLen];
  std::string result;
  if (EVP_MD_flags(md) & EVP_MD_FLAG_XOF) {
    // Squeeze the output in pieces too.
    size_t done = 0;
    while (done < kXofLen) {
      // Draws 0 to 179 bytes, so empty squeezes occur, and the 200 bytes in total run past the
      // first output block, 168 bytes for SHAKE128 and 136 for SHAKE256.
      size_t n = std::min(kXofLen - done, static_cast<size_t>(rng() % 180));
      if (!EVP_DigestSqueeze(ctx, out + done, n)) {
        EVP_MD_CTX_free(ctx);
        return "failed";
      }
      done += n;
    }
    result = Hex(out, kXofLen);
  } else {
    unsigned int out_len = 0;
    result = EVP_DigestFinal_ex(ctx, out, &out_len) ? Hex(out, out_len) : "failed";
  }
  EVP_MD_CTX_free(ctx);
  return result;
}

// For key length 0 the vector's data() may be null; the result must still be the HMAC under an
// empty key.
std::string HmacOneCall(const EVP_MD *md, const std::vector<uint8_t> &key,
                        const std::vector<uint8_t> &m) {
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int out_len = 0;
  if (HMAC(md, key.data(), key.size(), m.data(), m.size(), out, &out_len) == nullptr) {
    return "failed";
  }
  return Hex(out, out_len);
}

// Splits the message as DigestInPieces does, but feeds an HMAC_CTX. The output has a fixed length,
// so there is no squeezing branch.
std::string HmacInPieces(const EVP_MD *md, const std::vector<uint8_t> &key,
                         const std::vector<uint8_t> &m, std::mt19937 &rng) {
  HMAC_CTX ctx;
  HMAC_CTX_init(&ctx);
  if (!HMAC_Init_ex(&ctx, key.data(), key.size(), md, nullptr)) {
    return "failed";
  }
  size_t pos = 0;
  for (size_t n : Pieces(m.size(), rng)) {
    if (!HMAC_Update(&ctx, m.data() + pos, n)) {
      HMAC_CTX_cleanup(&ctx);
      return "failed";
    }
    pos += n;
  }
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int out_len = 0;
  std::string result = HMAC_Final(&ctx, out, &out_len) ? Hex(out, out_len) : "failed";
  HMAC_CTX_cleanup(&ctx);
  return result;
}

TEST(DigestOracleTest, AgreesWithPythonHashlibAndHmac) {
  const auto msgs = Messages();
  const auto dir = kryptal_test::TempDir("oracle");
  WriteMessages(dir / "messages.bin", msgs);
  {
    // The temporary stream is closed at the end of the statement, so the script is complete on
    // disk before the command starts.
    std::ofstream(dir / "oracle.py") << OracleScript();
    // MD4 lives in OpenSSL's legacy provider, which python reaches through this config.
    std::ofstream(dir / "legacy.cnf") << "openssl_conf = openssl_init\n"
                                         "[openssl_init]\n"
                                         "providers = provider_sect\n"
                                         "[provider_sect]\n"
                                         "default = default_sect\n"
                                         "legacy = legacy_sect\n"
                                         "[default_sect]\n"
                                         "activate = 1\n"
                                         "[legacy_sect]\n"
                                         "activate = 1\n";
  }
  int status = 0;
  // The variable set in front of the command applies to this one process, and the single quotes
  // keep the shell from splitting the paths.
  const std::string output = kryptal_test::RunCommand(
      "OPENSSL_CONF='" + (dir / "legacy.cnf").string() + "' /usr/bin/python3 '" +
          (dir / "oracle.py").string() + "' '" + (dir / "messages.bin").string() + "'",
      &status);
  ASSERT_EQ(status, 0) << "python3 oracle failed";

  std::map<std::pair<std::string, size_t>, std::string> expected;
  std::istringstream in(output);
  std::string name, hex;
  size_t index;
  while (in >> name >> index >> hex) {
    expected[{name, index}] = hex;
  }

  // A fixed seed repeats the same splits on each run. They are drawn in sequence, so adding a
  // table row shifts the later ones.
  std::mt19937 rng(12345);
  size_t checked = 0;
  for (size_t i = 0; i < msgs.size(); i++) {
    for (const auto &a : kAlgos) {
      auto it = expected.find({a.name, i});
      // A missing entry means the script and the tables disagree, not that a digest is wrong.
      // Stopping here also keeps it->second from being read at end().
      ASSERT_NE(it, expected.end()) << a.name << " " << i;
      EXPECT_EQ(DigestOneCall(a.md(), msgs[i]), it->second) << a.name << " len " << msgs[i].size();
      EXPECT_EQ(DigestInPieces(a.md(), msgs[i], rng), it->second)
          << a.name << " len " << msgs[i].size();
      checked++;
    }
    const std::vector<size_t> key_lens =
        msgs[i].size() <= 300 ? std::vector<size_t>(std::begin(kKeyLens), std::end(kKeyLens))
                              : std::vector<size_t>{131};
    for (size_t kl : key_lens) {
      const auto key = HmacKey(kl);
      for (const auto &h : kHmacAlgos) {
        // For sha256 with a 64-byte key this is hmac-sha256-64, the form the script prints.
        auto it = expected.find({std::string("hmac-") + h.name + "-" + std::to_string(kl), i});
        ASSERT_NE(it, expected.end()) << h.name << " " << i;
        EXPECT_EQ(HmacOneCall(h.md(), key, msgs[i]), it->second)
            << "hmac " << h.name << " key " << kl << " len " << msgs[i].size();
        EXPECT_EQ(HmacInPieces(h.md(), key, msgs[i], rng), it->second)
            << "hmac " << h.name << " key " << kl << " len " << msgs[i].size();
        checked++;
      }
    }
    if (::testing::Test::HasFailure()) {
      break;  // one length is enough to diagnose
    }
  }
  // 303 messages x 18 digests, 301 x 4 keys x 12 HMACs and 2 x 12 for the long ones.
  EXPECT_EQ(checked, 303u * 18 + 301u * 4 * 12 + 2u * 12);
}

}  // namespace
