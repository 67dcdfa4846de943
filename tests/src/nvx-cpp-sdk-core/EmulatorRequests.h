#pragma once

// The requests the shared emulator recorded, as the tests read them, and the base of tests that
// send to it.

#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/json/JsonSerializer.h>

#include "OmbrelLocal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace NvxTest {

struct Recorded {
  std::string listener;
  int64_t connection = 0;
  std::string httpVersion;
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool hangUp = false;
  // The emulator's own clock when the request head arrived.
  int64_t receivedMs = 0;

  // The value of the first header of that name (any case), or nullopt.
  std::optional<std::string> Header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      if (Nvx::Utils::StringUtils::ToLower(n.c_str()) == name) return v;
    }
    return std::nullopt;
  }
};

inline std::string FromHex(const std::string& hex) {
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::vector<Recorded> Requests() {
  const Nvx::Utils::Json::JsonValue json(OmbrelTest::OmbrelLocal::Shared().RequestsJson());
  std::vector<Recorded> out;
  const auto list = json.View().AsArray();
  for (std::size_t i = 0; i < list.GetLength(); ++i) {
    const auto& v = list[i];
    Recorded r;
    r.listener = v.GetString("listener");
    r.connection = v.GetInt64("connection");
    r.httpVersion = v.GetString("httpVersion");
    r.method = v.GetString("method");
    r.target = v.GetString("target");
    const auto headers = v.GetArray("headers");
    for (std::size_t h = 0; h < headers.GetLength(); ++h) {
      const auto pair = headers[h].AsArray();
      r.headers.emplace_back(pair[0].AsString(), pair[1].AsString());
    }
    r.body = FromHex(v.GetString("bodyHex"));
    r.hangUp = v.GetBool("hangUp");
    r.receivedMs = v.GetInt64("receivedMs");
    out.push_back(std::move(r));
  }
  return out;
}

// Starts the HTTP layer for the suite; each test starts with no rules and no records.
class EmulatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Nvx::Http::InitHttp();
    Nvx::Client::CoreErrorsMapper::InitCoreErrorsMapper();
  }
  static void TearDownTestSuite() {
    Nvx::Client::CoreErrorsMapper::CleanupCoreErrorsMapper();
    Nvx::Http::CleanupHttp();
  }
  void SetUp() override { Emu().Reset(); }

  static OmbrelTest::OmbrelLocal& Emu() { return OmbrelTest::OmbrelLocal::Shared(); }
  static std::string Base() { return Emu().BaseUrl(false); }
};

}  // namespace NvxTest
