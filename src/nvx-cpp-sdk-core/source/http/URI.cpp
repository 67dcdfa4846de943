/*
 * Parses a URI string into scheme, authority, port, path segments and query, and builds plain or
 * percent-encoded text from them. Parsing sets the scheme first, since that gives the default port
 * which an explicit one then overrides. Path segments are held as given, with a trailing-slash
 * flag, and are encoded only when text is produced; the query is raw text, led by '?' when
 * present. Two process-wide atomic flags change this: one picks the path encoding at output time,
 * the other decides at split time whether empty segments are kept.
 */
#include <nvx/core/http/URI.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <atomic>
#include <cstring>

namespace Nvx {
namespace Http {

const char SEPARATOR[] = "://";

namespace {

constexpr char kTag[] = "Uri";
std::atomic<bool> s_compliantRfc3986Encoding{false};
std::atomic<bool> s_preservePathSeparators{false};

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Extra characters that the default path encoding leaves readable: a segment a=b stays as it is
// here but becomes a%3Db under IsUnreserved.
bool IsLenientSafe(unsigned char c) {
  return IsUnreserved(c) || c == '$' || c == '&' || c == ',' || c == ':' || c == '=' || c == '@';
}

std::string Escape(const std::string& text, bool (*keep)(unsigned char)) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // Read as unsigned char so that bytes above 0x7F still give table indexes from 0 to 15; a space,
  // 0x20, becomes %20.
  for (unsigned char c : text) {
    if (keep(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

// The bool is ignored here and in Unchanged; it is there so that both fit the function pointer
// JoinPath takes.
std::string StrictEncode(const std::string& text, bool) { return Escape(text, IsUnreserved); }
std::string Unchanged(const std::string& text, bool) { return text; }

void LogMalformed(const std::string& uri) { NVX_LOGSTREAM(Utils::Logging::LogLevel::Error, kTag, "Malformed uri: " << uri); }

std::size_t AuthorityStart(const std::string& uri) {
  const auto pos = uri.find(SEPARATOR);
  // Without a separator the authority starts at 0, as in host:8080; otherwise it starts after the
  // separator's 3 characters.
  return pos == std::string::npos ? 0 : pos + 3;
}

}  // namespace

void SetCompliantRfc3986Encoding(bool compliant) { s_compliantRfc3986Encoding = compliant; }
bool GetCompliantRfc3986Encoding() { return s_compliantRfc3986Encoding; }
void SetPreservePathSeparators(bool preserve) { s_preservePathSeparators = preserve; }
bool GetPreservePathSeparators() { return s_preservePathSeparators; }

std::string urlEncodeSegment(const std::string& segment, bool rfcEncoded) {
  // Either the caller's argument or the process-wide flag is enough to select the strict character
  // set.
  if (rfcEncoded || s_compliantRfc3986Encoding) {
    return Escape(segment, IsUnreserved);
  }
  return Escape(segment, IsLenientSafe);
}

URI::URI() = default;
URI::URI(const std::string& uri) { ParseURIParts(uri); }
// A std::string must not be built from null, so null is parsed as an empty string: scheme http, no
// authority and path "/".
URI::URI(const char* uri) { ParseURIParts(uri == nullptr ? std::string() : std::string(uri)); }

URI& URI::operator=(const std::string& uri) {
  ParseURIParts(uri);
  return *this;
}

URI& URI::operator=(const char* uri) {
  ParseURIParts(uri == nullptr ? std::string() : std::string(uri));
  return *this;
}

// Moves the port along with the scheme only when it is unset or the other scheme's default: 80
// becomes 443 for HTTPS, but 8080 stays.
void URI::SetScheme(Scheme value) {
  if (value == Scheme::HTTPS) {
    if (m_port == 0 || m_port == 80) m_port = 443;
  } else if (value == Scheme::HTTP) {
    if (m_port == 0 || m_port == 443) m_port = 80;
  } else {
    return;
  }
  m_scheme = value;
}

void URI::ParseURIParts(const std::string& uri) {
  ExtractAndSetScheme(uri);
  ExtractAndSetAuthority(uri);
  ExtractAndSetPort(uri);
  ExtractAndSetPath(uri);
  ExtractAndSetQueryString(uri);
}

void URI::ExtractAndSetScheme(const std::string& uri) {
  const auto pos = uri.find(SEPARATOR);
  if (pos == std::string::npos) {
    // No separator means HTTP, whereas a scheme that is present but not recognised comes out of
    // FromString as HTTPS.
    SetScheme(Scheme::HTTP);
  } else {
    SetScheme(SchemeMapper::FromString(uri.substr(0, pos).c_str()));
  }
}

void URI::ExtractAndSetAuthority(const std::string& uri) {
  const std::size_t start = AuthorityStart(uri);
  // An IPv6 literal has colons of its own, so the authority runs to the closing bracket, brackets
  // included: [::1]:8080 gives [::1].
  if (start < uri.size() && uri[start] == '[') {
    const auto close = uri.find(']', start);
    if (close == std::string::npos) {
      LogMalformed(uri);
      m_authority = uri.substr(start);
    } else {
      m_authority = uri.substr(start, close - start + 1);
    }
    return;
  }
  const auto end = uri.find_first_of(":/?", start);
  m_authority = uri.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void URI::ExtractAndSetPort(const std::string& uri) {
  std::size_t from = AuthorityStart(uri);
  if (from < uri.size() && uri[from] == '[') {
    const auto close = uri.find(']', from);
    if (close == std::string::npos) {
      LogMalformed(uri);
    } else {
      // Continues the search at the closing bracket, so colons inside the address are not taken
      // for the port separator.
      from = close;
    }
  }
  const auto colon = uri.find(':', from);
  if (colon == std::string::npos) return;
  const auto slash = uri.find('/', from);
  if (slash != std::string::npos && slash < colon) return;
  const auto question = uri.find('?', from);
  if (question != std::string::npos && question < colon) return;

  uint32_t value = 0;
  bool overflow = false;
  for (std::size_t i = colon + 1; i < uri.size() && uri[i] >= '0' && uri[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint32_t>(uri[i] - '0');
    // Checked after each digit, so the value is at most 65535 before it is multiplied by 10 and
    // cannot overflow 32 bits, however many digits follow.
    if (value > 65535) {
      overflow = true;
      break;
    }
  }
  // A port that does not fit is refused rather than silently wrapped onto another port.
  if (overflow) {
    LogMalformed(uri);
    value = 0;
  }
  m_port = static_cast<uint16_t>(value);
}

void URI::ExtractAndSetPath(const std::string& uri) {
  const std::size_t start = AuthorityStart(uri);
  auto queryStart = uri.find('?');
  if (queryStart == std::string::npos) queryStart = uri.size();
  std::size_t pathStart = std::string::npos;
  if (start < queryStart) {
    pathStart = uri.find('/', start);
    if (pathStart != std::string::npos && pathStart >= queryStart) pathStart = std::string::npos;
  }
  if (pathStart == std::string::npos) {
    SetPath("/");
  } else {
    SetPath(uri.substr(pathStart, queryStart - pathStart));
  }
}

void URI::ExtractAndSetQueryString(const std::string& uri) {
  const auto q = uri.find('?');
  if (q != std::string::npos) {
    m_queryString = uri.substr(q);
  }
}

std::string URI::GetHost() const {
  const auto left = m_authority.find('[');
  const auto right = m_authority.rfind(']');
  if (left == std::string::npos || right == std::string::npos) return m_authority;
  if (right < left) return m_authority;
  // Drops the brackets that m_authority keeps for rebuilding the URI: [::1] gives ::1.
  return m_authority.substr(left + 1, right - left - 1);
}

void URI::SetPath(const std::string& value) {
  m_pathSegments.clear();
  AddPathSegments(value);
}

void URI::AddPathSegments(const std::string& path) {
  const bool preserve = s_preservePathSeparators;
  std::vector<std::string> pieces;
  // Splits by hand so that empty pieces are kept: a//b gives a, an empty piece and b.
  if (preserve) {
    std::size_t begin = 0;
    while (begin < path.size()) {
      const auto slash = path.find('/', begin);
      if (slash == std::string::npos) {
        pieces.push_back(path.substr(begin));
        break;
      }
      pieces.push_back(path.substr(begin, slash - begin));
      begin = slash + 1;
    }
    // JoinPath writes a slash before each segment, so the empty piece in front of a leading slash
    // is dropped when the path starts out empty. Otherwise /a//b would come back as //a//b.
    if (m_pathSegments.empty() && !pieces.empty() && pieces.front().empty() && !m_pathHasTrailingSlash) {
      pieces.erase(pieces.begin());
    }
  } else {
    pieces = Utils::StringUtils::Split(path, '/');
  }
  for (auto& piece : pieces) {
    m_pathSegments.push_back(std::move(piece));
  }
  // A final slash leaves no piece of its own in the loop above, so it is remembered here for
  // JoinPath. The flag describes the text added last.
  m_pathHasTrailingSlash = !path.empty() && path.back() == '/';
}

void URI::AddPathSegment(const std::string& segment) {
  // Outer slashes are stripped but inner ones stay in the one segment: /a/b/ is stored as a/b, and
  // the encoded path shows it as a%2Fb. Text with nothing but slashes adds an empty segment.
  const auto first = segment.find_first_not_of('/');
  if (first == std::string::npos) {
    m_pathSegments.emplace_back();
  } else {
    const auto last = segment.find_last_not_of('/');
    m_pathSegments.push_back(segment.substr(first, last - first + 1));
  }
  m_pathHasTrailingSlash = false;
}

std::string URI::JoinPath(std::string (*encode)(const std::string&, bool)) const {
  std::string out;
  for (const auto& segment : m_pathSegments) {
    out.push_back('/');
    out += encode(segment, m_useRfcEncoding);
  }
  // An empty path is written as "/", and the single test keeps it to one slash even when the
  // trailing-slash flag is also set.
  if (m_pathSegments.empty() || m_pathHasTrailingSlash) out.push_back('/');
  return out;
}

std::string URI::GetPath() const { return JoinPath(Unchanged); }
std::string URI::GetURLEncodedPath() const { return JoinPath(StrictEncode); }
std::string URI::GetURLEncodedPathRFC3986() const { return JoinPath(urlEncodeSegment); }

namespace {
// "/" and the encoded piece for every non-empty piece of the path, and a final "/" when it ends with one.
std::string EncodePathPieces(const std::string& path, std::string (*encode)(const std::string&, bool), bool rfcEncoded) {
  if (path.empty()) return {};
  std::string out;
  for (const auto& piece : Utils::StringUtils::Split(path, '/')) {
    out.push_back('/');
    out += encode(piece, rfcEncoded);
  }
  if (path.back() == '/') out.push_back('/');
  return out;
}
}  // namespace

std::string URI::URLEncodePathRFC3986(const std::string& path, bool rfcEncoded) {
  return EncodePathPieces(path, urlEncodeSegment, rfcEncoded);
}

std::string URI::URLEncodePath(const std::string& path) {
  std::string out = EncodePathPieces(path, StrictEncode, true);
  // EncodePathPieces puts a slash before the first piece too; for a relative path it is taken off
  // again, so "a b/c" gives a%20b/c.
  if (!path.empty() && path.front() != '/' && !out.empty() && out.front() == '/') out.erase(0, 1);
  return out;
}

void URI::SetQueryString(const std::string& str) {
  m_queryString.clear();
  if (str.empty()) return;
  // Keeps the leading '?' that the readers of m_queryString skip as their first character.
  if (str.front() != '?') m_queryString.push_back('?');
  m_queryString += str;
}

void URI::AddQueryStringParameter(const char* key, const std::string& value) {
  // The first parameter opens the query with '?', later ones follow '&'. Key and value are
  // strictly encoded, so an '&' or '=' inside them cannot be read as a separator.
  m_queryString.push_back(m_queryString.empty() ? '?' : '&');
  m_queryString += Escape(key == nullptr ? std::string() : std::string(key), IsUnreserved);
  m_queryString.push_back('=');
  m_queryString += Escape(value, IsUnreserved);
}

void URI::AddQueryStringParameter(const std::map<std::string, std::string>& queryStringPairs) {
  for (const auto& [key, value] : queryStringPairs) {
    AddQueryStringParameter(key.c_str(), value);
  }
}

namespace {
// Equal keys stay sorted by value; equal pairs keep their insertion order.
void InsertValueOrderedParameter(QueryStringParameterCollection& params, std::string key, std::string value) {
  auto range = params.equal_range(key);
  auto it = range.first;
  while (it != range.second && !(value < it->second)) ++it;
  params.emplace_hint(it, std::move(key), std::move(value));
}
}  // namespace

QueryStringParameterCollection URI::GetQueryStringParameters(bool decode) const {
  QueryStringParameterCollection params;
  // The first character is the '?', so a query of one character or none has no parameters.
  if (m_queryString.size() <= 1) return params;
  std::size_t begin = 1;
  while (true) {
    const auto amp = m_queryString.find('&', begin);
    const std::string token =
        m_queryString.substr(begin, amp == std::string::npos ? std::string::npos : amp - begin);
    const auto eq = token.find('=');
    // Splits at the first '=' only: a=b=c gives key a and value b=c, and a token without '='
    // becomes a key with an empty value.
    std::string key = eq == std::string::npos ? token : token.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : token.substr(eq + 1);
    if (decode) {
      // Decoding waits until after the split, so an encoded %26 or %3D stays part of its key or
      // value.
      key = Utils::StringUtils::URLDecode(key.c_str());
      value = Utils::StringUtils::URLDecode(value.c_str());
    }
    InsertValueOrderedParameter(params, std::move(key), std::move(value));
    if (amp == std::string::npos) break;
    begin = amp + 1;
  }
  return params;
}

void URI::CanonicalizeQueryString() {
  if (m_queryString.find('=') == std::string::npos) return;
  // Taken undecoded so that the original encoding is written back. The collection does the
  // sorting: ?b=2&a=1 becomes ?a=1&b=2, and a bare key gains an '='.
  const auto params = GetQueryStringParameters(false);
  std::string out = "?";
  bool first = true;
  for (const auto& [key, value] : params) {
    if (!first) out.push_back('&');
    first = false;
    out += key;
    out.push_back('=');
    out += value;
  }
  m_queryString = std::move(out);
}

std::string URI::GetFormParameters() const { return m_queryString.empty() ? std::string() : m_queryString.substr(1); }

std::string URI::GetURIString(bool includeQueryString) const {
  std::string out = SchemeMapper::ToString(m_scheme);
  out += SEPARATOR;
  out += m_authority;
  const uint16_t defaultPort = m_scheme == Scheme::HTTPS ? 443 : 80;
  if (m_port != defaultPort) {
    out.push_back(':');
    out += std::to_string(m_port);
  }
  if (!m_pathSegments.empty()) out += GetURLEncodedPathRFC3986();
  if (includeQueryString) out += m_queryString;
  return out;
}

// Paths are compared unencoded and queries as plain text, so ?a=1&b=2 and ?b=2&a=1 differ unless
// both were canonicalized first.
bool URI::CompareURIParts(const URI& other) const {
  return m_scheme == other.m_scheme && m_authority == other.m_authority && GetPath() == other.GetPath() &&
         m_queryString == other.m_queryString;
}

}  // namespace Http
}  // namespace Nvx
