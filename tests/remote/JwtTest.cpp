#include "remote/Jwt.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Base64.h"
#include "support/ClientProgram.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace jwt_test {

namespace {

using namespace JsonWebToken;
using tolmtest::RunClientProgram;
using tolmtest::TempDir;

constexpr unsigned kToolTimeoutMs = 15000;

// Debian's Python with its JSON Web Token module (not a pyenv one on PATH): the independent
// signer and verifier of the tokens, and the plain HMAC of the standard library.
const char* const kChecker = R"(import sys, json, time, hmac, hashlib, base64, jwt
mode = sys.argv[1]
if mode == 'verify':
    alg, pub, tokens, aud = sys.argv[2:6]
    key = open(pub, 'rb').read()
    n = 0
    for t in open(tokens).read().split():
        # The claims are JSON strings as the cloud service takes them, which this module's own
        # time checks do not read: they are checked here.
        c = jwt.decode(t, key, algorithms=[alg], audience=aud, options={'verify_exp': False, 'verify_iat': False})
        now = time.time()
        assert int(c['exp']) > now and int(c['iat']) <= now + 60, c
        h = jwt.get_unverified_header(t)
        assert h == {'alg': alg, 'typ': 'JWT'}, h
        n += 1
    sys.stdout.write(str(n))
elif mode == 'sign':
    alg, keyfile, claims = sys.argv[2:5]
    sys.stdout.write(jwt.encode(json.loads(claims), open(keyfile, 'rb').read(), algorithm=alg))
elif mode == 'hmac':
    digest, secret, data = sys.argv[2:5]
    mac = hmac.new(open(secret, 'rb').read(), data.encode(), getattr(hashlib, digest)).digest()
    sys.stdout.write(base64.urlsafe_b64encode(mac).decode().rstrip('='))
)";

// Keys made once per test program by openssl in a temporary folder.
struct KeySet {
    TempDir dir;
    std::string checker;
    std::string rsa, rsaPub, rsa2Pub, p256, p256Pub, p384, p384Pub, p521, p521Pub, encrypted;
};

std::string Openssl(const std::vector<std::string>& args) {
    tolmtest::ClientRun run = RunClientProgram("/usr/bin/openssl", args, "openssl", kToolTimeoutMs);
    if (run.exitStatus != 0)
        throw std::runtime_error("openssl failed: " + run.output);
    return run.output;
}

// A private key of the algorithm and its public key next to it (".pub").
std::string MakeKey(const TempDir& dir, const std::string& name, const std::vector<std::string>& options) {
    std::string path = dir.file(name + ".pem");
    std::vector<std::string> args = {"genpkey"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-out", path});
    Openssl(args);
    Openssl({"pkey", "-in", path, "-pubout", "-out", path + ".pub"});
    return path;
}

const KeySet& Keys() {
    // Destroyed at the program's exit, and its folder with it.
    static const std::unique_ptr<const KeySet> keys = [] {
        auto k = std::make_unique<KeySet>();
        k->checker = k->dir.write("check.py", kChecker);
        k->rsa = MakeKey(k->dir, "rsa", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
        k->rsaPub = k->rsa + ".pub";
        k->rsa2Pub = MakeKey(k->dir, "rsa2", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"}) + ".pub";
        k->p256 = MakeKey(k->dir, "p256", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
        k->p256Pub = k->p256 + ".pub";
        k->p384 = MakeKey(k->dir, "p384", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"});
        k->p384Pub = k->p384 + ".pub";
        k->p521 = MakeKey(k->dir, "p521", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-521"});
        k->p521Pub = k->p521 + ".pub";
        k->encrypted = k->dir.file("encrypted.pem");
        Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-aes-128-cbc", "-pass",
                 "pass:secret", "-out", k->encrypted});
        return std::unique_ptr<const KeySet>(std::move(k));
    }();
    return *keys;
}

std::string Read(const std::string& path) {
    return TempDir::read(path);
}

std::string Python(const std::vector<std::string>& args) {
    std::vector<std::string> all = {Keys().checker};
    all.insert(all.end(), args.begin(), args.end());
    tolmtest::ClientRun run = RunClientProgram("/usr/bin/python3", all, "python3-jwt", kToolTimeoutMs);
    EXPECT_EQ(run.exitStatus, 0) << "install the Debian packages python3-jwt and python3-cryptography\n" << run.output;
    return run.output;
}

std::vector<std::string> Parts(const std::string& token) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = token.find('.', start);
        parts.push_back(token.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            return parts;
        start = dot + 1;
    }
}

std::string Url(const std::string& bytes) {
    return Jwt::base64uri_encode(UtilsCpp::base64_encode(bytes));
}
std::string Bytes(const std::string& url) {
    return UtilsCpp::base64_decode(Jwt::base64uri_decode(url));
}

// The password of the Google-like cloud client: "iat", "exp" and "aud" as JSON strings.
std::string CloudToken(jwt_alg alg, const std::string& keyPath, const std::string& project = "proj1") {
    const long now = static_cast<long>(time(nullptr));
    Jwt token;
    token.add_grant("iat", std::to_string(now));
    token.add_grant("exp", std::to_string(now + 86400));
    token.add_grant("aud", project);
    EXPECT_EQ(token.set_alg(alg, Read(keyPath)), 0);
    return token.encode();
}

TEST(JwtAlgorithm, NamesAndValuesBothWays) {
    const char* names[] = {"none", "HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "ES256", "ES384", "ES512"};
    for (int i = 0; i <= 9; ++i) {
        EXPECT_STREQ(jwt_alg_str(static_cast<jwt_alg>(i)), names[i]);
        EXPECT_EQ(jwt_str_alg(names[i]), i);
    }
    struct Case {
        std::string name;
        jwt_alg alg;
    };
    const Case cases[] = {{"rs256", JWT_ALG_RS256}, {"Es512", JWT_ALG_ES512},
                          {"NONE", JWT_ALG_NONE},   {"", JWT_ALG_TERM},
                          {"RS256 ", JWT_ALG_TERM}, {"HS1", JWT_ALG_TERM},
                          {"PS256", JWT_ALG_TERM},  {std::string("HS256\0x", 7), JWT_ALG_TERM}};
    for (const Case& c : cases)
        EXPECT_EQ(jwt_str_alg(c.name), c.alg) << c.name;
    EXPECT_THROW(jwt_alg_str(JWT_ALG_TERM), std::logic_error);
    EXPECT_THROW(jwt_alg_str(static_cast<jwt_alg>(-1)), std::logic_error);
}

TEST(JwtSetAlg, RefusesAMissingOrNeedlessKeyAndScrubsFirst) {
    struct Case {
        int alg;
        std::string key;
        int status;
        jwt_alg after;
    };
    const Case cases[] = {
        {JWT_ALG_RS256, "", EINVAL, JWT_ALG_NONE}, {JWT_ALG_NONE, "k", EINVAL, JWT_ALG_NONE},
        {JWT_ALG_NONE, "", 0, JWT_ALG_NONE},       {JWT_ALG_HS256, "s", 0, JWT_ALG_HS256},
        {JWT_ALG_ES512, "k", 0, JWT_ALG_ES512},    {JWT_ALG_TERM, "s", EINVAL, JWT_ALG_NONE},
        {-1, "s", EINVAL, JWT_ALG_NONE},           {42, "s", EINVAL, JWT_ALG_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alg);
        Jwt token;
        // A working secret first: a refused call must not leave it behind.
        ASSERT_EQ(token.set_alg(JWT_ALG_HS256, "old secret"), 0);
        EXPECT_EQ(token.set_alg(static_cast<jwt_alg>(c.alg), c.key), c.status);
        EXPECT_EQ(token.get_alg(), c.after);
        if (c.status != 0) {
            EXPECT_EQ(token.sign("data"), "");
        }
    }
}

TEST(JwtBase64Url, DropsPaddingAndPutsItBack) {
    struct Case {
        std::string standard, url;
    };
    const Case cases[] = {{"", ""},         {"YQ==", "YQ"},   {"YWI=", "YWI"},
                          {"YWJj", "YWJj"}, {"+/+/", "-_-_"}, {"a+b/c===", "a-b_c"}};
    for (const Case& c : cases) {
        EXPECT_EQ(Jwt::base64uri_encode(c.standard), c.url) << c.standard;
        if (c.standard != "a+b/c===") {
            EXPECT_EQ(Jwt::base64uri_decode(c.url), c.standard) << c.url;
        }
    }
    EXPECT_EQ(Jwt::base64uri_decode("Y"), "Y===");
    EXPECT_EQ(Jwt::base64uri_decode("-_"), "+/==");
    // Every length of data survives the round trip, and none of its url forms is padded.
    std::string data;
    for (int n = 0; n < 40; ++n) {
        EXPECT_EQ(Bytes(Url(data)), data);
        EXPECT_EQ(Url(data).find('='), std::string::npos);
        data += static_cast<char>(n * 67 + 251);
    }
}

TEST(JwtEncode, HeaderAndClaimsAreCompactJsonInKeyOrder) {
    Jwt none;
    none.add_grant("sub", "dev1");
    const std::string plain = none.encode();
    const std::vector<std::string> parts = Parts(plain);
    ASSERT_EQ(parts.size(), 3U);
    EXPECT_EQ(Bytes(parts[0]), R"({"alg":"none"})");
    EXPECT_EQ(Bytes(parts[1]), R"({"sub":"dev1"})");
    EXPECT_EQ(parts[2], "");

    Jwt cloud;
    cloud.add_grant("iat", "1700000000");
    cloud.add_grant("exp", "1700086400");
    cloud.add_grant("aud", "old");
    cloud.add_grant("aud", "proj1");
    ASSERT_EQ(cloud.set_alg(JWT_ALG_RS256, Read(Keys().rsa)), 0);
    const std::vector<std::string> signedParts = Parts(cloud.encode());
    ASSERT_EQ(signedParts.size(), 3U);
    EXPECT_EQ(Bytes(signedParts[0]), R"({"alg":"RS256","typ":"JWT"})");
    EXPECT_EQ(Bytes(signedParts[1]), R"({"aud":"proj1","exp":"1700086400","iat":"1700000000"})");
    EXPECT_EQ(Bytes(signedParts[2]).size(), 256U);

    cloud.add_header("kid", "k1");
    EXPECT_EQ(cloud.getHeaderJson(), R"({"alg":"RS256","kid":"k1","typ":"JWT"})");
    cloud.del_headers("kid");
    EXPECT_EQ(cloud.getHeaderJson(), R"({"alg":"RS256","typ":"JWT"})");
    cloud.add_header("kid", "k1");
    cloud.del_headers("");
    ASSERT_EQ(cloud.set_alg(JWT_ALG_NONE, ""), 0);
    EXPECT_EQ(cloud.getHeaderJson(), R"({"alg":"none"})");
}

TEST(JwtEncode, AKeyThatDoesNotSuitLeavesAnEmptySignature) {
    struct Case {
        jwt_alg alg;
        std::string key;
    };
    const Case cases[] = {
        {JWT_ALG_RS256, Read(Keys().p256)},      // EC key for RSA
        {JWT_ALG_ES256, Read(Keys().rsa)},       // RSA key for EC
        {JWT_ALG_RS256, Read(Keys().rsaPub)},    // a public key cannot sign
        {JWT_ALG_ES256, "not a key at all"},     //
        {JWT_ALG_ES256, Read(Keys().encrypted)}, // protected by a pass phrase: refused, never prompted for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.substr(0, 40));
        Jwt token;
        token.add_grant("aud", "proj1");
        ASSERT_EQ(token.set_alg(c.alg, c.key), 0);
        const std::string encoded = token.encode();
        EXPECT_EQ(encoded.back(), '.');
        EXPECT_EQ(Parts(encoded).size(), 3U);
        EXPECT_EQ(token.sign("data"), "");
    }
}

TEST(JwtInterop, OurCloudTokensVerifyWithPythonJwt) {
    struct Case {
        jwt_alg alg;
        std::string key, pub;
        size_t signatureBytes;
    };
    const KeySet& k = Keys();
    const Case cases[] = {
        {JWT_ALG_RS256, k.rsa, k.rsaPub, 256},  {JWT_ALG_RS384, k.rsa, k.rsaPub, 256},
        {JWT_ALG_RS512, k.rsa, k.rsaPub, 256},  {JWT_ALG_ES256, k.p256, k.p256Pub, 64},
        {JWT_ALG_ES384, k.p384, k.p384Pub, 96}, {JWT_ALG_ES512, k.p521, k.p521Pub, 132},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        const std::string name = jwt_alg_str(c.alg);
        SCOPED_TRACE(name);
        std::string tokens;
        for (int i = 0; i < 3; ++i) {
            const std::string token = CloudToken(c.alg, c.key);
            // The signature is the JOSE form python3-jwt reads: raw R || S for EC, not DER.
            EXPECT_EQ(Bytes(Parts(token)[2]).size(), c.signatureBytes);
            tokens += token + "\n";
        }
        EXPECT_EQ(Python({"verify", name, c.pub, tmp.write(name + ".tokens", tokens), "proj1"}), "3");
        // The audience is checked there too: a token for another project is not taken.
        tolmtest::ClientRun other = RunClientProgram(
            "/usr/bin/python3", {k.checker, "verify", name, c.pub, tmp.file(name + ".tokens"), "other"}, "python3-jwt",
            kToolTimeoutMs);
        EXPECT_NE(other.exitStatus, 0);
    }
}

TEST(JwtInterop, Es256KeepsLeadingZerosOfAShortCoordinate) {
    // About one signature in 128 has R or S below 2^248: sign until one shows (the chance of
    // none in 4000 is below 1e-13), then let python3-jwt check that the zero-filled form is the
    // one it verifies.
    std::string shortToken;
    for (int i = 0; i < 4000 && shortToken.empty(); ++i) {
        const std::string t = CloudToken(JWT_ALG_ES256, Keys().p256);
        const std::string raw = Bytes(Parts(t)[2]);
        ASSERT_EQ(raw.size(), 64U);
        if (raw[0] == '\0' || raw[32] == '\0')
            shortToken = t;
    }
    ASSERT_FALSE(shortToken.empty());
    TempDir tmp;
    EXPECT_EQ(Python({"verify", "ES256", Keys().p256Pub, tmp.write("short.tokens", shortToken), "proj1"}), "1");
    Jwt reader;
    EXPECT_EQ(reader.decode(shortToken, Read(Keys().p256Pub), JWT_ALG_ES256), 0);
}

TEST(JwtInterop, PythonJwtTokensDecodeWithOurs) {
    struct Case {
        jwt_alg alg;
        std::string signKey, verifyKey;
    };
    const KeySet& k = Keys();
    TempDir tmp;
    const std::string secret = tmp.write("secret", std::string("s\0e\xff"
                                                               "cret of 32 bytes, binary too.",
                                                               32));
    const Case cases[] = {
        {JWT_ALG_RS256, k.rsa, Read(k.rsaPub)},   {JWT_ALG_RS512, k.rsa, Read(k.rsaPub)},
        {JWT_ALG_ES256, k.p256, Read(k.p256Pub)}, {JWT_ALG_ES384, k.p384, Read(k.p384Pub)},
        {JWT_ALG_ES512, k.p521, Read(k.p521Pub)}, {JWT_ALG_HS256, secret, Read(secret)},
        {JWT_ALG_HS512, secret, Read(secret)},
    };
    for (const Case& c : cases) {
        const std::string name = jwt_alg_str(c.alg);
        SCOPED_TRACE(name);
        const std::string token = Python({"sign", name, c.signKey, R"({"aud":"proj1","sub":"dev1","n":5})"});
        Jwt reader;
        ASSERT_EQ(reader.decode(token, c.verifyKey, c.alg), 0) << token;
        EXPECT_EQ(reader.get_alg(), c.alg);
        EXPECT_EQ(reader.getClaims()->getString("sub"), "dev1");
        EXPECT_EQ(reader.getClaims()->getNumber("n", -1), 5);
        EXPECT_EQ(reader.getHeader()->getString("typ"), "JWT");
        // The decoded object holds the token's algorithm and key: it checks the same parts again.
        const std::vector<std::string> parts = Parts(token);
        EXPECT_EQ(reader.verify(parts[0] + "." + parts[1], parts[2], c.alg), 0);
        EXPECT_EQ(reader.verify(parts[0] + "." + parts[1] + " ", parts[2], c.alg), EINVAL);
        EXPECT_EQ(
            reader.verify(parts[0] + "." + parts[1], parts[2], c.alg == JWT_ALG_HS256 ? JWT_ALG_HS512 : JWT_ALG_HS256),
            EINVAL);
        EXPECT_EQ(reader.verify(parts[0] + "." + parts[1], parts[2], JWT_ALG_NONE), EINVAL);
    }
}

TEST(JwtInterop, HmacSignaturesEqualPythonHmac) {
    struct Case {
        jwt_alg alg;
        const char* digest;
    };
    const Case cases[] = {{JWT_ALG_HS256, "sha256"}, {JWT_ALG_HS384, "sha384"}, {JWT_ALG_HS512, "sha512"}};
    TempDir tmp;
    const std::string secretBytes("k\0\x01\x80\xfe secret", 13);
    const std::string secret = tmp.write("secret", secretBytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digest);
        Jwt token;
        token.add_grant("aud", "proj1");
        token.add_grant("exp", "1700086400");
        ASSERT_EQ(token.set_alg(c.alg, secretBytes), 0);
        const std::string encoded = token.encode();
        const std::vector<std::string> parts = Parts(encoded);
        ASSERT_EQ(parts.size(), 3U);
        EXPECT_EQ(parts[2], Python({"hmac", c.digest, secret, parts[0] + "." + parts[1]}));
        Jwt reader;
        EXPECT_EQ(reader.decode(encoded, secretBytes, c.alg), 0);
        EXPECT_EQ(reader.decode(encoded, secretBytes + "x", c.alg), EINVAL);
    }
}

// A part of a valid token replaced.
std::string WithPart(const std::string& token, size_t index, const std::string& part) {
    std::vector<std::string> parts = Parts(token);
    parts[index] = part;
    std::string out = parts[0];
    for (size_t i = 1; i < parts.size(); ++i)
        out += "." + parts[i];
    return out;
}

TEST(JwtDecode, RefusesForgedMalformedAndMismatchedTokens) {
    const KeySet& k = Keys();
    const std::string secret = "a shared secret";
    const std::string rsaPub = Read(k.rsaPub), ecPub = Read(k.p256Pub);
    const std::string rs = CloudToken(JWT_ALG_RS256, k.rsa);
    const std::string es = CloudToken(JWT_ALG_ES256, k.p256);
    Jwt hsToken;
    hsToken.add_grant("aud", "proj1");
    ASSERT_EQ(hsToken.set_alg(JWT_ALG_HS256, secret), 0);
    const std::string hs = hsToken.encode();

    Jwt none;
    none.add_grant("aud", "proj1");
    const std::string noneToken = none.encode();
    // "none" dressed as a signed token: a typ and the signature of another token.
    const std::string noneTyped = Url(R"({"alg":"none","typ":"JWT"})") + "." + Parts(rs)[1] + "." + Parts(rs)[2];
    // The RSA public key, which is no secret, used as an HMAC secret.
    Jwt confused;
    confused.add_grant("aud", "proj1");
    ASSERT_EQ(confused.set_alg(JWT_ALG_HS256, rsaPub), 0);
    const std::string confusion = confused.encode();
    // A DER signature from openssl over the same input: right key, but not the JOSE form.
    TempDir tmp;
    const std::string input = Parts(es)[0] + "." + Parts(es)[1];
    const std::string inputFile = tmp.write("input", input);
    Openssl({"dgst", "-sha256", "-sign", k.p256, "-out", tmp.file("der"), inputFile});
    const std::string derSigned = input + "." + Url(Read(tmp.file("der")));

    const std::string claims = Parts(rs)[1];
    const std::string tampered = Url(R"({"aud":"proj2","exp":"9999999999","iat":"1"})");
    struct Case {
        const char* what;
        std::string token, key;
        int expected;
    };
    const Case cases[] = {
        {"none, expecting RS256", noneToken, rsaPub, JWT_ALG_RS256},
        {"none, expecting none", noneToken, "", JWT_ALG_NONE},
        {"none with typ and a signature", noneTyped, rsaPub, JWT_ALG_RS256},
        {"public key as HMAC secret, expecting RS256", confusion, rsaPub, JWT_ALG_RS256},
        {"public key as HMAC secret, expecting HS256", confusion, rsaPub, JWT_ALG_HS256},
        {"HS256 token, expecting ES256", hs, ecPub, JWT_ALG_ES256},
        {"empty HMAC secret", hs, "", JWT_ALG_HS256},
        {"unknown expected algorithm", rs, rsaPub, JWT_ALG_TERM},
        {"expected value out of range", rs, rsaPub, 42},
        {"no dot", "abc", rsaPub, JWT_ALG_RS256},
        {"one dot", Parts(rs)[0] + "." + Parts(rs)[1], rsaPub, JWT_ALG_RS256},
        {"empty text", "", rsaPub, JWT_ALG_RS256},
        {"header with a foreign character", WithPart(rs, 0, Parts(rs)[0] + "!"), rsaPub, JWT_ALG_RS256},
        {"header with padding", WithPart(rs, 0, Parts(rs)[0] + "=="), rsaPub, JWT_ALG_RS256},
        {"header in standard Base64", WithPart(hs, 0, UtilsCpp::base64_encode(R"({"alg":"HS256","typ":"JWT"} )")),
         secret, JWT_ALG_HS256},
        {"claims with a blank", WithPart(rs, 1, claims.substr(0, 8) + " " + claims.substr(8)), rsaPub, JWT_ALG_RS256},
        {"signature with a foreign character", WithPart(rs, 2, Parts(rs)[2] + "*"), rsaPub, JWT_ALG_RS256},
        {"signature of impossible length", WithPart(es, 2, Parts(es)[2] + "A"), ecPub, JWT_ALG_ES256},
        {"signature with a fourth part", rs + ".x", rsaPub, JWT_ALG_RS256},
        {"empty signature RS256", WithPart(rs, 2, ""), rsaPub, JWT_ALG_RS256},
        {"empty signature HS256", WithPart(hs, 2, ""), secret, JWT_ALG_HS256},
        {"truncated RS256", WithPart(rs, 2, Parts(rs)[2].substr(0, Parts(rs)[2].size() - 4)), rsaPub, JWT_ALG_RS256},
        {"truncated ES256", WithPart(es, 2, Parts(es)[2].substr(0, Parts(es)[2].size() - 3)), ecPub, JWT_ALG_ES256},
        {"truncated HS256", WithPart(hs, 2, Parts(hs)[2].substr(0, Parts(hs)[2].size() - 1)), secret, JWT_ALG_HS256},
        {"ES256 signature in DER form", derSigned, ecPub, JWT_ALG_ES256},
        {"tampered claims RS256", WithPart(rs, 1, tampered), rsaPub, JWT_ALG_RS256},
        {"tampered claims ES256", WithPart(es, 1, tampered), ecPub, JWT_ALG_ES256},
        {"tampered claims HS256", WithPart(hs, 1, tampered), secret, JWT_ALG_HS256},
        {"RS256 with an EC key", rs, ecPub, JWT_ALG_RS256},
        {"ES256 with an RSA key", es, rsaPub, JWT_ALG_ES256},
        {"ES256 with a key of another curve", es, Read(k.p384Pub), JWT_ALG_ES256},
        {"RS256 with another RSA key", rs, Read(k.rsa2Pub), JWT_ALG_RS256},
        {"RS256 with a private key", rs, Read(k.rsa), JWT_ALG_RS256},
        {"RS256 with no key", rs, "", JWT_ALG_RS256},
        {"RS256 with garbage for a key", rs, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
         JWT_ALG_RS256},
        {"header without typ", WithPart(rs, 0, Url(R"({"alg":"RS256"})")), rsaPub, JWT_ALG_RS256},
        {"header typ in lower case", WithPart(rs, 0, Url(R"({"alg":"RS256","typ":"jwt"})")), rsaPub, JWT_ALG_RS256},
        {"header alg unknown", WithPart(rs, 0, Url(R"({"alg":"RS999","typ":"JWT"})")), rsaPub, JWT_ALG_RS256},
        {"header alg not a string", WithPart(rs, 0, Url(R"({"alg":4,"typ":"JWT"})")), rsaPub, JWT_ALG_RS256},
        {"header an array", WithPart(rs, 0, Url(R"(["RS256","JWT"])")), rsaPub, JWT_ALG_RS256},
        {"header a string", WithPart(rs, 0, Url(R"("RS256")")), rsaPub, JWT_ALG_RS256},
        {"claims an array", WithPart(hs, 1, Url("[1,2]")), secret, JWT_ALG_HS256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A reader that holds a verified token keeps it through every refusal.
        Jwt reader;
        ASSERT_EQ(reader.decode(hs, secret, JWT_ALG_HS256), 0);
        EXPECT_EQ(reader.decode(c.token, c.key, static_cast<jwt_alg>(c.expected)), EINVAL);
        EXPECT_EQ(reader.get_alg(), JWT_ALG_HS256);
        EXPECT_EQ(reader.getBodyJson(), R"({"aud":"proj1"})");
        const std::vector<std::string> parts = Parts(hs);
        EXPECT_EQ(reader.verify(parts[0] + "." + parts[1], parts[2], JWT_ALG_HS256), 0);
    }
    // The untouched tokens pass, so each refusal above is the case's own.
    Jwt reader;
    EXPECT_EQ(reader.decode(rs, rsaPub, JWT_ALG_RS256), 0);
    EXPECT_EQ(reader.decode(es, ecPub, JWT_ALG_ES256), 0);
    EXPECT_EQ(reader.decode(hs, secret, JWT_ALG_HS256), 0);
}

TEST(JwtDecode, AHeaderOrClaimsThatIsNotJsonThrowsTheParserError) {
    const std::string secret = "a shared secret";
    Jwt token;
    token.add_grant("aud", "proj1");
    ASSERT_EQ(token.set_alg(JWT_ALG_HS256, secret), 0);
    const std::string hs = token.encode();
    const std::string cases[] = {
        WithPart(hs, 0, Url(R"({"alg":)")),
        WithPart(hs, 0, ""),
        WithPart(hs, 1, Url("not json")),
        WithPart(hs, 1, Url(std::string("\0\xff", 2))),
    };
    for (const std::string& bad : cases) {
        SCOPED_TRACE(bad);
        Jwt reader;
        EXPECT_THROW((void)reader.decode(bad, secret, JWT_ALG_HS256), UtilsCpp::JsonParseException);
        EXPECT_EQ(reader.get_alg(), JWT_ALG_NONE);
        EXPECT_EQ(reader.getBodyJson(), "{}");
    }
}

} // namespace

} // namespace jwt_test
