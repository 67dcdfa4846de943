/*
 * Runs the emulator as a child node process and drives it over two channels. Pipes carry its life
 * cycle: the constructor reads one line with the ports from its output, and closing its input
 * tells it to stop. Commands go over HTTP to the control port, so they need a constructor that has
 * finished.
 */
#include "OmbrelLocal.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#ifndef OMBREL_SOURCE_DIR
#error "OMBREL_SOURCE_DIR must name the project's source folder"
#endif

namespace OmbrelTest {
namespace {

// Applies to each wait for output, not to the start as a whole.
constexpr int kStartTimeoutMs = 60000;

// The quotes around the key keep "http" from matching "https": in {"http":8080,"https":8443} it
// finds 8080. A space after the colon would not match.
int PortOf(const std::string& line, const char* key) {
  const std::regex re(std::string("\"") + key + "\":([0-9]+)");
  std::smatch m;
  if (!std::regex_search(line, m, re)) throw std::runtime_error("ombrel-local: no " + std::string(key) + " port in: " + line);
  return std::stoi(m[1].str());
}

size_t Collect(char* ptr, size_t size, size_t nmemb, void* userdata) {
  static_cast<std::string*>(userdata)->append(ptr, size * nmemb);
  return size * nmemb;
}

}  // namespace

OmbrelLocal::OmbrelLocal() : OmbrelLocal(std::vector<std::string>{}) {}

OmbrelLocal::OmbrelLocal(const std::vector<std::string>& extraArgs)
    : m_stateFolder("ombrel-local-"), m_stateDir(m_stateFolder.string()) {

  int in[2];
  int out[2];
  // Close-on-exec, so no other child keeps the emulator's input open after this object closes it.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("ombrel-local: pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 leaves close-on-exec off on the new descriptors, so 0 and 1 survive in the child while
  // the original pipe ends close.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string script = std::string(OMBREL_SOURCE_DIR) + "/tools/ombrel-local/main.js";
  std::string node = "node";
  std::string stateFlag = "--state-dir";
  std::vector<std::string> args{extraArgs};
  // argv only points into these strings, so they must all stay alive and unmoved until
  // posix_spawnp returns.
  std::vector<char*> argv{node.data(), const_cast<char*>(script.c_str()), stateFlag.data(), m_stateDir.data()};
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int rc = posix_spawnp(&m_pid, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // While the parent held this write end, a child that died would never produce end of file on
  // out[0].
  close(out[1]);
  m_stdin = in[1];
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error(std::string("ombrel-local: cannot start node: ") + std::strerror(rc));
  }

  // A start that fails ends the emulator before the state folder goes with this object's members.
  const auto fail = [this](const std::string& why) {
    // The destructor does not run for an object whose constructor throws, so the child has to be
    // ended and reaped here.
    close(m_stdin);
    m_stdin = -1;
    kill(m_pid, SIGKILL);
    Reap();
    throw std::runtime_error(why);
  };
  std::string line;
  pollfd pfd{out[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos) {
    const int ready = poll(&pfd, 1, kStartTimeoutMs);
    char buf[512];
    const ssize_t n = ready > 0 ? read(out[0], buf, sizeof buf) : -1;
    // Covers a timeout or poll error (n set to -1), a failed read, and end of file (0) from an
    // emulator that exited early.
    if (n <= 0) {
      close(out[0]);
      fail("ombrel-local: the emulator did not report its ports: " + line);
    }
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  // The emulator's own reason for not starting (its npm packages missing, say) stands as it wrote it.
  if (line.rfind("ombrel-local:", 0) == 0) fail(line.substr(0, line.find('\n')));
  try {
    m_httpPort = PortOf(line, "http");
    m_httpsPort = PortOf(line, "https");
    m_controlPort = PortOf(line, "control");
  } catch (const std::runtime_error& e) {
    fail(e.what());
  }
  m_caFile = m_stateDir + "/ca.pem";
}

// The state folder (a member) is removed after this body, once the emulator has exited and can
// write nothing more into it.
OmbrelLocal::~OmbrelLocal() {
  // End of file on its input is the emulator's signal to exit; Reap then blocks until it has.
  if (m_stdin >= 0) close(m_stdin);
  Reap();
}

void OmbrelLocal::Reap() {
  if (m_pid <= 0) return;
  int status = 0;
  // A signal can interrupt the wait, which is then simply repeated. Setting m_pid to -1 afterwards
  // makes a second call do nothing, since the system may give the number to another process.
  while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  m_pid = -1;
}

OmbrelLocal& OmbrelLocal::Shared() {
  static OmbrelLocal instance;
  return instance;
}

std::string OmbrelLocal::BaseUrl(bool https) const {
  return std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(https ? m_httpsPort : m_httpPort);
}

std::string OmbrelLocal::Control(const char* method, const char* path, const std::string& body) {
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw std::runtime_error("ombrel-local: curl_easy_init failed");
  const std::string url = "http://127.0.0.1:" + std::to_string(m_controlPort) + path;
  std::string answer;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method);
  if (std::strcmp(method, "POST") == 0 || std::strcmp(method, "PUT") == 0) {
    // libcurl does not copy the body, which must live until the transfer ends. This option alone
    // would send a POST; the custom method above turns it into a PUT where asked.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    // An explicit size lets a body contain zero bytes.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
  const CURLcode rc = curl_easy_perform(curl.get());
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK || status != 200) {
    throw std::runtime_error(std::string("ombrel-local: ") + method + " " + path + " failed: " + curl_easy_strerror(rc) +
                             " " + std::to_string(status) + " " + answer);
  }
  return answer;
}

void OmbrelLocal::AddRules(const std::string& rulesJson) { Control("POST", "/_rules", rulesJson); }
std::string OmbrelLocal::RequestsJson() { return Control("GET", "/_requests", ""); }
void OmbrelLocal::Reset() { Control("POST", "/_reset", ""); }
void OmbrelLocal::ConfigureOidc(const std::string& json) { Control("POST", "/_oidc", json); }
void OmbrelLocal::ConfigureTkv(const std::string& json) { Control("POST", "/_tkv", json); }
void OmbrelLocal::ConfigureTip(const std::string& json) { Control("POST", "/_tip", json); }
std::string OmbrelLocal::MintOidcJwt(const std::string& json) { return Control("POST", "/_oidc/jwt", json); }
void OmbrelLocal::ConfigureCredentials(const std::string& json) { Control("POST", "/_credentials", json); }
void OmbrelLocal::ConfigurePlexmark(const std::string& json) { Control("POST", "/_plexmark", json); }
std::string OmbrelLocal::PlexmarkStatus() { return Control("GET", "/_plexmark", ""); }
void OmbrelLocal::PutObject(const std::string& bucket, const std::string& key, const std::string& body) {
  // Bucket and key go into the path as they are, without percent-encoding: "b" and "d/k.csv" give
  // /_objects/b/d/k.csv. Keys must therefore be made of characters that are valid in a URL path.
  Control("PUT", ("/_objects/" + bucket + "/" + key).c_str(), body);
}

}  // namespace OmbrelTest
