#include "foundation/utils/Crypt.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace crypt_test {

namespace {

using tolmtest::AssertCapture;
using tolmtest::TempDir;

// Keys, a certificate and signed messages made by the openssl tool.
class RsaDecryptSignedMsgTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"a", "b"}) {
            Openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", File(name, ".key")});
            Openssl({"pkey", "-in", File(name, ".key"), "-pubout", "-out", File(name, ".pub")});
        }
        Openssl({"req", "-new", "-x509", "-key", File("a", ".key"), "-subj", "/CN=test", "-days", "1", "-out",
                 File("a", ".crt")});
    }

    std::string File(const std::string& name, const char* ext) const { return m_tmp.file(name + ext); }

    void Openssl(const std::vector<std::string>& args) {
        std::vector<char*> argv = {const_cast<char*>("/usr/bin/openssl")};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::string log = m_tmp.file("openssl.log");
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(err, 0) << "install the Debian package 'openssl'";
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[0] << "\n" << TempDir::read(log);
    }

    // The message signed with the private key of `name`. The pkeyutl tool takes what fits a digest
    // (64 bytes); rsautl signs up to the key size less 11 bytes with the same padding.
    std::string Sign(const std::string& name, const std::string& msg) {
        m_tmp.write("msg.txt", msg);
        Openssl({msg.size() <= 64 ? "pkeyutl" : "rsautl", "-sign", "-inkey", File(name, ".key"), "-in",
                 File("msg", ".txt"), "-out", File("msg", ".sig")});
        return TempDir::read(File("msg", ".sig"));
    }

    // The exception that opening `sig` with the public key file `pub` throws.
    template <typename E> E Thrown(const std::string& pub, const std::string& sig) {
        return tolmtest::Thrown<E>([&] { UtilsCpp::RsaDecryptSignedMsg(pub, sig.data(), sig.size()); });
    }

    TempDir m_tmp;
};

std::vector<unsigned char> Bytes(const std::string& s) {
    return std::vector<unsigned char>(s.begin(), s.end());
}

TEST_F(RsaDecryptSignedMsgTest, OpensWithTheMatchingPublicKeyOnly) {
    for (const std::string& msg : {std::string("script key 0123456789abcdef"), std::string(245, '\xA5'),
                                   std::string(64, 'k'), std::string("\0\1\2", 3)}) {
        std::string sig = Sign("a", msg);
        ASSERT_EQ(sig.size(), 256u);
        EXPECT_EQ(UtilsCpp::RsaDecryptSignedMsg(File("a", ".pub"), sig.data(), sig.size()), Bytes(msg));

        auto e = Thrown<UtilsCpp::DecodeException>(File("b", ".pub"), sig);
        EXPECT_EQ(e.GetCode(), EWDECODE);
        EXPECT_NE(std::string(e.what()).find("RsaDecryptSignedMsg"), std::string::npos) << e.what();
    }
    // A damaged or shortened message does not open either.
    std::string sig = Sign("a", "content");
    sig[100] ^= 0x01;
    Thrown<UtilsCpp::DecodeException>(File("a", ".pub"), sig);
    Thrown<UtilsCpp::DecodeException>(File("a", ".pub"), sig.substr(0, 255));
}

TEST_F(RsaDecryptSignedMsgTest, RefusedKeysAndArguments) {
    std::string sig = Sign("a", "content");
    // A certificate, a private key file and plain text are no public key.
    for (const std::string& path : {File("a", ".crt"), File("a", ".key"), m_tmp.write("text.pub", "hello\n")}) {
        auto e = Thrown<UtilsCpp::MalformedFileException>(path, sig);
        EXPECT_EQ(e.GetCode(), EWMALFORMED);
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    auto missing = Thrown<UtilsCpp::FileNotFoundException>(m_tmp.file("missing.pub"), sig);
    EXPECT_EQ(missing.GetCode(), EWNOFILE);
    EXPECT_NE(std::string(missing.what()).find("missing.pub"), std::string::npos) << missing.what();

    EXPECT_THROW(UtilsCpp::RsaDecryptSignedMsg(File("a", ".pub"), sig.data(), 0), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(UtilsCpp::RsaDecryptSignedMsg(File("a", ".pub"), nullptr, 256), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(UtilsCpp::RsaDecryptSignedMsg("", sig.data(), sig.size()), UtilsCpp::InvalidArgumentException);

    // A directory cannot be read as a key file: a system failure with its status.
    try {
        UtilsCpp::RsaDecryptSignedMsg(m_tmp.path(), sig.data(), sig.size());
        ADD_FAILURE() << "no exception";
    } catch (const UtilsCpp::ExceptionRoot& e) {
        EXPECT_NE(e.GetCode(), 0);
    }
}

TEST_F(RsaDecryptSignedMsgTest, PathViewWithoutNulIsAssertedAndCopied) {
    std::string sig = Sign("a", "content");
    std::string longer = File("a", ".pub") + "XYZ";
    AssertCapture asserts;
    std::string_view path = std::string_view(longer).substr(0, longer.size() - 3);
    EXPECT_EQ(UtilsCpp::RsaDecryptSignedMsg(path, sig.data(), sig.size()), Bytes("content"));
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("IsNullTerminated(pubKeyFilePath)"), std::string::npos);
}

} // namespace

} // namespace crypt_test
