#pragma once

#include <string>
#include <vector>
#include <sys/types.h>

#include "TempFolder.h"

namespace OmbrelTest {

// Runs the local service emulator (tools/ombrel-local) for the life of the object: started with
// node on 127.0.0.1 with ephemeral ports and a fresh state folder, stopped by closing its input.
// Construction throws std::runtime_error when node or the emulator cannot be started: a test
// that needs the emulator fails, it never skips.
class OmbrelLocal {
 public:
  OmbrelLocal();
  // Started with extra command-line arguments (for example "--keys", a key file).
  explicit OmbrelLocal(const std::vector<std::string>& extraArgs);
  ~OmbrelLocal();
  OmbrelLocal(const OmbrelLocal&) = delete;
  OmbrelLocal& operator=(const OmbrelLocal&) = delete;

  // One emulator shared by every test of the process, started on first use.
  static OmbrelLocal& Shared();

  int HttpPort() const { return m_httpPort; }
  int HttpsPort() const { return m_httpsPort; }
  int ControlPort() const { return m_controlPort; }
  // The folder holding the emulator's certificates and keys.
  const std::string& StateDir() const { return m_stateDir; }
  // The test CA's certificate file.
  const std::string& CaFile() const { return m_caFile; }
  // "http://127.0.0.1:P" or "https://127.0.0.1:P".
  std::string BaseUrl(bool https) const;

  // Control calls; each throws std::runtime_error unless the emulator answers 200.
  void AddRules(const std::string& rulesJson);
  std::string RequestsJson();
  void Reset();
  // The identity provider's clients and ID-token audience (POST /_oidc).
  void ConfigureOidc(const std::string& json);
  // Registers the token service's roles and SAML providers (POST /_tkv).
  void ConfigureTkv(const std::string& json);
  // Trusted identity propagation's applications, resource tags and page size (POST /_tip).
  void ConfigureTip(const std::string& json);
  // A JWT of the identity provider (POST /_oidc/jwt), e.g. {"aud":"c1","exp":<seconds>}.
  std::string MintOidcJwt(const std::string& json);
  // Sets the metadata and container credentials routes (POST /_credentials).
  void ConfigureCredentials(const std::string& json);
  // Sets the data-portal connections and token redemption (POST /_plexmark).
  void ConfigurePlexmark(const std::string& json);
  // The data-portal call counts (GET /_plexmark).
  std::string PlexmarkStatus();
  // Stores an object in the object store (PUT /_objects/<bucket>/<key>).
  void PutObject(const std::string& bucket, const std::string& key, const std::string& body);

 private:
  std::string Control(const char* method, const char* path, const std::string& body);
  // Waits for the emulator's exit.
  void Reap();

  TempFolder m_stateFolder;
  std::string m_stateDir;
  pid_t m_pid = -1;
  int m_stdin = -1;
  std::string m_caFile;
  int m_httpPort = 0;
  int m_httpsPort = 0;
  int m_controlPort = 0;
};

}  // namespace OmbrelTest
