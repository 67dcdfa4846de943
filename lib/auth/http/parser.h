#pragma once
// Reads the sign-in callback that the browser brings back to the loopback
// listener: a GET whose query carries the parameters, or a POST whose
// URL-encoded form body does, on one of the two callback paths. A parser holds
// one connection's request; the listener resets it before each connection so
// that a stray request (a site icon, a bare callback path) cannot spoil the
// ones after it.

#include <cstdint>
#include <istream>
#include <string>
#include <unordered_map>
#include <vector>

class Parser {
 public:
  enum class STATE : std::int32_t { PARSE_REQUEST = 0, PARSE_HEADER = 1, PARSE_BODY = 2, FINISHED = 3 };

  static const std::string HTTP_URI;
  static const std::string BROWSER_SSO_HTTP_URI;
  static const std::string HTTP_VERSION_1_0;
  static const std::string HTTP_VERSION_1_1;
  // Header lines of one request may hold at most this many bytes in all.
  static constexpr std::uint64_t MAX_HEADER_BYTES = 8192;

  Parser();

  // Forgets the request read so far: state, headers, header budget, parameters.
  void Reset();

  // 0: a complete callback was read; 1: lines were read but no complete
  // callback, or a line was refused; 2: not one line could be read.
  int Parse(std::istream& in);
  // One line of a request (without its line feed), by the current state.
  void ParsePostRequest(const std::string& line);

  bool IsFinished() const;
  STATE GetState() const { return state; }

  // The code (or SAML response) when the callback carries it with the expected
  // state (or RelayState); otherwise empty text after an ERROR line saying why.
  std::string RetrieveAuthCode(const std::string& expectedState) const;
  std::string RetrieveSamlResponse(const std::string& expectedState) const;

  bool HasParameter(const std::string& name) const { return parameters.count(name) != 0; }
  // The decoded parameter, or empty text.
  std::string GetParameter(const std::string& name) const;

  static bool IsValidHTTPCommand(const std::vector<std::string>& words);
  static bool IsValidHTTPVersion(const std::string& version);
  static bool HasQueryParameters(const std::string& target);
  static std::string ExtractQueryString(const std::string& target);

 private:
  void ParseRequestLine(const std::string& line);
  void ParseHeaderLine(const std::string& line);
  void ParseBody(const std::string& line);
  void ParseQueryString(const std::string& query);
  std::string Retrieve(const std::string& valueName, const std::string& stateName, const std::string& expectedState,
                       const char* missingValueMessage) const;

  STATE state = STATE::PARSE_REQUEST;
  std::uint64_t headerBytes = 0;
  std::unordered_map<std::string, std::string> headers;
  std::unordered_map<std::string, std::string> parameters;
};

// The pages the listener answers the browser with, headers included.
const std::string& BROWSER_VALID_RESPONSE_BODY();
const std::string& BROWSER_VALID_RESPONSE();
const std::string& BROWSER_INVALID_RESPONSE_BODY();
const std::string& BROWSER_INVALID_RESPONSE();
