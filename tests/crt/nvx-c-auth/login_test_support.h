#pragma once
#include "../../support/TestHelpers.h"

// What the login tests share: a python3 check of a proof header as the sign-in service would make it.

namespace login_test {

/*
 * Checks a proof header the way the sign-in service would (argv: header, target URL, PEM key file): the JOSE header
 * against openssl's public point, the claims, and the signature with python3-cryptography; prints jti and iat.
 */
inline const std::string kProofVerifierText = TEST_SCRIPT("login_test_support_proof_verifier.py");
inline const char *kProofVerifier = kProofVerifierText.c_str();

}  // namespace login_test
