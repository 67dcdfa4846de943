#include "auth/http/parser.h"

#include <nvx/core/utils/StringUtils.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "logger.h"

const std::string Parser::HTTP_URI = "/ombrel";
const std::string Parser::BROWSER_SSO_HTTP_URI = "/oauth/callback";
const std::string Parser::HTTP_VERSION_1_0 = "HTTP/1.0";
const std::string Parser::HTTP_VERSION_1_1 = "HTTP/1.1";

namespace {

const char* const PAGE_STYLE =
    "body{font-family:Arial,sans-serif;display:flex;justify-content:center;align-items:center;height:100vh;"
    "margin:0;background:#f0f4f8;}.box{text-align:center;padding:40px;background:#fff;border-radius:8px;"
    "box-shadow:0 2px 8px rgba(0,0,0,0.15);}";

std::string Page(const std::string& headingColor, const std::string& heading, const std::string& first,
                 const std::string& second) {
  return std::string("<!DOCTYPE html><html><head><title>Norvex Ombrel ODBC</title><style>") + PAGE_STYLE +
         "h2{color:" + headingColor + ";}p{color:#555;margin-top:8px;}</style></head><body><div class=\"box\"><h2>" +
         heading + "</h2><p>" + first + "<br>" + second + "</p></div></body></html>";
}

std::string Reply(const std::string& statusLine, const std::string& body) {
  return statusLine + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + body;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

const std::string& BROWSER_VALID_RESPONSE_BODY() {
  static const std::string kValue = Page("#1a7c3e", "&#10003; Sign-in successful", "You have successfully signed in to Norvex Ombrel.",
           "You can close this browser tab and return to your application.");
  return kValue;
}
const std::string& BROWSER_VALID_RESPONSE() {
  static const std::string kValue = Reply("HTTP/1.1 200 OK", BROWSER_VALID_RESPONSE_BODY());
  return kValue;
}
const std::string& BROWSER_INVALID_RESPONSE_BODY() {
  static const std::string kValue = Page("#c0392b", "&#10007; Sign-in failed", "Authentication could not be completed.",
           "Please check the driver log files for details.");
  return kValue;
}
const std::string& BROWSER_INVALID_RESPONSE() {
  static const std::string kValue = Reply("HTTP/1.1 400 Bad Request", BROWSER_INVALID_RESPONSE_BODY());
  return kValue;
}

Parser::Parser() { OMBREL_LOG_TRACE("Parser"); }

void Parser::Reset() {
  state = STATE::PARSE_REQUEST;
  headerBytes = 0;
  headers.clear();
  parameters.clear();
}

int Parser::Parse(std::istream& in) {
  int result = 2;
  std::string line;
  try {
    while (std::getline(in, line)) {
      result = 1;
      ParsePostRequest(line);
    }
  } catch (const std::exception& e) {
    OMBREL_LOG_TRACE("Got exception", e.what());
    result = 1;
  }
  return state == STATE::FINISHED ? 0 : result;
}

void Parser::ParsePostRequest(const std::string& line) {
  // The line itself may carry the code or the SAML response: never logged.
  OMBREL_LOG_TRACE("Parse request line");
  switch (state) {
    case STATE::PARSE_REQUEST:
      OMBREL_LOG_TRACE("STATE::PARSE_REQUEST");
      ParseRequestLine(line);
      break;
    case STATE::PARSE_HEADER:
      OMBREL_LOG_TRACE("STATE::PARSE_HEADER");
      ParseHeaderLine(line);
      break;
    case STATE::PARSE_BODY:
      OMBREL_LOG_TRACE("STATE::PARSE_BODY");
      ParseBody(line);
      break;
    case STATE::FINISHED:
      break;
  }
}

void Parser::ParseRequestLine(const std::string& line) {
  std::istringstream words_in(line);
  std::vector<std::string> words;
  for (std::string word; words_in >> word;) {
    words.push_back(word);
    if (words.size() > 3) break;
  }
  if (!IsValidHTTPCommand(words)) {
    OMBREL_LOG_TRACE("Wrong request line:", line.substr(0, line.find('?')));
    throw std::runtime_error("Request line contains wrong information.");
  }
  if (words[0] == "GET" && HasQueryParameters(words[1])) {
    ParseQueryString(ExtractQueryString(words[1]));
    state = STATE::FINISHED;
  } else {
    state = STATE::PARSE_HEADER;
  }
}

void Parser::ParseHeaderLine(const std::string& line) {
  if (line == "\r") {
    state = STATE::PARSE_BODY;
    return;
  }
  headerBytes += line.size();
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos || headerBytes > MAX_HEADER_BYTES) {
    throw std::runtime_error("Received invalid header line.");
  }
  std::string value;
  for (std::size_t i = colon + 1; i < line.size(); ++i) {
    if (!IsSpace(line[i])) value.push_back(line[i]);
  }
  headers.emplace(line.substr(0, colon), std::move(value));
}

void Parser::ParseBody(const std::string& line) {
  const auto type = headers.find("Content-Type");
  const auto length = headers.find("Content-Length");
  if (type == headers.end() || length == headers.end() || type->second != "application/x-www-form-urlencoded" ||
      length->second != std::to_string(line.size())) {
    throw std::runtime_error("Can't start parsing body as header contains invalid information.");
  }
  ParseQueryString(line);
  state = STATE::FINISHED;
}

void Parser::ParseQueryString(const std::string& query) {
  std::string text = query;
  if (!text.empty() && text[0] == '?') text.erase(0, 1);
  // Pairs in ascending order of name, then value; the first of a name stays.
  std::multimap<std::string, std::string> pairs;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t equals = piece.find('=');
      const std::string name = piece.substr(0, equals);
      const std::string value = equals == std::string::npos ? std::string() : piece.substr(equals + 1);
      pairs.emplace(Nvx::Utils::StringUtils::URLDecode(name.c_str()),
                    Nvx::Utils::StringUtils::URLDecode(value.c_str()));
    }
    start = end + 1;
  }
  std::vector<std::pair<std::string, std::string>> sorted(pairs.begin(), pairs.end());
  std::sort(sorted.begin(), sorted.end());
  for (auto& [name, value] : sorted) parameters.emplace(name, value);
}

bool Parser::IsFinished() const {
  OMBREL_LOG_TRACE();
  return state == STATE::FINISHED;
}

std::string Parser::GetParameter(const std::string& name) const {
  const auto it = parameters.find(name);
  return it == parameters.end() ? std::string() : it->second;
}

std::string Parser::Retrieve(const std::string& valueName, const std::string& stateName,
                             const std::string& expectedState, const char* missingValueMessage) const {
  const auto value = parameters.find(valueName);
  if (value == parameters.end()) {
    OMBREL_LOG_ERROR(missingValueMessage);
    return "";
  }
  const auto received = parameters.find(stateName);
  if (received == parameters.end()) {
    OMBREL_LOG_ERROR("Missing state in response");
    return "";
  }
  if (received->second != expectedState) {
    OMBREL_LOG_ERROR("State mismatch");
    return "";
  }
  return value->second;
}

std::string Parser::RetrieveAuthCode(const std::string& expectedState) const {
  OMBREL_LOG_TRACE();
  return Retrieve("code", "state", expectedState, "Missing auth code in response");
}

std::string Parser::RetrieveSamlResponse(const std::string& expectedState) const {
  OMBREL_LOG_TRACE();
  return Retrieve("SAMLResponse", "RelayState", expectedState, "Missing SAML response in response");
}

bool Parser::IsValidHTTPCommand(const std::vector<std::string>& words) {
  if (words.size() != 3) return false;
  if (words[0] != "GET" && words[0] != "POST") return false;
  if (words[1].rfind(HTTP_URI, 0) != 0 && words[1].rfind(BROWSER_SSO_HTTP_URI, 0) != 0) return false;
  return IsValidHTTPVersion(words[2]);
}

bool Parser::IsValidHTTPVersion(const std::string& version) {
  return version == HTTP_VERSION_1_0 || version == HTTP_VERSION_1_1;
}

bool Parser::HasQueryParameters(const std::string& target) { return target.find('?') != std::string::npos; }

std::string Parser::ExtractQueryString(const std::string& target) {
  const std::size_t q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}
