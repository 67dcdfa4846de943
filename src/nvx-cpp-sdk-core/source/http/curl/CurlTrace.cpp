#include <nvx/core/http/curl/CurlTrace.h>

#include <cctype>
#include <cstring>
#include <string>

namespace Nvx {
namespace Http {
namespace {

constexpr char kMask[] = "*****";

bool ContainsCaseless(const std::string& haystack, std::size_t from, const char* needle, std::size_t* at) {
  const std::size_t n = std::strlen(needle);
  for (std::size_t i = from; i + n <= haystack.size(); ++i) {
    std::size_t k = 0;
    while (k < n && std::tolower(static_cast<unsigned char>(haystack[i + k])) == needle[k]) ++k;
    if (k == n) {
      *at = i;
      return true;
    }
  }
  return false;
}

}  // namespace

const char* CurlInfoTypeToString(int type) {
  switch (type) {
    case 0: return "Text";
    case 1: return "HeaderIn";
    case 2: return "HeaderOut";
    case 3: return "DataIn";
    case 4: return "DataOut";
    case 5: return "SSLDataIn";
    case 6: return "SSLDataOut";
    default: return "Unknown";
  }
}

std::string MaskCurlTrace(int, const char* data, std::size_t size) {
  std::string text(data == nullptr ? "" : data, data == nullptr ? 0 : size);
  // Credential headers, in any record type: plain header lines and the "[name: value]" echoes
  // of HTTP/2 alike. The value runs to the end of the line or the closing bracket.
  static const char* const kSecretHeaders[] = {"proxy-authorization:", "authorization:", "x-nvz-security-token:",
                                               "x-nvx-cx9-metadata-token:", "x-nvz-sso_bearer_token:"};
  for (const char* name : kSecretHeaders) {
    std::size_t from = 0;
    std::size_t at = 0;
    while (ContainsCaseless(text, from, name, &at)) {
      std::size_t valueStart = at + std::strlen(name);
      while (valueStart < text.size() && text[valueStart] == ' ') ++valueStart;
      std::size_t valueEnd = text.find_first_of("\r\n]", valueStart);
      if (valueEnd == std::string::npos) valueEnd = text.size();
      if (valueEnd > valueStart && text.compare(valueStart, valueEnd - valueStart, kMask) != 0) {
        text.replace(valueStart, valueEnd - valueStart, kMask);
        valueEnd = valueStart + std::strlen(kMask);
      }
      from = valueEnd;
    }
  }
  // One-time sign-in tokens travel in the query of an identity provider's application link; their
  // value runs to the next parameter, the end of the target or of the line.
  static const char kOneTimeToken[] = "onetimetoken=";
  {
    std::size_t from = 0;
    std::size_t at = 0;
    while (ContainsCaseless(text, from, kOneTimeToken, &at)) {
      const std::size_t start = at + std::strlen(kOneTimeToken);
      std::size_t end = text.find_first_of("& \r\n]#", start);
      if (end == std::string::npos) end = text.size();
      if (end > start) text.replace(start, end - start, kMask);
      from = start + (end > start ? std::strlen(kMask) : 0);
    }
  }
  // libcurl names the user it authenticates as: "... auth using Basic with user 'name'".
  static const char kUser[] = "with user '";
  std::size_t from = 0;
  std::size_t at = 0;
  while (ContainsCaseless(text, from, kUser, &at)) {
    const std::size_t start = at + std::strlen(kUser);
    std::size_t end = text.find('\'', start);
    if (end == std::string::npos) end = text.size();
    text.replace(start, end - start, kMask);
    from = start + std::strlen(kMask);
  }
  return text;
}

}  // namespace Http
}  // namespace Nvx
