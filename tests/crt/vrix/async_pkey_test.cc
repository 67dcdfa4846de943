/*
 * Exercises private-key operations that a connection hands to the application through a callback,
 * and signature checks handed out the same way. A start call stores an operation through the
 * callback and reports "blocked"; the test then performs it with a key and applies it to the
 * connection, which runs a completion that records the output. The fixture keeps one record per
 * test, reached by the plain-function callbacks through a global pointer. An operation left in
 * that record is freed at tear-down, so a test that frees one itself must also clear the pointer.
 * Certificates and keys are generated once per suite with the openssl command.
 */
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_async_pkey.h"
#include "vrix/vrix_certificate.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_hash.h"
#include "vrix/vrix_mem.h"
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace async_pkey_test {

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the whole file in binary mode. A file that cannot be opened gives an empty string, which
// then shows up as a failed load.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Test certificates and keys on disk: two unrelated P-256 pairs, so that a signature by the wrong
// key can be produced, and one RSA pair for decryption.
struct Keys {
    OmbrelTest::TempFolder folder{"vrix-async-"};  // removed with all it holds when the object goes
    std::string dir;
    Keys()
    {
        dir = folder.string();
        for (const char *name : { "ec", "ec_other" }) {
            // The certificate is self-signed, and -nodes leaves the key file unencrypted, so it
            // loads without a passphrase.
            run_command("cd " + dir + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "
                        + name + ".key -out " + name + ".pem -days 30 -subj /CN=" + name + " 2>/dev/null");
        }
        run_command("cd " + dir + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem -days 30"
                    " -subj /CN=rsa 2>/dev/null");
    }
    // Returns a new chain on each call, which the caller must free. A failed load is recorded as a
    // test failure, but the chain is still returned.
    vrix_cert_chain_and_key *load(const std::string &name) const
    {
        vrix_cert_chain_and_key *c = vrix_cert_chain_and_key_new();
        std::string chain = slurp(dir + "/" + name + ".pem");
        std::string key = slurp(dir + "/" + name + ".key");
        EXPECT_EQ(vrix_cert_chain_and_key_load_pem(c, chain.c_str(), key.c_str()), 0) << vrix_strerror_name(vrix_errno);
        return c;
    }
};
// Made by the first suite set-up and deleted at suite tear-down. Key generation runs external
// commands, so it is not repeated for each test.
Keys *g_keys = nullptr;

// What the callbacks and completions saw; one per test.
struct Seen {
    // The operation last handed to the callback. The test owns it: tear-down frees whatever is
    // still here, so it must be set to null after an explicit free.
    vrix_async_pkey_op *op = nullptr;
    int callback_calls = 0;
    int callback_result = 0;
    bool perform_inside = false;
    vrix_pkey *inside_key = nullptr;
    int completions = 0;
    Bytes output;
    bool rsa_failed = false;
    vrix_async_offload_op *offload = nullptr;
    int offload_result = 0;
};
// The way from the callbacks to the current test's record. It is set in SetUp and null outside a
// test, so nothing may call back after tear-down.
Seen *seen = nullptr;

// Keeps the operation and, by default, returns at once with it unfinished, which makes the start
// call report "blocked". With perform_inside set it completes the whole operation before
// returning.
int pkey_callback(vrix_connection *conn, void *op)
{
    seen->callback_calls++;
    seen->op = static_cast<vrix_async_pkey_op *>(op);
    if (seen->perform_inside) {
        EXPECT_EQ(vrix_async_pkey_op_perform(seen->op, seen->inside_key), 0);
        EXPECT_EQ(vrix_async_pkey_op_apply(seen->op, conn), 0);
        EXPECT_EQ(vrix_async_pkey_op_free(seen->op), 0);
        // Already freed above; clearing the pointer keeps tear-down from freeing it a second time.
        seen->op = nullptr;
    }
    return seen->callback_result;
}

// Copies the signature into the record, so the test can check it after the library's blob is gone.
int sign_done(vrix_connection *, vrix_blob *signature)
{
    seen->completions++;
    seen->output.assign(signature->data, signature->data + signature->size);
    return 0;
}

// A failed RSA decryption arrives as a flag next to the output, not as an error, so both are
// recorded.
int decrypt_done(vrix_connection *, bool rsa_failed, vrix_blob *decrypted)
{
    seen->completions++;
    seen->rsa_failed = rsa_failed;
    seen->output.assign(decrypted->data, decrypted->data + decrypted->size);
    return 0;
}

// Stores the operation without performing it. A test makes the callback refuse by setting
// offload_result to something other than 0.
int offload_callback(vrix_connection *, void *op, void *)
{
    seen->offload = static_cast<vrix_async_offload_op *>(op);
    return seen->offload_result;
}

// Fixture with two server connections on one shared config. The second exists to show that an
// operation cannot be applied to a connection other than its own.
class AsyncPkey : public TlsTest {
protected:
    static void SetUpTestSuite()
    {
        if (g_keys == nullptr) {
            g_keys = new Keys();
        }
    }
    static void TearDownTestSuite()
    {
        delete g_keys;
        g_keys = nullptr;
    }
    void SetUp() override
    {
        TlsTest::SetUp();
        // Starts each test with an empty record before the callback that writes to it is
        // registered.
        s = Seen();
        seen = &s;
        ec = g_keys->load("ec");
        ec_other = g_keys->load("ec_other");
        rsa = g_keys->load("rsa");
        config = vrix_config_new_minimal();
        conn = vrix_connection_new(VRIX_SERVER);
        other = vrix_connection_new(VRIX_SERVER);
        ASSERT_NE(config, nullptr);
        ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
        ASSERT_EQ(vrix_connection_set_config(other, config), 0);
        // The chain whose key signs by default; tests that need RSA or a mismatched certificate
        // change this pointer.
        conn->handshake_params.our_chain_and_key = ec;
        ASSERT_EQ(vrix_config_set_async_pkey_callback(config, pkey_callback), 0);
    }
    void TearDown() override
    {
        // Operations go first, while their connection is still alive. Then come the connections,
        // then the config and chains that the connections refer to.
        if (s.op != nullptr) {
            EXPECT_EQ(vrix_async_pkey_op_free(s.op), 0);
        }
        EXPECT_EQ(vrix_connection_free(conn), 0);
        EXPECT_EQ(vrix_connection_free(other), 0);
        EXPECT_EQ(vrix_config_free(config), 0);
        EXPECT_EQ(vrix_cert_chain_and_key_free(ec), 0);
        EXPECT_EQ(vrix_cert_chain_and_key_free(ec_other), 0);
        EXPECT_EQ(vrix_cert_chain_and_key_free(rsa), 0);
        seen = nullptr;
        TlsTest::TearDown();
    }

    // A SHA-256 digest of "hello", not yet finished.
    void digest_of_hello(vrix_hash_state *state)
    {
        // These assertions leave just this helper, not the calling test, so a failure here is
        // recorded while the caller carries on.
        ASSERT_EQ(vrix_hash_new(state), 0);
        ASSERT_EQ(vrix_hash_init(state, VRIX_HASH_SHA256), 0);
        ASSERT_EQ(vrix_hash_update(state, "hello", 5), 0);
    }
    // The leaf certificate's public key; the caller frees it.
    static vrix_pkey public_key(vrix_cert_chain_and_key *chain)
    {
        vrix_pkey key = {};
        int type = -1;
        // Copies the blob's pointer and size, so the parser works on a local blob and the chain's
        // own record keeps its values.
        vrix_blob der = chain->cert_chain->head->raw;
        EXPECT_EQ(vrix_asn1der_to_public_key_and_type(&key, &type, &der), 0);
        return key;
    }
    // Checks a signature over "hello" with the public key from the chain's certificate. It builds
    // a fresh digest itself, so it does not depend on the state of the one used for signing.
    bool verifies(vrix_cert_chain_and_key *chain, const Bytes &signature)
    {
        vrix_hash_state digest = {};
        digest_of_hello(&digest);
        // The blob needs a pointer to writable bytes, and the parameter is const, so a local copy
        // is used.
        Bytes sig = signature;
        vrix_blob blob = { sig.data(), uint32_t(sig.size()), 0, 0 };
        vrix_pkey key = public_key(chain);
        bool ok = vrix_pkey_verify(&key, VRIX_SIGNATURE_ECDSA, &digest, &blob) == 0;
        vrix_pkey_free(&key);
        vrix_hash_free(&digest);
        return ok;
    }
    // Starts an ECDSA signature over "hello" on the main connection. The digest is freed right
    // after the call, although the operation may still be waiting to be performed.
    int start_sign()
    {
        vrix_hash_state digest = {};
        digest_of_hello(&digest);
        int r = vrix_async_pkey_sign(conn, VRIX_SIGNATURE_ECDSA, &digest, sign_done);
        // Freeing the digest may change the error code, so it is saved and put back for the
        // caller's check of why the start failed.
        int saved = vrix_errno;
        vrix_hash_free(&digest);
        vrix_errno = saved;
        return r;
    }

    Seen s;
    vrix_config *config = nullptr;
    vrix_connection *conn = nullptr;
    vrix_connection *other = nullptr;
    vrix_cert_chain_and_key *ec = nullptr;
    vrix_cert_chain_and_key *ec_other = nullptr;
    vrix_cert_chain_and_key *rsa = nullptr;
};

TEST_F(AsyncPkey, SignHandedToTheApplicationAndApplied)
{
    EXPECT_VRIX_FAIL(start_sign(), VRIX_ERR_ASYNC_BLOCKED);
    ASSERT_NE(s.op, nullptr);
    // Invoked, not complete: the callback returned 0 without performing, and the connection now
    // waits for the application.
    EXPECT_EQ(conn->async_pkey_state, VRIX_ASYNC_INVOKED);

    // Starts with the other kind, so the check below proves that the getter wrote to it.
    vrix_async_pkey_op_type type = VRIX_ASYNC_DECRYPT;
    EXPECT_VRIX_OK(vrix_async_pkey_op_get_op_type(s.op, &type));
    EXPECT_EQ(type, VRIX_ASYNC_SIGN);
    uint32_t size = 0;
    EXPECT_VRIX_OK(vrix_async_pkey_op_get_input_size(s.op, &size));
    // The input for signing is the finished SHA-256 digest, 32 bytes, and not the message. A
    // 31-byte buffer is refused instead of being filled in part.
    EXPECT_EQ(size, 32u);
    uint8_t input[32];
    EXPECT_VRIX_FAIL(vrix_async_pkey_op_get_input(s.op, input, 31), VRIX_ERR_SAFETY);
    EXPECT_VRIX_OK(vrix_async_pkey_op_get_input(s.op, input, 32));
    EXPECT_EQ(to_hex(input, 32), "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");

    // A second operation while this one is out.
    EXPECT_VRIX_FAIL(start_sign(), VRIX_ERR_ASYNC_MORE_THAN_ONE);
    // Still one call: the second start was refused before it reached the callback, so the stored
    // operation was not overwritten.
    EXPECT_EQ(s.callback_calls, 1);

    // The order is enforced: perform once, then apply once, on the connection that started it.
    // Each refused attempt leaves the operation usable, so the valid apply further down still
    // succeeds.
    EXPECT_VRIX_FAIL(vrix_async_pkey_op_apply(s.op, conn), VRIX_ERR_ASYNC_NOT_PERFORMED);
    EXPECT_VRIX_OK(vrix_async_pkey_op_perform(s.op, ec->private_key));
    EXPECT_VRIX_FAIL(vrix_async_pkey_op_perform(s.op, ec->private_key), VRIX_ERR_ASYNC_ALREADY_PERFORMED);
    EXPECT_VRIX_FAIL(vrix_async_pkey_op_apply(s.op, other), VRIX_ERR_ASYNC_WRONG_CONNECTION);
    // Sets by hand the mark of a receive in progress. Applying is refused while it is set and
    // works once it is cleared.
    conn->recv_in_use = 1;
    EXPECT_VRIX_FAIL(vrix_async_pkey_op_apply(s.op, conn), VRIX_ERR_REENTRANCY);
    conn->recv_in_use = 0;
    EXPECT_VRIX_OK(vrix_async_pkey_op_apply(s.op, conn));
    EXPECT_VRIX_FAIL(vrix_async_pkey_op_apply(s.op, conn), VRIX_ERR_ASYNC_ALREADY_APPLIED);
    EXPECT_EQ(conn->async_pkey_state, VRIX_ASYNC_COMPLETE);
    EXPECT_EQ(s.completions, 1);
    EXPECT_TRUE(verifies(ec, s.output));
}

// A signing message handler called again by the handshake: blocked while the operation is out, then it finds
// the message written once, and a later call starts afresh.
TEST_F(AsyncPkey, SigningHandlerResumesOnceAfterTheApplicationsSignature)
{
    // Starts as true, so the false below must have been written by the call, which found no
    // operation begun.
    bool done = true;
    EXPECT_VRIX_OK(vrix_async_pkey_sign_resume(conn, &done));
    EXPECT_FALSE(done);
    EXPECT_VRIX_FAIL(start_sign(), VRIX_ERR_ASYNC_BLOCKED);
    ASSERT_NE(s.op, nullptr);
    EXPECT_VRIX_FAIL(vrix_async_pkey_sign_resume(conn, &done), VRIX_ERR_ASYNC_BLOCKED);
    EXPECT_VRIX_OK(vrix_async_pkey_op_perform(s.op, ec->private_key));
    EXPECT_VRIX_OK(vrix_async_pkey_op_apply(s.op, conn));
    // This call reports the finished signature and also resets the state to not invoked. That is
    // why the next call reports "not done" again instead of repeating the message.
    EXPECT_VRIX_OK(vrix_async_pkey_sign_resume(conn, &done));
    EXPECT_TRUE(done);
    EXPECT_EQ(conn->async_pkey_state, VRIX_ASYNC_NOT_INVOKED);
    EXPECT_VRIX_OK(vrix_async_pkey_sign_resume(conn, &done));
    EXPECT_FALSE(done);
    EXPECT_EQ(s.completions, 1);
}

TEST_F(AsyncPkey, PerformedInsideTheCallbackDoesNotBlock)
{
    s.perform_inside = true;
    s.inside_key = ec->private_key;
    // The operation was performed, applied and freed before the callback returned, so the start
    // call succeeds instead of reporting "blocked".
    EXPECT_VRIX_OK(start_sign());
    EXPECT_EQ(s.completions, 1);
    EXPECT_TRUE(verifies(ec, s.output));
}

TEST_F(AsyncPkey, FailingCallback)
{
    // Any operation stored before the refusal stays in the record and is freed by tear-down.
    s.callback_result = 1;
    EXPECT_VRIX_FAIL(start_sign(), VRIX_ERR_ASYNC_CALLBACK_FAILED);
}

TEST_F(AsyncPkey, StrictModeChecksTheSignatureAgainstTheCertificate)
{
    struct Case {
        vrix_async_pkey_validation_mode mode;
        bool accepted;
    };
    // The operation is performed with the other pair's key in both runs. Strict mode compares the
    // result with the certificate and refuses it; fast mode skips that check and lets it through.
    for (Case c : { Case{ VRIX_ASYNC_PKEY_VALIDATION_STRICT, false }, Case{ VRIX_ASYNC_PKEY_VALIDATION_FAST, true } }) {
        SCOPED_TRACE(int(c.mode));
        // The previous run leaves the state invoked or complete. It is reset by hand, as a new
        // operation cannot start while one is out.
        conn->async_pkey_state = VRIX_ASYNC_NOT_INVOKED;
        s.completions = 0;
        ASSERT_EQ(vrix_config_set_async_pkey_validation_mode(config, c.mode), 0);
        EXPECT_VRIX_FAIL(start_sign(), VRIX_ERR_ASYNC_BLOCKED);
        EXPECT_VRIX_OK(vrix_async_pkey_op_perform(s.op, ec_other->private_key));
        if (c.accepted) {
            EXPECT_VRIX_OK(vrix_async_pkey_op_apply(s.op, conn));
            EXPECT_EQ(s.completions, 1);
        } else {
            EXPECT_VRIX_FAIL(vrix_async_pkey_op_apply(s.op, conn), VRIX_ERR_VERIFY_SIGNATURE);
            // A refused apply changes nothing on the connection: it stays invoked, and the
            // completion has not run.
            EXPECT_EQ(conn->async_pkey_state, VRIX_ASYNC_INVOKED);
            EXPECT_EQ(s.completions, 0);
        }
        EXPECT_VRIX_OK(vrix_async_pkey_op_free(s.op));
        // The next start overwrites this pointer, so the old operation must be freed and forgotten
        // first.
        s.op = nullptr;
    }
    // The right key passes the strict check.
    conn->async_pkey_state = VRIX_ASYNC_NOT_INVOKED;
    ASSERT_EQ(vrix_config_set_async_pkey_validation_mode(config, VRIX_ASYNC_PKEY_VALIDATION_STRICT), 0);
    EXPECT_VRIX_FAIL(start_sign(), VRIX_ERR_ASYNC_BLOCKED);
    EXPECT_VRIX_OK(vrix_async_pkey_op_perform(s.op, ec->private_key));
    EXPECT_VRIX_OK(vrix_async_pkey_op_apply(s.op, conn));
}

TEST_F(AsyncPkey, OutputSetByTheApplicationReplacesTheResult)
{
    EXPECT_VRIX_FAIL(start_sign(), VRIX_ERR_ASYNC_BLOCKED);
    EXPECT_VRIX_OK(vrix_async_pkey_op_perform(s.op, ec->private_key));
    const uint8_t mine[] = { 1, 2, 3 };
    EXPECT_VRIX_FAIL(vrix_async_pkey_op_set_output(s.op, nullptr, 3), VRIX_ERR_NULL);
    // Replaces the real signature made by perform. The default validation does not check it, so
    // the three bytes reach the completion as they are.
    EXPECT_VRIX_OK(vrix_async_pkey_op_set_output(s.op, mine, sizeof mine));
    EXPECT_VRIX_OK(vrix_async_pkey_op_apply(s.op, conn));
    EXPECT_EQ(s.output, Bytes(mine, mine + 3));
    EXPECT_VRIX_FAIL(vrix_async_pkey_op_set_validation_mode(s.op, 2), VRIX_ERR_INVALID_ARGUMENT);
}

TEST_F(AsyncPkey, RsaDecryptionThroughTheApplication)
{
    conn->handshake_params.our_chain_and_key = rsa;
    Bytes secret(48, 0x33);
    vrix_blob in = { secret.data(), 48, 0, 0 };
    // A 2048-bit RSA key gives blocks of 2048 / 8 = 256 bytes, which is also the input size
    // reported below.
    uint8_t encrypted[256];
    vrix_blob out = { encrypted, sizeof encrypted, 0, 0 };
    vrix_pkey rsa_public = public_key(rsa);
    ASSERT_EQ(vrix_pkey_encrypt(&rsa_public, &in, &out), 0);
    vrix_pkey_free(&rsa_public);

    uint8_t buffer[48] = { 0 };
    vrix_blob decrypted = { buffer, sizeof buffer, 0, 0 };
    // The operation reports 256 bytes of input: for decryption the input is the ciphertext itself,
    // not a digest.
    EXPECT_VRIX_FAIL(vrix_async_pkey_decrypt(conn, &out, &decrypted, decrypt_done), VRIX_ERR_ASYNC_BLOCKED);
    uint32_t size = 0;
    EXPECT_VRIX_OK(vrix_async_pkey_op_get_input_size(s.op, &size));
    EXPECT_EQ(size, 256u);
    vrix_hash_state copy = {};
    // There is no hash state behind a decryption, so asking for a copy is refused.
    EXPECT_VRIX_FAIL(vrix_async_pkey_op_copy_hash_state_for_testing(s.op, &copy), VRIX_ERR_SAFETY);
    EXPECT_VRIX_OK(vrix_async_pkey_op_perform(s.op, rsa->private_key));
    EXPECT_VRIX_OK(vrix_async_pkey_op_apply(s.op, conn));
    EXPECT_FALSE(s.rsa_failed);
    EXPECT_EQ(s.output, secret);

    // A block that does not decrypt is no error here: the flag or a different secret carries it.
    conn->async_pkey_state = VRIX_ASYNC_NOT_INVOKED;
    EXPECT_VRIX_OK(vrix_async_pkey_op_free(s.op));
    s.op = nullptr;
    // Flips all eight bits of one byte. The same XOR further down restores the block, because
    // applying it twice cancels out.
    encrypted[10] ^= 0xFF;
    EXPECT_VRIX_FAIL(vrix_async_pkey_decrypt(conn, &out, &decrypted, decrypt_done), VRIX_ERR_ASYNC_BLOCKED);
    EXPECT_VRIX_OK(vrix_async_pkey_op_perform(s.op, rsa->private_key));
    EXPECT_VRIX_OK(vrix_async_pkey_op_apply(s.op, conn));
    // Either outcome is accepted: the flag is set, or the completion receives bytes that differ
    // from the secret.
    EXPECT_TRUE(s.rsa_failed || s.output != secret);

    // Without a callback the library decrypts at once.
    encrypted[10] ^= 0xFF;
    ASSERT_EQ(vrix_config_set_async_pkey_callback(config, nullptr), 0);
    s.completions = 0;
    // With no callback registered, the completion has already run when the call returns, and the
    // secret is in the caller's buffer.
    EXPECT_VRIX_OK(vrix_async_pkey_decrypt(conn, &out, &decrypted, decrypt_done));
    EXPECT_EQ(s.completions, 1);
    EXPECT_FALSE(s.rsa_failed);
    EXPECT_EQ(Bytes(buffer, buffer + 48), secret);
}

TEST_F(AsyncPkey, SignWithoutCallbackAndVerifyAfterSign)
{
    ASSERT_EQ(vrix_config_set_async_pkey_callback(config, nullptr), 0);
    ASSERT_EQ(vrix_config_set_verify_after_sign(config, VRIX_VERIFY_AFTER_SIGN_ENABLED), 0);
    EXPECT_VRIX_OK(start_sign());
    EXPECT_TRUE(verifies(ec, s.output));
    // The certificate does not match the key that signs: caught before anything is sent.
    conn->handshake_params.our_chain_and_key = ec_other;
    vrix_pkey *saved = ec_other->private_key;
    // Puts the first pair's key under the second pair's certificate, so that signing works but the
    // check against the certificate must fail.
    ec_other->private_key = ec->private_key;
    EXPECT_VRIX_FAIL(start_sign(), VRIX_ERR_VERIFY_SIGNATURE);
    // Put back before tear-down, so that each chain is freed with its own key and none is shared
    // between two chains.
    ec_other->private_key = saved;
}

TEST_F(AsyncPkey, OffloadedVerification)
{
    // The verification below takes its key from here, as a server does when it checks a client's
    // signature.
    conn->handshake_params.client_public_key = public_key(ec);
    ASSERT_EQ(vrix_config_set_async_offload_callback(config, VRIX_ASYNC_OFFLOAD_PKEY_VERIFY, offload_callback, nullptr), 0);
    // A signature by the right key.
    s.perform_inside = true;
    s.inside_key = ec->private_key;
    ASSERT_EQ(vrix_config_set_async_pkey_callback(config, nullptr), 0);
    // The signing callback has just been removed, so this completes at once and leaves a valid
    // signature in the record.
    EXPECT_VRIX_OK(start_sign());
    Bytes good = s.output;
    // Points into the vector's storage and copies nothing, so a byte changed in the vector later
    // also changes what this blob shows.
    vrix_blob sig = { good.data(), uint32_t(good.size()), 0, 0 };

    vrix_hash_state digest = {};
    digest_of_hello(&digest);
    EXPECT_VRIX_FAIL(vrix_async_pkey_verify(conn, VRIX_SIGNATURE_ECDSA, &digest, &sig), VRIX_ERR_ASYNC_BLOCKED);
    ASSERT_NE(s.offload, nullptr);
    // A reset is accepted after the operation has been performed, not while it is still waiting.
    // Performing twice is refused too, until a reset makes the operation ready for reuse.
    EXPECT_VRIX_FAIL(vrix_async_offload_op_reset(s.offload), VRIX_ERR_INVALID_STATE);
    EXPECT_VRIX_FAIL(vrix_async_pkey_verify(conn, VRIX_SIGNATURE_ECDSA, &digest, &sig), VRIX_ERR_ASYNC_MORE_THAN_ONE);
    EXPECT_VRIX_OK(vrix_async_offload_op_perform(s.offload));
    EXPECT_VRIX_FAIL(vrix_async_offload_op_perform(s.offload), VRIX_ERR_INVALID_STATE);
    EXPECT_VRIX_OK(vrix_async_offload_op_reset(s.offload));

    // A bad signature fails in perform and leaves the operation invoked.
    good[good.size() - 1] ^= 1;
    EXPECT_VRIX_FAIL(vrix_async_pkey_verify(conn, VRIX_SIGNATURE_ECDSA, &digest, &sig), VRIX_ERR_ASYNC_BLOCKED);
    // The start call could not see the bad signature, as it just hands the work out; the error
    // comes from perform.
    EXPECT_VRIX_FAIL(vrix_async_offload_op_perform(s.offload), VRIX_ERR_VERIFY_SIGNATURE);
    EXPECT_EQ(s.offload->state, VRIX_ASYNC_INVOKED);

    // A refusing callback cancels.
    Conn third(VRIX_SERVER);
    // A separate connection, because the failed operation on the main one is still invoked and
    // would block a new start.
    ASSERT_EQ(vrix_connection_set_config(third, config), 0);
    s.offload_result = 1;
    EXPECT_VRIX_FAIL(vrix_async_pkey_verify(third, VRIX_SIGNATURE_ECDSA, &digest, &sig), VRIX_ERR_CANCELLED);
    vrix_hash_free(&digest);
}

// The kind-specific getter and setters refuse an operation of the other kind, copy the
// decryption input exactly and replace the output the completion sees.
TEST_F(AsyncPkey, KindSpecificInputAndOutput)
{
    EXPECT_VRIX_FAIL(start_sign(), VRIX_ERR_ASYNC_BLOCKED);
    const uint8_t sig[] = { 7, 7, 7, 7 };
    // Larger than the 256-byte RSA input, so the getter must copy the input's size and not fill
    // the whole buffer.
    uint8_t buf[300];
    EXPECT_VRIX_FAIL(vrix_async_pkey_get_input_decrypt(s.op, buf, sizeof buf), VRIX_ERR_INVALID_ARGUMENT);
    EXPECT_VRIX_FAIL(vrix_async_pkey_op_set_output_decrypt(s.op, sig, sizeof sig), VRIX_ERR_INVALID_ARGUMENT);
    EXPECT_VRIX_FAIL(vrix_async_pkey_op_set_output_sign(s.op, nullptr, 4), VRIX_ERR_NULL);
    EXPECT_VRIX_OK(vrix_async_pkey_op_set_output_sign(s.op, sig, sizeof sig));
    EXPECT_VRIX_OK(vrix_async_pkey_op_perform(s.op, ec->private_key));
    // Freed without being applied, so the connection does not learn that the operation is over;
    // its state is reset by hand below.
    EXPECT_VRIX_OK(vrix_async_pkey_op_free(s.op));
    s.op = nullptr;
    conn->async_pkey_state = VRIX_ASYNC_NOT_INVOKED;

    conn->handshake_params.our_chain_and_key = rsa;
    // Arbitrary bytes will do, since this block is not decrypted: the test supplies the output
    // itself.
    Bytes encrypted(256, 0x5A);
    vrix_blob in = { encrypted.data(), 256, 0, 0 };
    uint8_t out_bytes[48] = { 0 };
    vrix_blob decrypted = { out_bytes, sizeof out_bytes, 0, 0 };
    EXPECT_VRIX_FAIL(vrix_async_pkey_decrypt(conn, &in, &decrypted, decrypt_done), VRIX_ERR_ASYNC_BLOCKED);
    // One byte short of the 256 needed, so the getter refuses instead of truncating.
    EXPECT_VRIX_FAIL(vrix_async_pkey_get_input_decrypt(s.op, buf, 255), VRIX_ERR_SAFETY);
    EXPECT_VRIX_OK(vrix_async_pkey_get_input_decrypt(s.op, buf, sizeof buf));
    EXPECT_EQ(Bytes(buf, buf + 256), encrypted);
    EXPECT_VRIX_FAIL(vrix_async_pkey_op_set_output_sign(s.op, sig, sizeof sig), VRIX_ERR_INVALID_ARGUMENT);
    const Bytes secret(48, 0x42);
    EXPECT_VRIX_OK(vrix_async_pkey_op_set_output_decrypt(s.op, secret.data(), uint32_t(secret.size())));
    EXPECT_VRIX_OK(vrix_async_pkey_op_set_output(s.op, secret.data(), uint32_t(secret.size())));
    // No perform came before this: output supplied by the application is enough for apply, and the
    // completion receives those 48 bytes.
    EXPECT_VRIX_OK(vrix_async_pkey_op_apply(s.op, conn));
    EXPECT_EQ(s.output, secret);
}

}  // namespace

}  // namespace async_pkey_test
