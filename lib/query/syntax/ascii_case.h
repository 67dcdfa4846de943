#pragma once
// ASCII-only case folding for keywords, escape types, function and type names.
// SQL keywords are compared the same way whatever the user's locale says, and
// bytes 0x80-0xFF are never folded.

#include <string>
#include <string_view>

namespace ombrel::query::syntax {

constexpr char AsciiToLower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char AsciiToUpper(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Two characters are equal when their lower-case forms are equal.
constexpr bool AsciiIEquals(char a, char b) noexcept { return AsciiToLower(a) == AsciiToLower(b); }

// Two texts are equal when they have the same length and every pair of
// characters is equal ignoring ASCII case.
bool AsciiIEquals(std::string_view a, std::string_view b) noexcept;

// Lower-cased characters compared as unsigned bytes.
constexpr bool AsciiILess(char a, char b) noexcept {
  return static_cast<unsigned char>(AsciiToLower(a)) < static_cast<unsigned char>(AsciiToLower(b));
}

// Ordering of the dialect layer's sets and maps: lexicographic with AsciiILess,
// a prefix sorts first. Transparent, so maps keyed by std::string can be
// searched with a string_view without allocating.
struct CaseInsensitiveComp {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};

// A copy with ASCII letters lower-cased and every other byte unchanged.
std::string ToLowerCopy(std::string_view text);

// Upper-cases ASCII letters a-z in place.
void AsciiUpperInPlace(std::string& text) noexcept;

// The classic C locale's white space: space, tab, line feed, vertical tab, form
// feed and carriage return. Bytes 0x80-0xFF never count.
constexpr bool IsClassicSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The text without classic white space at either end.
std::string_view TrimClassicSpace(std::string_view text) noexcept;

// The text without leading and trailing ASCII white space of the classic
// locale; bytes 0x80-0xFF are never trimmed, so a multi-byte character at
// either end stays whole.
inline std::string_view TrimAscii(std::string_view text) noexcept { return TrimClassicSpace(text); }

// Removes every classic white-space byte from the text in place.
void RemoveClassicSpace(std::string& text);

}  // namespace ombrel::query::syntax
