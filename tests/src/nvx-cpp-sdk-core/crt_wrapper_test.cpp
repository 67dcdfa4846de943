// The runtime wrapper's value types: Base64, JSON documents, hashes, HMAC, checksums and the error
// functions.
#include <nvx/crt/JsonObject.h>
#include <nvx/crt/Types.h>
#include <nvx/crt/checksum/Checksum.h>
#include <nvx/crt/crypto/Hash.h>

#include <nvx/cal/cal.h>
#include <nvx/checksums/checksums.h>
#include <nvx/common/error.h>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace Crt = Nvx::Crt;

namespace {

std::string HexOf(const Crt::ByteBuf& buf) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < buf.len; ++i) {
    text.push_back(kHex[buf.buffer[i] >> 4]);
    text.push_back(kHex[buf.buffer[i] & 0x0F]);
  }
  return text;
}

class CrtWrapper : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nvx_cal_library_init(nullptr);
    nvx_checksums_library_init(nullptr);
    Crt::JsonObject::OnLibraryInit();
  }
  static void TearDownTestSuite() { Crt::JsonObject::OnLibraryCleanup(); }
};

TEST_F(CrtWrapper, JsonDocumentsAndSaturatingNumbers) {
  Crt::JsonObject broken(Crt::String("{"));
  EXPECT_FALSE(static_cast<bool>(broken));
  EXPECT_EQ(broken.GetErrorMessage(), "Failed to parse JSON");
  EXPECT_EQ(broken.View().WriteCompact(true), "{}");
  EXPECT_EQ(broken.View().WriteCompact(false), "");

  Crt::JsonObject doc(Crt::String(R"({"big":1e300,"neg":-1e300,"f":3.9,"g":-3.9,"n":null,"s":"x","a":[1,"two"],
                                     "three":3.0,"half":3.5,"nan":"no"})"));
  ASSERT_TRUE(static_cast<bool>(doc));
  EXPECT_EQ(doc.GetErrorMessage(), "");
  Crt::JsonView view = doc.View();
  struct IntCase {
    const char* key;
    int asInt;
    int64_t asInt64;
  };
  for (const IntCase& c : {IntCase{"big", 2147483647, INT64_MAX}, IntCase{"neg", INT32_MIN, INT64_MIN},
                           IntCase{"f", 3, 3}, IntCase{"g", -3, -3}, IntCase{"s", 0, 0}, IntCase{"missing", 0, 0}}) {
    EXPECT_EQ(view.GetInteger(c.key), c.asInt) << c.key;
    EXPECT_EQ(view.GetInt64(c.key), c.asInt64) << c.key;
  }
  EXPECT_FALSE(view.GetJsonObject("big").IsIntegerType());
  EXPECT_TRUE(view.GetJsonObject("big").IsFloatingPointType());
  EXPECT_TRUE(view.GetJsonObject("three").IsIntegerType());
  EXPECT_TRUE(view.GetJsonObject("half").IsFloatingPointType());
  EXPECT_FALSE(view.ValueExists("n"));
  EXPECT_TRUE(view.KeyExists("n"));
  EXPECT_EQ(view.GetArray("a").size(), 2u);
  EXPECT_EQ(view.GetArray("a")[1].AsString(), "two");
  EXPECT_EQ(view.GetAllObjects().size(), 10u);

  Crt::JsonObject built;
  built.AsInteger(5).WithString("k", "v").WithInt64("id", (int64_t{1} << 53) + 1).WithString("k", "w");
  EXPECT_EQ(built.View().GetInt64("id"), int64_t{1} << 53);
  const Crt::String written = built.View().WriteCompact();
  EXPECT_EQ(written.substr(0, 6), R"({"id":)") << "a replaced member moves to the end";
  EXPECT_EQ(written.substr(written.size() - 8), R"("k":"w"})");
  Crt::JsonObject copy(built);
  EXPECT_TRUE(copy == built);
  Crt::Vector<Crt::JsonObject> elements;
  elements.emplace_back(Crt::String("1"));
  elements.emplace_back();
  elements.emplace_back(Crt::String("[true]"));
  copy.WithArray(Crt::String("list"), std::move(elements));
  EXPECT_EQ(copy.View().GetArray("list").size(), 2u) << "elements without value are skipped";
  EXPECT_TRUE(copy != built);
  EXPECT_TRUE(Crt::JsonObject() != Crt::JsonObject());
}

TEST_F(CrtWrapper, HashesHmacAndRandomBytes) {
  uint8_t storage[64] = {};
  Crt::ByteBuf out = Crt::ByteBufFromEmptyArray(storage, sizeof(storage));
  const Crt::ByteCursor empty = Crt::ByteCursorFromArray(nullptr, 0);
  ASSERT_TRUE(Crt::Crypto::ComputeSHA256(empty, out));
  EXPECT_EQ(HexOf(out), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  out.len = 0;
  ASSERT_TRUE(Crt::Crypto::ComputeSHA256(empty, out, 4));
  EXPECT_EQ(HexOf(out), "e3b0c442");

  Crt::Crypto::Hash hash = Crt::Crypto::Hash::CreateSHA1();
  ASSERT_TRUE(static_cast<bool>(hash));
  EXPECT_EQ(hash.DigestSize(), 20u);
  out.len = 0;
  ASSERT_TRUE(hash.ComputeOneShot(Crt::ByteCursorFromCString("abc"), out));
  EXPECT_EQ(HexOf(out), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_FALSE(hash.Update(Crt::ByteCursorFromCString("more")));
  Crt::Crypto::Hash moved(std::move(hash));
  EXPECT_FALSE(hash.Update(Crt::ByteCursorFromCString("x")));
  EXPECT_EQ(hash.LastError(), 0) << "a refused call leaves the last error alone";

  const std::string key(20, '\x0b');
  Crt::Crypto::HMAC hmac =
      Crt::Crypto::HMAC::CreateSHA256HMAC(Crt::ByteCursorFromArray(reinterpret_cast<const uint8_t*>(key.data()), 20));
  EXPECT_EQ(hmac.DigestSize(), 32u);
  out.len = 0;
  ASSERT_TRUE(hmac.ComputeOneShot(Crt::ByteCursorFromCString("Hi There"), out));
  EXPECT_EQ(HexOf(out), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  const std::size_t before = out.len;
  EXPECT_FALSE(hmac.Digest(out));
  EXPECT_EQ(out.len, before);
  EXPECT_EQ(hmac.DigestSize(), 0u);

  uint8_t random[8] = {};
  Crt::ByteBuf small = Crt::ByteBufFromEmptyArray(random, sizeof(random));
  EXPECT_TRUE(Crt::Crypto::GenerateRandomBytes(small, 8));
  EXPECT_FALSE(Crt::Crypto::GenerateRandomBytes(small, 1));
  EXPECT_EQ(small.len, 8u);
}

TEST_F(CrtWrapper, ChecksumsCombineAndXXHashRoom) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const Crt::ByteCursor whole = Crt::ByteCursorFromArray(bytes, text.size());
  const Crt::ByteCursor a = Crt::ByteCursorFromArray(bytes, 10);
  const Crt::ByteCursor b = Crt::ByteCursorFromArray(bytes + 10, text.size() - 10);
  EXPECT_EQ(Crt::Checksum::ComputeCRC32(Crt::ByteCursorFromArray(nullptr, 0), 0), 0u);
  EXPECT_EQ(Crt::Checksum::ComputeCRC32(b, Crt::Checksum::ComputeCRC32(a)), Crt::Checksum::ComputeCRC32(whole));
  EXPECT_EQ(Crt::Checksum::CombineCRC32(Crt::Checksum::ComputeCRC32(a), Crt::Checksum::ComputeCRC32(b), b.len),
            Crt::Checksum::ComputeCRC32(whole));
  EXPECT_EQ(Crt::Checksum::CombineCRC32C(Crt::Checksum::ComputeCRC32C(a), Crt::Checksum::ComputeCRC32C(b), b.len),
            Crt::Checksum::ComputeCRC32C(whole));
  EXPECT_EQ(
      Crt::Checksum::CombineCRC64NVME(Crt::Checksum::ComputeCRC64NVME(a), Crt::Checksum::ComputeCRC64NVME(b), b.len),
      Crt::Checksum::ComputeCRC64NVME(whole));

  uint8_t storage[16] = {};
  Crt::ByteBuf tooSmall = Crt::ByteBufFromEmptyArray(storage, 15);
  EXPECT_FALSE(Crt::Checksum::ComputeXXHash3_128(whole, tooSmall));
  EXPECT_EQ(tooSmall.len, 0u);
  Crt::ByteBuf room = Crt::ByteBufFromEmptyArray(storage, 16);
  EXPECT_TRUE(Crt::Checksum::ComputeXXHash3_128(whole, room));
  Crt::Checksum::XXHash stream = Crt::Checksum::XXHash::CreateXXHash3_128();
  EXPECT_TRUE(stream.Update(a) && stream.Update(b));
  uint8_t streamed[16] = {};
  Crt::ByteBuf streamedBuf = Crt::ByteBufFromEmptyArray(streamed, 16);
  ASSERT_TRUE(stream.Digest(streamedBuf));
  EXPECT_EQ(HexOf(streamedBuf), HexOf(room));
  Crt::Checksum::XXHash none(nullptr);
  EXPECT_NE(none.LastError(), 0);
  EXPECT_FALSE(none.Update(a));
}

TEST_F(CrtWrapper, ErrorFunctionsAndBase64) {
  int lastOnFreshThread = -1;
  int orUnknownOnFreshThread = -1;
  std::thread([&] {
    lastOnFreshThread = Crt::LastError();
    orUnknownOnFreshThread = Crt::LastErrorOrUnknown();
  }).join();
  EXPECT_EQ(lastOnFreshThread, 0);
  EXPECT_EQ(orUnknownOnFreshThread, 3);
  EXPECT_STREQ(Crt::ErrorName(NVX_ERROR_INVALID_STATE), "NVX_ERROR_INVALID_STATE");

  Crt::SetApiAllocator(nullptr);
  EXPECT_EQ(Crt::ApiAllocator(), Crt::DefaultAllocator()) << "never a null allocator after shut-down";

  EXPECT_EQ(Crt::Base64Encode(Crt::ByteCursorFromCString("")), "");
  EXPECT_EQ(Crt::Base64Encode(Crt::ByteCursorFromCString("fo")), "Zm8=");
  EXPECT_EQ(Crt::Base64EncodedLength(Crt::ByteCursorFromCString("foo")), 4u);
  EXPECT_TRUE(Crt::Base64Decode(Crt::String("!!!!")).empty());
  EXPECT_EQ(Crt::Base64DecodedLength(Crt::ByteCursorFromCString("QUJDR")), 0u);
  const Crt::Vector<uint8_t> decoded = Crt::Base64Decode(Crt::String("Zm9v"));
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), "foo");
}

}  // namespace

#include <nvx/crt/DateTime.h>

namespace {

TEST(CrtDateTime, WholeSecondComparisonsFormatsAndParsing) {
  const Crt::DateTime a(uint64_t{1700000000100});
  const Crt::DateTime b(uint64_t{1700000000500});
  const Crt::DateTime c(uint64_t{1700000001300});
  EXPECT_TRUE(a == b);
  EXPECT_EQ((b - a).count(), 0);
  EXPECT_EQ((c - a).count(), 1000);
  EXPECT_TRUE(a < c);
  EXPECT_EQ((a + std::chrono::milliseconds(1500)).Millis(), uint64_t{1700000001600});

  char text[64] = {};
  Crt::ByteBuf out = Crt::ByteBufFromEmptyArray(reinterpret_cast<uint8_t*>(text), sizeof(text));
  EXPECT_FALSE(a.ToGmtString(Crt::DateFormat::AutoDetect, out));
  EXPECT_EQ(out.len, 0u);
  ASSERT_TRUE(a.ToGmtString(Crt::DateFormat::ISO_8601, out));
  EXPECT_EQ(std::string(text, out.len), "2023-11-14T22:13:20Z");

  const Crt::DateTime parsed("Tue, 14 Nov 2023 22:13:20 GMT", Crt::DateFormat::RFC822);
  EXPECT_TRUE(static_cast<bool>(parsed));
  EXPECT_TRUE(parsed == a);
  EXPECT_EQ(parsed.GetYear(), 2023);
  EXPECT_EQ(parsed.GetMonth(), Crt::Month::November);
  EXPECT_EQ(parsed.GetDayOfWeek(), Crt::DayOfWeek::Tuesday);
  Crt::DateTime bad("not a date", Crt::DateFormat::ISO_8601);
  EXPECT_FALSE(static_cast<bool>(bad));
  bad = 12.5;
  EXPECT_TRUE(static_cast<bool>(bad));
  EXPECT_EQ(bad.Millis(), 12500u);
}

}  // namespace

#if defined(NVX_CRT_HAS_CBOR)
#include <nvx/crt/cbor/Cbor.h>

namespace {

TEST(CrtCbor, EncoderOutputDecodesBackAndResets) {
  Crt::Cbor::CborEncoder encoder;
  encoder.WriteMapStart(2);
  encoder.WriteText(Crt::ByteCursorFromCString("n"));
  encoder.WriteNegInt(9);
  encoder.WriteText(Crt::ByteCursorFromCString("ok"));
  encoder.WriteBool(true);
  const Crt::ByteCursor encoded = encoder.GetEncodedData();
  const std::string bytes(reinterpret_cast<const char*>(encoded.ptr), encoded.len);
  EXPECT_EQ(bytes, std::string("\xa2\x61n\x29\x62ok\xf5", 8));
  Crt::Cbor::CborDecoder decoder(Crt::ByteCursorFromArray(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_EQ(decoder.PopNextMapStart(), 2u);
  EXPECT_FALSE(decoder.PopNextUnsignedIntVal().has_value()) << "a text item is not an integer";
  EXPECT_NE(decoder.LastError(), 0);
  encoder.Reset();
  EXPECT_EQ(encoder.GetEncodedData().len, 0u);
}

}  // namespace
#endif

#include <nvx/crt/crypto/ByoCrypto.h>

namespace {

// A caller-supplied SHA-256 that counts its own destruction.
class CountingSha256 : public Crt::Crypto::ByoHash {
 public:
  explicit CountingSha256(int* destroyed) : ByoHash(32), m_hash(Crt::Crypto::Hash::CreateSHA256()), m_destroyed(destroyed) {}
  ~CountingSha256() override { ++*m_destroyed; }

 protected:
  bool ApplyUpdate(const Crt::ByteCursor& toHash) override { return m_hash.Update(toHash); }
  bool ProduceDigest(Crt::ByteBuf& output, std::size_t truncateTo) override { return m_hash.Digest(output, truncateTo); }

 private:
  Crt::Crypto::Hash m_hash;
  int* m_destroyed;
};

TEST_F(CrtWrapper, CallerSuppliedHashServesTheRuntimeUntilItsDestroy) {
  int destroyed = 0;
  nvx_hash* record = nullptr;
  {
    auto hash = std::make_shared<CountingSha256>(&destroyed);
    record = hash->SeatForCInterop(hash);
  }
  EXPECT_EQ(destroyed, 0) << "the seated record keeps the object alive";
  const Crt::ByteCursor abc = Crt::ByteCursorFromCString("abc");
  ASSERT_EQ(nvx_hash_update(record, &abc), 0);
  uint8_t storage[32] = {};
  Crt::ByteBuf out = Crt::ByteBufFromEmptyArray(storage, 8);
  ASSERT_EQ(nvx_hash_finalize(record, &out, 8), 0);
  EXPECT_EQ(HexOf(out), "ba7816bf8f01cfea");
  EXPECT_NE(nvx_hash_update(record, &abc), 0);
  EXPECT_EQ(Crt::LastError(), NVX_ERROR_INVALID_STATE);
  nvx_hash_destroy(record);
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
