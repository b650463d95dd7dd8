// JSON Web Tokens (RFC 7519): a header and a claims object, each written as compact JSON and
// base64url-encoded, joined by "." with the base64url signature of the two. The Google-like cloud
// MQTT client makes its password with one ("iat", "exp" and "aud", signed RS256 or ES256 with the
// device's private key); the decoding and verifying side checks HMAC, RSA and EC signatures.
//
// A verifier never trusts the token's own header for the algorithm: the caller names the one it
// expects, "none" is refused, a key of another family than the algorithm's is refused (a public
// key PEM taken as an HMAC secret would let anyone who knows that key forge tokens) and MACs are
// compared in constant time. The key never reaches a log line and is wiped when it is replaced.
//
// Status results are errno values: 0 for success, EINVAL (22) for an invalid argument, a
// malformed token or a signature that does not match, ENOMEM (12) when a cryptographic object
// cannot be allocated. The libcrypto work lives in JwtOpenssl.cpp.
//
// An object is used by one thread at a time; the functions keep no state of their own.
#pragma once

#include <memory>
#include <string>

namespace UtilsCpp {
class JsonVal;
}

namespace JsonWebToken {

// Families: HS* HMAC, RS* RSA PKCS#1 v1.5, ES* ECDSA, each with SHA-256, SHA-384 or SHA-512.
enum jwt_alg : int {
    JWT_ALG_NONE = 0,
    JWT_ALG_HS256 = 1,
    JWT_ALG_HS384 = 2,
    JWT_ALG_HS512 = 3,
    JWT_ALG_RS256 = 4,
    JWT_ALG_RS384 = 5,
    JWT_ALG_RS512 = 6,
    JWT_ALG_ES256 = 7,
    JWT_ALG_ES384 = 8,
    JWT_ALG_ES512 = 9,
    JWT_ALG_TERM = 10, // a name that is not one of the above
};

// The name of a value 0 to 9 ("none", "HS256" ... "ES512"); std::logic_error for any other.
const char* jwt_alg_str(jwt_alg alg);
// The value of a name compared without regard to case; JWT_ALG_TERM for any other name.
jwt_alg jwt_str_alg(const std::string& name);

class Jwt {
public:
    Jwt();
    virtual ~Jwt();
    Jwt(const Jwt&) = delete;
    Jwt& operator=(const Jwt&) = delete;

    // Wipes and empties the key; the algorithm becomes "none".
    void scrub_key();
    // Scrubs the key first; EINVAL for a value above 9, a signing algorithm with an empty key or
    // "none" with a key (the key then stays scrubbed), else keeps the algorithm and its key: the
    // shared secret for HMAC, a PEM private key to sign or a PEM public key to verify RSA and EC.
    [[nodiscard]] int set_alg(jwt_alg alg, const std::string& key);
    jwt_alg get_alg() const { return m_alg; }

    // Claim or header member `name` set to the JSON string `value` (numbers as their decimal
    // text), replacing an earlier one.
    void add_grant(const std::string& name, const std::string& value);
    void add_header(const std::string& name, const std::string& value);
    // Removes header member `name`; the empty name empties the whole header.
    void del_headers(const std::string& name);

    // Sets "alg" (and "typ" "JWT" for a signing algorithm) and gives the compact header text.
    std::string getHeaderJson();
    std::string getBodyJson() const;
    const std::shared_ptr<UtilsCpp::JsonVal>& getHeader() const { return m_headers; }
    const std::shared_ptr<UtilsCpp::JsonVal>& getClaims() const { return m_grants; }

    // header "." claims "." signature, all base64url; a failed signature (a key that does not suit
    // the algorithm) leaves an empty signature part, so the token ends with ".". Never throws for
    // a cryptographic failure.
    std::string encode();
    // The raw signature of `data` under the current algorithm and key; empty for "none" and on
    // any failure. ES* signatures are the JOSE form: R then S, each as wide as the curve.
    std::string sign(const std::string& data) const;

    // Standard padded Base64 text to base64url ("+" "-", "/" "_", no "=") and back (padding put
    // back from the length). Text transforms only: no byte is decoded.
    static std::string base64uri_encode(const std::string& text);
    static std::string base64uri_decode(const std::string& text);

    // Reads and checks a token signed with `expected` under `key` (secret or PEM public key).
    // EINVAL when `expected` is "none" or unknown, the token has not three parts, a part is not
    // base64url, the header or claims is not a JSON object, the header's "alg" is not `expected`
    // or its "typ" not "JWT", the key does not suit the algorithm, or the signature does not
    // match; ENOMEM as above. A header or claims part that is not JSON lets the JSON parser's
    // exception out. Only a token that verifies replaces the object's header, claims, algorithm
    // and key; on any failure the object is left as it was.
    [[nodiscard]] int decode(const std::string& token, const std::string& key, jwt_alg expected);
    // Checks the base64url signature part of a token against `data` with the object's algorithm
    // and key: EINVAL unless that algorithm is `expected` and not "none", and for a signature that
    // does not match; 0 when it matches.
    [[nodiscard]] int verify(const std::string& data, const std::string& signature, jwt_alg expected) const;

private:
    jwt_alg m_alg = JWT_ALG_NONE;
    std::string m_key;
    std::shared_ptr<UtilsCpp::JsonVal> m_grants;
    std::shared_ptr<UtilsCpp::JsonVal> m_headers;
};

} // namespace JsonWebToken
