/*
 * Groups stateless static helpers for splitting, joining, trimming, encoding and converting text.
 * Results come back as new values, except that Replace edits its argument in place.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace Nvx {
namespace Utils {

// Byte-string helpers; every character class is ASCII and nothing decodes UTF-8.
class StringUtils {
 public:
  enum class SplitOptions { DROP_EMPTY_PARTS = 0, KEEP_EMPTY_PARTS = 1, KEEP_INNER_EMPTY_PARTS = 2 };

  static void Replace(std::string& s, const char* search, const char* replace);
  static std::string ToLower(const char* source);
  static std::string ToUpper(const char* source);
  static bool CaselessCompare(const char* value1, const char* value2);

  // The default part count is the largest size_t, which in practice sets no limit.
  static std::vector<std::string> Split(const std::string& toSplit, char splitOn,
                                        std::size_t numOfTargetParts = std::numeric_limits<std::size_t>::max(),
                                        SplitOptions option = SplitOptions::DROP_EMPTY_PARTS);
  // Lets a caller give an option without a count; a scoped enum does not convert to size_t, so the
  // option could not stand in that position otherwise.
  static std::vector<std::string> Split(const std::string& toSplit, char splitOn, SplitOptions option);
  static std::vector<std::string> SplitWithSpaces(const std::string& toSplit, char splitOn);
  static std::vector<std::string> SplitOnLine(const std::string& toSplit);
  static std::string Join(const std::vector<std::string>& toJoin, char delimiter);

  static std::string URLEncode(const char* unsafe);
  // Integers also land here, and those beyond 2^53 may lose exactness in the conversion to double.
  static std::string URLEncode(double unsafe);
  static std::string URLDecode(const char* safe);
  static std::string UTF8Escape(const char* unicodeString, const char* delimiter);

  static std::string LTrim(const char* source);
  static std::string RTrim(const char* source);
  static std::string Trim(const char* source);

  static long long ConvertToInt64(const char* source);
  static int32_t ConvertToInt32(const char* source);
  static double ConvertToDouble(const char* source);
  static bool ConvertToBool(const char* source);
  // The optional lets a caller tell a failed parse from a genuine 0, which the plain return type
  // of ConvertToInt64 cannot express.
  static std::optional<int64_t> ParseInt64(const std::string& source);
  static std::optional<double> ParseDouble(const std::string& source);
  // The value written with a stream's default formatting: bool as "1" or "0", a char type as the
  // character itself, integers in decimal.
  template <typename T>
  static std::string to_string(T value) {
    // A fresh stream carries no flags over from earlier calls. Its default precision is six
    // significant digits, so 1234567.0 becomes 1.23457e+06.
    std::ostringstream out;
    out << value;
    return out.str();
  }
};

}  // namespace Utils
}  // namespace Nvx
