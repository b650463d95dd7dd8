// Enciphered scripts: ".luax" under the key file, ".luaw" with its own key opened by the maker's
// public key; the clear text never outlives the load. Files are enciphered by the openssl program.
#include "scripting/ScriptCipher.h"
#include "foundation/utils/Exceptions.h"
#include "scripting/LuaContext.h"
#include "scripting/ScriptFixture.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace script_cipher_test {

namespace {

using tolmtest::ScriptFixture;
using tolmtest::TempDir;

// These tests encipher a small script with the openssl program, write it as a script file, load it
// through a script thread and compare the load's error text, which is empty on success. Key and
// initialisation vector are 32 hex digits each, the 16 bytes that AES-128-CBC takes. For ".luax"
// the key comes from data/scriptKey; for ".luaw" it is recovered from the file's first line with
// the public key held in the process-wide settings.
constexpr const char* KEY = "000102030405060708090a0b0c0d0e0f";
constexpr const char* IV = "f0e0d0c0b0a090807060504030201000";
constexpr const char* SCRIPT = "function answer() return 42 end\n";

// ASSERT_EQ leaves this helper and not the calling test, which goes on and then fails on its own
// checks as well. A machine without openssl therefore gets failures, not skipped tests.
void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command << " (needs openssl)";
}

// fixture must be declared before cwd, whose constructor takes the directory from it. Destruction
// runs the other way, so cwd goes while the directory still exists.
struct CipherFixture : ::testing::Test {
    ScriptFixture fixture;
    tolmtest::WorkingDirectory cwd{fixture.dir.path()};

    // With -K and -iv given, openssl writes no salt header, so the output is the bare ciphertext,
    // and -A keeps the base64 on one line. Both file names are reused, so a second call overwrites
    // the first one's files; the text itself is returned.
    std::string encipher(const std::string& clear, const std::string& key, const std::string& iv) {
        std::string in = fixture.dir.write("clear.txt", clear);
        std::string out = fixture.dir.file("cipher.b64");
        run("openssl enc -aes-128-cbc -K " + key + " -iv " + iv + " -base64 -A -in '" + in + "' -out '" + out + "'");
        return TempDir::read(out);
    }
    void writeKeyFile(const std::string& key, const std::string& iv) {
        fixture.dir.write("data/scriptKey", "{\"key\":\"" + key + "\",\"iv\":\"" + iv + "\"}");
    }
    // Loads the script; the load's text.
    std::string load(const std::string& file, const std::string& content, bool* answers = nullptr) {
        auto thread = fixture.thread(file, content);
        std::string error = thread->load(15);
        std::string clear = thread->getLuaContext()->getFileToLoad();
        // A different path means that a deciphered copy was made. The copy and its directory must
        // already be gone here, with the thread still alive, so the load itself has to remove them
        // and not the thread's destruction.
        if (clear != fixture.dir.file("data/scripts/" + file)) {
            EXPECT_FALSE(std::filesystem::exists(clear)) << clear;
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(clear).parent_path())) << clear;
        }
        // True needs both an empty error and the function answer in the context, which shows that
        // the deciphered text really ran as Lua.
        if (answers)
            *answers = thread->getLuaContext()->isScriptFunction("answer") && error.empty();
        return error;
    }
};

TEST_F(CipherFixture, LuaxRunsWithTheMatchingKeyAndLeavesNoClearCopy) {
    writeKeyFile(KEY, IV);
    bool answers = false;
    EXPECT_EQ(load("locked.luax", encipher(SCRIPT, KEY, IV), &answers), "");
    EXPECT_TRUE(answers);
}

TEST_F(CipherFixture, LuaxFailuresNameTheFile) {
    std::string cipher = encipher(SCRIPT, KEY, IV);
    // The short iv has 30 digits, 15 bytes. SCRIPT is 32 bytes long, padded to 48, which makes 64
    // base64 characters; half of them decode to 24 bytes, which is not a whole number of 16-byte
    // blocks. All rows expect the same message, so it names the file but not the cause.
    struct Case {
        const char* what;
        std::string key, iv, content;
    } cases[] = {
        {"wrong key", "ffffffffffffffffffffffffffffffff", IV, cipher},
        {"non-hex key", "zz0102030405060708090a0b0c0d0e0f", IV, cipher},
        {"short iv", KEY, "f0e0d0c0b0a0908070605040302010", cipher},
        {"truncated", KEY, IV, cipher.substr(0, cipher.size() / 2)},
        {"not base64", KEY, IV, "!!!!"},
    };
    for (const Case& c : cases) {
        writeKeyFile(c.key, c.iv);
        EXPECT_EQ(load("locked.luax", c.content), "error deciphering locked.luax") << c.what;
    }
    // The last row left a valid key file behind. Removing it and loading the intact ciphertext
    // leaves the absent key file as the cause of the error.
    std::filesystem::remove(fixture.dir.file("data/scriptKey"));
    EXPECT_EQ(load("locked.luax", cipher), "error deciphering locked.luax") << "no key file";
}

TEST(ScriptCipherTest, KeyTextsFromHex) {
    // Digits after the 32nd are ignored and upper case is accepted.
    auto bytes = ZxLua::keyBytesFromHex("000102030405060708090A0B0C0D0E0Fffff");
    EXPECT_EQ(bytes[15], 0x0f);
    // With 31 digits the last byte is made of the single digit left: a final 1 gives 0x01 and not
    // 0x10. Thirty digits are too few and throw, and a leading space is not skipped.
    EXPECT_EQ(ZxLua::keyBytesFromHex("000102030405060708090a0b0c0d0e0")[15], 0x0);
    EXPECT_EQ(ZxLua::keyBytesFromHex("0001020304050607080910111213141")[15], 0x1);
    for (const char* bad :
         {"", "000102030405060708090a0b0c0d0e", "0g0102030405060708090a0b0c0d0e0f", " 00102030405060708090a0b0c0d0e0f"})
        EXPECT_THROW(ZxLua::keyBytesFromHex(bad), UtilsCpp::InvalidArgumentException) << bad;
}

TEST_F(CipherFixture, LuawOpensItsOwnKeyWithThePublicKey) {
    std::string priv = fixture.dir.file("priv.pem"), pub = fixture.dir.file("pub.pem");
    run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" + priv + "' 2>/dev/null");
    run("openssl pkey -in '" + priv + "' -pubout -out '" + pub + "'");
    std::string keyText = fixture.dir.write("key.txt", KEY);
    std::string signature = fixture.dir.file("key.sig");
    // Without a digest option, pkeyutl signs the input itself, so the public key can recover the
    // 32 characters of KEY from the signature. That is how the file carries its own key.
    run("openssl pkeyutl -sign -inkey '" + priv + "' -pkeyopt rsa_padding_mode:pkcs1 -in '" + keyText +
        "' | "
        "openssl base64 -A > '" +
        signature + "'");
    ZxLua::LuawSettings settings;
    settings.publicKeyPem = TempDir::read(pub);
    settings.iv = ZxLua::keyBytesFromHex(IV);
    settings.ivSet = true;
    ZxLua::setLuawSettings(settings);

    // File layout: the base64 signature on the first line, the base64 ciphertext after it. This
    // test writes no data/scriptKey, so the ".luaw" load works without one.
    std::string header = TempDir::read(signature);
    bool answers = false;
    EXPECT_EQ(load("signed.luaw", header + "\n" + encipher(SCRIPT, KEY, IV), &answers), "");
    EXPECT_TRUE(answers);
    EXPECT_EQ(load("signed.luaw", header + "\n"), "error deciphering signed.luaw") << "no ciphertext";
    // An empty first line is reported as a malformed file. "AAAA" is valid base64 but decodes to
    // three bytes, far from the 256 of a 2048-bit RSA signature, and gets the plain message.
    EXPECT_EQ(load("signed.luaw", "\n" + encipher(SCRIPT, KEY, IV)),
              "error deciphering signed.luaw (file is malformed)");
    EXPECT_EQ(load("signed.luaw", "AAAA\n" + encipher(SCRIPT, KEY, IV)), "error deciphering signed.luaw");

    // Default settings hold no public key, so the very file that loaded above is now refused. This
    // also keeps the settings from reaching later tests.
    ZxLua::setLuawSettings({});
    EXPECT_EQ(load("signed.luaw", header + "\n" + encipher(SCRIPT, KEY, IV)), "error deciphering signed.luaw");
}

} // namespace

} // namespace script_cipher_test
