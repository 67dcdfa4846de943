#include <nvx/core/http/RequestDeadline.h>
#include <nvx/core/http/curl/CurlHttpClient.h>
#include <nvx/core/http/standard/StandardHttpResponse.h>
#include <nvx/core/monitoring/HttpClientMetrics.h>
#include <nvx/core/utils/DateTime.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/core/utils/ratelimiter/RateLimiterInterface.h>
#include <nvx/core/utils/stream/ConcurrentStreamBuf.h>
#include <nvx/core/utils/stream/ResponsePipe.h>

#include "CurlMemory.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <exception>
#include <new>
#include <sstream>
#include <type_traits>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Nvx {
namespace Http {

using Client::CoreErrors;
using Monitoring::GetHttpClientMetricNameByType;
using Monitoring::HttpClientMetricsType;
using Utils::Logging::LogLevel;

std::atomic<bool> CurlHttpClient::isInit{false};

namespace Internal {
namespace {

std::atomic<uint64_t> s_curlAllocationFailures{0};
std::atomic<CurlAllocationFault> s_curlAllocationFault{nullptr};

template <typename T>
T* Counted(T* allocated) noexcept {
  if (allocated == nullptr) s_curlAllocationFailures.fetch_add(1, std::memory_order_relaxed);
  return allocated;
}

bool Faulted() noexcept {
  const CurlAllocationFault fault = s_curlAllocationFault.load(std::memory_order_relaxed);
  if (fault == nullptr || !fault()) return false;
  errno = ENOMEM;
  return true;
}

void* CurlMalloc(size_t size) { return Counted(Faulted() ? nullptr : std::malloc(size)); }
void CurlFree(void* block) { std::free(block); }
// A zero-size reallocation frees its block: a null answer to it is no failure.
void* CurlRealloc(void* block, size_t size) {
  if (Faulted()) return Counted<void>(nullptr);
  void* grown = std::realloc(block, size);
  return size == 0 ? grown : Counted(grown);
}
char* CurlStrdup(const char* text) { return Counted(Faulted() ? nullptr : ::strdup(text)); }
void* CurlCalloc(size_t count, size_t size) { return Counted(Faulted() ? nullptr : std::calloc(count, size)); }

}  // namespace

uint64_t CurlAllocationFailures() noexcept { return s_curlAllocationFailures.load(std::memory_order_relaxed); }
void SetCurlAllocationFault(CurlAllocationFault fault) noexcept { s_curlAllocationFault.store(fault); }

}  // namespace Internal

namespace {

using Internal::CurlAllocationFailures;

constexpr char kCurlHttpClientTag[] = "CurlHttpClient";
constexpr char kCurlTag[] = "CURL";
constexpr int kMaxRedirects = 10;

struct CurlResponseCallbackContext {
  const CurlHttpClient* client = nullptr;
  CURL* curlHandle = nullptr;
  HttpRequest* request = nullptr;
  std::shared_ptr<HttpResponse> response;
  Utils::RateLimits::RateLimiterInterface* readLimiter = nullptr;
  uint64_t numBytesResponseReceived = 0;
  // Set when the header block just ended is a redirect this client follows: its body is dropped.
  std::string followUrl;
  bool redirectsAllowed = false;
  // libcurl's failed allocations when the transfer began.
  uint64_t curlFailuresAtStart = 0;
  // What a callback threw: kept until the transfer has ended and its handle is back.
  std::exception_ptr failure;
};

struct CurlRequestCallbackContext {
  const CurlHttpClient* client = nullptr;
  CURL* curlHandle = nullptr;
  Utils::RateLimits::RateLimiterInterface* writeLimiter = nullptr;
  HttpRequest* request = nullptr;
  int32_t uploadPauseMode = 0;
  uint64_t curlFailuresAtStart = 0;
  std::exception_ptr failure;
};

// Nothing a callback throws may cross libcurl's C frames: it is kept on the
// context, the transfer is stopped with `abortValue`, and the request sees it
// once the handle has been given back.
template <typename Context, typename Result, typename Body>
Result Guarded(void* userdata, Result abortValue, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    if (userdata != nullptr) {
      auto* context = static_cast<Context*>(userdata);
      if (!context->failure) context->failure = std::current_exception();
    }
    return abortValue;
  }
}

bool IsOutOfMemory(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string StateTail(const std::ios& stream) {
  return std::string(stream.eof() ? "1" : "0") + ", bad: " + (stream.bad() ? "1" : "0") + ")";
}

bool HasUnsafeChar(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Scheme, host and port of an absolute URL, resolved against a base when relative.
bool OriginOf(const char* base, const char* url, std::string* origin, std::string* absolute) {
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  bool ok = (base == nullptr || curl_url_set(u, CURLUPART_URL, base, 0) == CURLUE_OK) &&
            curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  char* full = nullptr;
  ok = ok && curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
       curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
       curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK &&
       curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK;
  if (ok) {
    *origin = Utils::StringUtils::ToLower(scheme) + "://" + Utils::StringUtils::ToLower(host) + ":" + port;
    if (absolute != nullptr) *absolute = full;
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_free(full);
  curl_url_cleanup(u);
  return ok;
}

// The most a body's declared length reserves up front: a larger body grows as
// it arrives, so a peer's header alone never makes a large allocation.
constexpr std::size_t kMostReservedBody = 16u * 1024 * 1024;

// A body received into memory gets room for its declared length before its
// first bytes, so it is written once instead of copied each time it doubles.
void ReserveDeclaredLength(const HttpResponse& response, Nvx::IOStream& body) {
  auto* held = dynamic_cast<std::stringbuf*>(body.rdbuf());
  if (held == nullptr || !response.HasHeader(CONTENT_LENGTH_HEADER) || !held->view().empty()) return;
  const std::string& text = response.GetHeader(CONTENT_LENGTH_HEADER);
  std::size_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (error != std::errc() || end != text.data() + text.size() || length == 0) return;
  std::string storage;
  storage.reserve(std::min(length, kMostReservedBody));
  held->str(std::move(storage));
}

// Writes to a response body, letting a std::bad_alloc of its buffer through: a
// stream would only turn it into a bad state, which reads as any failed write.
// Any other failure leaves the stream bad, as a plain write does.
void WriteTelling(Nvx::IOStream& body, const char* data, size_t count) {
  const std::ios_base::iostate saved = body.exceptions();
  try {
    body.exceptions(std::ios_base::badbit);
    body.write(data, static_cast<std::streamsize>(count));
  } catch (const std::bad_alloc&) {
    body.exceptions(saved);
    throw;
  } catch (...) {
    // The stream is bad, as a plain write would have left it.
  }
  body.exceptions(saved);
}

size_t WriteDataUnguarded(char* ptr, size_t size, size_t nmemb, void* userdata) {
  if (ptr == nullptr || userdata == nullptr) return 0;
  auto* context = static_cast<CurlResponseCallbackContext*>(userdata);
  const CurlHttpClient* client = context->client;
  HttpRequest& request = *context->request;
  if (!client->ContinueRequest(request) || !client->IsRequestProcessingEnabled()) return 0;
  const size_t sizeToWrite = size * nmemb;
  // The body of a redirect that is followed belongs to no answer.
  if (!context->followUrl.empty()) return sizeToWrite;
  if (context->readLimiter != nullptr) context->readLimiter->ApplyAndPayForCost(static_cast<int64_t>(sizeToWrite));

  HttpResponse& response = *context->response;
  for (const auto& hashPair : request.GetResponseValidationHashes()) {
    if (response.HasHeader(("x-nvz-checksum-" + hashPair.first).c_str())) {
      if (hashPair.second) hashPair.second->Update(reinterpret_cast<unsigned char*>(ptr), sizeToWrite);
      break;
    }
  }

  Nvx::IOStream& body = response.GetResponseBody();
  if (body.fail()) {
    NVX_LOGSTREAM(LogLevel::Error, kCurlHttpClientTag, "Response output stream in bad state (eof: " << StateTail(body));
    return 0;
  }
  const auto position = body.tellp();
  if (body.fail()) {
    NVX_LOGSTREAM(LogLevel::Error, kCurlHttpClientTag, "Unable to query response output position (eof: " << StateTail(body));
    return 0;
  }
  if (context->numBytesResponseReceived == 0) ReserveDeclaredLength(response, body);
  WriteTelling(body, ptr, sizeToWrite);
  if (body.fail()) {
    NVX_LOGSTREAM(LogLevel::Error, kCurlHttpClientTag,
                  "Failed to write " << size << " / " << sizeToWrite << " B response at " << position
                                     << " (eof: " << StateTail(body));
    return 0;
  }
  if ((request.IsEventStreamRequest() || request.HasEventStreamResponse()) && !response.HasHeader(X_NVZN_ERROR_TYPE)) {
    body.flush();
    if (body.fail()) {
      NVX_LOGSTREAM(LogLevel::Error, kCurlHttpClientTag, "Failed to flush event response (eof: " << StateTail(body));
      return 0;
    }
  }
  if (const auto& handler = request.GetDataReceivedEventHandler()) {
    handler(&request, &response, static_cast<int64_t>(sizeToWrite));
  }
  NVX_LOGSTREAM(LogLevel::Trace, kCurlHttpClientTag, sizeToWrite << " bytes written to response.");
  context->numBytesResponseReceived += sizeToWrite;
  return sizeToWrite;
}

size_t WriteHeaderUnguarded(char* ptr, size_t size, size_t nmemb, void* userdata) {
  if (ptr == nullptr || userdata == nullptr) return 0;
  auto* context = static_cast<CurlResponseCallbackContext*>(userdata);
  const size_t length = size * nmemb;
  const std::string line(ptr, length);
  NVX_LOGSTREAM(LogLevel::Trace, kCurlHttpClientTag, line);
  HttpResponse& response = *context->response;
  const auto pieces = Utils::StringUtils::Split(line, ':', 2);
  if (pieces.size() == 2) {
    response.AddHeader(Utils::StringUtils::Trim(pieces[0].c_str()), Utils::StringUtils::Trim(pieces[1].c_str()));
  } else if (line == "\r\n") {
    long responseCode = -1;
    curl_easy_getinfo(context->curlHandle, CURLINFO_RESPONSE_CODE, &responseCode);
    response.SetResponseCode(static_cast<HttpResponseCode>(responseCode));
    NVX_LOGSTREAM(LogLevel::Debug, kCurlHttpClientTag, "Returned http response code " << responseCode);
    context->followUrl.clear();
    if (context->redirectsAllowed && responseCode >= 300 && responseCode < 400 && response.HasHeader("location")) {
      // Only a redirect within one scheme, host and port is followed: a request's credentials
      // and signature must not travel to another origin.
      char* effective = nullptr;
      curl_easy_getinfo(context->curlHandle, CURLINFO_EFFECTIVE_URL, &effective);
      std::string here, there, target;
      if (effective != nullptr && OriginOf(nullptr, effective, &here, nullptr) &&
          OriginOf(effective, response.GetHeader("location").c_str(), &there, &target) && here == there) {
        context->followUrl = target;
        return length;
      }
    }
    if (context->numBytesResponseReceived == 0) {
      context->request->SetResponseStartTime(Utils::DateTime::Now());
    }
    if (const auto& handler = context->request->GetHeadersReceivedEventHandler()) {
      handler(context->request, &response);
    }
  }
  return length;
}

size_t ReadBody(char* ptr, size_t size, size_t nmemb, void* userdata, bool isStreaming) {
  if (userdata == nullptr) return 0;
  auto* context = static_cast<CurlRequestCallbackContext*>(userdata);
  const CurlHttpClient* client = context->client;
  HttpRequest& request = *context->request;
  if (!client->ContinueRequest(request) || !client->IsRequestProcessingEnabled()) return CURL_READFUNC_ABORT;
  const auto& body = request.GetContentBody();
  const size_t amountToRead = size * nmemb;
  if (!body || amountToRead == 0) return 0;

  size_t amountRead = 0;
  if (isStreaming) {
    if (body->bad()) {
      NVX_LOG(LogLevel::Error, kCurlHttpClientTag, "Input stream is bad!");
      return CURL_READFUNC_ABORT;
    }
    const auto peek = body->peek();
    if (peek == Utils::Stream::ConcurrentStreamBuf::kNoData) return CURL_READFUNC_PAUSE;
    if (body->eof() || peek == std::char_traits<char>::eof()) return 0;
    amountRead = static_cast<size_t>(body->readsome(ptr, static_cast<std::streamsize>(amountToRead)));
  } else {
    body->read(ptr, static_cast<std::streamsize>(amountToRead));
    amountRead = static_cast<size_t>(body->gcount());
  }
  if (const auto& handler = request.GetDataSentEventHandler()) handler(&request, static_cast<int64_t>(amountRead));
  if (context->writeLimiter != nullptr) context->writeLimiter->ApplyAndPayForCost(static_cast<int64_t>(amountRead));
  return amountRead;
}

size_t ReadBodyStreaming(char* ptr, size_t size, size_t nmemb, void* userdata) {
  return Guarded<CurlRequestCallbackContext>(userdata, static_cast<size_t>(CURL_READFUNC_ABORT),
                                             [&] { return ReadBody(ptr, size, nmemb, userdata, true); });
}

size_t ReadBodyFunc(char* ptr, size_t size, size_t nmemb, void* userdata) {
  return Guarded<CurlRequestCallbackContext>(userdata, static_cast<size_t>(CURL_READFUNC_ABORT),
                                             [&] { return ReadBody(ptr, size, nmemb, userdata, false); });
}

size_t WriteData(char* ptr, size_t size, size_t nmemb, void* userdata) {
  return Guarded<CurlResponseCallbackContext>(userdata, static_cast<size_t>(0),
                                              [&] { return WriteDataUnguarded(ptr, size, nmemb, userdata); });
}

// A header callback that returns less than it was given makes libcurl stop the transfer.
size_t WriteHeader(char* ptr, size_t size, size_t nmemb, void* userdata) {
  return Guarded<CurlResponseCallbackContext>(userdata, static_cast<size_t>(0),
                                              [&] { return WriteHeaderUnguarded(ptr, size, nmemb, userdata); });
}

int SeekBodyUnguarded(void* userdata, curl_off_t offset, int origin) {
  if (userdata == nullptr) return CURL_SEEKFUNC_FAIL;
  auto* context = static_cast<CurlRequestCallbackContext*>(userdata);
  HttpRequest& request = *context->request;
  if (!context->client->ContinueRequest(request) || !context->client->IsRequestProcessingEnabled()) {
    return CURL_SEEKFUNC_FAIL;
  }
  if (request.HasHeader(CONTENT_ENCODING_HEADER) &&
      request.GetHeaderValue(CONTENT_ENCODING_HEADER).find(NVX_CHUNKED_VALUE) != std::string::npos) {
    return CURL_SEEKFUNC_FAIL;
  }
  std::ios_base::seekdir dir;
  switch (origin) {
    case SEEK_SET: dir = std::ios_base::beg; break;
    case SEEK_CUR: dir = std::ios_base::cur; break;
    case SEEK_END: dir = std::ios_base::end; break;
    default: return CURL_SEEKFUNC_FAIL;
  }
  const auto& body = request.GetContentBody();
  if (!body) return CURL_SEEKFUNC_CANTSEEK;
  body->clear();
  body->seekg(offset, dir);
  return body->fail() ? CURL_SEEKFUNC_CANTSEEK : CURL_SEEKFUNC_OK;
}

int SeekBody(void* userdata, curl_off_t offset, int origin) {
  return Guarded<CurlRequestCallbackContext>(userdata, static_cast<int>(CURL_SEEKFUNC_FAIL),
                                             [&] { return SeekBodyUnguarded(userdata, offset, origin); });
}

int CurlProgressCallbackUnguarded(void* userdata) {
  auto* context = static_cast<CurlRequestCallbackContext*>(userdata);
  const auto& body = context->request->GetContentBody();
  if (!body || body->bad()) {
    NVX_LOG(LogLevel::Error, kCurlHttpClientTag, "Input stream is bad!");
    return 1;
  }
  const auto peek = body->peek();
  if (!body->eof() && peek != std::char_traits<char>::eof() && context->uploadPauseMode != 0 &&
      peek == Utils::Stream::ConcurrentStreamBuf::kNoData) {
    curl_easy_pause(context->curlHandle, CURLPAUSE_SEND);
  } else {
    curl_easy_pause(context->curlHandle, CURLPAUSE_CONT);
  }
  return 0;
}

// Whether libcurl has lost an allocation since the transfer began: what it was building may now
// lack a part, and it can wait on a peer for an answer that will not come.
template <typename Context>
bool CurlRanOutOfMemory(Context* context) {
  if (CurlAllocationFailures() == context->curlFailuresAtStart) return false;
  if (!context->failure) context->failure = std::make_exception_ptr(std::bad_alloc());
  return true;
}

int CurlProgressCallback(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return Guarded<CurlRequestCallbackContext>(userdata, 1, [&] {
    if (CurlRanOutOfMemory(static_cast<CurlRequestCallbackContext*>(userdata))) return 1;
    return CurlProgressCallbackUnguarded(userdata);
  });
}

// Every transfer: stopped when libcurl ran out of memory and, when its caller can stop it, once the
// caller did; checked while data flows and, at about once a second, while the peer sends nothing,
// so a stalled peer cannot hold a cancelled transfer.
int CurlContinueCallback(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return Guarded<CurlResponseCallbackContext>(userdata, 1, [&] {
    auto* context = static_cast<CurlResponseCallbackContext*>(userdata);
    if (CurlRanOutOfMemory(context)) return 1;
    return context->client->ContinueRequest(*context->request) && context->client->IsRequestProcessingEnabled() ? 0 : 1;
  });
}

// Called once the connection is ready and before the request is sent: a request that libcurl
// built while one of its allocations failed is not sent.
int CurlBeforeRequest(void* userdata, char*, char*, int, int) {
  return Guarded<CurlResponseCallbackContext>(userdata, static_cast<int>(CURL_PREREQFUNC_ABORT), [&] {
    return CurlRanOutOfMemory(static_cast<CurlResponseCallbackContext*>(userdata)) ? CURL_PREREQFUNC_ABORT
                                                                                   : CURL_PREREQFUNC_OK;
  });
}

int CurlDebugCallbackUnguarded(curl_infotype type, char* data, size_t size) {
  Utils::Logging::LogSystemHold hold;
  auto* log = hold.Get();
  if (log == nullptr) return 0;
  if (type == CURLINFO_DATA_IN || type == CURLINFO_DATA_OUT || type == CURLINFO_SSL_DATA_IN ||
      type == CURLINFO_SSL_DATA_OUT) {
    if (log->GetLogLevel() >= LogLevel::Trace) {
      NVX_LOGSTREAM(LogLevel::Trace, kCurlTag, "(" << CurlInfoTypeToString(type) << ") " << size << " bytes");
    }
  } else if (log->GetLogLevel() >= LogLevel::Debug) {
    NVX_LOGSTREAM(LogLevel::Debug, kCurlTag,
                  "(" << CurlInfoTypeToString(type) << ") " << MaskCurlTrace(type, data, size));
  }
  return 0;
}

// A trace line that cannot be written is dropped; the transfer goes on.
int CurlDebugCallback(CURL*, curl_infotype type, char* data, size_t size, void*) {
  try {
    return CurlDebugCallbackUnguarded(type, data, size);
  } catch (...) {
    return 0;
  }
}

// Sets the options that make up a request, keeping the first one libcurl refused: a request is
// never sent with one of them missing (the URL of the handle's last request, the method, no CA
// file or verification, no proxy). Copying a text option is an allocation, so a refusal is most
// often memory running out.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* handle) : m_handle(handle) {}
  template <typename T>
  void operator()(CURLoption option, T value) {
    // libcurl reads every number option as a long.
    CURLcode code;
    if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
      code = curl_easy_setopt(m_handle, option, static_cast<long>(value));
    } else {
      code = curl_easy_setopt(m_handle, option, value);
    }
    if (code != CURLE_OK && m_failure == CURLE_OK) {
      m_failure = code;
      m_option = option;
    }
  }
  CURLcode Failure() const { return m_failure; }
  CURLoption Option() const { return m_option; }

 private:
  CURL* m_handle;
  CURLcode m_failure = CURLE_OK;
  CURLoption m_option = CURLOPT_URL;
};

void SetOptCodeForHttpMethod(OptionSetter& set, const HttpRequest& request) {
  const bool hasContentLength = request.HasHeader(CONTENT_LENGTH_HEADER);
  const bool zeroLength = hasContentLength && request.GetHeaderValue(CONTENT_LENGTH_HEADER) == "0";
  const bool hasBody = (hasContentLength && !zeroLength) || request.HasHeader(TRANSFER_ENCODING_HEADER);
  switch (request.GetMethod()) {
    case HttpMethod::HTTP_GET:
      set(CURLOPT_HTTPGET, 1L);
      break;
    case HttpMethod::HTTP_POST:
      if (zeroLength) {
        set(CURLOPT_CUSTOMREQUEST, "POST");
      } else {
        set(CURLOPT_POST, 1L);
      }
      break;
    case HttpMethod::HTTP_DELETE:
      set(CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
    case HttpMethod::HTTP_PUT:
      if (hasBody) {
        set(CURLOPT_UPLOAD, 1L);
      } else {
        set(CURLOPT_CUSTOMREQUEST, "PUT");
      }
      break;
    case HttpMethod::HTTP_HEAD:
      set(CURLOPT_HTTPGET, 1L);
      set(CURLOPT_NOBODY, 1L);
      break;
    case HttpMethod::HTTP_PATCH:
      if (hasBody) set(CURLOPT_POST, 1L);
      set(CURLOPT_CUSTOMREQUEST, "PATCH");
      break;
    case HttpMethod::HTTP_CONNECT:
    case HttpMethod::HTTP_OPTIONS:
    case HttpMethod::HTTP_TRACE:
      // Sent as themselves: a request must not silently become a GET.
      set(CURLOPT_HTTPGET, 1L);
      set(CURLOPT_CUSTOMREQUEST, HttpMethodMapper::GetNameForHttpMethod(request.GetMethod()));
      break;
    default:
      set(CURLOPT_HTTPGET, 1L);
      break;
  }
}

void MarkCancelled(HttpResponse& response) {
  response.SetClientErrorType(static_cast<int32_t>(CoreErrors::USER_CANCELLED));
  response.SetClientErrorMessage("Request cancelled by user's continuation handler");
}

struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, CurlListDeleter>;

// Adds a line to a request's header list. When libcurl cannot copy the line it returns null and
// leaves the list as it was: the caller fails the request instead of sending it a header short.
bool AppendHeaderLine(HeaderList& list, const char* line) {
  curl_slist* grown = curl_slist_append(list.get(), line);
  if (grown == nullptr) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

// A pooled handle held by one request: it goes back to the pool on every way
// out of the request, an exception included. Unless the transfer was seen to
// end well, the handle is given up (its connection may be half used) and the
// pool makes a fresh one in its place.
class HandleLease {
 public:
  HandleLease(CurlHandleContainer& pool, CURL* handle) : m_pool(pool), m_handle(handle) {}
  ~HandleLease() { Return(); }
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;

  CURL* Get() const { return m_handle; }
  void MarkReusable() { m_reusable = true; }
  void Return() noexcept {
    CURL* handle = m_handle;
    m_handle = nullptr;
    if (handle == nullptr) return;
    if (m_reusable) {
      m_pool.ReleaseCurlHandle(handle);
    } else {
      m_pool.DestroyCurlHandle(handle);
    }
  }

 private:
  CurlHandleContainer& m_pool;
  CURL* m_handle;
  bool m_reusable = false;
};

constexpr const char* kOutOfMemoryMessage = kRequestOutOfMemoryMessage;

// An allocation failure is no network failure: it is reported as its own kind,
// which is not retried, so that a caller neither retries it nor drops its
// connection as lost. Without even the memory for that, the caller gets the
// exception itself.
void ReportOutOfMemory(HttpResponse& response, const std::string& detail) {
  try {
    response.SetClientErrorType(static_cast<int32_t>(CoreErrors::MEMORY_ALLOCATION));
    response.SetClientErrorMessage(detail.empty() ? std::string(kOutOfMemoryMessage)
                                                  : std::string(kOutOfMemoryMessage) + ": " + detail);
    NVX_LOGSTREAM(LogLevel::Error, kCurlHttpClientTag, response.GetClientErrorMessage());
    Utils::Stream::EndResponsePipe(response.GetResponseBody(), true, response.GetClientErrorMessage());
  } catch (...) {
    throw std::bad_alloc();
  }
}

// Whether a failed transfer failed for want of memory. libcurl says so itself
// (CURLE_OUT_OF_MEMORY) for its own allocations; an allocation that failed
// inside the TLS library comes back as a handshake or receive error instead,
// recognisable by errno, which the transfer started with at 0 and which the C
// library sets to ENOMEM when an allocation fails, or by the TLS library's own
// reason in libcurl's details.
bool TransferRanOutOfMemory(CURLcode code, int transferErrno, const char* details) {
  if (code == CURLE_OK) return false;
  if (code == CURLE_OUT_OF_MEMORY || transferErrno == ENOMEM) return true;
  return details != nullptr && std::strstr(details, "malloc failure") != nullptr;
}

}  // namespace

CurlHttpClient::CurlHttpClient(const Client::ClientConfiguration& clientConfig)
    : m_curlHandleContainer(clientConfig.maxConnections, clientConfig.httpRequestTimeoutMs,
                            clientConfig.connectTimeoutMs, clientConfig.enableTcpKeepAlive,
                            clientConfig.tcpKeepAliveIntervalMs, clientConfig.requestTimeoutMs,
                            clientConfig.lowSpeedLimit, clientConfig.httpVersion),
      m_allowSystemProxy(clientConfig.useEnvironmentProxy),
      m_isUsingProxy(!clientConfig.proxyHost.empty()),
      m_proxyUserName(clientConfig.proxyUserName),
      m_proxyPassword(clientConfig.proxyPassword),
      m_proxyScheme(SchemeMapper::ToString(clientConfig.proxyScheme)),
      m_proxyHost(clientConfig.proxyHost),
      m_proxySSLCertPath(clientConfig.proxyTlsCertPath),
      m_proxySSLCertType(clientConfig.proxyTlsCertType),
      m_proxySSLKeyPath(clientConfig.proxyTlsKeyPath),
      m_proxySSLKeyType(clientConfig.proxyTlsKeyType),
      m_proxyKeyPasswd(clientConfig.proxyTlsKeyPassword),
      m_proxyPort(clientConfig.proxyPort),
      m_verifySSL(clientConfig.verifyTls),
      m_revocationBestEffort(clientConfig.tlsRevocationBestEffort),
      m_caPath(clientConfig.caPath),
      m_caFile(clientConfig.caFile),
      m_proxyCaPath(clientConfig.proxyCaPath),
      m_proxyCaFile(clientConfig.proxyCaFile),
      m_uploadPauseMode(clientConfig.uploadPauseMode) {
  std::vector<std::string> hosts;
  for (std::size_t i = 0; i < clientConfig.nonProxyHosts.GetLength(); ++i) {
    hosts.push_back(clientConfig.nonProxyHosts[i]);
  }
  m_nonProxyHosts = Utils::StringUtils::Join(hosts, ',');
  m_allowRedirects = !(clientConfig.followRedirects == Client::RedirectPolicy::Never ||
                       (clientConfig.followRedirects == Client::RedirectPolicy::Default &&
                        clientConfig.region == Region::NVX_GLOBAL));
}

CurlHttpClient::~CurlHttpClient() { m_curlHandleContainer.Shutdown(); }

void CurlHttpClient::InitGlobalState() {
  if (isInit.load()) return;
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  NVX_LOGSTREAM(LogLevel::Info, kCurlHttpClientTag,
                "Initializing Curl library with version: " << (info ? info->version : "")
                                                           << ", ssl version: " << (info && info->ssl_version ? info->ssl_version : ""));
  isInit = true;
  // libcurl's allocations are counted, so that one it dropped without an error is still seen.
  const CURLcode code = curl_global_init_mem(CURL_GLOBAL_ALL, Internal::CurlMalloc, Internal::CurlFree,
                                             Internal::CurlRealloc, Internal::CurlStrdup, Internal::CurlCalloc);
  if (code != CURLE_OK) {
    NVX_LOGSTREAM(LogLevel::Fatal, kCurlHttpClientTag, "Failed to init curl, return code " << code);
    Utils::Logging::LogSystemHold hold;
    if (hold.Get() != nullptr) hold.Get()->Flush();
    isInit = false;
  }
}

void CurlHttpClient::CleanupGlobalState() {
  if (isInit.exchange(false)) curl_global_cleanup();
}

std::shared_ptr<HttpResponse> CurlHttpClient::MakeRequest(const std::shared_ptr<HttpRequest>& request,
                                                          Utils::RateLimits::RateLimiterInterface* readLimiter,
                                                          Utils::RateLimits::RateLimiterInterface* writeLimiter) const {
  std::shared_ptr<HttpResponse> response = std::make_shared<Standard::StandardHttpResponse>(request);
  try {
    SendRequest(request, response, readLimiter, writeLimiter);
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory(*response, "");
  }
  return response;
}

void CurlHttpClient::SendRequest(const std::shared_ptr<HttpRequest>& request, std::shared_ptr<HttpResponse>& response,
                                 Utils::RateLimits::RateLimiterInterface* readLimiter,
                                 Utils::RateLimits::RateLimiterInterface* writeLimiter) const {
  std::string url = request->GetUri().GetURIString(true);
  NVX_LOGSTREAM(LogLevel::Trace, kCurlHttpClientTag, "Making request to " << MaskCurlTrace(0, url.data(), url.size()));
  if (writeLimiter != nullptr) writeLimiter->ApplyAndPayForCost(request->GetSize());

  HeaderList headers;
  NVX_LOG(LogLevel::Trace, kCurlHttpClientTag, "Including headers:");
  for (const auto& [name, value] : request->GetHeaders()) {
    // A line break or NUL in a header would let its text add headers or split the request.
    if (HasUnsafeChar(name) || HasUnsafeChar(value)) {
      response->SetClientErrorType(static_cast<int32_t>(CoreErrors::VALIDATION));
      response->SetClientErrorMessage("A request header holds a line break or NUL character; the request was not sent.");
      NVX_LOGSTREAM(LogLevel::Error, kCurlHttpClientTag, response->GetClientErrorMessage());
      return;
    }
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    NVX_LOGSTREAM(LogLevel::Trace, kCurlHttpClientTag, MaskCurlTrace(CURLINFO_HEADER_OUT, line.data(), line.size()));
    if (!AppendHeaderLine(headers, line.c_str())) {
      ReportOutOfMemory(*response, "a request header could not be added; the request was not sent");
      return;
    }
  }
  static const std::pair<const char*, const char*> kSuppressed[] = {{TRANSFER_ENCODING_HEADER, "transfer-encoding:"},
                                                                    {CONTENT_LENGTH_HEADER, "content-length:"},
                                                                    {CONTENT_TYPE_HEADER, "content-type:"},
                                                                    {EXPECT_HEADER, "Expect:"}};
  for (const auto& [name, line] : kSuppressed) {
    if (!request->HasHeader(name) && !AppendHeaderLine(headers, line)) {
      ReportOutOfMemory(*response, "a request header could not be added; the request was not sent");
      return;
    }
  }

  // A request its caller stopped before it was sent is not sent.
  if (!ContinueRequest(*request)) {
    MarkCancelled(*response);
    Utils::Stream::EndResponsePipe(response->GetResponseBody(), true, response->GetClientErrorMessage());
    return;
  }

  // A request whose caller's deadline has passed is not started: it could
  // only end after the time its caller promised.
  if (RequestDeadlinePassed()) {
    response->SetClientErrorType(static_cast<int32_t>(CoreErrors::REQUEST_TIMEOUT));
    response->SetClientErrorMessage("The request was not sent: the time allowed for it had run out.");
    NVX_LOGSTREAM(LogLevel::Error, kCurlHttpClientTag, response->GetClientErrorMessage());
    Utils::Stream::EndResponsePipe(response->GetResponseBody(), true, response->GetClientErrorMessage());
    return;
  }

  HandleLease lease(m_curlHandleContainer, m_curlHandleContainer.AcquireCurlHandle());
  CURL* const handle = lease.Get();
  if (handle == nullptr) {
    ReportOutOfMemory(*response, "no connection handle could be created");
    return;
  }
  NVX_LOGSTREAM(LogLevel::Debug, kCurlHttpClientTag, "Obtained connection handle " << handle);
  OptionSetter set(handle);
  // Set on every request, as pooled handles keep what the last one set: the
  // client's whole-transfer limit, cut to what is left of the thread's deadline.
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(LimitByRequestDeadline(m_curlHandleContainer.GetHttpRequestTimeoutMs())));

  CurlResponseCallbackContext writeContext;
  writeContext.client = this;
  writeContext.curlHandle = handle;
  writeContext.request = request.get();
  writeContext.response = response;
  writeContext.readLimiter = readLimiter;
  writeContext.redirectsAllowed = m_allowRedirects;

  CurlRequestCallbackContext readContext;
  readContext.client = this;
  readContext.curlHandle = handle;
  readContext.writeLimiter = writeLimiter;
  readContext.request = request.get();
  readContext.uploadPauseMode = m_uploadPauseMode;

  if (headers) set(CURLOPT_HTTPHEADER, headers.get());
  SetOptCodeForHttpMethod(set, *request);
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_WRITEFUNCTION, WriteData);
  set(CURLOPT_WRITEDATA, &writeContext);
  set(CURLOPT_HEADERFUNCTION, WriteHeader);
  set(CURLOPT_HEADERDATA, &writeContext);
  if (!m_caPath.empty()) set(CURLOPT_CAPATH, m_caPath.c_str());
  if (!m_caFile.empty()) set(CURLOPT_CAINFO, m_caFile.c_str());
  set(CURLOPT_COOKIEFILE, "");
  if (m_verifySSL) {
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    if (m_revocationBestEffort) set(CURLOPT_SSL_OPTIONS, CURLSSLOPT_REVOKE_BEST_EFFORT);
  } else {
    set(CURLOPT_SSL_VERIFYPEER, 0L);
    set(CURLOPT_SSL_VERIFYHOST, 0L);
  }
  // Redirects are followed by this client itself, and only within one origin.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  NVX_LOG(LogLevel::Trace, kCurlHttpClientTag, "Activating CURL traces");
  set(CURLOPT_VERBOSE, 1L);
  set(CURLOPT_DEBUGFUNCTION, CurlDebugCallback);

  std::string proxyUrl;
  if (m_isUsingProxy) {
    // The credentials go into the proxy URL escaped whole: libcurl reads escapes
    // in them wherever they are given, so a "%41" in a password set on its own
    // would reach the proxy as "A".
    proxyUrl = m_proxyScheme + "://";
    if (!m_proxyUserName.empty() || !m_proxyPassword.empty()) {
      proxyUrl += Utils::StringUtils::URLEncode(m_proxyUserName.c_str()) + ":" +
                  Utils::StringUtils::URLEncode(m_proxyPassword.c_str()) + "@";
    }
    proxyUrl += m_proxyHost;
    set(CURLOPT_PROXY, proxyUrl.c_str());
    set(CURLOPT_PROXYPORT, static_cast<long>(m_proxyPort));
    if (!m_proxyCaPath.empty()) set(CURLOPT_PROXY_CAPATH, m_proxyCaPath.c_str());
    if (!m_proxyCaFile.empty()) set(CURLOPT_PROXY_CAINFO, m_proxyCaFile.c_str());
    set(CURLOPT_NOPROXY, m_nonProxyHosts.c_str());
    if (!m_proxySSLCertPath.empty()) {
      set(CURLOPT_PROXY_SSLCERT, m_proxySSLCertPath.c_str());
      if (!m_proxySSLCertType.empty()) set(CURLOPT_PROXY_SSLCERTTYPE, m_proxySSLCertType.c_str());
    }
    if (!m_proxySSLKeyPath.empty()) {
      set(CURLOPT_PROXY_SSLKEY, m_proxySSLKeyPath.c_str());
      if (!m_proxySSLKeyType.empty()) set(CURLOPT_PROXY_SSLKEYTYPE, m_proxySSLKeyType.c_str());
      if (!m_proxyKeyPasswd.empty()) set(CURLOPT_PROXY_KEYPASSWD, m_proxyKeyPasswd.c_str());
    }
  } else if (!m_allowSystemProxy) {
    set(CURLOPT_PROXY, "");
  }

  if (request->GetContentBody()) {
    set(CURLOPT_READFUNCTION, request->IsEventStreamRequest() ? ReadBodyStreaming : ReadBodyFunc);
    set(CURLOPT_READDATA, &readContext);
    set(CURLOPT_SEEKFUNCTION, SeekBody);
    set(CURLOPT_SEEKDATA, &readContext);
    if (request->IsEventStreamRequest()) {
      set(CURLOPT_NOPROGRESS, 0L);
      set(CURLOPT_XFERINFOFUNCTION, CurlProgressCallback);
      set(CURLOPT_XFERINFODATA, &readContext);
    }
  }
  set(CURLOPT_PREREQFUNCTION, CurlBeforeRequest);
  set(CURLOPT_PREREQDATA, &writeContext);
  if (!(request->GetContentBody() && request->IsEventStreamRequest())) {
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, CurlContinueCallback);
    set(CURLOPT_XFERINFODATA, &writeContext);
  }

  std::vector<char> errorBuffer(CURL_ERROR_SIZE + 1, '\0');
  set(CURLOPT_ERRORBUFFER, errorBuffer.data());
  if (set.Failure() != CURLE_OK) {
    const std::string detail = "option " + std::to_string(static_cast<int>(set.Option())) + " could not be set (" +
                               curl_easy_strerror(set.Failure()) + "); the request was not sent";
    if (set.Failure() == CURLE_OUT_OF_MEMORY) {
      ReportOutOfMemory(*response, detail);
    } else {
      response->SetClientErrorType(static_cast<int32_t>(CoreErrors::INTERNAL_FAILURE));
      response->SetClientErrorMessage("The connection handle refused an " + detail + ".");
      NVX_LOGSTREAM(LogLevel::Error, kCurlHttpClientTag, response->GetClientErrorMessage());
      Utils::Stream::EndResponsePipe(response->GetResponseBody(), true, response->GetClientErrorMessage());
    }
    return;
  }
  OverrideOptionsOnConnectionHandle(handle);

  const Utils::DateTime startTime = Utils::DateTime::Now();
  writeContext.curlFailuresAtStart = readContext.curlFailuresAtStart = CurlAllocationFailures();
  errno = 0;
  CURLcode curlResponseCode = curl_easy_perform(handle);
  int transferErrno = errno;
  for (int hops = 0; curlResponseCode == CURLE_OK && !writeContext.followUrl.empty() && hops < kMaxRedirects; ++hops) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    url = writeContext.followUrl;
    writeContext.followUrl.clear();
    writeContext.numBytesResponseReceived = 0;
    response = std::make_shared<Standard::StandardHttpResponse>(request);
    writeContext.response = response;
    // As browsers do: 303, and 301 or 302 after a POST, continue as a GET without the body.
    if (status == 303 || ((status == 301 || status == 302) && request->GetMethod() == HttpMethod::HTTP_POST)) {
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, nullptr);
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (const auto& body = request->GetContentBody()) {
      body->clear();
      body->seekg(0, std::ios_base::beg);
    }
    // A redirect whose address cannot be set would send the last request again.
    const CURLcode urlSet = curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    if (urlSet != CURLE_OK) {
      curlResponseCode = urlSet;
      transferErrno = 0;
      break;
    }
    NVX_LOGSTREAM(LogLevel::Debug, kCurlHttpClientTag, "Following redirect to " << url);
    errorBuffer[0] = '\0';
    errno = 0;
    curlResponseCode = curl_easy_perform(handle);
    transferErrno = errno;
  }
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  errorBuffer[CURL_ERROR_SIZE - 1] = '\0';
  std::exception_ptr callbackFailure = writeContext.failure ? writeContext.failure : readContext.failure;
  // libcurl reports some of its failed allocations as other errors (a host it could not
  // resolve), and drops others: a transfer during which one failed has failed for want of memory.
  if (curlResponseCode == CURLE_OK && CurlAllocationFailures() != writeContext.curlFailuresAtStart) {
    curlResponseCode = CURLE_OUT_OF_MEMORY;
  }
  const bool outOfMemory = IsOutOfMemory(callbackFailure) ||
                           CurlAllocationFailures() != writeContext.curlFailuresAtStart ||
                           TransferRanOutOfMemory(curlResponseCode, transferErrno, errorBuffer.data());
  // The memory failure is reported below; any other exception of a callback
  // reaches the caller once the handle is back.
  if (outOfMemory) callbackFailure = nullptr;
  const bool shouldContinueRequest = ContinueRequest(*request);

  if (curlResponseCode != CURLE_OK && shouldContinueRequest && outOfMemory) {
    std::string message = "curlCode: " + std::to_string(static_cast<int>(curlResponseCode)) + ", " +
                          curl_easy_strerror(curlResponseCode);
    if (errorBuffer[0] != '\0') message += std::string("; Details: ") + errorBuffer.data();
    response->SetClientErrorType(static_cast<int32_t>(CoreErrors::MEMORY_ALLOCATION));
    response->SetClientErrorMessage(std::string(kOutOfMemoryMessage) + ": " + message);
    NVX_LOGSTREAM(LogLevel::Error, kCurlHttpClientTag, "Curl returned error: " << response->GetClientErrorMessage());
  } else if (curlResponseCode != CURLE_OK && shouldContinueRequest) {
    std::string message = "curlCode: " + std::to_string(static_cast<int>(curlResponseCode)) + ", " +
                          curl_easy_strerror(curlResponseCode);
    if (errorBuffer[0] != '\0') message += std::string("; Details: ") + errorBuffer.data();
    response->SetClientErrorType(static_cast<int32_t>(CoreErrors::NETWORK_CONNECTION));
    response->SetClientErrorMessage(message);
    NVX_LOGSTREAM(LogLevel::Error, kCurlHttpClientTag, "Curl returned error: " << message);
  } else if (curlResponseCode == CURLE_OK && shouldContinueRequest) {
    long responseCode = -1;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &responseCode);
    response->SetResponseCode(static_cast<HttpResponseCode>(responseCode));
    NVX_LOGSTREAM(LogLevel::Debug, kCurlHttpClientTag, "Returned http response code " << responseCode);
    char* contentType = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType != nullptr) {
      response->SetContentType(contentType);
      NVX_LOGSTREAM(LogLevel::Debug, kCurlHttpClientTag, "Returned content type " << contentType);
    }
    curl_off_t contentLength = -1;
    if (request->GetMethod() != HttpMethod::HTTP_HEAD &&
        curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength) == CURLE_OK &&
        contentLength != -1 && IsRequestProcessingEnabled()) {
      NVX_LOGSTREAM(LogLevel::Trace, kCurlHttpClientTag, "Response content-length header: " << contentLength);
      NVX_LOGSTREAM(LogLevel::Trace, kCurlHttpClientTag, "Response body length: " << writeContext.numBytesResponseReceived);
      if (static_cast<uint64_t>(contentLength) != writeContext.numBytesResponseReceived) {
        response->SetClientErrorType(static_cast<int32_t>(CoreErrors::NETWORK_CONNECTION));
        response->SetClientErrorMessage("Response body length doesn't match the content-length header.");
        NVX_LOG(LogLevel::Error, kCurlHttpClientTag, "Response body length doesn't match the content-length header.");
      }
    }
    NVX_LOGSTREAM(LogLevel::Debug, kCurlHttpClientTag, "Releasing curl handle " << handle);
  } else {
    MarkCancelled(*response);
  }
  // A reader taking the body while it arrives learns here how it ended.
  Utils::Stream::EndResponsePipe(response->GetResponseBody(), response->HasClientError(),
                                 response->GetClientErrorMessage());

  double seconds = 0;
  if (curl_easy_getinfo(handle, CURLINFO_NAMELOOKUP_TIME, &seconds) == CURLE_OK) {
    request->AddRequestMetric(GetHttpClientMetricNameByType(HttpClientMetricsType::DnsLatency),
                              static_cast<int64_t>(seconds * 1000));
  }
  if (curl_easy_getinfo(handle, CURLINFO_STARTTRANSFER_TIME, &seconds) == CURLE_OK) {
    request->AddRequestMetric(GetHttpClientMetricNameByType(HttpClientMetricsType::ConnectLatency),
                              static_cast<int64_t>(seconds * 1000));
    request->AddRequestMetric(GetHttpClientMetricNameByType(HttpClientMetricsType::TimeToFirstByte),
                              static_cast<int64_t>(seconds * 1000));
  }
  if (curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME, &seconds) == CURLE_OK) {
    request->AddRequestMetric(GetHttpClientMetricNameByType(HttpClientMetricsType::TimeToConnect),
                              static_cast<int64_t>(seconds * 1000));
  }
  curl_off_t value = 0;
  if (curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &value) == CURLE_OK) {
    request->AddRequestMetric(GetHttpClientMetricNameByType(HttpClientMetricsType::SslLatency), value / 1000);
  }
  if (curl_easy_getinfo(handle, CURLINFO_SPEED_DOWNLOAD_T, &value) == CURLE_OK) {
    request->AddRequestMetric(GetHttpClientMetricNameByType(HttpClientMetricsType::Throughput), value);
    request->AddRequestMetric(GetHttpClientMetricNameByType(HttpClientMetricsType::DownloadSpeed), value);
  }
  if (curl_easy_getinfo(handle, CURLINFO_SPEED_UPLOAD_T, &value) == CURLE_OK) {
    request->AddRequestMetric(GetHttpClientMetricNameByType(HttpClientMetricsType::UploadSpeed), value);
  }
  char* ip = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr) {
    request->SetResolvedRemoteHost(ip);
  }

  if (curlResponseCode == CURLE_OK) lease.MarkReusable();
  lease.Return();
  if (callbackFailure) std::rethrow_exception(callbackFailure);

  Nvx::IOStream& body = response->GetResponseBody();
  body.flush();
  // A body that broke because memory ran out keeps that as its failure.
  if (body.fail() && response->GetClientErrorType() != static_cast<int32_t>(CoreErrors::MEMORY_ALLOCATION)) {
    const std::string message = "Failed to flush response stream (eof: " + StateTail(body);
    response->SetClientErrorType(static_cast<int32_t>(CoreErrors::INTERNAL_FAILURE));
    response->SetClientErrorMessage(message);
    NVX_LOGSTREAM(LogLevel::Error, kCurlHttpClientTag, message);
  }
  request->AddRequestMetric(GetHttpClientMetricNameByType(HttpClientMetricsType::RequestLatency),
                            Utils::DateTime::Now() - startTime);
}

}  // namespace Http
}  // namespace Nvx
