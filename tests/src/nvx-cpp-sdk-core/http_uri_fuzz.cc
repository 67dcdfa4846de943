#include <nvx/core/http/URI.h>
#include <nvx/core/http/curl/CurlTrace.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Parses arbitrary bytes as a URI and runs every output form over it; masks them as a trace record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Nvx::Http::URI uri(text);
  (void)uri.GetURIString(true);
  (void)uri.GetHost();
  (void)uri.GetURLEncodedPath();
  (void)uri.GetURLEncodedPathRFC3986();
  (void)uri.GetQueryStringParameters(true);
  uri.CanonicalizeQueryString();
  uri.AddPathSegments(text);
  uri.AddPathSegment(text);
  (void)Nvx::Http::URI::URLEncodePath(text);
  (void)Nvx::Http::URI::URLEncodePathRFC3986(text, false);
  (void)Nvx::Http::urlEncodeSegment(text, false);
  const std::string masked = Nvx::Http::MaskCurlTrace(0, text.data(), text.size());
  (void)masked;
  return 0;
}
