// The login token cache: its path, reading and rewriting the file, the refresh body and answer, and the proof header
// checked by python3's cryptography package under the key openssl made.

#include "auth_test_support.h"

#include <nvx/auth/auth.h>
#include <nvx/auth/private/login_token.h>
#include <nvx/common/clock.h>
#include <nvx/common/error.h>

#include "../nvx-c-http/connection_test_util.h"
#include "login_test_support.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include "../../support/TestHelpers.h"
#include "TempFolder.h"

namespace {

using auth_test::Cur;
using auth_test::ScopedEnv;
using auth_test::Str;

nvx_allocator *Alloc() {
    return nvx_default_allocator();
}

std::string Command(const std::vector<std::string> &argv) {
    int status = -1;
    std::string out = conn_test::RunCommand(argv, &status);
    EXPECT_EQ(0, status) << argv.back();
    return out;
}

using test_support::ReadFile;

std::string IsoTime(time_t when) {
    char text[32];
    strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", gmtime(&when));
    return text;
}

std::string JsonText(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
    }
    return out + "\"";
}

class LoginToken : public ::testing::Test {
  protected:
    void SetUp() override {
        nvx_auth_library_init(Alloc());
        std::string dir = OmbrelTest::TempPattern("nvx_login_");
        ASSERT_NE(nullptr, mkdtemp(dir.data()));
        dir_ = dir;
        key_path_ = dir_ + "/dpop.pem";
        Command({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key_path_});
        key_pem_ = ReadFile(key_path_);
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string Document(time_t expires, bool region = true, const std::string &key = std::string()) {
        return "{\"accessToken\":{\"accessKeyId\":\"ASIALOGIN\",\"secretAccessKey\":\"login-secret-1\","
               "\"sessionToken\":\"login-session-1\",\"accountId\":\"123456789012\",\"expiresAt\":\"" +
               IsoTime(expires) + "\"},\"tokenType\":\"urn:login:token\",\"refreshToken\":\"refresh-1\","
               "\"idToken\":\"id-token-1\",\"clientId\":\"urx:login:client\",\"dpopKey\":" +
               JsonText(key.empty() ? key_pem_ : key) + (region ? ",\"signInRegion\":\"eu-central-1\"" : "") + "}";
    }
    nvx_login_token *Token(time_t expires, bool region = true, const std::string &key = std::string()) {
        std::string text = Document(expires, region, key);
        return nvx_login_token_new_from_json_document(Alloc(), Cur(text));
    }

    std::string dir_, key_path_, key_pem_;
};

TEST_F(LoginToken, PathIsTheSessionsDigestInTheCacheFolder) {
    ScopedEnv home("HOME", dir_.c_str());
    std::string digest = Command({"python3", "-c",
                              "import hashlib,sys;sys.stdout.write(hashlib.sha256(sys.argv[1].encode()).hexdigest())",
                              "urx:login:session/me"});
    ASSERT_EQ(64u, digest.size());
    struct Case {
        std::string cache;
        std::string expected;
    } cases[] = {
        {"", dir_ + "/.nvx/login/cache/" + digest + ".json"},
        {"/var/cache/login/", "/var/cache/login/" + digest + ".json"},
        {"/var/cache/login", "/var/cache/login/" + digest + ".json"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cache);
        nvx_byte_buf path;
        nvx_byte_buf_init(&path, Alloc(), 0);
        ASSERT_EQ(0, nvx_login_token_construct_token_path(Alloc(), Cur("urx:login:session/me"), Cur(c.cache), &path));
        EXPECT_EQ(c.expected, Str(nvx_byte_cursor_from_buf(&path)));
        nvx_byte_buf_clean_up(&path);
    }
}

TEST_F(LoginToken, ReadingRefusesExpiredAndMalformedTokens) {
    time_t now = time(nullptr);
    nvx_login_token *token = Token(now + 600);
    ASSERT_NE(nullptr, token);
    EXPECT_EQ("123456789012", Str(nvx_login_token_get_account_id(token)));
    EXPECT_EQ("eu-central-1", Str(nvx_login_token_get_sign_in_region(token)));
    EXPECT_EQ("refresh-1", Str(token->refresh_token));
    nvx_login_token_destroy(token);

    token = Token(now + 600, false);
    ASSERT_NE(nullptr, token);
    EXPECT_EQ(0u, nvx_login_token_get_sign_in_region(token).len);
    nvx_login_token_destroy(token);

    nvx_reset_error();
    EXPECT_EQ(nullptr, Token(now - 1));
    EXPECT_EQ(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_TOKEN_EXPIRED, nvx_last_error());
    EXPECT_EQ(0x1824, nvx_last_error());

    std::string good = Document(now + 600);
    struct Case {
        const char *name;
        std::string text;
    } cases[] = {
        {"not JSON", "{\"accessToken\":"},
        {"no accessToken", "{\"refreshToken\":\"r\"}"},
        {"accessToken not an object", "{\"accessToken\":\"x\"}"},
        {"bad date", std::string(good).replace(good.find(IsoTime(now + 600)), 20, "next tuesday")},
        {"number for a string", std::string(good).replace(good.find("\"refresh-1\""), 11, "7")},
        {"no dpopKey", std::string(good).replace(good.find("\"dpopKey\""), 9, "\"dpopKez\"")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        nvx_reset_error();
        EXPECT_EQ(nullptr, nvx_login_token_new_from_json_document(Alloc(), Cur(c.text)));
        EXPECT_EQ(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_CREATE_TOKEN, nvx_last_error());
    }
    nvx_reset_error();
    EXPECT_EQ(nullptr, nvx_login_token_new_from_file(Alloc(), Cur(dir_ + "/absent.json")));
    EXPECT_EQ(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_CREATE_TOKEN, nvx_last_error());
}

TEST_F(LoginToken, RewriteKeepsTheRestAndIsOwnerOnly) {
    time_t now = time(nullptr);
    for (bool region : {true, false}) {
        SCOPED_TRACE(region);
        std::string path = dir_ + "/token.json";
        std::ofstream(path) << Document(now + 600, region);
        chmod(path.c_str(), 0644);
        nvx_login_token *token = nvx_login_token_new_from_file(Alloc(), Cur(path));
        ASSERT_NE(nullptr, token);
        std::string new_key = "ASIANEW", new_secret = "new-secret", new_session = "new-session", new_refresh = "refresh-2";
        nvx_login_token_set_access_key_id(token, Cur(new_key));
        nvx_login_token_set_secret_access_key(token, Cur(new_secret));
        nvx_login_token_set_session_token(token, Cur(new_session));
        nvx_login_token_set_refresh_token(token, Cur(new_refresh));
        nvx_date_time expires;
        nvx_date_time_init_epoch_secs(&expires, 1893456000.0);
        nvx_login_token_set_expires_at(token, expires);
        ASSERT_EQ(0, nvx_login_token_write_token_file(token, Alloc(), Cur(path)));
        nvx_login_token_destroy(token);

        struct stat info{};
        ASSERT_EQ(0, stat(path.c_str(), &info));
        EXPECT_EQ(0600u, info.st_mode & 0777);
        std::string listing = Command({"ls", "-A", dir_});
        EXPECT_EQ(std::string::npos, listing.find("token.json.")) << listing;
        std::string check = Command({"python3", "-c",
                                 "import json,sys\n"
                                 "d=json.load(open(sys.argv[1]))\n"
                                 "print(list(d.keys()))\n"
                                 "print(list(d['accessToken'].keys()))\n"
                                 "print(d['accessToken']['accessKeyId'],d['accessToken']['secretAccessKey'],"
                                 "d['accessToken']['sessionToken'],d['accessToken']['expiresAt'],d['refreshToken'])\n"
                                 "print(d['tokenType'],d['idToken'],d['clientId'],d.get('signInRegion'),"
                                 "d['dpopKey']==open(sys.argv[2]).read())\n",
                                 path, key_path_});
        std::string keys = region ? "['accessToken', 'tokenType', 'refreshToken', 'idToken', 'clientId', 'dpopKey', "
                                    "'signInRegion']"
                                  : "['accessToken', 'tokenType', 'refreshToken', 'idToken', 'clientId', 'dpopKey']";
        EXPECT_EQ(keys + "\n['accessKeyId', 'secretAccessKey', 'sessionToken', 'accountId', 'expiresAt']\n"
                         "ASIANEW new-secret new-session 2030-01-01T00:00:00Z refresh-2\n"
                         "urn:login:token id-token-1 urx:login:client " +
                      std::string(region ? "eu-central-1" : "None") + " True\n",
                  check);
        nvx_byte_buf read_region;
        nvx_byte_buf_init(&read_region, Alloc(), 0);
        EXPECT_EQ(region ? 0 : -1, nvx_login_token_read_sign_in_region(Alloc(), Cur(path), &read_region));
        EXPECT_EQ(region ? "eu-central-1" : "", Str(nvx_byte_cursor_from_buf(&read_region)));
        nvx_byte_buf_clean_up(&read_region);
    }
    nvx_login_token *token = Token(now + 600);
    nvx_reset_error();
    EXPECT_EQ(-1, nvx_login_token_write_token_file(token, Alloc(), Cur(dir_ + "/no/such/folder/t.json")));
    EXPECT_EQ(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_WRITE_TOKEN, nvx_last_error());
    nvx_login_token_destroy(token);
}

TEST_F(LoginToken, RefreshBody) {
    nvx_login_token *token = Token(time(nullptr) + 600);
    ASSERT_NE(nullptr, token);
    nvx_byte_buf body;
    nvx_byte_buf_init(&body, Alloc(), 0);
    ASSERT_EQ(0, nvx_login_token_get_body(Alloc(), token, &body));
    EXPECT_EQ("{\"clientId\":\"urx:login:client\",\"refreshToken\":\"refresh-1\",\"grantType\":\"refresh_token\"}",
              Str(nvx_byte_cursor_from_buf(&body)));
    nvx_byte_buf_clean_up(&body);
    nvx_login_token_destroy(token);
}

TEST_F(LoginToken, ProofHeaderVerifiesUnderTheCachedKey) {
    nvx_login_token *token = Token(time(nullptr) + 600);
    ASSERT_NE(nullptr, token);
    const std::string url = "https://eu-central-1.signin.nvx-cloud.invalid/v1/token";
    std::string seen[2];
    for (auto &result : seen) {
        nvx_byte_buf header;
        nvx_byte_buf_init(&header, Alloc(), 0);
        uint64_t before = 0, after = 0;
        nvx_sys_clock_get_ticks(&before);
        ASSERT_EQ(0, nvx_login_token_get_dpop_header(Alloc(), token, Cur(url), &header));
        nvx_sys_clock_get_ticks(&after);
        result = Command({"python3", "-c", login_test::kProofVerifier, Str(nvx_byte_cursor_from_buf(&header)), url, key_path_});
        uint64_t iat = std::stoull(result.substr(result.find(' ') + 1));
        EXPECT_GE(iat, before / 1000000000ULL);
        EXPECT_LE(iat, after / 1000000000ULL);
        nvx_byte_buf_clean_up(&header);
    }
    EXPECT_NE(seen[0].substr(0, 36), seen[1].substr(0, 36));
    nvx_login_token_destroy(token);

}

TEST_F(LoginToken, ProofHeaderNeedsOneEcPrivateKeyBlock) {
    std::string pkcs8 = Command({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", key_path_});
    std::string rsa = Command({"openssl", "genpkey", "-quiet", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"});
    std::string other_curve = Command({"openssl", "ecparam", "-name", "secp384r1", "-genkey", "-noout"});
    /* The proof names the public point; the platform's keys cannot compute it from the scalar alone. */
    std::string bare = Command({"openssl", "ec", "-in", key_path_, "-no_public"});
    struct Case {
        const char *name;
        std::string key;
    } cases[] = {
        {"two blocks", key_pem_ + key_pem_},
        {"PKCS#8 block", pkcs8},
        {"RSA key", rsa},
        {"P-384 key", other_curve},
        {"EC key without its public point", bare},
        {"no block", "not a key"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        nvx_login_token *token = Token(time(nullptr) + 600, true, c.key);
        ASSERT_NE(nullptr, token);
        nvx_byte_buf header;
        nvx_byte_buf_init(&header, Alloc(), 0);
        nvx_reset_error();
        EXPECT_EQ(-1, nvx_login_token_get_dpop_header(Alloc(), token, Cur("https://h/v1/token"), &header));
        EXPECT_EQ(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_CREATE_DPOP_HEADER, nvx_last_error());
        EXPECT_EQ(0u, header.len);
        nvx_byte_buf_clean_up(&header);
        nvx_login_token_destroy(token);
    }
}

TEST_F(LoginToken, RefreshAnswer) {
    std::string good = "{\"accessToken\":{\"accessKeyId\":\"ASIAR\",\"secretAccessKey\":\"s2\",\"sessionToken\":\"t2\"},"
                       "\"expiresIn\":900,\"refreshToken\":\"refresh-3\",\"tokenType\":\"x\"}";
    uint64_t before = 0;
    nvx_sys_clock_get_ticks(&before);
    nvx_login_refresh *refresh = nvx_login_refresh_new_from_json_document(Alloc(), Cur(good));
    ASSERT_NE(nullptr, refresh);
    EXPECT_EQ("ASIAR", Str(nvx_login_refresh_get_access_key_id(refresh)));
    EXPECT_EQ("s2", Str(nvx_login_refresh_get_secret_access_key(refresh)));
    EXPECT_EQ("t2", Str(nvx_login_refresh_get_session_token(refresh)));
    EXPECT_EQ("refresh-3", Str(nvx_login_refresh_get_refresh_token(refresh)));
    nvx_date_time expires = nvx_login_refresh_get_expires_at(refresh);
    double seconds = nvx_date_time_as_epoch_secs(&expires);
    EXPECT_GE(seconds, static_cast<double>(before / 1000000000ULL + 900));
    EXPECT_LE(seconds, static_cast<double>(before / 1000000000ULL + 902));
    nvx_login_refresh_destroy(refresh);

    const char *bad[] = {
        "not json",
        "{\"expiresIn\":900,\"refreshToken\":\"r\"}",
        "{\"accessToken\":{\"accessKeyId\":\"a\",\"secretAccessKey\":\"s\"},\"expiresIn\":900,\"refreshToken\":\"r\"}",
        "{\"accessToken\":{\"accessKeyId\":\"a\",\"secretAccessKey\":\"s\",\"sessionToken\":\"t\"},\"expiresIn\":\"900\","
        "\"refreshToken\":\"r\"}",
        "{\"accessToken\":{\"accessKeyId\":\"a\",\"secretAccessKey\":\"s\",\"sessionToken\":\"t\"},\"expiresIn\":-5,"
        "\"refreshToken\":\"r\"}",
        "{\"accessToken\":{\"accessKeyId\":\"a\",\"secretAccessKey\":\"s\",\"sessionToken\":\"t\"},\"expiresIn\":900}",
    };
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        nvx_reset_error();
        EXPECT_EQ(nullptr, nvx_login_refresh_new_from_json_document(Alloc(), Cur(text)));
        EXPECT_EQ(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_CREATE_REFRESH_TOKEN, nvx_last_error());
    }
}

TEST_F(LoginToken, SecretsAreWipedBeforeTheirMemoryGoesBack) {
    auth_test::TrackingAllocator tracking("login-secret-1");
    std::string text = Document(time(nullptr) + 600);
    nvx_login_token *token = nvx_login_token_new_from_json_document(tracking.get(), Cur(text));
    ASSERT_NE(nullptr, token);
    nvx_byte_buf body;
    nvx_byte_buf_init(&body, tracking.get(), 0);
    ASSERT_EQ(0, nvx_login_token_get_body(tracking.get(), token, &body));
    nvx_byte_buf_clean_up_secure(&body);
    std::string path = dir_ + "/wipe.json";
    ASSERT_EQ(0, nvx_login_token_write_token_file(token, tracking.get(), Cur(path)));
    nvx_login_token_destroy(token);
    EXPECT_EQ(0, tracking.BlocksFreedWithMarker());
    EXPECT_EQ(0u, tracking.LiveBlocks());
}

}  // namespace
