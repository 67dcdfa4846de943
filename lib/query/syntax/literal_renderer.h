#pragma once
// The literal forms of bound parameter values that differ between the engine
// dialects: binary values, exact decimals and the text of a timestamp.

#include <sql.h>

#include <cstdint>
#include <string>

namespace ombrel::query::syntax {

class LiteralRenderer {
 public:
  virtual ~LiteralRenderer() = default;

  // A complete binary literal of raw bytes.
  virtual std::string BinaryLiteral(const std::string& bytes) const = 0;
  // A complete exact-numeric literal; 22018 when the text is not a decimal number.
  virtual std::string DecimalLiteral(const std::string& text) const = 0;
  // The date-time text that goes between the quotes of a TIMESTAMP literal.
  virtual std::string TimestampLiteralBody(const TIMESTAMP_STRUCT& ts) const = 0;

  // "YYYY-MM-DD hh:mm:ss"; years outside 0-9999 are refused with 22008.
  static std::string TimestampStem(const TIMESTAMP_STRUCT& ts);
  static void AppendLowercaseHexByte(std::string& out, std::uint8_t byte);
};

class TrinoLiteralRenderer final : public LiteralRenderer {
 public:
  std::string BinaryLiteral(const std::string& bytes) const override;
  std::string DecimalLiteral(const std::string& text) const override;
  std::string TimestampLiteralBody(const TIMESTAMP_STRUCT& ts) const override;
};

class DuckDbLiteralRenderer final : public LiteralRenderer {
 public:
  std::string BinaryLiteral(const std::string& bytes) const override;
  std::string DecimalLiteral(const std::string& text) const override;
  std::string TimestampLiteralBody(const TIMESTAMP_STRUCT& ts) const override;
};

}  // namespace ombrel::query::syntax
