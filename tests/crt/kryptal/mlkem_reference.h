// A reference ML-KEM written directly from the standard's algorithms (key generation,
// encryption, decryption, the sampling and the codecs), in python3 with hashlib's SHA-3 and
// SHAKE, which the ML-KEM tests run as an outside oracle. One request per input line:
//   kat <k> <d||z hex> <m hex>  -> ek dk c K Kbar (Kbar: decapsulation of c with bit 0 of
//                                  byte 5 flipped, which must be the rejection secret)
//   decaps <k> <c hex> <dk hex> -> K
//   sample <34-byte seed hex>   -> consumed-byte count, then the 256 coefficients
//   longrho <k>                 -> a rho for which some matrix entry needs more than 504 bytes
//   ntt <256 values>            -> NTT mod q, standard order
//   basemul <k> <a: 256k values> <b: 256k values> -> sum of a_j o b_j times 2^-16, mod q

#ifndef OMBREL_TESTS_CRT_KRYPTAL_MLKEM_REFERENCE_H
#define OMBREL_TESTS_CRT_KRYPTAL_MLKEM_REFERENCE_H
#include "../../support/TestHelpers.h"

namespace kryptal_test {

inline const std::string kMlkemReferenceText = TEST_SCRIPT("mlkem_reference.py");
inline const char *const kMlkemReference = kMlkemReferenceText.c_str();

}  // namespace kryptal_test

#endif
