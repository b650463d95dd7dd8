// The libcrypto side of the JSON Web Tokens: HMAC, RSA PKCS#1 v1.5 and ECDSA signatures over
// SHA-256/384/512, through the OpenSSL 3 EVP interfaces only. Every libcrypto object is local to
// one call and freed on every path, so the functions are reentrant.
//
// Keys are never logged. A PEM key that is protected by a pass phrase is refused (no prompt is
// ever shown: the process has no terminal).
#pragma once

#include "remote/Jwt.h"

#include <string>

namespace JsonWebToken {

// The MAC of `data` under the secret (32, 48 or 64 bytes for HS256/384/512); empty for an
// algorithm outside the HMAC family or when libcrypto fails.
std::string sign_sha_hmac(jwt_alg alg, const std::string& key, const std::string& data);

// The signature of `data` with the PEM private key: the PKCS#1 v1.5 bytes for RS*, the JOSE form
// for ES* (R then S, big-endian, each zero-filled to the curve's byte size: 64 bytes for P-256).
// Empty for an algorithm outside those families, a key that cannot be read or is of the other
// family, or when libcrypto fails.
std::string sign_sha_pem(jwt_alg alg, const std::string& key, const std::string& data);

// Checks the base64url signature part `signature` of a token against the MAC of `data`, text for
// text and in constant time: 0 when equal; EINVAL when it differs, for an algorithm outside the
// HMAC family, an empty secret or one that holds a PEM block (a key of another family); ENOMEM
// when libcrypto cannot allocate.
int verify_sha_hmac(jwt_alg alg, const std::string& key, const std::string& data, const std::string& signature);

// Checks the raw signature bytes against `data` with the PEM public key: 0 when it verifies;
// EINVAL for an empty signature, a key that cannot be read or is of the other family, an ES*
// signature that is not exactly twice the curve's byte size, or a signature that does not verify;
// ENOMEM when libcrypto cannot allocate.
int verify_sha_pem(jwt_alg alg, const std::string& key, const std::string& data, const std::string& signature);

} // namespace JsonWebToken
