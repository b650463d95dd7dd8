/*
 * Checks the MD5, SHA-256, HMAC-SHA256 and RSA signed-message functions of Crypt.h against known
 * digests and against what the md5sum and openssl programs produce. The digest tests pass the same
 * bytes once as a buffer and once through a file, then go through the arguments that must be
 * refused. Tests that need an outside program link it into a SandboxRoot, run it through the
 * process layer, and read its output back by host path. SignedMsgTest builds fresh keys and a
 * signature before a test body runs, and its Recover helper turns a call's buffer and length into
 * a string to compare.
 */
#include "foundation/transfer/Crypt.h"
#include "foundation/base/Process.h"
#include "foundation/base/Status.h"
#include "support/LogCapture.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace crypt_test {

namespace {

using tolmtest::LogCapture;
using tolmtest::SandboxRoot;
using tolmtest::TempDir;

// Writes the high half of each byte first, so the byte 0xba becomes "ba". The digits are lower
// case because the expected strings are compared exactly, and the result is twice count characters
// long.
std::string Hexa(const uint8_t* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

// The cast keeps the bit pattern, so 0xaa is still 0xaa when the string's data is read back as
// unsigned bytes.
std::string Bytes(size_t count, uint8_t value) {
    return std::string(count, static_cast<char>(value));
}

TEST(CryptTest, Md5OfBuffersAndFiles) {
    TempDir tmp;
    // 32 hex digits and the closing NUL, the smallest size the MD5 functions accept.
    char buf[33];
    struct Case {
        std::string data;
        const char* md5;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(U_Md5sumAsHexaStr(c.data.data(), c.data.size(), buf, sizeof buf), 0);
        EXPECT_STREQ(buf, c.md5) << c.data;
        // The name "f" is used again in each round, so the digest is right only if the file now
        // holds this round's data alone.
        std::string path = tmp.write("f", c.data);
        EXPECT_EQ(U_Md5sumAsHexaStrForFile(path.c_str(), buf, sizeof buf), 0);
        EXPECT_STREQ(buf, c.md5) << c.data;
    }
    // A null pointer is accepted when the length is 0 and counts as empty input. With a length of
    // 3 it is refused further down.
    EXPECT_EQ(U_Md5sumAsHexaStr(nullptr, 0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "d41d8cd98f00b204e9800998ecf8427e");

    std::string path = tmp.write("f", "abc");
    // 32 bytes would hold the digits but not the NUL. This has its own code, EWBUF2SHORT, while a
    // null buffer gives EWINVAL.
    EXPECT_EQ(U_Md5sumAsHexaStrForFile(path.c_str(), buf, 32), EWBUF2SHORT);
    EXPECT_EQ(U_Md5sumAsHexaStr("abc", 3, buf, 32), EWBUF2SHORT);
    EXPECT_EQ(U_Md5sumAsHexaStrForFile(path.c_str(), nullptr, 33), EWINVAL);
    EXPECT_EQ(U_Md5sumAsHexaStrForFile("", buf, sizeof buf), EWINVAL);
    EXPECT_EQ(U_Md5sumAsHexaStrForFile(nullptr, buf, sizeof buf), EWINVAL);
    EXPECT_EQ(U_Md5sumAsHexaStr(nullptr, 3, buf, sizeof buf), EWINVAL);
    EXPECT_EQ(U_Md5sumAsHexaStrForFile(tmp.file("missing").c_str(), buf, sizeof buf), ENOENT);
    // After the failed open the buffer is an empty string, so a caller that overlooks the code
    // does not read an older digest.
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(U_Md5sumAsHexaStrForFile(tmp.path().c_str(), buf, sizeof buf), EWREAD);
}

TEST(CryptTest, Md5OfAFileIsWhatMd5sumPrints) {
    SandboxRoot root;
    std::filesystem::create_directories(root.host("/usr/bin"));
    // The link target is the host's own program, so this test needs md5sum installed there.
    std::filesystem::create_symlink("/usr/bin/md5sum", root.host("/usr/bin/md5sum"));
    std::string data;
    for (size_t i = 0; i < 100000; ++i) {
        // Keeps the low eight bits, which gives 0x00, 0xdd, 0xbb for the first three values of i.
        // The data thus has NUL and high bytes, and treating it as text would change the digest.
        data += static_cast<char>((i * 7919) >> 3);
    }
    std::string path = root.dir().write("data.bin", data);
    const char* out = "/md5.txt"; // a board path
    const char* argv[] = {"/usr/bin/md5sum", path.c_str()};
    // Starts at -1 so that a run which reports success without storing an exit status still fails
    // the check below.
    int status = -1;
    ASSERT_EQ(U_ProcessRunAndWaitEx(2, argv, nullptr, U_PROCESS_REDIRECT_STDOUT, &status, out, nullptr), 0);
    ASSERT_EQ(status, 0);
    char buf[40];
    EXPECT_EQ(U_Md5sumAsHexaStrForFile(path.c_str(), buf, sizeof buf), 0);
    // md5sum prints the 32 digits, a separator and then the file name. Taking 33 characters
    // includes the first space, which shows that the digest ends there, and leaves out the
    // temporary path.
    EXPECT_EQ(TempDir::read(root.host(out)).substr(0, 33), std::string(buf) + " ");
}

TEST(CryptTest, Sha256OfBuffersAndFiles) {
    TempDir tmp;
    uint8_t digest[U_SHA256_SIZE];
    // The inputs are 3, 56 and 1000000 bytes long. SHA-256 works in 64-byte blocks and appends at
    // least 9 bytes, so 56 bytes spill into a second block (56 + 9 = 65), and a million bytes fill
    // exactly 15625 blocks before the padding starts a new one.
    struct Case {
        std::string data;
        const char* sha;
    } cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(U_Sha256sum(c.data.data(), c.data.size(), digest, sizeof digest), 0);
        // Prints the size on failure, not the data, since one case is a million characters long.
        EXPECT_EQ(Hexa(digest, sizeof digest), c.sha) << c.data.size();
        std::string path = tmp.write("f", c.data);
        EXPECT_EQ(U_Sha256sumForFile(path.c_str(), digest, sizeof digest), 0);
        EXPECT_EQ(Hexa(digest, sizeof digest), c.sha) << c.data.size();
    }
    // An empty file has a valid SHA-256, whereas a buffer of length 0 is refused below. The MD5
    // function accepts both.
    std::string empty = tmp.write("empty", "");
    EXPECT_EQ(U_Sha256sumForFile(empty.c_str(), digest, sizeof digest), 0);
    EXPECT_EQ(Hexa(digest, sizeof digest), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    EXPECT_EQ(U_Sha256sum("abc", 0, digest, sizeof digest), EWINVAL);
    EXPECT_EQ(U_Sha256sum(nullptr, 3, digest, sizeof digest), EWINVAL);
    // One byte less than the digest needs. Here a short buffer is EWINVAL, not the EWBUF2SHORT of
    // the MD5 functions.
    EXPECT_EQ(U_Sha256sum("abc", 3, digest, 31), EWINVAL);
    EXPECT_EQ(U_Sha256sumForFile(empty.c_str(), digest, 31), EWINVAL);
    EXPECT_EQ(U_Sha256sumForFile("", digest, sizeof digest), EWINVAL);
    EXPECT_EQ(U_Sha256sumForFile(empty.c_str(), nullptr, sizeof digest), EWINVAL);
    EXPECT_EQ(U_Sha256sumForFile(tmp.file("missing").c_str(), digest, sizeof digest), ENOENT);
}

// State left over from an abandoned digest would be mixed into the next one and change the
// well-known result for "abc", so a digest must always begin from a clean start.
TEST(CryptTest, ADigestCutShortLeavesTheNextOneOfItsThreadRight) {
    TempDir tmp;
    char md5[33];
    uint8_t sha[U_SHA256_SIZE];
    // A directory opens but cannot be read: each digest stops after it began.
    EXPECT_EQ(U_Md5sumAsHexaStrForFile(tmp.path().c_str(), md5, sizeof md5), EWREAD);
    EXPECT_EQ(U_Sha256sumForFile(tmp.path().c_str(), sha, sizeof sha), EWREAD);
    // The algorithms in turn on the same thread.
    for (int round = 0; round < 3; ++round) {
        // In the first round this directly follows the two failures. Later rounds also show that
        // MD5 is unaffected by the SHA-256 before it, and the other way round.
        EXPECT_EQ(U_Md5sumAsHexaStr("abc", 3, md5, sizeof md5), 0);
        EXPECT_STREQ(md5, "900150983cd24fb0d6963f7d28e17f72");
        EXPECT_EQ(U_Sha256sum("abc", 3, sha, sizeof sha), 0);
        EXPECT_EQ(Hexa(sha, sizeof sha), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    }
}

TEST(CryptTest, DigestsOfSeveralThreadsAtOnceStayApart) {
    // Each thread digests its own data over and over, MD5 and SHA-256 in turn: a context shared
    // between threads would mix their data (and ThreadSanitizer would see it).
    constexpr int kThreads = 6;
    constexpr int kRounds = 200;
    std::vector<std::string> data;
    std::vector<std::string> md5s;
    std::vector<std::string> shas;
    for (int t = 0; t < kThreads; ++t) {
        // Both length and letter differ per thread, from 1000 times 'a' to 1185 times 'f', so data
        // that strays between threads cannot give a matching digest.
        data.push_back(std::string(1000 + 37 * t, static_cast<char>('a' + t)));
        char md5[33];
        uint8_t sha[U_SHA256_SIZE];
        // The expected digests are made on one thread before the others start. From then on the
        // three vectors are only read, so they need no lock.
        ASSERT_EQ(U_Md5sumAsHexaStr(data[t].data(), data[t].size(), md5, sizeof md5), 0);
        ASSERT_EQ(U_Sha256sum(data[t].data(), data[t].size(), sha, sizeof sha), 0);
        md5s.emplace_back(md5);
        shas.push_back(Hexa(sha, sizeof sha));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and outlives them thanks to the joins below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                char md5[33];
                uint8_t sha[U_SHA256_SIZE];
                // The comparison runs only if the call returned 0, so md5 is not read when the
                // call may have left it unset.
                if (U_Md5sumAsHexaStr(data[t].data(), data[t].size(), md5, sizeof md5) != 0 || md5s[t] != md5)
                    ++wrong;
                if (U_Sha256sum(data[t].data(), data[t].size(), sha, sizeof sha) != 0 ||
                    shas[t] != Hexa(sha, sizeof sha))
                    ++wrong;
            }
        });
    }
    // Must come before the counter is read, and before the vector is destroyed, since destroying a
    // joinable std::thread ends the program.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(CryptTest, HmacSha256OfRfc4231) {
    std::string key4;
    for (uint8_t b = 1; b <= 25; ++b) {
        // Builds the 25-byte key 0x01 to 0x19.
        key4 += static_cast<char>(b);
    }
    struct Case {
        std::string key;
        std::string data;
        const char* mac;
    } cases[] = {
        {Bytes(20, 0x0b), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {key4, Bytes(50, 0xcd), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {Bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {Bytes(131, 0xaa),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases) {
        // Larger than the 32-byte result on purpose, so that written has to report the real length
        // and not the buffer size.
        uint8_t mac[40];
        unsigned written = 0;
        EXPECT_EQ(U_HmacSha256(c.key.data(), c.key.size(), c.data.data(), c.data.size(), mac, sizeof mac, &written), 0);
        EXPECT_EQ(written, 32u);
        EXPECT_EQ(Hexa(mac, written), c.mac) << c.data;
    }
    uint8_t mac[32];
    unsigned written = 7;
    // Each refused call differs from the valid call at the end in one argument. That last call
    // succeeds with exactly 32 bytes, so the refusals come from the changed argument alone.
    EXPECT_EQ(U_HmacSha256("k", 1, "d", 1, mac, 31, &written), EWINVAL);
    EXPECT_EQ(U_HmacSha256("k", 0, "d", 1, mac, 32, &written), EWINVAL);
    EXPECT_EQ(U_HmacSha256("k", 1, "d", 0, mac, 32, &written), EWINVAL);
    EXPECT_EQ(U_HmacSha256(nullptr, 1, "d", 1, mac, 32, &written), EWINVAL);
    EXPECT_EQ(U_HmacSha256("k", 1, "d", 1, mac, 32, nullptr), EWINVAL);
    EXPECT_EQ(U_HmacSha256("k", 1, "d", 1, mac, 32, &written), 0);
}

// Keys and a signed message made by the openssl tool, run through the process layer.
class SignedMsgTest : public ::testing::Test {
protected:
    // Runs before each test of the fixture. Key a signs, b is a stranger's RSA key, and ec is a
    // valid public key of the wrong kind. The order matters: the link comes before the first
    // Openssl call, and the key and msg.txt must exist before signing.
    void SetUp() override {
        std::filesystem::create_directories(m_root.host("/usr/bin"));
        std::filesystem::create_symlink("/usr/bin/openssl", m_root.host("/usr/bin/openssl"));
        for (const char* name : {"a", "b"}) {
            Openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", Path(name, ".key")});
            Openssl({"pkey", "-in", Path(name, ".key"), "-pubout", "-out", Path(name, ".pub")});
        }
        Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", Path("ec", ".key")});
        Openssl({"pkey", "-in", Path("ec", ".key"), "-pubout", "-out", Path("ec", ".pub")});
        m_root.dir().write("msg.txt", m_msg);
        // Signs the bytes of msg.txt themselves, without hashing them first, which is why the
        // public key can give back the message and not just a digest.
        Openssl(
            {"pkeyutl", "-sign", "-inkey", Path("a", ".key"), "-in", Path("msg", ".txt"), "-out", Path("msg", ".sig")});
        m_sig = TempDir::read(Path("msg", ".sig"));
        // An RSA signature is as long as the key: 2048 bits are 256 bytes.
        ASSERT_EQ(m_sig.size(), 256u);
    }

    // Gives the host path in the root's directory and does not need the file to exist, so tests
    // also use it to name a missing key.
    std::string Path(const std::string& name, const char* ext) const { return m_root.dir().file(name + ext); }

    // Returns void because the ASSERT macros require it. A failed assertion leaves only this
    // helper, not SetUp.
    void Openssl(std::vector<std::string> args) {
        std::vector<const char*> argv = {"/usr/bin/openssl"};
        for (const std::string& a : args) {
            // argv borrows the text of args, which is a parameter by value and so lives until the
            // program has finished.
            argv.push_back(a.c_str());
        }
        int status = -1;
        ASSERT_EQ(U_ProcessRunAndWaitEx(static_cast<unsigned>(argv.size()), argv.data(), nullptr,
                                        U_PROCESS_STDOUT_TO_NULL | U_PROCESS_STDERR_TO_NULL, &status, nullptr, nullptr),
                  0);
        ASSERT_EQ(status, 0) << args[0];
    }

    int Recover(const std::string& pub, const std::string& sig, size_t bufSz, std::string* msg) {
        std::vector<char> buf(bufSz);
        // A value no test expects. If a failing call did not set the length to 0, msg would come
        // back with 99 characters and the comparisons with "" would fail. The buffer has to be at
        // least that long, and the smallest size passed is 244.
        unsigned written = 99;
        int err = U_RsaDecryptSignedMsg(pub.c_str(), sig.data(), sig.size(), buf.data(), bufSz, &written);
        *msg = std::string(buf.data(), written);
        return err;
    }

    SandboxRoot m_root;
    // 27 bytes, well under the 245 that a 2048-bit key can carry with its padding.
    std::string m_msg = "script key 0123456789abcdef";
    std::string m_sig;
};

TEST_F(SignedMsgTest, RecoveredWithTheMatchingKeyOnly) {
    std::string msg;
    EXPECT_EQ(Recover(Path("a", ".pub"), m_sig, 256, &msg), 0);
    EXPECT_EQ(msg, m_msg);
    EXPECT_EQ(Recover(Path("a", ".pub"), m_sig, 245, &msg), 0); // exactly the key size less 11
    EXPECT_EQ(msg, m_msg);

    // Created after the successful calls, so what it captures comes from the failing ones.
    LogCapture log(0);
    EXPECT_EQ(Recover(Path("b", ".pub"), m_sig, 256, &msg), EWDECODE);
    EXPECT_EQ(msg, "");
    EXPECT_TRUE(log.contains("Error ")); // the library's reason is logged
    std::string damaged = m_sig;
    // Flipping a single bit is enough to make the recovered block invalid.
    damaged[100] ^= 0x01;
    EXPECT_EQ(Recover(Path("a", ".pub"), damaged, 256, &msg), EWDECODE);
    EXPECT_EQ(Recover(Path("a", ".pub"), m_sig.substr(1), 256, &msg), EWDECODE);
}

// A key and a signature of "m58\n" made once by the openssl tool, kept because the signature's
// first byte is 0: cut off, the rest is the same number, and the library would open it.
constexpr char kKeyOfALeadingZero[] = R"(-----BEGIN PUBLIC KEY-----
MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA5w/bm6y7CFCgc96S+zkY
V+tWvk4IaNo2FiNo25X0n6VmB2HqxeLYNb1T2iB0aKtpPYU4zSKMq59HvorIpG34
9fysWKIs29D6QEDV3O97TnKE6YlROUQTXuNUYZwCdQ5OxgBq6FLGw1gTZuLO6obM
0EUg8HtaCDYP7372cSwySJPfsCWx6OiX+DNRJA7Og/fi/9dxWjKaIgq8Ir6/WBFJ
RHlttCOGRYYG1wKTskpMNEMsbvGwvnlLjRQvLG92CVw3bpPptY8wQW1ImrXEF2nu
AH4hNngbXxq2JwjwEiESe8CtqBDudz9Ogu4Fo4Tq3LUaqoOYA9y4hwwS8a0w+PHE
XQIDAQAB
-----END PUBLIC KEY-----
)";
// Kept as hex digits because the signature is binary and starts with a NUL. FromHexa turns it back
// into 256 bytes.
constexpr char kSignatureWithALeadingZero[] =
    "0096f49e63dfa443b70cefe7175f12ca0ac1d543ce0f77f1e23d81a74213f9b40c1f430769795e3739f9d371f0a884aebfaf876e"
    "e9197fe4f3abb087d3e262495cdd771d3b8f2084a7df8ab518c416982530a056f62a6854248d8155773f997c8ede3d86ca03b572"
    "4fc26a473ae918ef4616fef408ed74515884b4cad089e7ff014851c62158a58fbd93b68d07b7cde2ed6c690922e256275efa86e7"
    "56a85d8da675eac7c638a1a0b28d52e0d82ec3156c830d8580f322f3173a9cf1f4bdfea543a19df9a824357e5ccb527427795af5"
    "d221c8b5933c97964b07012df39b64d74eed60d45ea0a8d93bf5c502269516bbb24be71474be473ee3edcc13d243785b";

// The reverse of Hexa. "00" becomes a real NUL byte that counts in the length, and an odd last
// digit is dropped, so "abc" gives the single byte 0xab.
std::string FromHexa(const std::string& hexa) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hexa.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hexa.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

TEST_F(SignedMsgTest, OnlyASignatureAsLongAsTheKeyOpens) {
    std::string pub = m_root.dir().write("zero.pub", kKeyOfALeadingZero);
    std::string sig = FromHexa(kSignatureWithALeadingZero);
    ASSERT_EQ(sig.size(), 256u);
    // The test proves nothing unless the first byte is 0, so it stops here if the constant was
    // changed.
    ASSERT_EQ(sig[0], '\0');
    std::string msg;
    EXPECT_EQ(Recover(pub, sig, 256, &msg), 0);
    EXPECT_EQ(msg, "m58\n");
    // The lengths are 255, 257 and 257. The first two are the same number as the signature, so
    // only a check of the length can refuse them; the third is that number times 256.
    for (const std::string& other : {sig.substr(1), std::string(1, '\0') + sig, sig + std::string(1, '\0')}) {
        EXPECT_EQ(Recover(pub, other, 256, &msg), EWDECODE) << other.size();
        EXPECT_EQ(msg, "");
    }
}

TEST_F(SignedMsgTest, RefusedBeforeDecrypting) {
    std::string msg;
    // The message has only 27 bytes, but the required size follows from the key, 256 - 11 = 245,
    // so 244 is refused whatever the signature holds.
    EXPECT_EQ(Recover(Path("a", ".pub"), m_sig, 244, &msg), EWBUF2SHORT);
    // A missing key file is EWNOFILE here, while the digest functions return ENOENT for a missing
    // file.
    EXPECT_EQ(Recover(Path("none", ".pub"), m_sig, 256, &msg), EWNOFILE);
    EXPECT_EQ(Recover("", m_sig, 256, &msg), EWINVAL);
    EXPECT_EQ(Recover(Path("a", ".pub"), "", 256, &msg), EWINVAL);
    unsigned written = 0;
    char buf[256];
    EXPECT_EQ(U_RsaDecryptSignedMsg(Path("a", ".pub").c_str(), m_sig.data(), m_sig.size(), nullptr, 256, &written),
              EWINVAL);
    EXPECT_EQ(U_RsaDecryptSignedMsg(Path("a", ".pub").c_str(), m_sig.data(), m_sig.size(), buf, 256, nullptr), EWINVAL);
    EXPECT_EQ(U_RsaDecryptSignedMsg(nullptr, m_sig.data(), m_sig.size(), buf, 256, &written), EWINVAL);

    // Files that hold no RSA public key; the expected "no key" errors are dropped, not logged.
    std::string text = m_root.dir().write("text.pem", "no key here\n");
    std::string empty = m_root.dir().write("empty.pem", "");
    // The last entry is a proper PEM file but holds the private key, which is not accepted in
    // place of the public one.
    for (const std::string& path : {text, empty, Path("a", ".key")}) {
        // A new capture for each path, so a message logged for one file cannot fail the check of
        // the next.
        LogCapture log(0);
        EXPECT_EQ(Recover(path, m_sig, 256, &msg), EWMALFORMED) << path;
        EXPECT_FALSE(log.contains("Error ")) << path;
    }
    // This file does hold a readable public key, but not an RSA one, and the result is the same
    // code. It stands outside the loop, so its log output is not checked.
    EXPECT_EQ(Recover(Path("ec", ".pub"), m_sig, 256, &msg), EWMALFORMED);
}

} // namespace

} // namespace crypt_test
