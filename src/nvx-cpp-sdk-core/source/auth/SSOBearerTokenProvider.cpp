/*
 * Supplies bearer tokens for SSO from a JSON cache file shared with the sign-in tool and renews
 * them through the SSO service shortly before they expire. GetNVXBearerToken drives everything:
 * Reload fills the held token from the file, and RefreshFromSso exchanges the file's refresh token
 * for a new access token, writes the file and then updates the held token. Both change m_token and
 * so need the writer hold on m_reloadLock. Failure is reported as an empty token, which the
 * default chain takes as a sign to try its next provider.
 */
#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/auth/ProfileCredentialsProvider.h>
#include <nvx/core/auth/SSOBearerTokenProvider.h>
#include <nvx/core/config/ConfigAndCredentialsCacheManager.h>
#include <nvx/core/internal/SSOCredentialsClient.h>
#include <nvx/core/utils/HashingUtils.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>

namespace Nvx {
namespace Auth {

namespace {

const char* const SSO_BEARER_TOKEN_PROVIDER_TAG = SSO_BEARER_TOKEN_PROVIDER_LOG_TAG;

// The members this provider reads and writes, in the order it writes them.
const char* const kKnownKeys[] = {"accessToken", "expiresAt",     "refreshToken", "clientId",
                                  "clientSecret", "registrationExpiresAt", "region", "startUrl"};

// Zero seconds, 1970-01-01T00:00:00Z. It is the expiration of the empty tokens returned on
// failure, and WriteAccessTokenFile treats it as "no date".
Utils::DateTime Epoch() { return Utils::DateTime(0.0); }

// Writes the whole text to a new owner-only file beside the target and renames it over the target,
// so that a reader never sees half a file and a failure leaves the old one as it was.
bool ReplaceFile(const std::string& path, const std::string& text) {
  // The temporary file sits in the target's directory because rename cannot replace a file across
  // file systems; mkstemp fills in the six X characters to get an unused name.
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(&temporary[0]);
  if (fd < 0) return false;
  bool ok = fchmod(fd, S_IRUSR | S_IWUSR) == 0;
  size_t written = 0;
  // write may take fewer bytes than asked: if 400 of 1000 are taken, the next turn starts at
  // offset 400 with 600 left. An interrupted call is simply repeated.
  while (ok && written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    written += static_cast<size_t>(n);
  }
  // The data is forced to disk before the rename, so that after a crash the target's name does not
  // lead to contents that were never stored.
  ok = ok && fsync(fd) == 0;
  // close stands first in the condition so that the descriptor is released even when an earlier
  // step failed.
  ok = close(fd) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
  // Covers a failed rename too, so no temporary file holding tokens is left behind.
  if (!ok) unlink(temporary.c_str());
  return ok;
}

}  // namespace

SSOBearerTokenProvider::SSOBearerTokenProvider() : SSOBearerTokenProvider(GetConfigProfileName(), nullptr) {}

SSOBearerTokenProvider::SSOBearerTokenProvider(const std::string& profile) : SSOBearerTokenProvider(profile, nullptr) {}

// A null config is replaced by a default one, so m_config can be dereferenced later. The token
// starts empty, which is what makes the first call read the file, and m_lastUpdateAttempt starts
// at time zero so that the first refresh is not held back by the attempt interval.
SSOBearerTokenProvider::SSOBearerTokenProvider(const std::string& profile,
                                               std::shared_ptr<const Client::ClientConfiguration> config)
    : m_profileToUse(profile),
      m_config(config ? std::move(config) : std::make_shared<Client::ClientConfiguration>()),
      m_token(std::string(), NVXCredentials::NeverExpires()),
      m_lastUpdateAttempt(0.0) {
  NVX_LOGSTREAM_INFO(SSO_BEARER_TOKEN_PROVIDER_TAG, "Setting sso bearerToken provider to read config from " << m_profileToUse);
}

SSOBearerTokenProvider::~SSOBearerTokenProvider() = default;

NVXBearerToken SSOBearerTokenProvider::GetNVXBearerToken() {
  Utils::Threading::ReaderLockGuard guard(m_reloadLock);
  bool writing = false;
  // The file is read here only while no token is held; later changes to the held token go through
  // RefreshFromSso.
  if (m_token.IsEmpty()) {
    guard.UpgradeToWriterLock();
    writing = true;
    Reload();
  }
  const Utils::DateTime now = Utils::DateTime::Now();
  // A refresh needs both a token close to expiry and enough time since the last attempt. With a
  // window of 600 seconds, for example, a token that expires at 12:00:00 is due from 11:50:00, and
  // until it expires it can still be returned if the refresh fails.
  if (!m_token.IsEmpty() &&
      now >= m_token.GetExpiration() - std::chrono::seconds(REFRESH_WINDOW_BEFORE_EXPIRATION_S) &&
      m_lastUpdateAttempt + std::chrono::seconds(REFRESH_ATTEMPT_INTERVAL_S) < now) {
    // Skipped when the guard was already upgraded for the Reload above.
    if (!writing) guard.UpgradeToWriterLock();
    // Another caller may have refreshed while this one waited for the write hold.
    const Utils::DateTime again = Utils::DateTime::Now();
    if (again >= m_token.GetExpiration() - std::chrono::seconds(REFRESH_WINDOW_BEFORE_EXPIRATION_S) &&
        m_lastUpdateAttempt + std::chrono::seconds(REFRESH_ATTEMPT_INTERVAL_S) < again) {
      // Recorded before the request, so a failed attempt also starts the interval and callers do
      // not contact the service at every call.
      m_lastUpdateAttempt = again;
      RefreshFromSso();
    }
  }
  // An expired token is never handed out, even if it was just read from the file and could not be
  // refreshed.
  if (m_token.IsExpiredOrEmpty()) {
    NVX_LOGSTREAM_ERROR(SSO_BEARER_TOKEN_PROVIDER_TAG, "SSOBearerTokenProvider is unable to provide a token");
    return NVXBearerToken(std::string(), Epoch());
  }
  return m_token;
}

// Leaves the held token alone when the file gives none. The caller must hold the writer lock.
void SSOBearerTokenProvider::Reload() {
  const CachedSsoToken cached = LoadAccessTokenFile();
  if (cached.accessToken.empty()) {
    NVX_LOGSTREAM_TRACE(SSO_BEARER_TOKEN_PROVIDER_TAG, "Access token for SSO not available");
    return;
  }
  m_token.SetToken(cached.accessToken);
  m_token.SetExpiration(cached.expiresAt);
  // An expired token is only logged and still kept: being non-empty and past its expiration, it
  // lets the caller go straight on to a refresh.
  if (cached.expiresAt < Utils::DateTime::Now()) {
    NVX_LOGSTREAM_ERROR(SSO_BEARER_TOKEN_PROVIDER_TAG, "Cached Token is already expired at " << cached.expiresAt.ToGmtString(Utils::DateFormat::ISO_8601));
  }
}

void SSOBearerTokenProvider::RefreshFromSso() {
  // Read again from the file because the refresh token, client id and client secret are not kept
  // in memory, and another process may have renewed them since.
  CachedSsoToken cached = LoadAccessTokenFile();
  // Nothing to refresh from: a file being rewritten or removed by the sign-in tool is left alone.
  if (cached.accessToken.empty()) return;
  // Built at the first refresh with the region the file names then, and reused afterwards; a later
  // change of region in the file does not rebuild it.
  if (!m_client) {
    m_client = std::make_unique<Internal::SSOCredentialsClient>(*m_config, Http::Scheme::HTTPS, cached.region);
  }
  if (!m_client) {
    NVX_LOGSTREAM_FATAL(SSO_BEARER_TOKEN_PROVIDER_TAG, "Unexpected nullptr in SSOBearerTokenProvider::m_client");
    NVX_LOG_FLUSH();
    return;
  }
  Internal::SSOCredentialsClient::SSOCreateTokenRequest request;
  request.clientId = cached.clientId;
  request.clientSecret = cached.clientSecret;
  request.grantType = SSO_GRANT_TYPE;
  request.refreshToken = cached.refreshToken;
  const auto result = m_client->CreateToken(request);
  // A failed refresh writes nothing: the file keeps what the sign-in tool (or another process)
  // last put there, and the held token stays until it expires.
  if (result.accessToken.empty()) return;
  cached.accessToken = result.accessToken;
  // expiresIn is a number of seconds from now: 3600 received at 12:00 gives an expiration of
  // 13:00.
  cached.expiresAt = Utils::DateTime::Now() + std::chrono::seconds(static_cast<int64_t>(result.expiresIn));
  // The answer may carry no new refresh token; the old one is then kept, as writing an empty one
  // would drop it from the file.
  if (!result.refreshToken.empty()) cached.refreshToken = result.refreshToken;
  // The held token changes only after the file was replaced, so this process does not move ahead
  // of what others read there.
  if (WriteAccessTokenFile(cached)) {
    m_token.SetToken(cached.accessToken);
    m_token.SetExpiration(cached.expiresAt);
  }
}

// Gives an empty path when the profile has no sso_session, and both callers stop on that. The
// action text is used only in the log message.
std::string SSOBearerTokenProvider::CacheFilePath(const char* action) const {
  const Config::Profile profile = Config::GetCachedConfigProfile(m_profileToUse);
  if (!profile.IsSsoSessionSet()) {
    NVX_LOGSTREAM_ERROR(SSO_BEARER_TOKEN_PROVIDER_TAG, "SSOBearerTokenProvider set to use a profile "
                                 << m_profileToUse << " without a sso_session. Unable to " << action);
    return std::string();
  }
  // The name depends only on the session, so profiles sharing an sso_session share one file. The
  // SHA-1 digest of 20 bytes becomes 40 hex digits, followed by ".json".
  const std::string name =
      Utils::HashingUtils::HexEncode(Utils::HashingUtils::CalculateSHA1(profile.GetSsoSession().GetName())) + ".json";
  return ProfileCredentialsProvider::GetProfileDirectory() + "/sso/cache/" + name;
}

// Reports failure through an empty accessToken, which is what Reload and RefreshFromSso test; a
// missing, unreadable or malformed file gives the same result as no session.
SSOBearerTokenProvider::CachedSsoToken SSOBearerTokenProvider::LoadAccessTokenFile() const {
  CachedSsoToken token;
  const std::string path = CacheFilePath("load cached token.");
  if (path.empty()) return token;
  NVX_LOGSTREAM_DEBUG(SSO_BEARER_TOKEN_PROVIDER_TAG, "Preparing to load token from: " << path);
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    NVX_LOGSTREAM_INFO(SSO_BEARER_TOKEN_PROVIDER_TAG, "Unable to open token file on path: " << path);
    return token;
  }
  NVX_LOGSTREAM_DEBUG(SSO_BEARER_TOKEN_PROVIDER_TAG, "Reading content from token file: " << path);
  const Utils::Json::JsonValue json(in);
  if (!json.WasParseSuccessful() || !json.View().IsObject()) {
    NVX_LOGSTREAM_ERROR(SSO_BEARER_TOKEN_PROVIDER_TAG, "Failed to parse token file: " << path);
    return token;
  }
  const Utils::Json::JsonView view = json.View();
  token.accessToken = view.GetString("accessToken");
  token.expiresAt = Utils::DateTime(view.GetString("expiresAt"), Utils::DateFormat::ISO_8601);
  token.refreshToken = view.GetString("refreshToken");
  token.clientId = view.GetString("clientId");
  token.clientSecret = view.GetString("clientSecret");
  token.registrationExpiresAt = Utils::DateTime(view.GetString("registrationExpiresAt"), Utils::DateFormat::ISO_8601);
  token.region = view.GetString("region");
  token.startUrl = view.GetString("startUrl");
  return token;
}

bool SSOBearerTokenProvider::WriteAccessTokenFile(const CachedSsoToken& token) const {
  const std::string path = CacheFilePath("write a cached token.");
  if (path.empty()) return false;
  NVX_LOGSTREAM_DEBUG(SSO_BEARER_TOKEN_PROVIDER_TAG, "Preparing to write token to: " << path);

  Utils::Json::JsonValue out;
  // Empty texts, and dates equal to the epoch in the helper below, are left out, so a missing
  // value does not appear in the file as an empty string or a 1970 date.
  const auto text = [&out](const char* key, const std::string& value) {
    if (!value.empty()) out.WithString(key, value);
  };
  const auto date = [&out](const char* key, const Utils::DateTime& value) {
    if (value != Epoch()) out.WithString(key, value.ToGmtString(Utils::DateFormat::ISO_8601));
  };
  text("accessToken", token.accessToken);
  date("expiresAt", token.expiresAt);
  text("refreshToken", token.refreshToken);
  text("clientId", token.clientId);
  text("clientSecret", token.clientSecret);
  date("registrationExpiresAt", token.registrationExpiresAt);
  text("region", token.region);
  text("startUrl", token.startUrl);
  // Members the sign-in tool wrote that this provider does not know stay in the file.
  {
    // The old file must be read before ReplaceFile puts the new one in its place; the block closes
    // the stream first.
    std::ifstream in(path, std::ios::binary);
    if (in.is_open()) {
      const Utils::Json::JsonValue existing(in);
      if (existing.WasParseSuccessful() && existing.View().IsObject()) {
        const std::set<std::string> known(std::begin(kKnownKeys), std::end(kKnownKeys));
        // Known names are skipped so that old values cannot overwrite the new ones set above. A
        // known member that is now empty therefore disappears from the file.
        for (const auto& member : existing.View().GetAllObjects()) {
          if (known.count(member.first) == 0) out.WithObject(member.first, member.second.Materialize());
        }
      }
    }
  }
  NVX_LOGSTREAM_DEBUG(SSO_BEARER_TOKEN_PROVIDER_TAG, "Writing content to token file: " << path);
  if (!ReplaceFile(path, out.View().WriteReadable())) {
    NVX_LOGSTREAM_INFO(SSO_BEARER_TOKEN_PROVIDER_TAG, "Unable to open token file on path for writing: " << path);
    return false;
  }
  return true;
}

// Both constructors add a single SSO provider; they differ only in whether the profile name is
// looked up or taken from the configuration.
DefaultBearerTokenProviderChain::DefaultBearerTokenProviderChain() {
  AddProvider(std::make_shared<SSOBearerTokenProvider>(GetConfigProfileName()));
}

DefaultBearerTokenProviderChain::DefaultBearerTokenProviderChain(
    const Client::ClientConfiguration::CredentialProviderConfiguration& config) {
  AddProvider(std::make_shared<SSOBearerTokenProvider>(config.profile));
}

// Asks the providers in order at every call and remembers none of them, unlike the credentials
// chain. The first token that is neither empty nor expired wins.
NVXBearerToken DefaultBearerTokenProviderChain::GetNVXBearerToken() {
  for (const auto& provider : m_providerChain) {
    if (!provider) {
      NVX_LOGSTREAM_FATAL(SSO_DEFAULT_BEARER_TOKEN_PROVIDER_CHAIN_LOG_TAG,
                          "Unexpected nullptr in DefaultBearerTokenProviderChain::m_providerChain");
      NVX_LOG_FLUSH();
      // A null entry ends the search at once; providers after it are not asked.
      return NVXBearerToken(std::string(), Epoch());
    }
    NVXBearerToken token = provider->GetNVXBearerToken();
    if (!token.IsExpiredOrEmpty()) return token;
  }
  return NVXBearerToken(std::string(), Epoch());
}

}  // namespace Auth
}  // namespace Nvx
