/*
 * Pins the exact behaviour of the JSON, Document and XML wrappers: what parses, what the getters
 * answer, and which bytes are printed. Many tests run text through parse, read and print, and
 * often parse the output again, so that a value changed on the way shows up. cJSON and tinyxml2
 * serve as references for layout on ordinary input. The last part swaps cJSON's allocator to make
 * single allocations fail, in a child process because that hook is global.
 */
#include "TestLogSystem.h"

#include <nvx/core/utils/Document.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <nvx/core/utils/xml/XmlSerializer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <cfloat>

#include <cmath>
#include <sstream>

using Nvx::Utils::Array;
using Nvx::Utils::Document;
using Nvx::Utils::DocumentView;
using Nvx::Utils::Json::JsonValue;
using Nvx::Utils::Json::JsonView;

TEST(Json, ParseFailuresReportWhereParsingStopped) {
  JsonValue trailing(std::string("{\"a\":1} x"));
  EXPECT_FALSE(trailing.WasParseSuccessful());
  // The message quotes the rest of the text from the first character that does not fit, after
  // skipping blanks. The object that was read before it is not kept.
  EXPECT_EQ("Failed to parse JSON at: x", trailing.GetErrorMessage());
  EXPECT_FALSE(trailing.View().IsObject());

  JsonValue trailingSpace(std::string("{\"a\":1} \n"));
  EXPECT_TRUE(trailingSpace.WasParseSuccessful());
  EXPECT_EQ("", trailingSpace.GetErrorMessage());

  EXPECT_FALSE(JsonValue(std::string("")).WasParseSuccessful());
  // Nesting is limited to 1000 levels: 1001 open brackets fail and exactly 1000 pass.
  std::string deep(1001, '[');
  deep += std::string(1001, ']');
  EXPECT_FALSE(JsonValue(deep).WasParseSuccessful());
  std::string allowed(1000, '[');
  allowed += std::string(1000, ']');
  EXPECT_TRUE(JsonValue(allowed).WasParseSuccessful());

  // A UTF-8 byte order mark in front is skipped. The number is beyond 32 bits, so it also shows
  // that GetInt64 does not narrow it.
  EXPECT_TRUE(JsonValue(std::string("\xEF\xBB\xBF{\"n\":5000000000}")).View().GetInt64("n") == 5000000000LL);

  std::istringstream stream("[1,");
  JsonValue fromStream(stream);
  EXPECT_FALSE(fromStream.WasParseSuccessful());
  // Streams use a different message from strings; a find result of 0 means the message starts with
  // it.
  EXPECT_EQ(0u, fromStream.GetErrorMessage().find("Failed to parse JSON. Invalid input at: "));
}

// Text that would reach the caller shortened is refused: a NUL byte ends the
// document early and a malformed escape ended the string.
// A buffer that hands out a text a few bytes per underflow and cannot seek,
// or knows only its current position, as a body arriving through a pipe does.
class TrickleBuf : public std::streambuf {
 public:
  TrickleBuf(std::string text, bool knowsPosition) : text_(std::move(text)), knowsPosition_(knowsPosition) {}

 protected:
  // Each refill exposes at most three bytes, pointing straight into text_, which therefore must
  // not change while it is being read. at_ counts the bytes handed out so far, including those in
  // the current window that are still unread.
  int_type underflow() override {
    if (at_ >= text_.size()) return traits_type::eof();
    const std::size_t n = std::min<std::size_t>(3, text_.size() - at_);
    setg(&text_[at_], &text_[at_], &text_[at_] + n);
    at_ += n;
    return traits_type::to_int_type(*gptr());
  }
  // Only the question "where am I" is answered, and only if knowsPosition_ is set; every real move
  // fails. The position is the bytes handed out less those unread: after one refill of 3 and one
  // character read, 3 - 2 = 1.
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    if (!knowsPosition_ || off != 0 || dir != std::ios_base::cur) return pos_type(off_type(-1));
    return pos_type(static_cast<off_type>(at_) - (egptr() - gptr()));
  }

 private:
  std::string text_;
  bool knowsPosition_;
  std::size_t at_ = 0;
};

TEST(Json, StreamsAreReadWholeFromTheirReadPosition) {
  std::string big = "[";
  // The array comes to 388,891 bytes, so reading it takes many refills and cannot fit in a small
  // fixed buffer.
  for (int i = 0; i < 50000; ++i) big += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  big += "]";
  for (const std::string& text : {std::string(R"({"a":[1,"two",{"b":null}]})"), big}) {
    std::stringstream held(std::ios_base::in | std::ios_base::out | std::ios_base::binary);
    held << "skip" << text;
    // Moves the read position past "skip", which is not JSON, so parsing from the start of the
    // buffer would fail.
    held.ignore(4);
    Nvx::Utils::Json::JsonValue fromHeld(held);
    ASSERT_TRUE(fromHeld.WasParseSuccessful());
    EXPECT_EQ(fromHeld.View().WriteCompact(), Nvx::Utils::Json::JsonValue(text).View().WriteCompact());
    // The parser must also leave the stream fully consumed.
    EXPECT_EQ(held.rdbuf()->sgetc(), std::char_traits<char>::eof());
    for (bool knowsPosition : {false, true}) {
      TrickleBuf trickle(text, knowsPosition);
      std::istream in(&trickle);
      Nvx::Utils::Json::JsonValue fromTrickle(in);
      ASSERT_TRUE(fromTrickle.WasParseSuccessful()) << knowsPosition;
      EXPECT_EQ(fromTrickle.View().WriteCompact(), fromHeld.View().WriteCompact());
    }
  }
  std::stringstream empty;
  EXPECT_FALSE(Nvx::Utils::Json::JsonValue(empty).WasParseSuccessful());
}

TEST(Json, RefusesTextThatWouldBeCut) {
  struct Case {
    std::string text;
    bool parses;
    std::string failsAt;
  };
  // failsAt begins at the backslash of the bad escape or at the NUL itself. The rows with a NUL
  // pass an explicit length, since the literal would otherwise end there. In the last row the
  // backslash is itself escaped, so the "u00zz" after it is plain text and must not be refused.
  const Case cases[] = {
      {R"({"s":"x\u00zzy"})", false, R"(\u00zzy"})"},
      {R"({"s":"x\qy"})", false, R"(\qy"})"},
      {R"({"s":"x\u12"})", false, R"(\u12"})"},
      {std::string("{\"a\":1}\0junk", 12), false, std::string("\0junk", 5)},
      {std::string("{\"a\":\"x\0y\"}", 11), false, std::string("\0y\"}", 4)},
      {R"({"s":"\u0041\u00e9\ud83d\ude00\"\\\/\b\f\n\r\t"})", true, ""},
      {R"({"k\"":"\\","z":"\\u00zz"})", true, ""},
  };
  for (const Case& c : cases) {
    JsonValue value(c.text);
    EXPECT_EQ(c.parses, value.WasParseSuccessful()) << c.text;
    if (!c.parses) {
      EXPECT_EQ("Failed to parse JSON at: " + c.failsAt, value.GetErrorMessage()) << c.text;
      EXPECT_FALSE(value.View().IsObject());
    }
  }
  EXPECT_EQ("A\xC3\xA9\xF0\x9F\x98\x80\"\\/\b\f\n\r\t", JsonValue(cases[5].text).View().GetString("s"));
  EXPECT_EQ("\\u00zz", JsonValue(cases[6].text).View().GetString("z"));

}

// Takes the length explicitly, because building a string from a bare pointer stops at the first
// NUL.
std::string Nul(const char* text, std::size_t length) { return std::string(text, length); }

// "\u0000" inside a string is a NUL character like any other: the whole string
// reaches the reader, and printing writes it back as the same escape.
TEST(Json, StringsKeepEscapedNuls) {
  struct Case {
    std::string text;
    std::string value;  // of member "s" (the root itself for a string root)
    std::string printed;
  };
  const Case cases[] = {
      {R"({"s":"\u0000ab"})", Nul("\0ab", 3), R"({"s":"\u0000ab"})"},
      {R"({"s":"a\u0000b"})", Nul("a\0b", 3), R"({"s":"a\u0000b"})"},
      {R"({"s":"ab\u0000"})", Nul("ab\0", 3), R"({"s":"ab\u0000"})"},
      {R"({"s":"\u0000"})", Nul("\0", 1), R"({"s":"\u0000"})"},
      {R"({"s":"\u0000\u0000x\u0000"})", Nul("\0\0x\0", 4), R"({"s":"\u0000\u0000x\u0000"})"},
      {R"({"s":"\\u0000"})", "\\u0000", R"({"s":"\\u0000"})"},
      {R"({"s":"\\\u0000"})", Nul("\\\0", 2), R"({"s":"\\\u0000"})"},
      {R"({"s":"\u00001"})", Nul("\0" "1", 2), R"({"s":"\u00001"})"},
      {R"({"s":"\t\u0000\n\u00e9"})", Nul("\t\0\n\xC3\xA9", 5), "{\"s\":\"\\t\\u0000\\n\xC3\xA9\"}"},
      // The code points that would stand for NUL, present elsewhere as text and as escapes.
      {"{\"s\":\"a\\u0000b\",\"t\":\"\xEF\xB7\x90\\uFDD1\\ufdd2\"}", Nul("a\0b", 3),
       "{\"s\":\"a\\u0000b\",\"t\":\"\xEF\xB7\x90\xEF\xB7\x91\xEF\xB7\x92\"}"},
      {"{\"s\":\"\xEF\xB7\x90\\u0000\xEF\xB7\x90\"}", Nul("\xEF\xB7\x90\0\xEF\xB7\x90", 7),
       "{\"s\":\"\xEF\xB7\x90\\u0000\xEF\xB7\x90\"}"},
      {R"("x\u0000y")", Nul("x\0y", 3), R"("x\u0000y")"},
  };
  for (const Case& c : cases) {
    JsonValue value(c.text);
    ASSERT_TRUE(value.WasParseSuccessful()) << c.text << ": " << value.GetErrorMessage();
    const JsonView view = value.View();
    EXPECT_EQ(c.value, view.IsString() ? view.AsString() : view.GetString("s")) << c.text;
    EXPECT_EQ(c.printed, view.WriteCompact()) << c.text;
    // Parsing the printed text again must give an equal value, so equality and printing are
    // checked against each other.
    JsonValue again(view.WriteCompact());
    ASSERT_TRUE(again.WasParseSuccessful()) << c.text;
    EXPECT_TRUE(again == value) << c.text;
  }

  // Nested objects and arrays, keys, numbers after the escapes, copies.
  const std::string nested =
      R"({"rows":[{"data":[{"v":"a\u0000"},{"v":"b"}]},["\u0000",5000000000,"c\u0000d"]],)"
      R"("k\u0000ey":{"n\u0000":-9007199254740993}})";
  JsonValue tree(nested);
  ASSERT_TRUE(tree.WasParseSuccessful()) << tree.GetErrorMessage();
  // All reads below go through the copy, so whatever keeps the NULs and the exact large numbers
  // has to travel with it.
  JsonValue copy = tree;
  const JsonView view = copy.View();
  const auto rows = view.GetArray("rows");
  ASSERT_EQ(2u, rows.GetLength());
  EXPECT_EQ(Nul("a\0", 2), rows[0].GetArray("data")[0].GetString("v"));
  EXPECT_EQ("b", rows[0].GetArray("data")[1].GetString("v"));
  const auto list = rows[1].AsArray();
  EXPECT_EQ(Nul("\0", 1), list[0].AsString());
  EXPECT_EQ(5000000000LL, list[1].AsInt64());
  EXPECT_EQ(Nul("c\0d", 3), list[2].AsString());
  const std::string key = Nul("k\0ey", 4);
  // A key is matched over its full length: the name with the NUL is found, and its part before the
  // NUL is not.
  ASSERT_TRUE(view.KeyExists(key));
  EXPECT_FALSE(view.KeyExists("k"));
  // This number is 2^53 + 1 negated, which a double cannot hold, so it comes out right only if the
  // digits are kept.
  EXPECT_EQ(-9007199254740993LL, view.GetObject(key).GetInt64(Nul("n\0", 2)));
  const auto members = view.GetAllObjects();
  EXPECT_EQ(1u, members.count(key));
  EXPECT_EQ(nested, view.WriteCompact());
  std::istringstream stream(nested);
  EXPECT_TRUE(JsonValue(stream) == tree);
}

TEST(Json, BuiltStringsKeepNuls) {
  JsonValue built;
  // The second string is U+FDD0 as ordinary text. It must come back unchanged although another
  // member of the same object contains a NUL.
  built.WithString("s", Nul("a\0b", 3)).WithString("plain", "\xEF\xB7\x90");
  Array<std::string> strings(2);
  strings[0] = Nul("x\0", 2);
  strings[1] = "y";
  built.WithArray("l", strings);
  ASSERT_TRUE(built.WasParseSuccessful());
  EXPECT_EQ(Nul("a\0b", 3), built.View().GetString("s"));
  EXPECT_EQ("\xEF\xB7\x90", built.View().GetString("plain"));
  EXPECT_EQ(Nul("x\0", 2), built.View().GetArray("l")[0].AsString());
  EXPECT_EQ("{\"s\":\"a\\u0000b\",\"plain\":\"\xEF\xB7\x90\",\"l\":[\"x\\u0000\",\"y\"]}", built.View().WriteCompact());
  JsonValue root;
  root.AsString(Nul("\0", 1));
  EXPECT_EQ(R"("\u0000")", root.View().WriteCompact());

  // A value already holding every code point that could stand for its NULs is refused whole, not cut.
  std::string crowded(1, '\0');
  // Appends each code point of the range as three-byte UTF-8, which is valid from U+0800 to
  // U+FFFF. For 0xFDD0 the bytes are 0xE0 | 0xF = EF, 0x80 | 0x37 = B7 and 0x80 | 0x10 = 90.
  auto add = [&crowded](unsigned first, unsigned last) {
    for (unsigned c = first; c <= last; ++c) {
      crowded += static_cast<char>(0xE0 | (c >> 12));
      crowded += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      crowded += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  // The two ranges add 32 noncharacters and 6400 private-use code points, which leaves none of
  // them free to stand for the NUL at the front.
  add(0xFDD0, 0xFDEF);
  add(0xE000, 0xF8FF);
  JsonValue refused;
  refused.WithString("ok", "v").WithString("bad", crowded);
  // A refused setter marks the value as failed, although nothing was parsed, and adds no member.
  // What was set before it stays readable.
  EXPECT_FALSE(refused.WasParseSuccessful());
  EXPECT_NE(std::string::npos, refused.GetErrorMessage().find("NUL"));
  EXPECT_EQ(R"({"ok":"v"})", refused.View().WriteCompact());
  Array<std::string> crowdedList(1);
  crowdedList[0] = crowded;
  JsonValue list;
  list.WithArray("l", crowdedList);
  EXPECT_FALSE(list.WasParseSuccessful());
  // One refused string keeps the whole array out, rather than storing a shorter list.
  EXPECT_FALSE(list.View().KeyExists("l"));
  // The same in a document: its \u0000 cannot be kept, so the document is refused where it starts.
  JsonValue crowdedText("[\"" + crowded.substr(1) + "\",\"a\\u0000\"]");
  // The raw NUL at the front of crowded is cut off for this text, since it would stop the parser
  // first. The failure then falls on the escape in the second element.
  EXPECT_FALSE(crowdedText.WasParseSuccessful());
  EXPECT_EQ("Failed to parse JSON at: \\u0000\"]", crowdedText.GetErrorMessage());
}

// Every finite double prints as digits that read back as the same double.
TEST(Json, DoublesReadBackAsThemselves) {
  // Covers both ends of the range, the smallest subnormal, the neighbour just below DBL_MAX, and
  // values such as 0.1 and 1/3 that have no exact decimal form of their length.
  const double values[] = {DBL_MAX, -DBL_MAX, DBL_MIN, DBL_TRUE_MIN, 0.1, 1.0 / 3, 1e300 * 1.7, 123456.789,
                           5e-324, 1.7976931348623155e308, 9007199254740993.0, -0.0, 1e15, 2.5e-8};
  for (double d : values) {
    JsonValue value;
    value.WithDouble("x", d);
    const std::string text = value.View().WriteCompact();
    JsonValue back(text);
    ASSERT_TRUE(back.WasParseSuccessful()) << text;
    EXPECT_EQ(d, back.View().GetDouble("x")) << text;
    // Printing must also be stable: text that was printed, parsed and printed again does not
    // change.
    EXPECT_EQ(text, back.View().WriteCompact());
  }
  JsonValue max;
  max.WithDouble("x", DBL_MAX);
  // DBL_MAX needs all 17 digits. Rounded to 15 it would be 1.79769313486232e+308, which is above
  // the largest double and would read back as infinity.
  EXPECT_EQ(R"({"x":1.7976931348623157e+308})", max.View().WriteCompact());
}

TEST(Json, SixtyFourBitIntegersSurviveParseAndPrint) {
  struct Case {
    std::string text;
    int64_t int64;
    bool integer;
    std::string printed;
  };
  // The integer flag depends on the spelling as well as the value: 4294967296.0 counts as an
  // integer and prints without its fraction, while 1e10 stays floating and prints as written.
  // Leading zeros survive printing too. The last row puts a long run of digits inside a string,
  // which must not be taken for the number that follows.
  const Case cases[] = {
      {R"({"n":9223372036854775807})", INT64_MAX, true, R"({"n":9223372036854775807})"},
      {R"({"n":-9223372036854775808})", INT64_MIN, true, R"({"n":-9223372036854775808})"},
      {R"({"n":9007199254740993})", 9007199254740993LL, true, R"({"n":9007199254740993})"},
      {R"({"n":1e10})", 10000000000LL, false, R"({"n":1e10})"},
      {R"({"n":4294967296.0})", 4294967296LL, true, R"({"n":4294967296})"},
      {R"({"n":2147483647})", 2147483647LL, true, R"({"n":2147483647})"},
      {R"({"n":-2147483649})", -2147483649LL, true, R"({"n":-2147483649})"},
      {R"({"n":1.5})", 1, false, R"({"n":1.5})"},
      // Around the 15-digit boundary below which a literal's double already prints back as written.
      {R"({"n":999999999999999})", 999999999999999LL, true, R"({"n":999999999999999})"},
      {R"({"n":-999999999999999})", -999999999999999LL, true, R"({"n":-999999999999999})"},
      {R"({"n":1234567890123456})", 1234567890123456LL, true, R"({"n":1234567890123456})"},
      {R"({"n":-1000000000000000})", -1000000000000000LL, true, R"({"n":-1000000000000000})"},
      {R"({"n":1E10})", 10000000000LL, false, R"({"n":1E10})"},
      {R"({"n":00012345678901})", 12345678901LL, true, R"({"n":00012345678901})"},
      {R"({"k9":"12345678901","n":[1,99999999999,"x"]})", 0, false, R"({"k9":"12345678901","n":[1,99999999999,"x"]})"},
  };
  for (const Case& c : cases) {
    JsonValue value(c.text);
    ASSERT_TRUE(value.WasParseSuccessful()) << c.text;
    JsonView view = value.View();
    // In the row where n is an array, one element is checked instead, and the int64 and integer
    // columns are not used.
    if (view.GetObject("n").IsListType()) {
      EXPECT_EQ(99999999999LL, view.GetArray("n")[1].AsInt64());
    } else {
      EXPECT_EQ(c.int64, view.GetInt64("n")) << c.text;
      EXPECT_EQ(c.integer, view.GetObject("n").IsIntegerType()) << c.text;
      EXPECT_EQ(!c.integer, view.GetObject("n").IsFloatingPointType()) << c.text;
    }
    EXPECT_EQ(c.printed, view.WriteCompact()) << c.text;
    JsonValue copy(value);  // the text goes with a deep copy
    EXPECT_EQ(c.printed, copy.View().WriteCompact());
  }
  // Reading a fraction as an integer drops the part after the point.
  EXPECT_EQ(1, JsonValue(std::string(R"({"n":1.5})")).View().GetInteger("n"));
}

TEST(Json, Setters) {
  JsonValue value;
  // One below the smallest 32-bit integer, so a setter that narrowed to int would change it.
  value.WithInt64("n", -2147483649LL);
  EXPECT_EQ(R"({"n":-2147483649})", value.View().WriteCompact());
  EXPECT_EQ(-2147483649LL, value.View().GetInt64("n"));
  JsonValue small;
  small.WithInt64("n", 5);
  EXPECT_EQ(R"({"n":5})", small.View().WriteCompact());
  JsonValue big;
  big.WithInt64("n", 9007199254740993LL);
  EXPECT_EQ(9007199254740993LL, big.View().GetInt64("n"));
  EXPECT_EQ(R"({"n":9007199254740993})", big.View().WriteCompact());

  JsonValue replaced;
  replaced.WithString("a", "1").WithString("b", "2").WithString("a", "3");
  // Setting an existing key replaces its value in place, so "a" keeps its position before "b".
  EXPECT_EQ(R"({"a":"3","b":"2"})", replaced.View().WriteCompact());

  JsonValue doubles;
  doubles.WithDouble("x", 0.1).WithDouble("nan", std::nan("")).WithDouble("third", 1.0 / 3);
  // JSON has no NaN, so it is written as null. 0.1 prints in its short form, while 1/3 takes 17
  // digits because fewer would not read back as the same double.
  EXPECT_EQ(R"({"x":0.1,"nan":null,"third":0.33333333333333331})", doubles.View().WriteCompact());

  Array<std::string> strings(2);
  strings[0] = "a";
  strings[1] = "b\"\\\n\x01";
  Array<JsonValue> values(3);
  values[0].WithInteger("i", 1);
  values[2].WithBool("t", true);  // values[1] has no tree
  JsonValue withArrays;
  withArrays.WithArray("s", strings).WithArray("copied", values).WithNull("z");
  EXPECT_EQ(R"({"s":["a","b\"\\\n\u0001"],"copied":[{"i":1},{"t":true}],"z":null})", withArrays.View().WriteCompact());
  withArrays.WithArray("moved", std::move(values));
  // The rvalue overload takes the trees out of the elements, so the source array is left with
  // empty values.
  EXPECT_FALSE(values[0].View().IsObject());
  EXPECT_EQ(R"([{"i":1},{"t":true}])", withArrays.View().GetObject("moved").WriteCompact());

  JsonValue inner;
  inner.WithString("k", "v");
  JsonValue outer;
  // The order matters: inner is copied into "o" first and given away last. A value without a tree
  // is stored as an empty object.
  outer.WithObject("o", inner).WithObject("empty", JsonValue()).WithObject("moved", std::move(inner));
  EXPECT_EQ(R"({"o":{"k":"v"},"empty":{},"moved":{"k":"v"}})", outer.View().WriteCompact());
  EXPECT_EQ("{}", inner.View().WriteCompact());

  JsonValue whole;
  whole.AsString("s");
  EXPECT_EQ(R"("s")", whole.View().WriteCompact());
  // Setting the root again replaces the string as a whole, whatever its type was.
  whole.AsInt64(-5000000000LL);
  EXPECT_EQ("-5000000000", whole.View().WriteCompact());
  whole.WithBool("b", false);  // a member setter on a non-object starts a fresh object
  EXPECT_EQ(R"({"b":false})", whole.View().WriteCompact());
}

TEST(Json, ViewsAndGetters) {
  JsonValue value(std::string(R"({"s":"t","n":3,"z":null,"b":true,"o":{"x":1},"a":[1,2]})"));
  JsonView view = value.View();
  EXPECT_EQ("t", view.GetString("s"));
  // Asking for the wrong type gives the same empty answer as a missing key, so a caller cannot
  // tell the two apart from the getter alone.
  EXPECT_EQ("", view.GetString("n"));
  EXPECT_EQ("", view.GetString("missing"));
  EXPECT_TRUE(view.GetBool("b"));
  EXPECT_FALSE(view.GetBool("s"));
  // A null member counts as an existing key but not as an existing value.
  EXPECT_TRUE(view.KeyExists("z"));
  EXPECT_FALSE(view.ValueExists("z"));
  EXPECT_TRUE(view.ValueExists("n"));
  // Array elements are not members, so an index written as a string finds nothing.
  EXPECT_FALSE(view.GetObject("a").KeyExists("0"));
  EXPECT_FALSE(view.GetObject("a").ValueExists("0"));
  EXPECT_TRUE(view.GetObject("missing").WriteCompact(false).empty());
  EXPECT_EQ(2u, view.GetArray("a").GetLength());
  EXPECT_EQ(1, view.GetObject("o").GetInteger("x"));
  EXPECT_TRUE(view.GetObject("z").IsNull());
  EXPECT_TRUE(view.GetObject("o").IsObject());
  EXPECT_TRUE(view.GetObject("a").IsListType());
  EXPECT_TRUE(view.GetObject("s").IsString());
  EXPECT_TRUE(view.GetObject("b").IsBool());
  // IsNull means a JSON null that is present; a view of nothing is not null, and its getters
  // answer with defaults.
  EXPECT_FALSE(JsonView().IsNull());
  EXPECT_FALSE(JsonView().IsObject());
  EXPECT_EQ(0, JsonView().GetInteger("x"));

  JsonValue repeated(std::string(R"({"b":1,"a":2,"b":3})"));
  auto all = repeated.View().GetAllObjects();
  // The result is ordered by key, so "a" comes first although the text starts with "b". Of
  // repeated keys the first one wins, so b is 1 and not 3.
  ASSERT_EQ(2u, all.size());
  EXPECT_EQ("a", all.begin()->first);
  EXPECT_EQ(1, all["b"].AsInteger());
  EXPECT_TRUE(JsonView().GetAllObjects().empty());

  JsonValue materialized = view.GetObject("o").Materialize();
  EXPECT_TRUE(materialized.WasParseSuccessful());
  EXPECT_EQ(R"({"x":1})", materialized.View().WriteCompact());
}

TEST(Json, EqualityAndLayouts) {
  EXPECT_TRUE(JsonValue(std::string(R"({"a":1,"b":2})")) == JsonValue(std::string(R"({"b":2,"a":1})")));
  EXPECT_TRUE(JsonValue(std::string(R"({"a":1})")) != JsonValue(std::string(R"({"a":2})")));
  // Two values without a tree do not compare equal, unlike two trees with the same members in a
  // different order.
  EXPECT_FALSE(JsonValue() == JsonValue());

  JsonValue value(std::string(R"({"a":1,"b":[1,2],"c":{"d":"e"},"f":{}})"));
  // The readable layout puts a tab after each colon, keeps arrays on one line and opens an empty
  // object over two lines.
  EXPECT_EQ("{\n\t\"a\":\t1,\n\t\"b\":\t[1, 2],\n\t\"c\":\t{\n\t\t\"d\":\t\"e\"\n\t},\n\t\"f\":\t{\n\t}\n}",
            value.View().WriteReadable());
  EXPECT_EQ("{}", JsonView().WriteCompact());
  EXPECT_EQ("{\n}\n", JsonView().WriteReadable());
  // With false, a view of nothing prints as empty text, where the default call prints an empty
  // object.
  EXPECT_EQ("", JsonView().WriteReadable(false));
}

TEST(Json, CopyMoveAndAssignment) {
  JsonValue failed(std::string("{"));
  JsonValue copy(failed);
  // A copy carries the failure and its message along. After a move the source no longer has the
  // message, as the checks below show.
  EXPECT_FALSE(copy.WasParseSuccessful());
  EXPECT_EQ(failed.GetErrorMessage(), copy.GetErrorMessage());
  JsonValue moved(std::move(copy));
  EXPECT_EQ("", copy.GetErrorMessage());
  EXPECT_FALSE(moved.WasParseSuccessful());

  JsonValue good(std::string(R"({"a":1})"));
  // Taking over a good tree also clears the earlier failure.
  moved.AsObject(good);
  EXPECT_TRUE(moved.WasParseSuccessful());
  EXPECT_EQ(R"({"a":1})", moved.View().WriteCompact());
  moved = moved;  // self-assignment keeps the tree
  EXPECT_EQ(R"({"a":1})", moved.View().WriteCompact());
}

TEST(Document, MirrorsJsonValue) {
  Document document(std::string(R"({"n":12345678901234,"s":"x"})"));
  EXPECT_TRUE(document.WasParseSuccessful());
  DocumentView view = document.View();
  EXPECT_EQ(12345678901234LL, view.GetInt64("n"));
  EXPECT_EQ(R"({"n":12345678901234,"s":"x"})", view.WriteCompact());
  // A view of nothing prints "null" here, where JsonView prints an empty object.
  EXPECT_EQ("null", DocumentView().WriteCompact());
  EXPECT_EQ("null", DocumentView().WriteReadable());

  JsonValue json = document.Jsonize();
  EXPECT_EQ(R"({"n":12345678901234,"s":"x"})", json.View().WriteCompact());
  // The conversions are checked in both directions, with a number beyond 32 bits that must not
  // lose digits on the way.
  JsonValue fromView(view);
  EXPECT_TRUE(fromView == json);
  Document fromJson(json.View());
  EXPECT_TRUE(fromJson == document);

  // The second item never gets a tree, so the array ends up with one element. 1 shifted left by 40
  // is 1099511627776.
  Array<Document> items(2);
  items[0].WithInt64("big", 1LL << 40);
  Document withArray;
  withArray.WithArray("items", items);
  EXPECT_EQ(R"({"items":[{"big":1099511627776}]})", withArray.View().WriteCompact());
  EXPECT_EQ(1u, withArray.View().GetArray("items").GetLength());
  EXPECT_EQ(1u, withArray.View().GetAllObjects().size());
}

TEST(Xml, BuildAndPrint) {
  auto document = Nvx::Utils::Xml::XmlDocument::CreateWithRootNode("Req");
  auto root = document.GetRootElement();
  root.CreateChildElement("Name").SetText("x & y");
  EXPECT_EQ(R"(<?xml version="1.0"?><Req><Name>x &amp; y</Name></Req>)", document.ConvertToCompactString());
  EXPECT_EQ("<?xml version=\"1.0\"?>\n<Req>\n    <Name>x &amp; y</Name>\n</Req>\n", document.ConvertToString());

  auto lines = Nvx::Utils::Xml::XmlDocument::CreateWithRootNode("R");
  auto node = lines.GetRootElement().CreateChildElement("T");
  // Line feeds and carriage returns are written as character references, so they survive a parse
  // that would normalise raw line ends.
  node.SetText("a\nb\rc<>");
  node.SetAttributeValue("at", "q\"'&<>\n");
  lines.GetRootElement().CreateChildElement("Empty");
  EXPECT_EQ(R"(<?xml version="1.0"?><R><T at="q&quot;&apos;&amp;&lt;&gt;&#xA;">a&#xA;b&#xD;c&lt;&gt;</T><Empty/></R>)",
            lines.ConvertToCompactString());

  // The escapes read back as the characters they stand for.
  auto reparsed = Nvx::Utils::Xml::XmlDocument::CreateFromXmlString(lines.ConvertToCompactString());
  ASSERT_TRUE(reparsed.WasParseSuccessful());
  auto t = reparsed.GetRootElement().FirstChild("T");
  EXPECT_EQ("q\"'&<>\n", t.GetAttributeValue("at"));
  // GetText returns element text still escaped, so it needs the extra decoding step, while
  // GetAttributeValue above already returns plain characters.
  EXPECT_EQ("a\nb\rc<>", Nvx::Utils::Xml::DecodeEscapedXmlText(t.GetText()));

  // A second SetText adds to the text already there instead of replacing it.
  node.SetText("more");
  EXPECT_EQ("a&#xA;b&#xD;c&lt;&gt;more", node.GetText());
}

TEST(Xml, ParseAndWalk) {
  using Nvx::Utils::Xml::XmlDocument;
  auto empty = XmlDocument::CreateFromXmlString("");
  EXPECT_FALSE(empty.WasParseSuccessful());
  // Errors are reported under tinyxml2's own error names.
  EXPECT_EQ("XML_ERROR_EMPTY_DOCUMENT", empty.GetErrorMessage());
  EXPECT_TRUE(empty.GetRootElement().IsNull());
  EXPECT_EQ("XML_ERROR_MISMATCHED_ELEMENT", XmlDocument::CreateFromXmlString("<a><b></a>").GetErrorMessage());

  auto escaped = XmlDocument::CreateFromXmlString("<a>x &amp;amp; y</a>");
  EXPECT_EQ("x &amp;amp; y", escaped.GetRootElement().GetText());
  // Decoding removes one layer only: "&amp;amp;" becomes "&amp;" and not a bare ampersand.
  EXPECT_EQ("x &amp; y", Nvx::Utils::Xml::DecodeEscapedXmlText(escaped.GetRootElement().GetText()));
  EXPECT_EQ("&lt;", Nvx::Utils::Xml::DecodeEscapedXmlText("&amp;lt;"));

  auto siblings = XmlDocument::CreateFromXmlString("<?xml version=\"1.0\"?><a><b>1</b><!-- c --><b>2</b></a>");
  auto first = siblings.GetRootElement().FirstChild("b");
  EXPECT_EQ("1", first.GetText());
  EXPECT_EQ("2", first.NextNode("b").GetText());
  // Without a name, NextNode still passes over the comment and lands on the next element.
  EXPECT_EQ("2", first.NextNode().GetText());
  // The root answers with a null node, not with the document that holds it.
  EXPECT_TRUE(siblings.GetRootElement().Parent().IsNull());
  EXPECT_EQ("a", first.Parent().GetName());
  EXPECT_EQ("", first.GetAttributeValue("missing"));

  auto comment = XmlDocument::CreateFromXmlString("<a><b>1</b><!-- c --></a>");
  auto onlyB = comment.GetRootElement().FirstChild();
  // HasNextNode counts the comment, but NextNode returns elements only. A true answer here
  // therefore does not promise a usable node, and callers have to check IsNull.
  EXPECT_TRUE(onlyB.HasNextNode());
  EXPECT_TRUE(onlyB.NextNode().IsNull());
  EXPECT_TRUE(onlyB.HasChildren());

  XmlDocument none;
  // A document that never parsed anything reports success, so success alone does not mean there is
  // a root.
  EXPECT_TRUE(none.WasParseSuccessful());
  EXPECT_EQ("", none.GetErrorMessage());
  EXPECT_TRUE(none.GetRootElement().IsNull());
  EXPECT_EQ("", none.ConvertToString());

  XmlDocument copy(siblings);
  // Replacing the source while the copy is still in use shows that the copy owns its own nodes.
  siblings = XmlDocument();
  EXPECT_EQ("2", copy.GetRootElement().FirstChild("b").NextNode("b").GetText());
  std::istringstream stream("<r><s/></r>");
  auto fromStream = XmlDocument::CreateFromXmlStream(stream);
  EXPECT_EQ("s", fromStream.GetRootElement().FirstChild().GetName());
  auto sibling = fromStream.GetRootElement().FirstChild().CreateSiblingElement("t");
  sibling.SetName("u");
  EXPECT_EQ(R"(<?xml version="1.0"?><r><s/><u/></r>)", fromStream.ConvertToCompactString());
}

#include <cjson/cJSON.h>

TEST(Json, PrintsAsCJsonDoesForOrdinaryDocuments) {
  // Numbers with an exponent also carry a decimal point. A literal such as 1e10 keeps its spelling
  // in JsonValue, while cJSON would print 10000000000, and the two outputs would differ.
  const std::string text =
      R"({"s":"t\u0001\n\"\\é","n":[0,-1,2147483647,-2147483648,0.1,1.0e300,-2.5e-7,123456.789,1.0e15,3.0,4294967296.5],)"
      R"("o":{"e":{},"a":[],"t":true,"f":false,"z":null,"x":[{"y":[1,{"q":2}]}]}})";
  JsonValue value(text);
  ASSERT_TRUE(value.WasParseSuccessful());
  cJSON* reference = cJSON_Parse(text.c_str());
  ASSERT_NE(nullptr, reference);
  char* compact = cJSON_PrintUnformatted(reference);
  char* readable = cJSON_Print(reference);
  EXPECT_EQ(std::string(compact), value.View().WriteCompact());
  EXPECT_EQ(std::string(readable), value.View().WriteReadable());
  // cJSON hands the printed strings to the caller, so they are released apart from the tree, and
  // only after the comparisons.
  cJSON_free(compact);
  cJSON_free(readable);
  cJSON_Delete(reference);
}

TEST(Xml, NullNodesAnswerEmpty) {
  auto document = Nvx::Utils::Xml::XmlDocument::CreateFromXmlString("<a/>");
  auto missing = document.GetRootElement().FirstChild("nothing");
  ASSERT_TRUE(missing.IsNull());
  EXPECT_EQ("", missing.GetName());
  EXPECT_EQ("", missing.GetText());
  EXPECT_EQ("", missing.GetAttributeValue("x"));
  EXPECT_FALSE(missing.HasChildren());
  EXPECT_FALSE(missing.HasNextNode());
  EXPECT_TRUE(missing.NextNode().IsNull());
  EXPECT_TRUE(missing.FirstChild().IsNull());
  EXPECT_TRUE(missing.Parent().IsNull());
  EXPECT_TRUE(missing.CreateChildElement("c").IsNull());
  EXPECT_TRUE(missing.CreateSiblingElement("c").IsNull());
  // Setters on a null node do nothing; the final print shows that the document itself was not
  // touched.
  missing.SetText("t");
  missing.SetName("n");
  missing.SetAttributeValue("k", "v");
  EXPECT_EQ(R"(<?xml version="1.0"?><a/>)", document.ConvertToCompactString());
}

#include <tinyxml2.h>

TEST(Xml, LayoutMatchesTinyXml2WhereNoLineBreaksAreEscaped) {
  const char* text =
      "<Root a=\"1 &amp; &quot;2&quot;\" b='it&apos;s'><Item k=\"&lt;v&gt;\">x &lt; y</Item><Empty/>"
      "<Group><Inner>t</Inner><Inner><Deep c=\"d\"/></Inner></Group><![CDATA[raw <data>]]><!--note--></Root>";
  auto document = Nvx::Utils::Xml::XmlDocument::CreateFromXmlString(text);
  ASSERT_TRUE(document.WasParseSuccessful());
  // Entities are processed and whitespace is preserved, so that the reference tree holds the same
  // text as the document under test.
  tinyxml2::XMLDocument reference(true, tinyxml2::PRESERVE_WHITESPACE);
  ASSERT_EQ(tinyxml2::XML_SUCCESS, reference.Parse(text));
  for (bool compact : {false, true}) {
    tinyxml2::XMLPrinter printer(nullptr, compact);
    // The text has no XML declaration but the wrapper writes one, so it is pushed by hand before
    // the tree is visited.
    printer.PushDeclaration("xml version=\"1.0\"");
    reference.Accept(&printer);
    EXPECT_EQ(std::string(printer.CStr()),
              compact ? document.ConvertToCompactString() : document.ConvertToString());
  }
}

// cJSON's allocator for the sweep below: the Nth allocation made while armed fails, with ENOMEM,
// as the C library's would.
namespace json_out_of_memory {
std::atomic<bool> armed{false};
std::atomic<long> calls{0};
std::atomic<long> failAt{0};
std::atomic<long> failures{0};
// Calls are counted only while armed, because the right side of the test is not evaluated
// otherwise. The counter passes failAt once, so a single allocation fails in each run and later
// ones succeed. failures records whether that point was reached at all.
void* Malloc(size_t size) {
  if (armed.load() && ++calls == failAt.load()) {
    ++failures;
    errno = ENOMEM;
    return nullptr;
  }
  return std::malloc(size);
}
void Free(void* block) { std::free(block); }

// Parses and builds one document with every allocation failing in turn; the faults found, one a line.
std::string Sweep() {
  const std::string text = R"({"QueryExecutionId":"q-1","Rows":[{"Data":[{"VarCharValue":"a b"},{"VarCharValue":"a b"}]}],)"
                           R"("Bytes":9007199254740993,"Ratio":0.25,"Done":true,"Next":null})";
  // Taken while the allocator is still disarmed, this is the output that both the parsed and the
  // built document must match.
  const std::string clean = JsonValue(text).View().WriteCompact();
  // Builds the same document through the setters, with nested copies of row and entry, so that
  // allocations made while copying are also among those that fail.
  auto build = [] {
    JsonValue row;
    row.WithString("VarCharValue", "a b");
    Array<JsonValue> data(2);
    data[0] = row;
    data[1] = row;
    JsonValue entry;
    entry.WithArray("Data", data);
    Array<JsonValue> rows(1);
    rows[0] = entry;
    JsonValue doc;
    doc.WithString("QueryExecutionId", "q-1").WithArray("Rows", rows).WithInt64("Bytes", 9007199254740993LL);
    doc.WithDouble("Ratio", 0.25).WithBool("Done", true).WithNull("Next");
    return doc.View().WriteCompact();
  };
  const std::string built = build();
  std::ostringstream faults;
  if (built != clean) faults << "the built document differs: " << built << "\n";
  for (int kind = 0; kind < 2; ++kind) {
    long thrown = 0;
    // Fails allocation 1, then 2 and so on. The loop has no fixed end: it stops after the first
    // run that finishes without reaching allocation n, which means that every earlier one has had
    // its turn.
    for (long n = 1;; ++n) {
      // The counters are reset before arming, so that n counts from the first allocation of this
      // run.
      calls = 0;
      failures = 0;
      failAt = n;
      armed = true;
      std::string out;
      bool threw = false;
      bool parsed = true;
      try {
        if (kind == 0) {
          JsonValue value(text);
          parsed = value.WasParseSuccessful();
          if (parsed) out = value.View().WriteCompact();
        } else {
          out = build();
        }
      } catch (const std::bad_alloc&) {
        // Locals of the try block are already destroyed here, so their release is part of what is
        // exercised.
        threw = true;
      }
      armed = false;
      const bool injected = failures.load() > 0;
      if (threw) {
        ++thrown;
      } else if (!parsed) {
        faults << "allocation " << n << ": a failed allocation read as a parse error\n";
      } else if (out != clean) {
        // A run that neither threw nor failed to parse must give the complete text, even if an
        // allocation was refused on the way.
        faults << (kind == 0 ? "parse" : "build") << " allocation " << n << ": " << out << "\n";
      }
      if (!injected) break;
    }
    // If no run threw, the failing allocator had no visible effect, and the sweep would otherwise
    // pass without having tested anything.
    if (thrown == 0) faults << (kind == 0 ? "parse" : "build") << ": no failure was thrown\n";
  }
  return faults.str();
}
}  // namespace json_out_of_memory

// A document parsed or built while one of cJSON's allocations fails is either whole or not there
// (std::bad_alloc): never a parse error, a member left out or a 64-bit number rounded. In a child:
// cJSON's allocator is the process's.
TEST(Json, AFailedAllocationNeverLeavesAPartOut) {
  // In this style the child runs the test binary afresh up to this statement, instead of
  // continuing from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 only if the sweep found no faults. It writes them to stderr first, so
  // they appear in the report when the exit code does not match.
  EXPECT_EXIT(
      {
        cJSON_Hooks hooks;
        hooks.malloc_fn = json_out_of_memory::Malloc;
        hooks.free_fn = json_out_of_memory::Free;
        cJSON_InitHooks(&hooks);
        const std::string faults = json_out_of_memory::Sweep();
        cJSON_InitHooks(nullptr);
        std::fprintf(stderr, "%s", faults.c_str());
        std::exit(faults.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
