/*
 * Builds inputs and reference results for the tests and turns the emulator's record of requests
 * into plain structs. The two python3 helpers write their input to a temporary file, pass its path
 * as the script's argument and read the script's output through a pipe, so the values they return
 * come from Python rather than from C++ code. RecordedRequests parses the emulator's JSON and
 * decodes each hex body through FromHex; the resulting RecordedRequest then looks headers up by
 * name.
 */
#pragma once
// Helpers of the SAML tests: SAML responses with role attributes, Base64 by
// python3's base64 module, and the emulator's record of requests with bodies.

#include <gtest/gtest.h>
#include <nvx/core/utils/json/JsonSerializer.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "OmbrelLocal.h"
#include "TempFolder.h"

namespace ombrel::testing {

// A samlp:Response whose role attribute holds the given values.
inline std::string SamlResponse(const std::vector<std::string>& roleValues, const std::string& extra = "") {
  // The role values and extra are spliced in as they stand, so a caller must escape XML characters
  // such as & itself. extra lands after the assertion but inside the response, and an empty list
  // gives a Role attribute without values.
  std::string xml =
      "<samlp:Response xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\" "
      "xmlns:saml=\"urn:oasis:names:tc:SAML:2.0:assertion\"><saml:Assertion>"
      "<saml:Conditions NotOnOrAfter=\"2099-01-01T00:00:00Z\"/><saml:AttributeStatement>"
      "<saml:Attribute Name=\"https://nvx.norvex.com/SAML/Attributes/Role\">";
  for (const auto& v : roleValues) xml += "<saml:AttributeValue>" + v + "</saml:AttributeValue>";
  xml += "</saml:Attribute></saml:AttributeStatement></saml:Assertion>" + extra + "</samlp:Response>";
  return xml;
}

// Standard Base64 of the bytes, by python3's base64 module.
inline std::string PythonBase64(const std::string& bytes) {
  std::string path = OmbrelTest::TempPattern("ombrel-saml-");
  // mkstemp writes the chosen name into the string's own buffer, so path names the real file from
  // here on. It also creates that file, which is why the descriptor can be closed at once.
  const int fd = mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("mkstemp");
  close(fd);
  { std::ofstream(path, std::ios::binary) << bytes; }
  const std::string command =
      std::string("/usr/bin/python3 -c 'import base64,sys;sys.stdout.write(base64.b64encode(open(sys.argv[1],\"rb\").read()).decode())' ") +
      path;
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int rc = pclose(pipe);
  // pclose has waited for python3 to end, so the file is no longer read. Removing it before the
  // status check keeps a failed run from leaving it behind.
  unlink(path.c_str());
  if (rc != 0) throw std::runtime_error("python3 base64 failed");
  return out;
}

struct RecordedRequest {
  std::string method;
  std::string target;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string Header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      // Comparing the sizes first keeps "Content" from matching "Content-Type". The first match
      // wins, and a missing header reads the same as an empty one.
      if (n.size() == name.size() && strncasecmp(n.c_str(), name.c_str(), n.size()) == 0) return v;
    }
    return {};
  }
};

inline std::string FromHex(const std::string& hex) {
  std::string out;
  // Two digits make one byte: "7b" gives 123, the character {. A single digit left at the end is
  // dropped, and a pair such as "zz" makes std::stoi throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::vector<RecordedRequest> RecordedRequests(OmbrelTest::OmbrelLocal& emu) {
  const Nvx::Utils::Json::JsonValue json(emu.RequestsJson());
  std::vector<RecordedRequest> out;
  const auto list = json.View().AsArray();
  for (size_t i = 0; i < list.GetLength(); ++i) {
    RecordedRequest r;
    r.method = list[i].GetString("method");
    r.target = list[i].GetString("target");
    r.body = FromHex(list[i].GetString("bodyHex"));
    const auto headers = list[i].GetArray("headers");
    for (size_t h = 0; h < headers.GetLength(); ++h) {
      const auto pair = headers[h].AsArray();
      r.headers.emplace_back(pair[0].AsString(), pair[1].AsString());
    }
    out.push_back(std::move(r));
  }
  return out;
}

// python3's urllib.parse.parse_qs of a form body, printed as sorted "name=value" lines.
inline std::string PythonParseQs(const std::string& body) {
  std::string path = OmbrelTest::TempPattern("ombrel-qs-");
  const int fd = mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("mkstemp");
  close(fd);
  { std::ofstream(path, std::ios::binary) << body; }
  // Blank values are kept, and a repeated name keeps its values in body order: "b=&a=2&a=1" prints
  // a=2, a=1 and b=, each on its own line.
  const std::string command = std::string(
                                  "/usr/bin/python3 -c 'import sys,urllib.parse as u;"
                                  "d=u.parse_qs(open(sys.argv[1]).read(),keep_blank_values=True);"
                                  "[print(k+\"=\"+v) for k in sorted(d) for v in d[k]]' ") +
                              path;
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  unlink(path.c_str());
  return out;
}

}  // namespace ombrel::testing
