// Event-stream bodies framed by python3 (struct, zlib.crc32), decoded message by message.
#include <nvx/core/Nvx.h>
#include <nvx/core/utils/HashingUtils.h>
#include <nvx/core/utils/event/EventStreamDecoder.h>

#include <gtest/gtest.h>

#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "PythonOracle.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace crt_event_stream_decoder_test {

using namespace Nvx::Utils::Event;

namespace {

// Prints, as hex, five frames: a message with one header of each type 0-9 and the payload
// "hello"; a message of 16 bytes (no headers, no payload); the first one with a payload byte flipped;
// the 16-byte one with its message checksum broken; a message whose header has the unknown type 10.
const char kFramer[] = R"(
import struct, zlib
def header(name, kind, value=b''):
    return struct.pack('>B', len(name)) + name.encode() + struct.pack('>B', kind) + value
def frame(headers, payload):
    total = 12 + len(headers) + len(payload) + 4
    prelude = struct.pack('>II', total, len(headers))
    prelude += struct.pack('>I', zlib.crc32(prelude))
    body = prelude + headers + payload
    return body + struct.pack('>I', zlib.crc32(body))
headers = (header('t', 0) + header('f', 1) + header('b', 2, struct.pack('>b', -7)) +
           header('s', 3, struct.pack('>h', -300)) + header('i', 4, struct.pack('>i', 70000)) +
           header('l', 5, struct.pack('>q', -5000000000)) + header('buf', 6, struct.pack('>H', 3) + b'\x00\x01\x02') +
           header(':event-type', 7, struct.pack('>H', 7) + b'Records') +
           header('ts', 8, struct.pack('>q', 1700000000123)) + header('u', 9, bytes(range(16))))
full = frame(headers, b'hello')
empty = frame(b'', b'')
bad = bytearray(full)
bad[len(full) - 4 - 3] ^= 0x01
badEmpty = bytearray(empty)
badEmpty[-1] ^= 0x80
print(full.hex())
print(empty.hex())
print(bytes(bad).hex())
print(bytes(badEmpty).hex())
print(frame(header('x', 10) + b'\x00\x00', b'secret').hex())
)";

std::vector<unsigned char> FromHex(const std::string& hex) {
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

class Recorder : public EventStreamHandler {
 public:
  void OnEvent() override {
    Event event;
    event.failed = IsFailure();
    event.error = GetInternalError();
    event.payload = GetEventPayloadAsString();
    event.headers = GetEventHeaders();
    events.push_back(std::move(event));
  }
  struct Event {
    bool failed = false;
    int error = 0;
    std::string payload;
    std::map<std::string, EventHeaderValue> headers;
  };
  std::vector<Event> events;
};

class EventStreamDecoding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Nvx::InitAPI(Options());
    std::string out = NvxTest::PythonScript(kFramer).Run();
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(out.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), 5u) << out;
    s_full = FromHex(lines[0]);
    s_empty = FromHex(lines[1]);
    s_bad = FromHex(lines[2]);
    s_badEmpty = FromHex(lines[3]);
    s_unknownHeader = FromHex(lines[4]);
  }
  static void TearDownTestSuite() { Nvx::ShutdownAPI(Options()); }
  static Nvx::SDKOptions& Options() {
    static Nvx::SDKOptions o;
    return o;
  }
  static inline std::vector<unsigned char> s_full, s_empty, s_bad, s_badEmpty, s_unknownHeader;
};

TEST_F(EventStreamDecoding, EveryHeaderTypeAndThePayloadReachOnEvent) {
  Recorder handler;
  EventStreamDecoder decoder(&handler);
  {
    EventDecoderStream stream(decoder, 7);  // a small buffer: frames arrive split across pumps
    stream.write(reinterpret_cast<const char*>(s_full.data()), static_cast<std::streamsize>(s_full.size()));
    stream.write(reinterpret_cast<const char*>(s_empty.data()), static_cast<std::streamsize>(s_empty.size()));
    stream.flush();
  }
  ASSERT_EQ(handler.events.size(), 2u);
  const auto& e = handler.events[0];
  EXPECT_FALSE(e.failed);
  EXPECT_EQ(e.payload, "hello");
  ASSERT_EQ(e.headers.size(), 10u);
  EXPECT_TRUE(e.headers.at("t").GetEventHeaderValueAsBoolean());
  EXPECT_FALSE(e.headers.at("f").GetEventHeaderValueAsBoolean());
  EXPECT_EQ(static_cast<int8_t>(e.headers.at("b").GetEventHeaderValueAsByte()), -7);
  EXPECT_EQ(e.headers.at("s").GetEventHeaderValueAsInt16(), -300);
  EXPECT_EQ(e.headers.at("i").GetEventHeaderValueAsInt32(), 70000);
  EXPECT_EQ(e.headers.at("l").GetEventHeaderValueAsInt64(), -5000000000LL);
  EXPECT_EQ(e.headers.at("buf").GetEventHeaderValueAsBytebuf().GetLength(), 3u);
  EXPECT_EQ(e.headers.at(":event-type").GetEventHeaderValueAsString(), "Records");
  EXPECT_EQ(e.headers.at("ts").GetEventHeaderValueAsTimestamp(), 1700000000123LL);
  EXPECT_EQ(e.headers.at("u").GetType(), EventHeaderValue::EventHeaderType::UUID);
  // The 16-byte message has nothing but its checksums; it is handed over once its checksum matched.
  EXPECT_FALSE(handler.events[1].failed);
  EXPECT_TRUE(handler.events[1].payload.empty());
  EXPECT_TRUE(handler.events[1].headers.empty());
}

TEST_F(EventStreamDecoding, AChecksumFailureStopsDecodingAndKeepsTheChunk) {
  Recorder handler;
  EventStreamDecoder decoder(&handler);
  EventDecoderStream stream(decoder, 8096);
  stream.write(reinterpret_cast<const char*>(s_bad.data()), static_cast<std::streamsize>(s_bad.size()));
  stream.flush();
  // The payload arrives before the message checksum, but it is never handed over: the one event is
  // the failure, carrying the runtime's text instead of the headers and payload.
  ASSERT_EQ(handler.events.size(), 1u);
  const auto& failure = handler.events.back();
  EXPECT_TRUE(failure.failed);
  EXPECT_EQ(failure.payload.find("hello"), std::string::npos) << failure.payload;
  EXPECT_NE(failure.payload.find("CRC Mismatch"), std::string::npos) << failure.payload;
  EXPECT_TRUE(failure.headers.empty());
  EXPECT_EQ(failure.error, 4100);
  EXPECT_EQ(EventStreamErrorsMapper::GetNameForError(static_cast<EventStreamErrors>(failure.error)),
            "EventStreamMessageChecksumFailure");
  stream.write("more", 4);
  stream.flush();
  EXPECT_TRUE(stream.bad() || stream.fail());
  stream.clear();
  const std::string chunk((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  EXPECT_EQ(chunk, std::string(s_bad.begin(), s_bad.end()));
}

TEST_F(EventStreamDecoding, CorruptFramesReachOnEventOnlyAsFailures) {
  struct Case {
    const char* name;
    const std::vector<unsigned char>* frame;
    int error;
  };
  const Case cases[] = {
      {"16-byte frame, broken message checksum", &s_badEmpty, 4100},
      {"header of type 10", &s_unknownHeader, 4102},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder handler;
    EventStreamDecoder decoder(&handler);
    // Pumped a byte at a time, so that every callback of the runtime decoder runs on its own.
    for (unsigned char byte : *c.frame) decoder.Pump(&byte, 1);
    ASSERT_EQ(handler.events.size(), 1u);
    EXPECT_TRUE(handler.events[0].failed);
    EXPECT_EQ(handler.events[0].error, c.error);
    EXPECT_EQ(handler.events[0].payload.find("secret"), std::string::npos) << handler.events[0].payload;
    EXPECT_TRUE(handler.events[0].headers.empty());
  }
}

TEST_F(EventStreamDecoding, MessagesAfterAGoodOneStillArriveWholeWhenPumpedByteByByte) {
  Recorder handler;
  EventStreamDecoder decoder(&handler);
  for (int round = 0; round < 2; ++round) {
    for (unsigned char byte : s_full) decoder.Pump(&byte, 1);
  }
  ASSERT_EQ(handler.events.size(), 2u);
  for (const auto& e : handler.events) {
    EXPECT_FALSE(e.failed);
    EXPECT_EQ(e.payload, "hello");
    EXPECT_EQ(e.headers.size(), 10u);
  }
}

// A handler that throws while the runtime's decoder calls it (memory running out in OnEvent) has
// that reach the one who pumped, once the runtime has returned, and is called no more in that pump.
TEST_F(EventStreamDecoding, WhatAHandlerThrowsReachesThePumpNotTheRuntime) {
  struct Throwing : Recorder {
    void OnEvent() override {
      ++calls;
      throw std::bad_alloc();
    }
    int calls = 0;
  } handler;
  EventStreamDecoder decoder(&handler);
  std::vector<unsigned char> two = s_empty;
  two.insert(two.end(), s_empty.begin(), s_empty.end());
  EXPECT_THROW(decoder.Pump(two), std::bad_alloc);
  EXPECT_EQ(handler.calls, 1);
}

TEST(EventStreamNames, NamesMatchByTheirWholeText) {
  // "fWent" has the same string hash as "event".
  ASSERT_EQ(Nvx::Utils::HashingUtils::HashString("fWent"), Nvx::Utils::HashingUtils::HashString("event"));
  EXPECT_EQ(Message::GetMessageTypeForName("fWent"), Message::MessageType::MESSAGE_UNKNOWN);
  EXPECT_EQ(Message::GetMessageTypeForName("event"), Message::MessageType::MESSAGE_EVENT);
  EXPECT_EQ(Message::GetMessageTypeForName("Event"), Message::MessageType::MESSAGE_UNKNOWN);
  EXPECT_EQ(Message::GetNameForContentType(static_cast<Message::ContentType>(7)), "unknown");
  EXPECT_EQ(Message::GetContentTypeForName("application/json"), Message::ContentType::CONTENT_JSON);
  EXPECT_EQ(EventHeaderValue::GetNameForEventHeaderType(EventHeaderValue::EventHeaderType::BYTE_BUF), "BYTE_BUF");
  EXPECT_EQ(EventHeaderValue::GetEventHeaderTypeForName("BYTE_BUF"), EventHeaderValue::EventHeaderType::UNKNOWN);
  EXPECT_EQ(EventStreamErrorsMapper::GetNameForError(static_cast<EventStreamErrors>(4104)), "EventStreamUnknownError");
  const auto error = EventStreamErrorsMapper::GetNvxErrorForEventStreamError(
      EventStreamErrors::EVENT_STREAM_PRELUDE_CHECKSUM_FAILURE);
  EXPECT_EQ(static_cast<int>(error.GetErrorType()), 100);
  EXPECT_EQ(error.GetExceptionName(), "EventStreamPreludeChecksumFailure");
}

}  // namespace

}  // namespace crt_event_stream_decoder_test
