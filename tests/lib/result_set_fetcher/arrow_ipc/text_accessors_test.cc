// Text and binary deliveries: truncation, piecewise reads and wide text in the
// build's SQLWCHAR units (this file runs in both the UTF-32 and the UTF-16
// executable).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "arrow_ipc_test_util.h"
#include "text_encoding.h"
#include "wide_unit.h"

namespace arrow_ipc_test {
namespace {

const std::int64_t kUnit = static_cast<std::int64_t>(ombrel::wide::UnitSize());

// The build's wide bytes of UTF-8 text.
std::string Wide(const std::string& utf8) { return ombrel::wide::FromUtf8(utf8); }

// The text before the terminator of a delivered narrow piece.
std::string Narrow(const Delivered& d) { return std::string(d.bytes.c_str()); }

TEST(StringAccessor, NarrowPiecesCountBytes) {
  CellReader reader{Texts({"h\xC3\xA9llo"})};
  const Delivered first = reader.Read(0, SQL_C_CHAR, 4);
  EXPECT_EQ(Narrow(first), "h\xC3\xA9");
  EXPECT_EQ(first.indicator, 6);
  EXPECT_EQ(first.rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(first.state, "01004");
  EXPECT_EQ(first.message, "String data, right truncated");
  EXPECT_EQ(first.bytes_delivered, 3);
  const Delivered second = reader.Read(0, SQL_C_CHAR, 4);
  EXPECT_EQ(Narrow(second), "llo");
  EXPECT_EQ(second.indicator, 3);
  EXPECT_EQ(second.rc, SQL_SUCCESS);
  EXPECT_TRUE(second.data_complete);

  // The narrow form may stop inside a character: it counts bytes.
  CellReader cut{Texts({"h\xC3\xA9llo"})};
  EXPECT_EQ(Narrow(cut.Read(0, SQL_C_CHAR, 3)), "h\xC3");
}

TEST(StringAccessor, WidePiecesFillToTheTerminatorAndBoundCutsKeepPairsWhole) {
  // Two units and a terminator.
  CellReader reader{Texts({"h\xC3\xA9llo"})};
  const Delivered first = reader.Read(0, SQL_C_WCHAR, 3 * kUnit);
  EXPECT_EQ(first.bytes.substr(0, 3 * kUnit), Wide("h\xC3\xA9") + std::string(kUnit, '\0'));
  EXPECT_EQ(first.indicator, 5 * kUnit);
  EXPECT_EQ(first.rc, SQL_SUCCESS_WITH_INFO);

  // Less than one unit: nothing written or consumed.
  CellReader tiny{Texts({"h\xC3\xA9llo"})};
  const Delivered none = tiny.Read(0, SQL_C_WCHAR, kUnit - 1);
  EXPECT_EQ(none.bytes, std::string(kUnit - 1, '\xEE'));
  EXPECT_EQ(none.indicator, 5 * kUnit);
  EXPECT_EQ(none.state, "01004");
  EXPECT_EQ(none.bytes_delivered, 0);

  // "a😀b" one piece at a time: every cut piece fills the buffer to its
  // terminator, so an application that counts each piece as buffer length less
  // the terminator (pyodbc does) joins the exact text; with 2-byte units the
  // pair straddles two pieces.
  CellReader emoji{Texts({"a\xF0\x9F\x98\x80" "b"})};
  const std::int64_t piece = 3 * kUnit;
  std::string joined;
  std::vector<SQLLEN> lengths;
  for (int i = 0; i < 3 && (i == 0 || lengths.back() > piece - kUnit); ++i) {
    const Delivered d = emoji.Read(0, SQL_C_WCHAR, piece);
    lengths.push_back(d.indicator);
    const std::size_t take = static_cast<std::size_t>(std::min<SQLLEN>(d.indicator, piece - kUnit));
    EXPECT_EQ(d.bytes.substr(take, kUnit), std::string(kUnit, '\0')) << i;
    joined += d.bytes.substr(0, take);
  }
  EXPECT_EQ(joined, Wide("a\xF0\x9F\x98\x80" "b"));
  if (kUnit == 2) {
    EXPECT_EQ(lengths, (std::vector<SQLLEN>{8, 4}));
  } else {
    EXPECT_EQ(lengths, (std::vector<SQLLEN>{12, 4}));
  }

  // A bound value cut once keeps the pair whole: one unit fewer, length as before.
  if (kUnit == 2) {
    const auto text = Texts({"a\xF0\x9F\x98\x80" "b"});
    const RunResult once = ReadRun(*text, nullptr, SQL_C_WCHAR, 3 * kUnit, 0, 1);
    ASSERT_EQ(once.indicators.size(), 1u);
    EXPECT_EQ(once.indicators[0], 8);
    EXPECT_EQ(std::string(once.data.begin(), once.data.begin() + 2 * kUnit), Wide("a") + std::string(kUnit, '\0'));
  }
}

TEST(StringAccessor, EmptyTextAndNulls) {
  CellReader reader{Texts({"", std::nullopt})};
  const Delivered empty = reader.Read(0, SQL_C_CHAR, 1);
  EXPECT_EQ(empty.bytes[0], '\0');
  EXPECT_EQ(empty.indicator, 0);
  EXPECT_EQ(empty.rc, SQL_SUCCESS);
  const Delivered zero = reader.Read(0, SQL_C_CHAR, 0);
  EXPECT_EQ(zero.indicator, 0);
  EXPECT_EQ(zero.rc, SQL_SUCCESS);
  EXPECT_EQ(reader.Read(1, SQL_C_WCHAR, 8).indicator, SQL_NULL_DATA);
  const Delivered no_indicator = reader.Read(1, SQL_C_CHAR, 8, false);
  EXPECT_EQ(no_indicator.state, "22002");
  EXPECT_EQ(reader.Read(0, SQL_C_CHAR, -1).state, "HY090");
}

TEST(StringAccessor, RunsTruncateEachElementOnItsOwn) {
  const auto strings = Texts({"ab", "abcdef", "cd"}, arrow::large_utf8());
  const RunResult run = ReadRun(*strings, nullptr, SQL_C_CHAR, 4, 0, 3);
  EXPECT_EQ(run.statuses, (std::vector<std::uint16_t>{0, 6, 0}));
  EXPECT_EQ(run.records.size(), 1u);
  EXPECT_EQ(run.indicators, (std::vector<SQLLEN>{2, 6, 2}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(run.data.data()) + 4), "abc");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(run.data.data()) + 8), "cd");

  // A NULL without indicators fails after the elements before it.
  const auto with_null = Texts({"x", "y", std::nullopt});
  const RunResult bare = ReadRun(*with_null, nullptr, SQL_C_CHAR, 2, 0, 3, true, false);
  EXPECT_EQ(bare.thrown_state, "22002");
  EXPECT_EQ(bare.data[0], 'x');
  EXPECT_EQ(bare.data[2], 'y');

  // Invalid UTF-8 is no data exception: it fails the whole run.
  const RunResult invalid = ReadRun(*Texts({"ok", "\xFF"}), nullptr, SQL_C_WCHAR, 16, 0, 2);
  EXPECT_EQ(invalid.thrown_state, "HY000");
  EXPECT_EQ(invalid.thrown_message, "Invalid UTF-8 lead byte");
}

TEST(BinaryAccessor, PiecewiseWithoutTerminator) {
  CellReader reader{Texts({std::string("\x01\x02\x03\x04\x05", 5)}, arrow::binary())};
  std::vector<SQLLEN> lengths;
  std::vector<std::int64_t> positions;
  std::string joined;
  for (int i = 0; i < 3; ++i) {
    const Delivered d = reader.Read(0, SQL_C_BINARY, 2);
    lengths.push_back(d.indicator);
    positions.push_back(d.bytes_delivered);
    joined += d.bytes.substr(0, static_cast<std::size_t>(std::min<SQLLEN>(2, d.indicator)));
    if (i < 2) {
      EXPECT_EQ(d.message, "Binary data, right truncated");
    } else {
      EXPECT_EQ(d.rc, SQL_SUCCESS);
      EXPECT_TRUE(d.data_complete);
    }
  }
  EXPECT_EQ(lengths, (std::vector<SQLLEN>{5, 3, 1}));
  EXPECT_EQ(positions, (std::vector<std::int64_t>{2, 4, 0}));
  EXPECT_EQ(joined, std::string("\x01\x02\x03\x04\x05", 5));

  CellReader empty_buffer{Texts({std::string("abc")}, arrow::large_binary())};
  const Delivered zero = empty_buffer.Read(0, SQL_C_BINARY, 0);
  EXPECT_EQ(zero.indicator, 3);
  EXPECT_EQ(zero.state, "01004");
}

}  // namespace
}  // namespace arrow_ipc_test
