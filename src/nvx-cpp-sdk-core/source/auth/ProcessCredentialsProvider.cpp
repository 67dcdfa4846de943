/*
 * Gets credentials by running the command named in a profile's credential-process setting and
 * parsing the JSON it prints. ProcessCredentialsProvider keeps the last result under a
 * reader/writer lock and runs the command again when that result is empty or expired. Control goes
 * from GetNVXCredentials through RefreshIfExpired and Reload to GetCredentialsFromProcess, which
 * refuses output that is not a version 1 object. Strings that held the output or a secret are
 * zeroed along the way.
 */
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/config/ConfigAndCredentialsCacheManager.h>
#include <nvx/core/platform/Security.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <cstdio>

namespace Nvx {

namespace {

// The command's output may hold secrets: its bytes are zeroed before the storage goes back.
void Wipe(std::string& text) {
  if (!text.empty()) {
    // Must come before clear(), which sets the size to 0 and would leave no byte count to zero.
    Security::SecureMemClear(reinterpret_cast<unsigned char*>(&text[0]), text.size());
  }
  text.clear();
}

}  // namespace

namespace OSVersionInfo {

std::string GetSysCommandOutput(const char* command) {
  std::string output;
  FILE* pipe = popen(command, "r");
  if (pipe == nullptr) return output;
  char buffer[256];
  // fgets takes at most 255 characters at a time, so a 600-character line arrives as 255, 255 and
  // 90 and is joined again in output.
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
    output.append(buffer);
  }
  // The last piece read would otherwise stay on the stack after the return.
  Security::SecureMemClear(reinterpret_cast<unsigned char*>(buffer), sizeof(buffer));
  pclose(pipe);
  std::string trimmed = Utils::StringUtils::Trim(output.c_str());
  Wipe(output);
  return trimmed;
}

}  // namespace OSVersionInfo

namespace Auth {

namespace {

const char PROCESS_TAG[] = "ProcessCredentialsProvider";
const char FROM_PROCESS_TAG[] = "ProfileConfigFileNVXCredentialsProvider";

}  // namespace

NVXCredentials GetCredentialsFromProcess(const std::string& process) {
  // Error output is merged into the same stream, so anything the command prints there becomes part
  // of the text to be parsed as JSON.
  const std::string command = process + " 2>&1";
  std::string output = OSVersionInfo::GetSysCommandOutput(command.c_str());
  const Utils::Json::JsonValue document(output);
  Wipe(output);
  if (!document.WasParseSuccessful()) {
    NVX_LOGSTREAM_ERROR(FROM_PROCESS_TAG, "Failed to load credential from running: " << command);
    return NVXCredentials();
  }
  const Utils::Json::JsonView view = document.View();
  // The type is checked as well as the value, so a Version that merely reads as 1 without being an
  // integer is refused.
  if (!view.IsObject() || !view.KeyExists("Version") || view.GetInteger("Version") != 1 ||
      !view.GetObject("Version").IsIntegerType()) {
    std::string version;
    if (view.IsObject() && view.KeyExists("Version")) version = std::to_string(view.GetInteger("Version"));
    NVX_LOGSTREAM_ERROR(FROM_PROCESS_TAG, "Encountered an unsupported process credentials payload version:" << version);
    return NVXCredentials();
  }
  NVXCredentials credentials;
  // A member that is not a string counts as empty text, so a numeric AccessKeyId sets an empty key
  // id.
  const auto text = [&view](const char* key) {
    const Utils::Json::JsonView member = view.GetObject(key);
    return member.IsString() ? member.AsString() : std::string();
  };
  if (view.KeyExists("AccessKeyId")) credentials.SetNVXAccessKeyId(text("AccessKeyId"));
  if (view.KeyExists("SecretAccessKey")) {
    std::string secret = text("SecretAccessKey");
    credentials.SetNVXSecretKey(secret);
    Wipe(secret);
  }
  if (view.KeyExists("SessionToken")) {
    std::string token = text("SessionToken");
    credentials.SetSessionToken(token);
    Wipe(token);
  }
  std::string expiration;
  if (view.KeyExists("Expiration")) {
    expiration = text("Expiration");
    const Utils::DateTime parsed(expiration, Utils::DateFormat::ISO_8601);
    if (parsed.WasParseSuccessful()) {
      credentials.SetExpiration(parsed);
    } else {
      NVX_LOGSTREAM_ERROR(FROM_PROCESS_TAG, "Failed to parse credential's expiration value as an ISO 8601 Date. "
                                            "Credentials will be marked expired.");
      // The current time makes the credentials count as expired, so the provider runs the command
      // again at a later call instead of keeping them without a limit.
      credentials.SetExpiration(Utils::DateTime::Now());
    }
  }
  if (view.KeyExists("AccountId")) credentials.SetAccountId(text("AccountId"));
  NVX_LOGSTREAM_DEBUG(FROM_PROCESS_TAG, "Successfully pulled credentials from process credential with AccessKey: "
                                            << credentials.GetNVXAccessKeyId() << ", Expiration:" << expiration);
  return credentials;
}

ProcessCredentialsProvider::ProcessCredentialsProvider() : ProcessCredentialsProvider(GetConfigProfileName()) {}

ProcessCredentialsProvider::ProcessCredentialsProvider(const std::string& profile) : m_profileToUse(profile) {
  NVX_LOGSTREAM_INFO(PROCESS_TAG, "Setting process credentials provider to read config from " << m_profileToUse);
}

NVXCredentials ProcessCredentialsProvider::GetNVXCredentials() {
  // Done before the reader hold below, because RefreshIfExpired takes its own guard on the same
  // lock and may upgrade it.
  RefreshIfExpired();
  Utils::Threading::ReaderLockGuard guard(m_reloadLock);
  return m_credentials;
}

void ProcessCredentialsProvider::RefreshIfExpired() {
  Utils::Threading::ReaderLockGuard guard(m_reloadLock);
  if (!m_credentials.IsEmpty() && !m_credentials.IsExpired()) return;
  guard.UpgradeToWriterLock();
  // Checked again because another caller may have reloaded while this one waited for the writer
  // hold; without it the command would run twice.
  if (!m_credentials.IsEmpty() && !m_credentials.IsExpired()) return;
  Reload();
}

// Expects the writer hold taken by RefreshIfExpired, as it replaces m_credentials.
void ProcessCredentialsProvider::Reload() {
  const Config::Profile profile = Config::GetCachedConfigProfile(m_profileToUse);
  const std::string& command = profile.GetCredentialProcess();
  if (command.empty()) {
    // The held credentials stay as they were, so while they are empty or expired each call looks
    // the profile up again.
    NVX_LOGSTREAM_INFO(PROCESS_TAG, "Failed to find credential process's profile: " << m_profileToUse);
    return;
  }
  m_credentials = GetCredentialsFromProcess(command);
  if (!m_credentials.IsEmpty()) {
    m_credentials.AddUserAgentFeature(Client::UserAgentFeature::CREDENTIALS_PROCESS);
  }
}

}  // namespace Auth
}  // namespace Nvx
