/*
 * Sets up and tears down the library's process-wide state: the libraries it builds on, the signing
 * lookup tables, and the error and log-subject lists. Initialisation brings up the dependencies
 * first and registers the lists last, after the steps that can fail. A single flag guards both
 * entry points, so repeated calls to either are harmless but are not counted: one clean-up undoes
 * any number of initialisations. The flag is a plain variable without a lock, so calls to the two
 * functions must not overlap.
 */
#include <nvx/auth/auth.h>

#include <nvx/auth/private/signing_tables.h>
#include <nvx/cal/cal.h>
#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/http/http.h>
#include <nvx/sdkutils/sdkutils.h>

/* Fixes the library name, so that the rows below differ in code and text alone. */
#define NVX_DEFINE_ERROR_INFO_AUTH(CODE, STR) NVX_DEFINE_ERROR_INFO(CODE, STR, "nvx-c-auth")

/* Texts shown for this library's error codes. The count in s_error_list is computed from the
   array, so a new row needs no other change here. */
static const struct nvx_error_info s_errors[] = {
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_SIGNING_UNSUPPORTED_ALGORITHM, "Attempt to sign an http request with an unsupported version of the NVX signing protocol"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_SIGNING_MISMATCHED_CONFIGURATION, "Attempt to sign an http request with a signing configuration unrecognized by the invoked signer"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_SIGNING_NO_CREDENTIALS, "Attempt to sign an http request without credentials"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_SIGNING_ILLEGAL_REQUEST_QUERY_PARAM, "Attempt to sign an http request that includes a query param that signing may add"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_SIGNING_ILLEGAL_REQUEST_HEADER, "Attempt to sign an http request that includes a header that signing may add"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_SIGNING_INVALID_CONFIGURATION, "Attempt to sign an http request with an invalid signing configuration"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CREDENTIALS_PROVIDER_INVALID_ENVIRONMENT, "Required environment variables could not be sourced from process environment"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CREDENTIALS_PROVIDER_INVALID_DELEGATE, "Valid credentials could not be sourced from the provided vtable"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CREDENTIALS_PROVIDER_PROFILE_SOURCE_FAILURE, "Valid credentials could not be sourced by a profile provider"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CREDENTIALS_PROVIDER_ZIVRO_SOURCE_FAILURE, "Valid credentials could not be sourced by the ZIVRO provider"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CREDENTIALS_PROVIDER_TKV_SOURCE_FAILURE, "Valid credentials could not be sourced by the TKV provider"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE, "Unsuccessful status code returned from credentials-fetching http request"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_PROVIDER_PARSER_UNEXPECTED_RESPONSE, "Invalid response document encountered while querying credentials via http"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CREDENTIALS_PROVIDER_BRV_SOURCE_FAILURE, "Valid credentials could not be sourced by the BRV provider"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CREDENTIALS_PROVIDER_X509_SOURCE_FAILURE, "Valid credentials could not be sourced by the X509 provider"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CREDENTIALS_PROVIDER_PROCESS_SOURCE_FAILURE, "Valid credentials could not be sourced by the process provider"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CREDENTIALS_PROVIDER_TKV_WEB_IDENTITY_SOURCE_FAILURE, "Valid credentials could not be sourced by the tkv web identity provider"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_SIGNING_UNSUPPORTED_SIGNATURE_TYPE, "Attempt to sign using an unusupported signature type"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_SIGNING_MISSING_PREVIOUS_SIGNATURE, "Attempt to sign a streaming item without supplying a previous signature"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_SIGNING_INVALID_CREDENTIALS, "Attempt to perform a signing operation with invalid credentials"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CANONICAL_REQUEST_MISMATCH, "Expected canonical request did not match the computed canonical request"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_SIGV4A_SIGNATURE_VALIDATION_FAILURE, "The supplied sigv4a signature was not a valid signature for the hashed string to sign"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CREDENTIALS_PROVIDER_VESSARI_SOURCE_FAILURE, "Valid credentials could not be sourced by the vessari provider"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CREDENTIALS_PROVIDER_DELEGATE_FAILURE, "Valid credentials could not be sourced by the delegate provider"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_SSO_TOKEN_PROVIDER_SOURCE_FAILURE, "Valid token could not be sourced by the sso token provider"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_SSO_TOKEN_INVALID, "Token sourced by the sso token provider is invalid."),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_SSO_TOKEN_EXPIRED, "Token sourced by the sso token provider is expired."),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CREDENTIALS_PROVIDER_SSO_SOURCE_FAILURE, "Valid credentials could not be sourced by the sso credentials provider"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_ZIVRO_CLIENT_SOURCE_FAILURE, "Failed to source the ZIVRO resource"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_PROFILE_TKV_CREDENTIALS_PROVIDER_CYCLE_FAILURE, "Failed to resolve credentials because the profile contains a cycle in the assumeRole chain."),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CREDENTIALS_PROVIDER_BRV_INVALID_TOKEN_FILE_PATH, "Failed to read the BRV token file specified in the NVX_CONTAINER_AUTHORIZATION_TOKEN_FILE environment variable."),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CREDENTIALS_PROVIDER_BRV_INVALID_HOST, "Failed to establish connection. The specified host is not allowed. It must be a loopback address, BRV/PDV container host, or use HTTPS."),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_SESSION_MISSING, "Credentials options are missing a required log in session"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_REGION_MISSING, "Credentials options are missing a required region for log in call"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_CREATE_TOKEN_PATH, "Login credentials providers was not able to calculate a path to the cached token on disk"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_CREATE_TOKEN, "Failed to create a Login token from the cached token on disk"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_TOKEN_EXPIRED, "The cached Login token is expired and we cannot complete a call"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_INVALID_PEM, "The PEM stored in the cached token file is not valid"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_CREATE_REFRESH_TOKEN, "Failed to create a refresh token from the response returned for the NVX sign in service"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_WRITE_TOKEN, "Failed to write back a updated Login token to disk"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_CREATE_DPOP_HEADER, "Failed to create the needed dpop header for the NVX sign service in request"),
    NVX_DEFINE_ERROR_INFO_AUTH(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_CREATE_REQUEST_BODY, "Failed to create the body for the NVX sign service in request"),
};

/* Static storage keeps this list and its rows alive from registration in nvx_auth_library_init to
   removal in nvx_auth_library_clean_up; both calls must be given this same address. */
static const struct nvx_error_info_list s_error_list = {
    .error_list = s_errors,
    .count = NVX_ARRAY_SIZE(s_errors),
};

/* Names under which log lines of this library appear; canonical_request.c, for example, logs
   refused headers under the signing subject. */
static struct nvx_log_subject_info s_log_subject_infos[] = {
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_AUTH_GENERAL, "AuthGeneral", "Subject for nvx-c-auth logging that defies categorization."),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_AUTH_PROFILE, "AuthProfile", "Subject for config profile related logging."),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_AUTH_CREDENTIALS_PROVIDER, "AuthCredentialsProvider", "Subject for credentials provider related logging."),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_AUTH_SIGNING, "AuthSigning", "Subject for NVX request signing logging."),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_AUTH_ZIVRO_CLIENT, "ZivroClient", "Subject for the instance-metadata client's logging."),
};

static struct nvx_log_subject_info_list s_log_subject_list = {
    .subject_list = s_log_subject_infos,
    .count = NVX_ARRAY_SIZE(s_log_subject_infos),
};

/* True between a successful initialisation and the next clean-up. It is set as the last step of
   set-up, so a failed attempt leaves it false and can be repeated. */
static bool s_library_initialized = false;
static struct nvx_allocator *s_library_allocator = NULL;

/* Returns at once with success when already set up; the allocator argument of such a later call is
   ignored. Otherwise a failure is reported with the error raised and nothing registered. */
int nvx_auth_library_init(struct nvx_allocator *allocator) {
    if (s_library_initialized) {
        return NVX_OP_SUCCESS;
    }
    /* A null allocator selects the default one, and the same choice is passed to the libraries
       below and the signing tables. */
    struct nvx_allocator *library_allocator = allocator ? allocator : nvx_default_allocator();

    /* The libraries below stay set up when this one cannot be: each is tried again on its own. sdkutils counts
     * its users, so this library's use of it is given back. */
    if (nvx_sdkutils_library_init(library_allocator)) {
        /* Nothing has been taken yet at this point, so there is nothing to give back and the error
           already raised stands. */
        return NVX_OP_ERR;
    }
    /* The calls run from left to right and stop at the first failure, so the signing tables are
       built after both libraries are up. */
    if (nvx_cal_library_init(library_allocator) || nvx_http_library_init(library_allocator) ||
        nvx_signing_init_signing_tables(library_allocator)) {
        /* Read before the clean-up below, which could replace the last error with one of its own;
           the saved code is then raised again, so the caller sees the cause of the failed step. */
        int error = nvx_last_error();
        nvx_sdkutils_library_clean_up();
        return nvx_raise_error(nvx_error_or_unknown_error(error));
    }
    /* Registration waits until every step that can fail has succeeded. The failure path above
       therefore has no lists to unregister. */
    nvx_register_error_info(&s_error_list);
    nvx_register_log_subject_info_list(&s_log_subject_list);
    s_library_allocator = library_allocator;
    s_library_initialized = true;
    return NVX_OP_SUCCESS;
}

/* A call without a preceding successful initialisation does nothing, and so does a second call in
   a row. Because initialisations are not counted, the first call after them ends the library's use
   for all of its users in the process. */
void nvx_auth_library_clean_up(void) {
    if (!s_library_initialized) {
        return;
    }
    /* Cleared first, which also allows a later nvx_auth_library_init to run the whole set-up
       again. */
    s_library_initialized = false;

    /* This library's own tables and lists go before the libraries it depends on. Those follow in
       the reverse of their set-up order: http, then cal, then sdkutils. */
    nvx_signing_clean_up_signing_tables();
    nvx_unregister_log_subject_info_list(&s_log_subject_list);
    nvx_unregister_error_info(&s_error_list);
    nvx_http_library_clean_up();
    nvx_cal_library_clean_up();
    /* Gives back the use taken at the start of nvx_auth_library_init, matching the one that the
       failure path there returns. */
    nvx_sdkutils_library_clean_up();
    s_library_allocator = NULL;
}
