/*
 * Reads geometry text by recursive descent and writes the binary form in the same pass, without a
 * tree in between. GeometryWktToWkb fixes the rounding mode and runs one WktParser, whose methods
 * advance a shared position and append to one WkbWriter. Element counts precede their elements in
 * the output but are known only afterwards, so a placeholder is reserved and filled in later. Any
 * mismatch throws, so a partly written result is never returned.
 */
#include "conversion/geometry_wkt_to_wkb.h"

#include <cfenv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "sql_exception.h"

namespace ombrel::conversion {

namespace {

// Created once on first use and kept for the life of the process. Parsing through it ignores the
// process locale, where a decimal comma would otherwise stop strtod at the point.
locale_t InvariantLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::optional<double> ParseInvariantDouble(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  // strtod_l needs a terminating null, which a view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  const double value = strtod_l(copy.c_str(), &end, InvariantLocale());
  // The whole text must be consumed, so "1.5x" fails, as does text with a null character inside.
  // Overflow is not caught here: it comes back as infinity for the caller to judge.
  if (end != copy.c_str() + copy.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace ombrel::conversion

namespace {

// Bounds the recursion through nested collections. The outermost geometry has depth 0, so depth
// 100 is still accepted.
constexpr int kMaxDepth = 100;

struct GeometryType {
  std::string_view keyword;
  std::uint32_t code;
};

// The order of the codes matters: each multi type is its member type plus 3, which ParseGeometry
// uses to find the member type.
constexpr GeometryType kGeometryTypeNames[] = {
    {"POINT", 1},      {"LINESTRING", 2},      {"POLYGON", 3},           {"MULTIPOINT", 4},
    {"MULTILINESTRING", 5}, {"MULTIPOLYGON", 6}, {"GEOMETRYCOLLECTION", 7},
};

// Values are split by shifts, lowest byte first, so the output is little-endian whatever the
// host's byte order.
class WkbWriter {
 public:
  void Byte(unsigned char byte) { out_.push_back(static_cast<char>(byte)); }
  void UInt32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      out_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
  }
  void Double(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    WriteBits(bits);
  }
  void WriteBits(std::uint64_t bits) {
    for (int i = 0; i < 8; ++i) {
      out_.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    }
  }
  // The leading 1 declares little-endian order. The type is base plus dimension offset: a ZM point
  // is 3001, written as B9 0B 00 00.
  void Header(std::uint32_t type) {
    Byte(0x01);
    UInt32(type);
  }
  // Returns an offset rather than a pointer, because later appends may move the buffer.
  std::size_t ReserveCount() {
    const std::size_t at = out_.size();
    UInt32(0);
    return at;
  }
  void FillCount(std::size_t at, std::uint32_t count) {
    for (int i = 0; i < 4; ++i) {
      out_[at + static_cast<std::size_t>(i)] = static_cast<char>((count >> (8 * i)) & 0xFF);
    }
  }
  // A point has no count field, so an empty one is written with a quiet NaN for every ordinate;
  // the other types write a count of zero.
  void WriteEmpty(std::uint32_t base_type, std::uint32_t offset) {
    if (base_type == 1) {
      for (int i = 0; i < Ordinates(offset); ++i) {
        WriteBits(0x7FF8000000000000ULL);
      }
    } else {
      UInt32(0);
    }
  }
  // Offset 0 means two ordinates, 1000 (Z) and 2000 (M) three, 3000 (ZM) four.
  static int Ordinates(std::uint32_t offset) { return offset == 0 ? 2 : (offset == 3000 ? 4 : 3); }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// Serves one text: Parse moves the output away at its end. The parser holds only a view, so the
// text must outlive it.
class WktParser {
 public:
  explicit WktParser(std::string_view text) : text_(text) {}

  std::string Parse() {
    ParseGeometry(0, 0);
    if (pos_ != text_.size()) {
      Fail();
    }
    return writer_.Take();
  }

 private:
  [[noreturn]] void Fail() {
    OMBREL_THROW("Geometry column value is not well-known text.", "22018", SQL_ERROR);
  }

  // The position moves only on a match. Near the end substr is cut short, so a longer token simply
  // does not match.
  bool Accept(std::string_view token) {
    if (text_.substr(pos_, token.size()) == token) {
      pos_ += token.size();
      return true;
    }
    return false;
  }

  void Expect(std::string_view token) {
    if (!Accept(token)) {
      Fail();
    }
  }

  // The dimension offset passes from a collection to its members. A member may omit its marker and
  // inherit, but one that contradicts a marked parent fails; under an unmarked parent it may bring
  // its own.
  void ParseGeometry(std::uint32_t inherited, int depth) {
    if (depth > kMaxDepth) {
      Fail();
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= 'A' && text_[pos_] <= 'Z') {
      ++pos_;
    }
    const std::string_view keyword = text_.substr(start, pos_ - start);
    std::uint32_t base = 0;
    for (const GeometryType& type : kGeometryTypeNames) {
      if (type.keyword == keyword) {
        base = type.code;
      }
    }
    if (base == 0) {
      Fail();
    }
    Expect(" ");
    std::uint32_t offset = inherited;
    std::uint32_t marker = 0;
    // The trailing space is part of each token, so "Z " cannot match the start of "ZM ", and
    // "POINT Z(1 2 3)" is refused.
    if (Accept("ZM ")) {
      marker = 3000;
    } else if (Accept("Z ")) {
      marker = 1000;
    } else if (Accept("M ")) {
      marker = 2000;
    }
    if (marker != 0) {
      if (inherited != 0 && inherited != marker) {
        Fail();
      }
      offset = marker;
    }
    writer_.Header(base + offset);
    if (Accept("EMPTY")) {
      writer_.WriteEmpty(base, offset);
      return;
    }
    switch (base) {
      case 1:
        Expect("(");
        ParseCoordinate(offset);
        Expect(")");
        break;
      case 2:
        ParseCoordinateSequence(offset);
        break;
      case 3:
        ParseRings(offset);
        break;
      case 4:
      case 5:
      case 6: {
        Expect("(");
        const std::size_t at = writer_.ReserveCount();
        std::uint32_t count = 0;
        do {
          // Members have no keyword in the text, so their type is derived: 4, 5 and 6 become 1, 2
          // and 3. The loop reads at least one member, so "()" fails and an empty value must be
          // spelled EMPTY.
          ParseMember(base - 3, offset);
          ++count;
        } while (Accept(", "));
        Expect(")");
        writer_.FillCount(at, count);
        break;
      }
      default: {
        Expect("(");
        const std::size_t at = writer_.ReserveCount();
        std::uint32_t count = 0;
        do {
          // Collection members carry their own keyword and may be collections themselves, hence
          // the recursion and the depth count.
          ParseGeometry(offset, depth + 1);
          ++count;
        } while (Accept(", "));
        Expect(")");
        writer_.FillCount(at, count);
        break;
      }
    }
  }

  // Each member gets a full header in the output though the text shows none. Points of a
  // multipoint stand without parentheses of their own, as in "MULTIPOINT (1 2, 3 4)".
  void ParseMember(std::uint32_t base, std::uint32_t offset) {
    writer_.Header(base + offset);
    if (Accept("EMPTY")) {
      writer_.WriteEmpty(base, offset);
      return;
    }
    if (base == 1) {
      ParseCoordinate(offset);
    } else if (base == 2) {
      ParseCoordinateSequence(offset);
    } else {
      ParseRings(offset);
    }
  }

  // Unlike the members of a multi type, rings get no header, only a point count each.
  void ParseRings(std::uint32_t offset) {
    Expect("(");
    const std::size_t at = writer_.ReserveCount();
    std::uint32_t count = 0;
    do {
      ParseCoordinateSequence(offset);
      ++count;
    } while (Accept(", "));
    Expect(")");
    writer_.FillCount(at, count);
  }

  void ParseCoordinateSequence(std::uint32_t offset) {
    if (Accept("EMPTY")) {
      writer_.UInt32(0);
      return;
    }
    Expect("(");
    const std::size_t at = writer_.ReserveCount();
    std::uint32_t count = 0;
    do {
      ParseCoordinate(offset);
      ++count;
    } while (Accept(", "));
    Expect(")");
    writer_.FillCount(at, count);
  }

  // Requires exactly the ordinates the dimension calls for: with too few, the separating space is
  // missing; with too many, the caller finds a space where ", " or a parenthesis must stand.
  void ParseCoordinate(std::uint32_t offset) {
    const int ordinates = WkbWriter::Ordinates(offset);
    for (int i = 0; i < ordinates; ++i) {
      if (i > 0) {
        Expect(" ");
      }
      const std::size_t start = pos_;
      while (pos_ < text_.size() && text_[pos_] != ' ' && text_[pos_] != ',' && text_[pos_] != ')') {
        ++pos_;
      }
      ParseOrdinate(text_.substr(start, pos_ - start));
    }
  }

  // The grammar is checked by hand before conversion because strtod alone would also take leading
  // spaces, a plus sign and hexadecimal. Forms such as ".5", "1." and "1E5" are refused.
  void ParseOrdinate(std::string_view token) {
    const bool negative = !token.empty() && token.front() == '-';
    const std::string_view body = negative ? token.substr(1) : token;
    if (body == "nan") {
      // Written as fixed bit patterns, so sign and payload do not depend on the library.
      writer_.WriteBits(negative ? 0xFFF8000000000000ULL : 0x7FF8000000000000ULL);
      return;
    }
    if (body == "inf") {
      writer_.WriteBits(negative ? 0xFFF0000000000000ULL : 0x7FF0000000000000ULL);
      return;
    }
    std::size_t i = 0;
    auto digits = [&]() {
      const std::size_t first = i;
      while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
        ++i;
      }
      return i > first;
    };
    if (!digits()) {
      Fail();
    }
    if (i < body.size() && body[i] == '.') {
      ++i;
      if (!digits()) {
        Fail();
      }
    }
    if (i < body.size() && body[i] == 'e') {
      ++i;
      if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
        ++i;
      }
      if (!digits()) {
        Fail();
      }
    }
    if (i != body.size()) {
      Fail();
    }
    const std::optional<double> value = ombrel::conversion::ParseInvariantDouble(token);
    // "1e999" passes the grammar but converts to infinity, which only the spelled-out form may
    // produce.
    if (!value.has_value() || !std::isfinite(*value)) {
      Fail();
    }
    writer_.Double(*value);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  WkbWriter writer_;
};

// Decimal-to-binary conversion rounds to nearest whatever mode the thread set.
class ScopedNearestRounding {
 public:
  ScopedNearestRounding() {
    if (feholdexcept(&saved_) != 0) {
      OMBREL_THROW("Cannot save the floating-point environment.", "HY000", SQL_ERROR);
    }
    if (fesetround(FE_TONEAREST) != 0) {
      // The destructor does not run when the constructor throws, so the environment is restored by
      // hand here.
      fesetenv(&saved_);
      OMBREL_THROW("Cannot set the geometry rounding mode.", "HY000", SQL_ERROR);
    }
  }
  // Also runs when parsing throws. It restores the caller's rounding mode and exception flags,
  // discarding flags raised meanwhile.
  ~ScopedNearestRounding() { fesetenv(&saved_); }
  ScopedNearestRounding(const ScopedNearestRounding&) = delete;
  ScopedNearestRounding& operator=(const ScopedNearestRounding&) = delete;

 private:
  fenv_t saved_;
};

}  // namespace

std::string GeometryWktToWkb(std::string_view text) {
  // Must be a named object: a temporary would restore the old mode before parsing began. "POINT (1
  // 2)" yields 21 bytes: 1 for the order, 4 for the type and 8 per ordinate.
  ScopedNearestRounding rounding;
  return WktParser(text).Parse();
}
