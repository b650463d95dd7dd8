/*
 * Builds, signs and checks JSON Web Tokens. For writing, set_alg stores the algorithm and key,
 * grants and headers are added, and encode joins the encoded header, body and signature with dots.
 * For reading, decode checks a token against the algorithm and key its caller expects and takes
 * over the contents only when everything matches. Both directions share m_alg and m_key, which
 * scrub_key wipes before they are replaced and when the object dies. Integer results are 0 for
 * success and nonzero for a refusal; malformed JSON raises the parser's exception instead.
 */
#include "remote/Jwt.h"

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Base64.h"
#include "remote/JwtOpenssl.h"

#include <openssl/crypto.h>

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace JsonWebToken {

namespace {

using UtilsCpp::JsonVal;

// Indexed by the jwt_alg value, so the order must follow the enumeration from JWT_ALG_NONE to
// JWT_ALG_ES512.
constexpr const char* kAlgNames[] = {"none",  "HS256", "HS384", "HS512", "RS256",
                                     "RS384", "RS512", "ES256", "ES384", "ES512"};

// These range tests depend on the enumeration's order: the HMAC algorithms come first among the
// signing ones and "none" lies outside.
bool IsSigning(jwt_alg alg) {
    return alg >= JWT_ALG_HS256 && alg <= JWT_ALG_ES512;
}
bool IsHmac(jwt_alg alg) {
    return alg >= JWT_ALG_HS256 && alg <= JWT_ALG_HS512;
}

std::shared_ptr<JsonVal> NewObject() {
    auto value = std::make_shared<JsonVal>();
    value->m_type = JsonVal::TYPE_OBJECT;
    return value;
}

// Only the base64url alphabet, and a length a Base64 text can have without its padding. The
// system's Base64 decoder stops quietly at the first foreign character, which would let a
// token's part carry bytes that nobody reads.
bool IsBase64Url(const std::string& part) {
    // One character left over after groups of four carries 6 bits, too few for a byte; two or
    // three left over give one or two bytes.
    if (part.size() % 4 == 1)
        return false;
    for (unsigned char c : part) {
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// The text member `key` when it is a JSON string; empty otherwise.
std::string StringMember(const JsonVal& object, const char* key) {
    std::shared_ptr<JsonVal> member = object.getValue(key);
    return member && member->m_type == JsonVal::TYPE_STRING ? member->m_text : std::string();
}

// A token part decoded and parsed into a new JSON object: EINVAL for a part that is not base64url
// or a value that is not an object; the JSON parser's exception for a text that is not JSON.
int b64_decode_json(const std::string& part, std::shared_ptr<JsonVal>& out) {
    if (!IsBase64Url(part))
        return EINVAL;
    auto value = std::make_shared<JsonVal>();
    value->parse(UtilsCpp::base64_decode(Jwt::base64uri_decode(part)));
    if (value->m_type != JsonVal::TYPE_OBJECT)
        return EINVAL;
    out = std::move(value);
    return 0;
}

// The header's algorithm must be the one the caller expects (never "none"), with "typ" "JWT".
int verify_head(const std::shared_ptr<JsonVal>& header, jwt_alg expected) {
    // A missing or non-text "alg" reads as empty and becomes JWT_ALG_TERM, which is refused. The
    // token's own claim never selects the algorithm: if HS256 were accepted where RS256 is
    // expected, the public key would serve as an HMAC secret.
    const jwt_alg alg = jwt_str_alg(StringMember(*header, "alg"));
    if (alg == JWT_ALG_TERM || alg != expected || !IsSigning(alg))
        return EINVAL;
    return StringMember(*header, "typ") == "JWT" ? 0 : EINVAL;
}

// The signature part of a token checked against `data` with this algorithm and key.
int VerifyWith(jwt_alg alg, const std::string& key, const std::string& data, const std::string& signature) {
    // The HMAC check receives the signature still in its encoded text form, while the PEM check
    // needs the decoded bytes.
    if (IsHmac(alg))
        return verify_sha_hmac(alg, key, data, signature);
    if (!IsSigning(alg) || !IsBase64Url(signature))
        return EINVAL;
    const std::string raw = UtilsCpp::base64_decode(Jwt::base64uri_decode(signature));
    if (raw.empty())
        return EINVAL;
    return verify_sha_pem(alg, key, data, raw);
}

} // namespace

const char* jwt_alg_str(jwt_alg alg) {
    if (alg < JWT_ALG_NONE || alg > JWT_ALG_ES512)
        throw std::logic_error("jwt_alg_str: unknown algorithm " + std::to_string(static_cast<int>(alg)));
    return kAlgNames[alg];
}

jwt_alg jwt_str_alg(const std::string& name) {
    for (int i = JWT_ALG_NONE; i <= JWT_ALG_ES512; ++i) {
        // strcasecmp stops at a zero byte, so the length is compared too; otherwise "HS256"
        // followed by a zero byte and more text would match.
        if (strcasecmp(name.c_str(), kAlgNames[i]) == 0 && name.size() == strlen(kAlgNames[i]))
            return static_cast<jwt_alg>(i);
    }
    return JWT_ALG_TERM;
}

Jwt::Jwt() : m_grants(NewObject()), m_headers(NewObject()) {
    scrub_key();
}

Jwt::~Jwt() {
    scrub_key();
}

// The bytes are overwritten before clear, which only resets the length and may leave them in
// memory. OPENSSL_cleanse is used because a compiler may drop a plain memset whose result is not
// read.
void Jwt::scrub_key() {
    if (!m_key.empty())
        OPENSSL_cleanse(m_key.data(), m_key.size());
    m_key.clear();
    m_alg = JWT_ALG_NONE;
}

// The old key goes first, so a refused call leaves the object with no key and the algorithm
// "none", not with its earlier setting. "none" accepts only an empty key, the others only a
// non-empty one.
int Jwt::set_alg(jwt_alg alg, const std::string& key) {
    scrub_key();
    if (alg < JWT_ALG_NONE || alg > JWT_ALG_ES512)
        return EINVAL;
    if (alg == JWT_ALG_NONE) {
        return key.empty() ? 0 : EINVAL;
    }
    if (key.empty())
        return EINVAL;
    m_key = key;
    m_alg = alg;
    return 0;
}

void Jwt::add_grant(const std::string& name, const std::string& value) {
    m_grants->setAttribString(name, value);
}

void Jwt::add_header(const std::string& name, const std::string& value) {
    m_headers->setAttribString(name, value);
}

void Jwt::del_headers(const std::string& name) {
    // An empty name stands for all headers and starts again with a new object.
    if (name.empty()) {
        m_headers = NewObject();
        return;
    }
    m_headers->removeAttrib(name);
}

// Not const, since it writes "alg", and "typ" when signing, into m_headers itself. That happens at
// each call, so the header names the algorithm in force at that moment.
std::string Jwt::getHeaderJson() {
    if (m_alg != JWT_ALG_NONE)
        m_headers->setAttribString("typ", "JWT");
    m_headers->setAttribString("alg", jwt_alg_str(m_alg));
    return m_headers->toJson(0);
}

std::string Jwt::getBodyJson() const {
    return m_grants->toJson(0);
}

std::string Jwt::encode() {
    const std::string head = base64uri_encode(UtilsCpp::base64_encode(getHeaderJson()));
    const std::string body = base64uri_encode(UtilsCpp::base64_encode(getBodyJson()));
    // The signature covers the encoded text, not the JSON, because a reader checks exactly the
    // characters it received.
    const std::string input = head + "." + body;
    // An unsigned token keeps its second dot, with an empty third part.
    if (m_alg == JWT_ALG_NONE)
        return input + ".";
    const std::string signature = sign(input);
    if (signature.empty())
        return input + ".";
    return input + "." + base64uri_encode(UtilsCpp::base64_encode(signature));
}

std::string Jwt::sign(const std::string& data) const {
    if (IsHmac(m_alg))
        return sign_sha_hmac(m_alg, m_key, data);
    if (IsSigning(m_alg))
        return sign_sha_pem(m_alg, m_key, data);
    return {};
}

std::string Jwt::base64uri_encode(const std::string& text) {
    std::string url;
    url.reserve(text.size());
    for (char c : text) {
        if (c == '=')
            continue;
        url += c == '+' ? '-' : c == '/' ? '_' : c;
    }
    return url;
}

std::string Jwt::base64uri_decode(const std::string& text) {
    std::string standard;
    standard.reserve(text.size() + 3);
    for (char c : text)
        standard += c == '-' ? '+' : c == '_' ? '/' : c;
    // Indexed by the length modulo 4: "QQ" has remainder 2 and becomes "QQ==", while remainder 3
    // takes one "=". Callers in this namespace have already refused remainder 1 through
    // IsBase64Url.
    static const char* const kPadding[] = {"", "===", "==", "="};
    standard += kPadding[text.size() % 4];
    return standard;
}

// The steps run from the header to the claims to the signature, and the first failure ends the
// call. Results stay in local variables until the end, so neither an error code nor a parser
// exception changes the object.
int Jwt::decode(const std::string& token, const std::string& key, jwt_alg expected) {
    if (!IsSigning(expected))
        return EINVAL;
    const size_t first = token.find('.');
    if (first == std::string::npos)
        return EINVAL;
    const size_t second = token.find('.', first + 1);
    if (second == std::string::npos)
        return EINVAL;
    const std::string headPart = token.substr(0, first);
    const std::string bodyPart = token.substr(first + 1, second - first - 1);

    std::shared_ptr<JsonVal> header;
    int status = b64_decode_json(headPart, header);
    if (status == 0)
        status = verify_head(header, expected);
    if (status != 0)
        return status;
    std::shared_ptr<JsonVal> claims;
    status = b64_decode_json(bodyPart, claims);
    if (status != 0)
        return status;
    // Checked over the parts as received; writing the parsed JSON out again could change spacing
    // or member order and break a valid signature.
    status = VerifyWith(expected, key, headPart + "." + bodyPart, token.substr(second + 1));
    if (status != 0)
        return status;

    // From here on nothing is refused: the object takes over key, algorithm, header and claims
    // together, so a later verify can use the same key.
    scrub_key();
    m_key = key;
    m_alg = expected;
    m_headers = std::move(header);
    m_grants = std::move(claims);
    return 0;
}

// Uses the key stored by set_alg or decode. A new object holds "none" and therefore gets EINVAL
// for any expected algorithm, as does one set up for a different algorithm.
int Jwt::verify(const std::string& data, const std::string& signature, jwt_alg expected) const {
    if (!IsSigning(expected) || m_alg != expected)
        return EINVAL;
    return VerifyWith(m_alg, m_key, data, signature);
}

} // namespace JsonWebToken
