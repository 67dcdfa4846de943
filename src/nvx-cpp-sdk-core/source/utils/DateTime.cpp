/*
 * Converts between timestamp text, calendar fields and an instant held as signed 64-bit
 * microseconds since the epoch. Text goes through one of three character-by-character state
 * machines that fill a std::tm, milliseconds and a zone decision;
 * ConvertTimestampStringToTimePoint then turns these into m_time and records the outcome in
 * m_valid. Numeric input and arithmetic pass through saturating helpers. Output takes the reverse
 * path: m_time is floored to whole seconds, broken down as GMT or local time, and formatted with
 * strftime.
 */
#include <nvx/core/platform/Time.h>
#include <nvx/core/utils/DateTime.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <cmath>
#include <cstring>

namespace Nvx {

namespace Time {

// Reads the fields as UTC whatever the process's zone is, which mktime would not do. It may also
// normalize the struct it is given.
std::time_t TimeGM(std::tm* t) { return timegm(t); }
// The _r variants write into the caller's struct rather than a shared static buffer, so calls on
// different threads do not overwrite each other's result.
void LocalTime(std::tm* t, std::time_t time) { localtime_r(&time, t); }
void GMTime(std::tm* t, std::time_t time) { gmtime_r(&time, t); }

}  // namespace Time

namespace Utils {

namespace {

const char kTag[] = "DateTime";
const char kRfc822Format[] = "%a, %d %b %Y %H:%M:%S";
const char kIso8601Format[] = "%Y-%m-%dT%H:%M:%SZ";
const char kIso8601BasicFormat[] = "%Y%m%dT%H%M%SZ";
constexpr std::size_t kMaxLength = 100;
// Largest whole-second count whose microseconds fit in int64_t: INT64_MAX is 9223372036854775807,
// and dividing it by 1000000 gives 9223372036854.
constexpr int64_t kMaxSeconds = 9223372036854LL;

// These character tests cover ASCII only and do not depend on the current locale.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Only the start of text has to match, so "gmt+1" matches "GMT". The zero check on text stops the
// scan when text is shorter than the prefix.
bool CaselessPrefix(const char* text, const char* prefix) {
  for (; *prefix != 0; ++text, ++prefix) {
    if (*text == 0 || Lower(*text) != Lower(*prefix)) {
      return false;
    }
  }
  return true;
}

// Returns the index of the first name that text begins with, or -1. Because this is a prefix
// match, "Monday" gives 1 just as "Mon" does.
int FindName(const char* text, const char* const* names, int count) {
  for (int i = 0; i < count; ++i) {
    if (CaselessPrefix(text, names[i])) {
      return i;
    }
  }
  return -1;
}

// The order of both tables matters: the index found is stored directly as tm_wday (Sunday is 0) or
// tm_mon (January is 0).
const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads a numeric zone "+hh", "+hhmm" or "+hh:mm" (and the same with "-") into seconds east of UTC.
bool ReadNumericOffset(const char* zone, bool allowShortForms, long* offsetSeconds) {
  // The length selects the form below, so zone has to hold the offset and nothing else.
  // offsetSeconds is written only on success.
  const std::size_t length = std::strlen(zone);
  if (length == 0 || (zone[0] != '+' && zone[0] != '-')) {
    return false;
  }
  int hours = 0;
  int minutes = 0;
  if (allowShortForms && length == 3 && IsDigit(zone[1]) && IsDigit(zone[2])) {
    hours = (zone[1] - '0') * 10 + (zone[2] - '0');
  } else if (length == 5 && IsDigit(zone[1]) && IsDigit(zone[2]) && IsDigit(zone[3]) && IsDigit(zone[4])) {
    hours = (zone[1] - '0') * 10 + (zone[2] - '0');
    minutes = (zone[3] - '0') * 10 + (zone[4] - '0');
  } else if (allowShortForms && length == 6 && IsDigit(zone[1]) && IsDigit(zone[2]) && zone[3] == ':' &&
             IsDigit(zone[4]) && IsDigit(zone[5])) {
    hours = (zone[1] - '0') * 10 + (zone[2] - '0');
    minutes = (zone[4] - '0') * 10 + (zone[5] - '0');
  } else {
    return false;
  }
  // The digit checks alone would let through values up to 99, so hours and minutes are bounded
  // here; the widest offset accepted is 23:59 either way.
  if (hours > 23 || minutes > 59) {
    return false;
  }
  // For "-0530" this is 5 * 3600 + 30 * 60 = 19800, stored as -19800.
  const long seconds = hours * 3600L + minutes * 60L;
  *offsetSeconds = zone[0] == '-' ? -seconds : seconds;
  return true;
}

// Common state and results for the text parsers. A subclass's Parse walks the text once, moving
// m_state forward and setting m_error at the first character that does not fit. Nothing resets
// these members, so an object serves for one Parse call. The text is borrowed, not copied, and
// must outlive the parser.
class DateParser {
 public:
  // A null pointer becomes empty text, so Parse needs no null check. tm_isdst is set to -1 so that
  // mktime works out daylight saving itself when the fields are read as local time.
  explicit DateParser(const char* toParse) : m_toParse(toParse != nullptr ? toParse : "") {
    std::memset(&m_parsedTimestamp, 0, sizeof(m_parsedTimestamp));
    m_parsedTimestamp.tm_isdst = -1;
  }
  virtual ~DateParser() = default;
  virtual void Parse() = 0;

  // m_error starts out false, so this is meaningful only after Parse has run.
  bool WasParseSuccessful() const { return !m_error; }
  std::tm* GetParsedTimestamp() { return &m_parsedTimestamp; }
  // Also true when a numeric offset was read: the caller then reads the fields as UTC and
  // subtracts GetOffsetSeconds().
  bool ShouldIParseThisTimeAsUtc() const { return m_utcAssumed; }
  bool HasNumericOffset() const { return m_hasOffset; }
  long GetOffsetSeconds() const { return m_offsetSeconds; }
  int GetMillis() const { return m_millis; }

 protected:
  // False (with the error set) for a text too long to be a timestamp.
  bool CheckLength() {
    const std::size_t length = std::strlen(m_toParse);
    if (length > kMaxLength) {
      NVX_LOGSTREAM_WARN(kTag, "Incoming String to parse too long with length: " << length);
      m_error = true;
      return false;
    }
    return true;
  }

  // Takes at most six characters, which leaves the last byte of m_zone zero. The zone code relies
  // on that terminator for strlen and strcmp.
  void AppendZone(char c) {
    if (m_zoneLength < 6) {
      m_zone[m_zoneLength++] = c;
    }
  }

  bool m_error = false;
  const char* m_toParse;
  std::tm m_parsedTimestamp;
  bool m_utcAssumed = true;
  // Room for the longest form, "+hh:mm", plus the terminator.
  char m_zone[7] = {0, 0, 0, 0, 0, 0, 0};
  std::size_t m_zoneLength = 0;
  int m_millis = 0;
  // The numbering is private to each subclass; the state reached at the end of the text tells
  // whether the required fields were seen.
  int m_state = 0;
  bool m_hasOffset = false;
  long m_offsetSeconds = 0;
};

// Parses text such as "Wed, 02 Oct 2002 08:05:09 GMT". States 0 to 8 run through day name,
// separator, day, month, year, hour, minute, second and zone. A field is stored when the character
// that ends it arrives, not when its last digit does.
class RFC822DateParser : public DateParser {
 public:
  using DateParser::DateParser;

  void Parse() override {
    if (!CheckLength()) {
      return;
    }
    const char* text = m_toParse;
    const std::size_t length = std::strlen(text);
    int count = 0;
    int value = 0;
    std::size_t fieldStart = 0;
    for (std::size_t i = 0; i < length && !m_error; ++i) {
      const char c = text[i];
      switch (m_state) {
        case 0:  // day name
          if (IsAlpha(c)) {
            ++count;
          } else if (c == ',' && count >= 3) {
            // At least three letters have been counted, so the three-letter comparison stays
            // inside the field although the text is not cut at the comma.
            const int day = FindName(text + fieldStart, kDayNames, 7);
            if (day < 0) {
              m_error = true;
            } else {
              // timegm and mktime ignore tm_wday, so a day name that disagrees with the date does
              // not change the resulting instant.
              m_parsedTimestamp.tm_wday = day;
              m_state = 1;
            }
          } else {
            m_error = true;
          }
          break;
        case 1:  // separator
          if (IsSpace(c)) {
            m_state = 2;
            count = 0;
            value = 0;
          } else {
            m_error = true;
          }
          break;
        case 2:  // day of month
          if (IsDigit(c) && count < 2) {
            value = value * 10 + (c - '0');
            ++count;
          } else if (IsSpace(c)) {
            m_parsedTimestamp.tm_mday = value;
            m_state = 3;
            count = 0;
            // The month name begins after this space; FindName needs that position in state 3.
            fieldStart = i + 1;
          } else {
            m_error = true;
          }
          break;
        case 3:  // month name
          if (IsAlpha(c)) {
            ++count;
          } else if (IsSpace(c) && count >= 3) {
            const int month = FindName(text + fieldStart, kMonthNames, 12);
            if (month < 0) {
              m_error = true;
            } else {
              m_parsedTimestamp.tm_mon = month;
              m_state = 4;
              count = 0;
              value = 0;
            }
          } else {
            m_error = true;
          }
          break;
        case 4:  // year
          if (IsDigit(c) && count < 4) {
            value = value * 10 + (c - '0');
            ++count;
          } else if (IsSpace(c) && (count == 4 || count == 2)) {
            // Two-digit years are placed in the 2000s: "02" becomes 2002 and is stored as 102,
            // since tm_year counts from 1900.
            m_parsedTimestamp.tm_year = (count == 2 ? 2000 + value : value) - 1900;
            m_state = 5;
            count = 0;
            value = 0;
          } else {
            m_error = true;
          }
          break;
        case 5:  // hour
        case 6:  // minute
          if (IsDigit(c) && count < 2) {
            value = value * 10 + (c - '0');
            ++count;
          } else if (c == ':' && count == 2) {
            // Hour and minute share one rule, two digits and then a colon. Only the target field
            // differs, and the increment leads from 5 to 6 and from 6 to 7.
            if (m_state == 5) {
              m_parsedTimestamp.tm_hour = value;
            } else {
              m_parsedTimestamp.tm_min = value;
            }
            ++m_state;
            count = 0;
            value = 0;
          } else {
            m_error = true;
          }
          break;
        case 7:  // second
          if (IsDigit(c) && count < 2) {
            value = value * 10 + (c - '0');
            ++count;
          } else if (IsSpace(c) && count == 2) {
            // Seconds are stored only once a space follows, so text that stops right after
            // "08:05:09" ends in state 7 and is rejected below.
            m_parsedTimestamp.tm_sec = value;
            m_state = 8;
          } else {
            m_error = true;
          }
          break;
        case 8:  // zone
          // Five characters are enough for "+hhmm"; a sixth makes the whole parse fail instead of
          // being cut off.
          if ((IsAlpha(c) || IsDigit(c) || c == '+' || c == '-') && m_zoneLength < 5) {
            AppendZone(c);
          } else {
            m_error = true;
          }
          break;
        default:
          m_error = true;
      }
    }
    if (m_error) {
      return;
    }
    // The text ran out before the zone state, so at least one field is incomplete.
    if (m_state != 8) {
      m_error = true;
      return;
    }
    DecideZone();
  }

 private:
  // Settles how the fields are to be read once the text is consumed. An empty zone counts as UTC,
  // and a numeric one is UTC plus an offset. A name that is not recognized, such as "PST", clears
  // m_utcAssumed without failing the parse, and the caller then treats the fields as local time.
  void DecideZone() {
    if (m_zoneLength == 0) {
      m_utcAssumed = true;
      return;
    }
    // Passing false restricts this to the five-character form, a sign and four digits.
    if (ReadNumericOffset(m_zone, false, &m_offsetSeconds)) {
      m_hasOffset = true;
      m_utcAssumed = true;
      return;
    }
    if (m_zoneLength < 3) {
      m_utcAssumed = false;
      return;
    }
    m_utcAssumed = CaselessPrefix(m_zone, "GMT") || CaselessPrefix(m_zone, "UTC") || CaselessPrefix(m_zone, "UCT") ||
                   m_zone[0] == 'Z' ||
                   ((m_zone[0] == '+' || m_zone[0] == '-') && m_zone[1] == '0' && m_zone[2] == '0' && m_zone[3] == '0');
  }
};

// Shared by the extended and basic ISO 8601 forms: the zone state and decision.
class IsoParserBase : public DateParser {
 public:
  using DateParser::DateParser;

 protected:
  bool IsZoneStart(char c) const { return c == '+' || c == '-' || c == 'Z'; }

  // Handles what follows the sign or 'Z', which Parse has already appended. The limit of six
  // counts that first character, so "+05:30" just fits.
  void ScanZone(char c) {
    if ((IsDigit(c) || c == ':') && m_zoneLength < 6) {
      AppendZone(c);
    } else {
      m_error = true;
    }
  }

  // utcNumeric is the zero offset as the calling format spells it. Other offsets are read with the
  // short forms allowed, so "+05", "+0530" and "+05:30" pass in both formats. A zone that cannot
  // be read, such as "+5", does not fail the parse but makes the caller use local time.
  void DecideZone(const char* utcNumeric) {
    if (std::strcmp(m_zone, "Z") == 0 || std::strcmp(m_zone, utcNumeric) == 0) {
      m_utcAssumed = true;
      return;
    }
    if (ReadNumericOffset(m_zone, true, &m_offsetSeconds)) {
      m_hasOffset = true;
      m_utcAssumed = true;
      return;
    }
    m_utcAssumed = false;
  }
};

// Parses text such as "2002-10-02T08:05:09.123Z". States 0 to 4 are year to minute, 5 is the
// second, 6 the optional fraction and 7 the zone, which must be present.
class ISO_8601DateParser : public IsoParserBase {
 public:
  using IsoParserBase::IsoParserBase;

  void Parse() override {
    if (!CheckLength()) {
      return;
    }
    const char* text = m_toParse;
    const std::size_t length = std::strlen(text);
    int count = 0;
    int value = 0;
    for (std::size_t i = 0; i < length && !m_error; ++i) {
      const char c = text[i];
      const int limit = m_state == 0 ? 4 : 2;
      switch (m_state) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: {
          // Indexed by state: the character that closes each field. The digit count must be
          // exactly the limit at that point, so "2002-1-02" fails at its second hyphen.
          static const char kSeparators[] = {'-', '-', 'T', ':', ':'};
          if (IsDigit(c) && count < limit) {
            value = value * 10 + (c - '0');
            ++count;
          } else if (c == kSeparators[m_state] && count == limit) {
            Store(m_state, value);
            ++m_state;
            count = 0;
            value = 0;
          } else {
            m_error = true;
          }
          break;
        }
        case 5:  // second
          if (IsDigit(c) && count < 2) {
            value = value * 10 + (c - '0');
            ++count;
          } else if (count == 2 && c == '.') {
            m_parsedTimestamp.tm_sec = value;
            m_state = 6;
            count = 0;
            value = 0;
          } else if (count == 2 && IsZoneStart(c)) {
            m_parsedTimestamp.tm_sec = value;
            m_state = 7;
            AppendZone(c);
          } else {
            m_error = true;
          }
          break;
        case 6:  // fraction
          if (IsDigit(c) && count < 9) {
            // Three to nine digits are accepted, but only the first three count, so ".123999"
            // gives 123 without rounding. Requiring at least three means m_millis never has to be
            // scaled up.
            if (count < 3) {
              m_millis = m_millis * 10 + (c - '0');
            }
            ++count;
          } else if (IsZoneStart(c) && count >= 3) {
            m_state = 7;
            AppendZone(c);
          } else {
            m_error = true;
          }
          break;
        case 7:
          ScanZone(c);
          break;
        default:
          m_error = true;
      }
    }
    if (m_error) {
      return;
    }
    // Only a sign or 'Z' leads to state 7, so text without a zone is rejected here.
    if (m_state != 7) {
      m_error = true;
      return;
    }
    DecideZone("+00:00");
  }

 private:
  // Converts to std::tm conventions: 2002 is stored as 102 and October as 9. The second is not
  // handled here because Parse stores it itself, its end being marked by a '.' or a zone instead
  // of a fixed separator.
  void Store(int state, int value) {
    switch (state) {
      case 0:
        m_parsedTimestamp.tm_year = value - 1900;
        break;
      case 1:
        m_parsedTimestamp.tm_mon = value - 1;
        break;
      case 2:
        m_parsedTimestamp.tm_mday = value;
        break;
      case 3:
        m_parsedTimestamp.tm_hour = value;
        break;
      case 4:
        m_parsedTimestamp.tm_min = value;
        break;
      default:
        break;
    }
  }
};

// Parses the compact form, such as "20021002T080509Z". With no separators between most fields, a
// field ends when its digit count is reached; the day is the exception and waits for the 'T'.
class ISO_8601BasicDateParser : public IsoParserBase {
 public:
  using IsoParserBase::IsoParserBase;

  void Parse() override {
    if (!CheckLength()) {
      return;
    }
    const char* text = m_toParse;
    const std::size_t length = std::strlen(text);
    int count = 0;
    int value = 0;
    for (std::size_t i = 0; i < length && !m_error; ++i) {
      const char c = text[i];
      switch (m_state) {
        case 0:  // year: leaves on its fourth digit
        case 1:  // month
        case 3:  // hour
        case 4:  // minute
        case 5: {  // second
          if (!IsDigit(c)) {
            m_error = true;
            break;
          }
          value = value * 10 + (c - '0');
          ++count;
          const int needed = m_state == 0 ? 4 : 2;
          // Stores the field on its last digit and moves on at once, so the next character already
          // belongs to the following field. After the seconds this leads to the fraction state.
          if (count == needed) {
            if (m_state == 0) m_parsedTimestamp.tm_year = value - 1900;
            if (m_state == 1) m_parsedTimestamp.tm_mon = value - 1;
            if (m_state == 3) m_parsedTimestamp.tm_hour = value;
            if (m_state == 4) m_parsedTimestamp.tm_min = value;
            if (m_state == 5) m_parsedTimestamp.tm_sec = value;
            ++m_state;
            count = 0;
            value = 0;
          }
          break;
        }
        case 2:  // day
          if (IsDigit(c) && count < 2) {
            value = value * 10 + (c - '0');
            ++count;
          } else if (c == 'T' && count == 2) {
            m_parsedTimestamp.tm_mday = value;
            m_state = 3;
            count = 0;
            value = 0;
          } else {
            m_error = true;
          }
          break;
        case 6:  // optional three-digit fraction
          // The fraction follows the seconds with no dot: in "20021002T080509123Z" the digits 123
          // are milliseconds. It must be absent or exactly three digits long.
          if (IsDigit(c) && count < 3) {
            m_millis = m_millis * 10 + (c - '0');
            ++count;
          } else if (IsZoneStart(c) && (count == 0 || count == 3)) {
            m_state = 7;
            AppendZone(c);
          } else {
            m_error = true;
          }
          break;
        case 7:
          ScanZone(c);
          break;
        default:
          m_error = true;
      }
    }
    if (m_error) {
      return;
    }
    if (m_state != 7) {
      m_error = true;
      return;
    }
    DecideZone("+0000");
  }
};

// Gives an empty string for a null format. The same happens when the result and its terminator do
// not fit the buffer, because strftime then returns 0.
std::string FormatTime(const std::tm& brokenDown, const char* formatStr) {
  if (formatStr == nullptr) {
    return std::string();
  }
  char buffer[100];
  std::size_t length = std::strftime(buffer, sizeof(buffer), formatStr, &brokenDown);
  return std::string(buffer, length);
}

// Instants come from service replies and token files, so out-of-range counts saturate at the ends of
// the representable range instead of overflowing.
int64_t SaturatingMicrosFromMillis(int64_t millis) {
  int64_t micros = 0;
  // The builtin reports overflow without the undefined behavior of a signed multiplication; the
  // sign of the input then selects the end to clamp to.
  if (__builtin_mul_overflow(millis, static_cast<int64_t>(1000), &micros)) {
    return millis < 0 ? INT64_MIN : INT64_MAX;
  }
  return micros;
}

int64_t SaturatingMicrosFromSeconds(double seconds) {
  // NaN fails every ordered comparison and would slip past the range checks below into a cast that
  // is undefined for it, so it is mapped to the epoch first.
  if (std::isnan(seconds)) {
    return 0;
  }
  // Digits below a millisecond are dropped toward zero: 1.2345 seconds becomes 1234 ms, then
  // 1234000 microseconds.
  const double millis = std::trunc(seconds * 1000);
  // 2^63 is exactly representable; anything at or beyond either end saturates.
  if (millis >= 9223372036854775808.0) {
    return INT64_MAX;
  }
  // The comparison is strict because -2^63 itself fits in int64_t, while +2^63 does not.
  if (millis < -9223372036854775808.0) {
    return INT64_MIN;
  }
  return SaturatingMicrosFromMillis(static_cast<int64_t>(millis));
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  // A sum can overflow only when both operands have the same sign, so the sign of b alone tells
  // which end was passed.
  if (__builtin_add_overflow(a, b, &sum)) {
    return b < 0 ? INT64_MIN : INT64_MAX;
  }
  return sum;
}

// Rounds toward negative infinity, where C++ division truncates toward zero. For -1 / 1000000 the
// quotient is 0 with a remainder, and the signs differ, so the result is -1. Instants before the
// epoch need this to land in the right second. b must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) {
    --q;
  }
  return q;
}

}  // namespace

DateTime::DateTime() : m_time(std::chrono::microseconds(0)) {}

DateTime::DateTime(const std::chrono::system_clock::time_point& timepointToAssign)
    : m_time(std::chrono::time_point_cast<std::chrono::microseconds>(timepointToAssign)) {}

// The argument type decides the unit: int64_t means milliseconds, while double and uint64_t mean
// seconds. Changing a caller's integer type can therefore shift the instant by a factor of 1000.
DateTime::DateTime(int64_t millisSinceEpoch)
    : m_time(std::chrono::microseconds(SaturatingMicrosFromMillis(millisSinceEpoch))) {}

DateTime::DateTime(double secondsSinceEpoch)
    : m_time(std::chrono::microseconds(SaturatingMicrosFromSeconds(secondsSinceEpoch))) {}

// Counts above kMaxSeconds are clamped before the multiplication, which then cannot overflow.
DateTime::DateTime(uint64_t secondsSinceEpoch)
    : m_time(std::chrono::microseconds(secondsSinceEpoch > static_cast<uint64_t>(kMaxSeconds)
                                           ? INT64_MAX
                                           : static_cast<int64_t>(secondsSinceEpoch) * 1000000)) {}

DateTime::DateTime(const std::string& timestamp, DateFormat format) : DateTime(timestamp.c_str(), format) {}

// Starts at the epoch because a failed parse leaves m_time untouched; m_valid is what tells such a
// result from a real epoch timestamp.
DateTime::DateTime(const char* timestamp, DateFormat format) : m_time(std::chrono::microseconds(0)) {
  ConvertTimestampStringToTimePoint(timestamp, format);
}

// Tries the formats in turn. Both members are copied, so text that cannot be parsed replaces the
// old instant with the epoch and marks the object invalid.
DateTime& DateTime::operator=(const std::string& timestamp) {
  DateTime parsed(timestamp, DateFormat::AUTO_DETECT);
  m_time = parsed.m_time;
  m_valid = parsed.m_valid;
  return *this;
}

DateTime& DateTime::operator=(double secondsSinceEpoch) {
  *this = DateTime(secondsSinceEpoch);
  return *this;
}

// Milliseconds, in contrast to the double overload above, which takes seconds.
DateTime& DateTime::operator=(int64_t millisSinceEpoch) {
  *this = DateTime(millisSinceEpoch);
  return *this;
}

DateTime& DateTime::operator=(const std::chrono::system_clock::time_point& timepointToAssign) {
  *this = DateTime(timepointToAssign);
  return *this;
}

// Both the conversion to microseconds and the addition saturate, so a very large duration ends at
// the limit of the range instead of wrapping around.
DateTime DateTime::operator+(const std::chrono::milliseconds& a) const {
  const int64_t micros = SaturatingAdd(m_time.time_since_epoch().count(), SaturatingMicrosFromMillis(a.count()));
  return DateTime(TimePoint(std::chrono::microseconds(micros)));
}

DateTime DateTime::operator-(const std::chrono::milliseconds& a) const {
  const int64_t delta = SaturatingMicrosFromMillis(a.count());
  // Negating INT64_MIN overflows; moving back by it saturates like any other far move.
  const int64_t micros = delta == INT64_MIN ? SaturatingAdd(SaturatingAdd(m_time.time_since_epoch().count(), INT64_MAX), 1)
                                            : SaturatingAdd(m_time.time_since_epoch().count(), -delta);
  return DateTime(TimePoint(std::chrono::microseconds(micros)));
}

// Returns milliseconds, truncated toward zero. Two int64_t values can lie almost 2^64 apart, so
// the subtraction needs 128 bits; after the division by 1000 the result fits int64_t again.
int64_t DateTime::operator-(const DateTime& other) const {
  const __int128 micros = static_cast<__int128>(m_time.time_since_epoch().count()) -
                          static_cast<__int128>(other.m_time.time_since_epoch().count());
  return static_cast<int64_t>(micros / 1000);
}

double DateTime::SecondsWithMSPrecision() const {
  return static_cast<double>(m_time.time_since_epoch().count()) / 1000000.0;
}

// Truncates toward zero, unlike WholeSeconds: at 1.5 seconds before the epoch this gives -1 and
// WholeSeconds gives -2.
int64_t DateTime::Seconds() const { return m_time.time_since_epoch().count() / 1000000; }

int64_t DateTime::Millis() const { return m_time.time_since_epoch().count() / 1000; }

// Used for the calendar conversions, where the fraction left over must count forward from the
// second even before the epoch.
std::time_t DateTime::WholeSeconds() const {
  return static_cast<std::time_t>(FloorDiv(m_time.time_since_epoch().count(), 1000000));
}

std::tm DateTime::GetTimeStruct(bool localTime) const {
  return localTime ? ConvertTimestampToLocalTimeStruct() : ConvertTimestampToGmtStruct();
}

std::tm DateTime::ConvertTimestampToLocalTimeStruct() const {
  std::tm brokenDown{};
  Nvx::Time::LocalTime(&brokenDown, WholeSeconds());
  return brokenDown;
}

std::tm DateTime::ConvertTimestampToGmtStruct() const {
  std::tm brokenDown{};
  Nvx::Time::GMTime(&brokenDown, WholeSeconds());
  return brokenDown;
}

int DateTime::GetYear(bool localTime) const { return GetTimeStruct(localTime).tm_year + 1900; }
// The cast passes tm_mon through unchanged, so it depends on Month numbering January as 0.
Month DateTime::GetMonth(bool localTime) const { return static_cast<Month>(GetTimeStruct(localTime).tm_mon); }
int DateTime::GetDay(bool localTime) const { return GetTimeStruct(localTime).tm_mday; }
DayOfWeek DateTime::GetDayOfWeek(bool localTime) const {
  return static_cast<DayOfWeek>(GetTimeStruct(localTime).tm_wday);
}
int DateTime::GetHour(bool localTime) const { return GetTimeStruct(localTime).tm_hour; }
int DateTime::GetMinute(bool localTime) const { return GetTimeStruct(localTime).tm_min; }
int DateTime::GetSecond(bool localTime) const { return GetTimeStruct(localTime).tm_sec; }
bool DateTime::IsDST(bool localTime) const { return GetTimeStruct(localTime).tm_isdst != 0; }

std::string DateTime::ToGmtString(DateFormat format) const {
  switch (format) {
    case DateFormat::RFC822: {
      // The format has no zone field, so the literal " GMT" is added here, but not to an empty
      // result, which would otherwise look like a timestamp.
      std::string text = ToGmtString(kRfc822Format);
      return text.empty() ? text : text + " GMT";
    }
    case DateFormat::ISO_8601:
      return ToGmtString(kIso8601Format);
    case DateFormat::ISO_8601_BASIC:
      return ToGmtString(kIso8601BasicFormat);
    default:
      return std::string();
  }
}

std::string DateTime::ToGmtString(const char* formatStr) const {
  return FormatTime(ConvertTimestampToGmtStruct(), formatStr);
}

std::string DateTime::ToLocalTimeString(DateFormat format) const {
  switch (format) {
    case DateFormat::RFC822:
      // Unlike the GMT variant, this asks strftime for the zone name through %Z, since it depends
      // on the local zone.
      return ToLocalTimeString("%a, %d %b %Y %H:%M:%S %Z");
    case DateFormat::ISO_8601:
      return ToLocalTimeString(kIso8601Format);
    case DateFormat::ISO_8601_BASIC:
      return ToLocalTimeString(kIso8601BasicFormat);
    default:
      return std::string();
  }
}

std::string DateTime::ToLocalTimeString(const char* formatStr) const {
  return FormatTime(ConvertTimestampToLocalTimeStruct(), formatStr);
}

std::string DateTime::ToGmtStringWithMs() const {
  const int64_t micros = m_time.time_since_epoch().count();
  // Subtracting the floored second leaves 0 to 999 even before the epoch: for -1 microsecond the
  // floor is -1, the remainder 999999 and the result 999, printed after 23:59:59.
  const int64_t millisInSecond = (micros - FloorDiv(micros, 1000000) * 1000000) / 1000;
  char millisText[8];
  std::snprintf(millisText, sizeof(millisText), ".%03d", static_cast<int>(millisInSecond));
  return ToGmtString("%Y-%m-%dT%H:%M:%S") + millisText;
}

DateTime DateTime::Now() { return DateTime(std::chrono::system_clock::now()); }

int64_t DateTime::CurrentTimeMillis() { return Now().Millis(); }

std::string DateTime::CalculateLocalTimestampAsString(const char* formatStr) {
  return Now().ToLocalTimeString(formatStr);
}

std::string DateTime::CalculateGmtTimestampAsString(const char* formatStr) { return Now().ToGmtString(formatStr); }

std::string DateTime::CalculateGmtTimeWithMsPrecision() {
  // The clock is read once, so the seconds and the milliseconds appended below describe the same
  // instant.
  DateTime now = Now();
  std::string text = now.ToGmtString("%Y-%m-%d %H:%M:%S");
  if (text.empty()) {
    return text;
  }
  const int64_t micros = now.m_time.time_since_epoch().count();
  char millisText[8];
  std::snprintf(millisText, sizeof(millisText), ".%03d",
                static_cast<int>((micros - FloorDiv(micros, 1000000) * 1000000) / 1000));
  return text + millisText;
}

int DateTime::CalculateCurrentHour() { return Now().GetHour(true); }

double DateTime::ComputeCurrentTimestampInNorvexFormat() { return Now().SecondsWithMSPrecision(); }

// Sets m_valid on every path but writes m_time only on success, so callers should start from a
// known m_time. The text is parsed as the given format, or by trying the formats in turn, and the
// fields are then converted to UTC seconds.
void DateTime::ConvertTimestampStringToTimePoint(const char* timestamp, DateFormat format) {
  const char* text = timestamp != nullptr ? timestamp : "";
  RFC822DateParser rfcParser(text);
  ISO_8601DateParser isoParser(text);
  ISO_8601BasicDateParser basicParser(text);
  DateParser* parser = nullptr;
  switch (format) {
    case DateFormat::RFC822:
      parser = &rfcParser;
      parser->Parse();
      break;
    case DateFormat::ISO_8601:
      parser = &isoParser;
      parser->Parse();
      break;
    case DateFormat::ISO_8601_BASIC:
      parser = &basicParser;
      parser->Parse();
      break;
    case DateFormat::AUTO_DETECT:
    default:
      parser = &rfcParser;
      parser->Parse();
      // Each attempt uses its own parser object, so fields half filled by a failed one do not
      // carry over. parser is left on the last one tried, and its outcome is the one read below.
      if (!parser->WasParseSuccessful()) {
        parser = &isoParser;
        parser->Parse();
      }
      if (!parser->WasParseSuccessful()) {
        parser = &basicParser;
        parser->Parse();
      }
      break;
  }
  m_valid = parser->WasParseSuccessful();
  if (!m_valid) {
    return;
  }
  std::time_t seconds;
  // For "2002-10-02T08:05:09+05:30" the fields are first read as 08:05:09 UTC; subtracting 19800
  // seconds gives 02:35:09 UTC. Without a numeric offset the subtraction is of zero.
  if (parser->ShouldIParseThisTimeAsUtc()) {
    seconds = Nvx::Time::TimeGM(parser->GetParsedTimestamp());
    // A numeric offset names the local clock's distance east of UTC.
    seconds -= parser->GetOffsetSeconds();
  } else {
    NVX_LOGSTREAM_ERROR(kTag,
                        "Non-UTC timestamp detected. This is always a bug. Make the world a better place and fix "
                        "whatever sent you this timestamp: "
                            << text);
    // mktime interprets the fields in the process's local zone, so the same text can give
    // different instants on different machines.
    seconds = std::mktime(parser->GetParsedTimestamp());
  }
  // Keeps the multiplication of seconds by 1000000 below within int64_t.
  if (seconds < -kMaxSeconds || seconds > kMaxSeconds) {
    NVX_LOGSTREAM_WARN(kTag,
                       "Parsed timestamp is outside the range representable by the system clock and cannot be "
                       "converted: "
                           << text);
    m_valid = false;
    return;
  }
  // Milliseconds are added forward from the second, also before the epoch:
  // "1969-12-31T23:59:59.999Z" gives -1000000 + 999000 = -1000 microseconds.
  m_time = TimePoint(std::chrono::microseconds(static_cast<int64_t>(seconds) * 1000000 +
                                               static_cast<int64_t>(parser->GetMillis()) * 1000));
}

}  // namespace Utils
}  // namespace Nvx
