/*
 * Splits an HTTP address into scheme, authority, port, path segments and query string, and puts it
 * together again as text. Text enters through the constructors, assignments or ParseURIParts, and
 * single parts can then be changed through the setters. Path encoding depends on a flag in each
 * URI as well as on process-wide switches, so the same segments can give different encoded paths.
 */
#pragma once

#include <nvx/core/http/HttpTypes.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Nvx {
namespace Http {

extern const char SEPARATOR[];

using QueryStringParameterCollection = std::multimap<std::string, std::string>;

// Process-wide path switches, set once at SDK start.
void SetCompliantRfc3986Encoding(bool compliant);
bool GetCompliantRfc3986Encoding();
void SetPreservePathSeparators(bool preserve);
bool GetPreservePathSeparators();

// Escapes one path segment: the strict set when rfcEncoded (or the process switch) asks for it,
// otherwise the lenient set that also keeps "$&,:=@".
std::string urlEncodeSegment(const std::string& segment, bool rfcEncoded = false);

// An HTTP address: path kept unencoded, query string kept encoded.
class URI {
 public:
  URI();
  URI(const std::string& uri);
  // Not explicit, so a string literal converts to a URI in one step; going through std::string
  // would take two user-defined conversions, which C++ does not chain implicitly.
  URI(const char* uri);
  // Declaring the copy constructor suppresses the implicit move constructor, so building a URI
  // from a temporary URI object copies its strings; only assignment can move.
  URI(const URI&) = default;
  URI& operator=(const URI&) = default;
  URI& operator=(URI&&) = default;
  URI& operator=(const std::string& uri);
  URI& operator=(const char* uri);

  bool operator==(const URI& other) const { return CompareURIParts(other); }
  // Parses the text into a temporary URI first, so parts are compared rather than raw characters,
  // at the cost of a parse for each comparison.
  bool operator==(const std::string& other) const { return CompareURIParts(URI(other)); }
  // Needed for literals: without it, the URI and std::string overloads would match equally well
  // and the call would be ambiguous.
  bool operator==(const char* other) const { return CompareURIParts(URI(other)); }
  bool operator!=(const URI& other) const { return !(*this == other); }
  bool operator!=(const std::string& other) const { return !(*this == other); }
  bool operator!=(const char* other) const { return !(*this == other); }

  Scheme GetScheme() const { return m_scheme; }
  void SetScheme(Scheme value);
  const std::string& GetAuthority() const { return m_authority; }
  // Stored as given, without looking for a port: passing "host:8080" leaves m_port unchanged.
  void SetAuthority(const std::string& value) { m_authority = value; }
  uint16_t GetPort() const { return m_port; }
  // Larger integers wrap to 16 bits before they arrive: 65616 becomes 80. Check the range before
  // calling.
  void SetPort(uint16_t value) { m_port = value; }
  // The authority without the brackets of an IPv6 literal.
  std::string GetHost() const;

  std::string GetPath() const;
  std::string GetURLEncodedPath() const;
  std::string GetURLEncodedPathRFC3986() const;
  const std::vector<std::string>& GetPathSegments() const { return m_pathSegments; }
  void SetPath(const std::string& value);
  void AddPathSegments(const char* path) { AddPathSegments(std::string(path)); }
  void AddPathSegments(const std::string& path);
  void AddPathSegment(const std::string& segment);
  bool PathHasTrailingSlash() const { return m_pathHasTrailingSlash; }

  static std::string URLEncodePath(const std::string& path);
  static std::string URLEncodePathRFC3986(const std::string& path, bool rfcEncoded = false);

  const std::string& GetQueryString() const { return m_queryString; }
  void SetQueryString(const std::string& str);
  void AddQueryStringParameter(const char* key, const std::string& value);
  void AddQueryStringParameter(const std::map<std::string, std::string>& queryStringPairs);
  // A multimap can hold a repeated key once per value, and it is ordered by key rather than by
  // position in the query.
  QueryStringParameterCollection GetQueryStringParameters(bool decode = true) const;
  void CanonicalizeQueryString();
  std::string GetFormParameters() const;

  std::string GetURIString(bool includeQueryString = true) const;
  bool CompareURIParts(const URI& other) const;

  void ParseURIParts(const std::string& uri);

  // Per-URI strict path encoding; off unless a caller turns it on.
  void SetRfc3986Encoded(bool value) { m_useRfcEncoding = value; }
  bool IsRfc3986Encoded() const { return m_useRfcEncoding; }

 private:
  void ExtractAndSetScheme(const std::string& uri);
  void ExtractAndSetAuthority(const std::string& uri);
  void ExtractAndSetPort(const std::string& uri);
  void ExtractAndSetPath(const std::string& uri);
  void ExtractAndSetQueryString(const std::string& uri);
  // Takes a plain function pointer with the signature of urlEncodeSegment, so a capturing lambda
  // does not fit. Default arguments do not apply through a pointer, so the flag must be passed on
  // each call.
  std::string JoinPath(std::string (*encode)(const std::string&, bool)) const;

  Scheme m_scheme = Scheme::HTTP;
  std::string m_authority;
  uint16_t m_port = 80;
  std::vector<std::string> m_pathSegments;
  // Kept beside the segments because the list a, b alone cannot tell "/a/b" from "/a/b/".
  bool m_pathHasTrailingSlash = false;
  bool m_useRfcEncoding = false;
  std::string m_queryString;
};

}  // namespace Http
}  // namespace Nvx
