/*
 * Starts one local emulator per test suite and gives the tests a view of what it received. The
 * suite setup initialises the SDK, writes a key file and launches the emulator with it; the
 * teardown undoes this in reverse. Before each test the emulator is reset, so counts and recorded
 * requests belong to that test alone. Fixtures that override SetUp must call this one first and
 * configure Plexmark afterwards.
 */
#pragma once
// An emulator with one test key for the Vintrel tests, its Plexmark controls,
// and the requests it recorded.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nvx/core/Nvx.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "OmbrelLocal.h"
#include "TempFolder.h"

namespace ombrel::testing {

inline const char kVintrelAccessKey[] = "AKVINTRELCALLER01";
inline const char kVintrelSecretKey[] = "vintrel-caller-secret";

struct RecordedRequest {
  std::string method;
  std::string target;
  std::string authorization;
  std::string body;
};

class VintrelEmulatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set before the SDK starts. A repeated attempt would show up in the call counts that the
    // tests compare exactly.
    setenv("NVX_MAX_ATTEMPTS", "1", 1);
    Nvx::InitAPI(options_);
    std::string folder = OmbrelTest::TempPattern("ombrel-vintrel-");
    // mkdtemp replaces the end of the pattern in place, so the string holds the real folder name
    // afterwards.
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    keys_ = std::string(folder) + "/keys.json";
    // Mode 0600 because the file holds a secret key, even if only a test one.
    const int fd = open(keys_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string text = std::string(R"({"accessKeyId":")") + kVintrelAccessKey + R"(","secretAccessKey":")" +
                             kVintrelSecretKey + R"("})";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    emulator_ = new OmbrelTest::OmbrelLocal({"--keys", keys_, "--region", "vr-east-1"});
  }
  static void TearDownTestSuite() {
    // The emulator goes before its key file, and the file before the folder, since rmdir removes
    // only empty folders.
    delete emulator_;
    emulator_ = nullptr;
    unlink(keys_.c_str());
    rmdir(keys_.substr(0, keys_.rfind('/')).c_str());
    Nvx::ShutdownAPI(options_);
  }
  void SetUp() override { emulator_->Reset(); }

  static OmbrelTest::OmbrelLocal& Emu() { return *emulator_; }
  static void ConfigurePlexmark(const std::string& json) { Emu().ConfigurePlexmark(json); }
  // How many calls of each Plexmark operation the emulator answered since the reset.
  static int Count(const char* operation) {
    const Nvx::Utils::Json::JsonValue json(Emu().PlexmarkStatus());
    return json.View().GetObject("counts").GetInteger(operation);
  }

  static Nvx::Client::ClientConfiguration PlexmarkConfig() {
    Nvx::Client::ClientConfiguration config;
    config.region = "vr-east-1";
    config.endpointOverride = Emu().BaseUrl(true);
    config.caFile = Emu().CaFile();
    return config;
  }

  static std::vector<RecordedRequest> Requests(const std::string& path_prefix) {
    const Nvx::Utils::Json::JsonValue json(Emu().RequestsJson());
    std::vector<RecordedRequest> out;
    const auto list = json.View().AsArray();
    for (std::size_t i = 0; i < list.GetLength(); ++i) {
      const auto& v = list[i];
      RecordedRequest r;
      r.method = v.GetString("method");
      r.target = v.GetString("target");
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      if (r.target.rfind(path_prefix, 0) != 0) continue;
      const auto headers = v.GetArray("headers");
      for (std::size_t h = 0; h < headers.GetLength(); ++h) {
        const auto pair = headers[h].AsArray();
        std::string name = pair[0].AsString();
        // HTTP header names ignore case, so they are lowered before the comparison. The cast is
        // needed because tolower is undefined for negative char values.
        for (auto& ch : name) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        if (name == "authorization") r.authorization = pair[1].AsString();
      }
      const std::string hex = v.GetString("bodyHex");
      // Two hex digits make one byte: 4869 becomes "Hi". A single digit left at the end is
      // ignored.
      for (std::size_t k = 0; k + 1 < hex.size(); k += 2) {
        r.body.push_back(static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
      }
      out.push_back(std::move(r));
    }
    return out;
  }

  static inline Nvx::SDKOptions options_;
  // Static because the suite functions are static. Derived fixtures share these members, which
  // works because suites run one after another.
  static inline OmbrelTest::OmbrelLocal* emulator_ = nullptr;
  static inline std::string keys_;
};

}  // namespace ombrel::testing
