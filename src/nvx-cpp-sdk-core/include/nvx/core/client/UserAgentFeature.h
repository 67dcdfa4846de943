#pragma once

namespace Nvx {
namespace Client {

// Business-metric features reported in the User-Agent of a signed request. The values are part of the
// wire form (each maps to a short code), so they never change; values without a name here are
// recorded by parts that give them one when they need it.
enum class UserAgentFeature : int {
  RETRY_MODE_LEGACY = 0,
  RETRY_MODE_STANDARD = 1,
  RETRY_MODE_ADAPTIVE = 2,
  ZIB_TRANSFER = 3,
  ZIB_CRYPTO_V1N = 4,
  ZIB_CRYPTO_V2 = 5,
  ZIB_EXPRESS_BUCKET = 6,
  FEATURE_7 = 7,
  FEATURE_8 = 8,
  FEATURE_9 = 9,
  FEATURE_10 = 10,
  FEATURE_11 = 11,
  FEATURE_12 = 12,
  FEATURE_13 = 13,
  FEATURE_14 = 14,
  FEATURE_15 = 15,
  ACCOUNT_ID_MODE_PREFERRED = 16,
  ACCOUNT_ID_MODE_DISABLED = 17,
  ACCOUNT_ID_MODE_REQUIRED = 18,
  RESOLVED_ACCOUNT_ID = 19,
  GZIP_REQUEST_COMPRESSION = 20,
  CREDENTIALS_ENV_VARS = 21,
  CREDENTIALS_PROFILE = 22,
  CREDENTIALS_PROCESS = 23,
  CREDENTIALS_INSTANCE_METADATA = 24,
  FEATURE_25 = 25,
  CREDENTIALS_TKV_WEB_IDENTITY = 26,
  CREDENTIALS_HTTP = 27,
  CREDENTIALS_SSO = 28,
  CREDENTIALS_SSO_LEGACY = 29,
  FEATURE_30 = 30,
  CREDENTIALS_LOGIN = 31,
  ANVILO_PROTOCOL = 32,
  FEATURE_33 = 33,
  FEATURE_34 = 34,
  FEATURE_35 = 35,
  FEATURE_36 = 36,
  FEATURE_37 = 37,
  FEATURE_38 = 38,
  FEATURE_39 = 39,
};

}  // namespace Client
}  // namespace Nvx
