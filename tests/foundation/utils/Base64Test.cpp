/*
 * Checks the Base64 and Base32 encoders, the lenient Base64 decoder, the writer of files carried
 * as text, and the hexadecimal dump. Known vectors fix the encoders' output, and round trips over
 * growing prefixes cover the remaining byte values and lengths. The functions report failure in
 * different ways: some throw, some return an empty string, and some also raise an assertion, which
 * a capture object counts. The file tests work in a temporary folder and look at the disk as well
 * as at the returned name.
 */
#include "foundation/utils/Base64.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace base64_test {

namespace {

using tolmtest::AssertCapture;
using tolmtest::TempDir;

// Copies by iterator, so zero bytes are kept.
std::vector<unsigned char> Bytes(const std::string& s) {
    return std::vector<unsigned char>(s.begin(), s.end());
}

// RFC 4648, section 10.
struct Vector {
    // Plain C strings are enough here because no vector contains a zero byte.
    const char* data;
    const char* base64;
    const char* base32;
} const kRfcVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "MY======"},
    {"fo", "Zm8=", "MZXQ===="},
    {"foo", "Zm9v", "MZXW6==="},
    {"foob", "Zm9vYg==", "MZXW6YQ="},
    {"fooba", "Zm9vYmE=", "MZXW6YTB"},
    {"foobar", "Zm9vYmFy", "MZXW6YTBOI======"},
};

TEST(Base64Test, EncodersReproduceTheRfcVectors) {
    for (const Vector& v : kRfcVectors) {
        std::string data = v.data;
        // The pointer, vector and string forms must agree on the same data.
        EXPECT_EQ(UtilsCpp::Base64Encode(data.data(), static_cast<unsigned>(data.size())), v.base64) << data;
        EXPECT_EQ(UtilsCpp::Base64Encode(Bytes(data)), v.base64) << data;
        EXPECT_EQ(UtilsCpp::base64_encode(data), v.base64) << data;
        EXPECT_EQ(UtilsCpp::Base32Encode(data.data(), static_cast<unsigned>(data.size())), v.base32) << data;
        EXPECT_EQ(UtilsCpp::Base32Encode(Bytes(data)), v.base32) << data;
        EXPECT_EQ(UtilsCpp::base64_decode(v.base64), data) << v.base64;
    }
}

TEST(Base64Test, EncodingIsOneLineAndDecodesBackForAnyBytes) {
    std::string all;
    for (int i = 0; i < 256; ++i) {
        // Runs from 255 down to 0, so short prefixes already hold bytes above 127 and the zero
        // byte comes last.
        all += static_cast<char>(255 - i);
    }
    // 100 bytes make 34 groups of three, the last one padded, and 34 * 4 = 136 characters without
    // a line break.
    EXPECT_EQ(UtilsCpp::base64_encode(all.substr(0, 100)).size(), 136u);
    for (size_t len = 0; len <= all.size(); ++len) {
        std::string data = all.substr(0, len);
        std::string text = UtilsCpp::base64_encode(data);
        // Rounds up to whole groups of three bytes: length 0 gives 0, 1 gives 4, and 256 gives 86
        // * 4 = 344.
        ASSERT_EQ(text.size(), (len + 2) / 3 * 4);
        ASSERT_EQ(text.find_first_of("\r\n"), std::string::npos);
        ASSERT_EQ(UtilsCpp::base64_decode(text), data) << len;
        // Padding is optional.
        ASSERT_EQ(UtilsCpp::base64_decode(text.substr(0, text.find('='))), data) << len;
        ASSERT_EQ(UtilsCpp::Base64Decode(text), Bytes(data));
        // Base32 turns groups of five bytes into eight characters: 1 byte gives 8, 256 bytes give
        // 52 * 8 = 416.
        ASSERT_EQ(UtilsCpp::Base32Encode(Bytes(data)).size(), (len + 4) / 5 * 8);
    }
}

TEST(Base64Test, LenientDecoderStopsAtTheFirstForeignCharacter) {
    struct Case {
        std::string text;
        // A std::string, since some expected results consist of zero bytes.
        std::string bytes;
    } cases[] = {
        {"Zm9v\nYmFy", "foo"}, // a line break ends the data
        {"Zm9v YmFy", "foo"},  // so does a blank
        {"Zm=9vYmFy", "f"},    // whatever follows "=" is ignored
        {"Zm*9vYmFy", "f"},    // as after any character outside the alphabet
        {"Zm9vY", "foo"},      // a lone last character adds nothing
        {"Z", ""},             //
        {"Zh", "f"},           // left-over bits of the last character are dropped
        {"AA==", std::string(1, '\0')},
        {"AAAA", std::string(3, '\0')},
        {"", ""},
        {"=Zm9v", ""},
        {"+/+/", "\xfb\xff\xbf"},
        {"-_-_", ""}, // the URL-safe alphabet is not this one
    };
    // For "Zh" the values 25 and 33 give the bits 011001 100001. The first eight are 0x66, "f",
    // and the last four are dropped although they are not zero.
    for (const Case& c : cases) {
        EXPECT_EQ(UtilsCpp::base64_decode(c.text), c.bytes) << c.text;
    }
}

TEST(Base32Test, NullDataIsRefused) {
    try {
        // Null is refused even with length 0, whereas an empty vector, whose data() may be null,
        // encodes to an empty string.
        UtilsCpp::Base32Encode(nullptr, 0);
        ADD_FAILURE() << "no exception";
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        EXPECT_EQ(e.GetCode(), EWINVAL);
        EXPECT_NE(std::string(e.what()).find("[InvalidArgumentException]"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("Base32Encode"), std::string::npos) << e.what();
    }
    EXPECT_THROW(UtilsCpp::Base32Encode(nullptr, 5), UtilsCpp::InvalidArgumentException);
    EXPECT_EQ(UtilsCpp::Base32Encode(std::vector<unsigned char>()), "");

    // Base64Encode answers null differently from Base32Encode: it asserts and returns an empty
    // string, and the capture counts that assertion.
    AssertCapture asserts;
    EXPECT_EQ(UtilsCpp::Base64Encode(nullptr, 3), "");
    EXPECT_EQ(asserts.count(), 1u);
}

TEST(StringBase64ToFileTest, WritesTheCarriedFileIntoTheDirectory) {
    TempDir tmp;
    std::string dir = tmp.file("certs/new"); // created with its parent
    // The explicit length is needed because the data starts with a zero byte, where a C string
    // would end.
    std::string data("\x00\x01key\xff", 6);
    // The content is the file name, a slash, and then the Base64 of the data.
    std::string content = "device-1.key/" + UtilsCpp::base64_encode(data);
    EXPECT_EQ(UtilsCpp::stringBase64ToFile(content, dir), "device-1.key");
    EXPECT_EQ(TempDir::read(dir + "/device-1.key"), data);
    struct stat st {};
    ASSERT_EQ(stat((dir + "/device-1.key").c_str(), &st), 0);
    // The mask drops the file type bits; what remains must give access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A file of that name is replaced; the data may hold "/" itself; nothing else is left behind.
    std::string other = "\xff\xff\xff";
    // Makes sure the sample really has a slash in its data: three 0xFF bytes encode to "////".
    // Only the first slash of the content may separate the name.
    ASSERT_NE(UtilsCpp::base64_encode(other).find('/'), std::string::npos);
    EXPECT_EQ(UtilsCpp::stringBase64ToFile("device-1.key/" + UtilsCpp::base64_encode(other), dir), "device-1.key");
    EXPECT_EQ(TempDir::read(dir + "/device-1.key"), other);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);

    // An empty data part gives an empty file.
    EXPECT_EQ(UtilsCpp::stringBase64ToFile("empty.txt/", dir), "empty.txt");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/empty.txt"));
    EXPECT_EQ(std::filesystem::file_size(dir + "/empty.txt"), 0u);
}

TEST(StringBase64ToFileTest, RefusesBadContentAndNamesAndReportsFailedWrites) {
    TempDir tmp;
    std::string dir = tmp.file("in");
    // Starts with the separator, so that a name put in front of it makes a complete content.
    const std::string data = "/" + UtilsCpp::base64_encode("secret");
    const std::string refused[] = {
        "",
        "no-slash-at-all",
        data,               // empty name
        ".." + data,        //
        "." + data,         //
        ".hidden" + data,   //
        "../escape" + data, // the name ends at the first "/": ".." is refused
        "-rf" + data,
        "a..b" + data,
        "a\nb" + data,
        std::string("a\0b", 3) + data,
        std::string(256, 'x') + data,
    };
    // The data part is valid wherever there is one, so the name alone causes the refusal. An empty
    // result is the only sign of it; nothing is thrown.
    for (const std::string& content : refused) {
        EXPECT_EQ(UtilsCpp::stringBase64ToFile(content, dir), "") << content;
    }
    // Where "../escape" would have landed had the name been taken as a path.
    EXPECT_FALSE(std::filesystem::exists(tmp.file("escape")));
    // Whether the folder is created before a refusal is left open, but nothing may be in it.
    EXPECT_FALSE(std::filesystem::exists(dir) && !std::filesystem::is_empty(dir));
    // 255 bytes is the longest name accepted, which is also the usual limit of Linux file systems;
    // 256 was refused above.
    EXPECT_EQ(UtilsCpp::stringBase64ToFile(std::string(255, 'x') + data, dir), std::string(255, 'x'));
    EXPECT_EQ(UtilsCpp::stringBase64ToFile("key file.pem" + data, dir), "key file.pem");

    // A directory where the file should go cannot be replaced: reported, and it stays.
    std::filesystem::create_directories(dir + "/taken/inside");
    EXPECT_EQ(UtilsCpp::stringBase64ToFile("taken" + data, dir), "");
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/taken/inside"));

    // A "directory" that is a file: nothing can be written in it.
    std::string file = tmp.write("plain", "x");
    EXPECT_EQ(UtilsCpp::stringBase64ToFile("a" + data, file), "");
    EXPECT_EQ(TempDir::read(file), "x");

    // A directory that cannot be created throws the file layer's exception.
    EXPECT_THROW(UtilsCpp::stringBase64ToFile("a" + data, file + "/sub"), UtilsCpp::FileSystemException);
}

TEST(BinBufferToHexaStrTest, ChunksAndSeparators) {
    const unsigned char two[] = {0x0A, 0x1B};
    // Starts at a value that is not a result, so the 0 below shows that success is written too.
    int err = -2;
    EXPECT_EQ(UtilsCpp::BinBufferToHexaStr(two, 2, " ", &err), "0A 1B ");
    EXPECT_EQ(err, 0);
    EXPECT_EQ(UtilsCpp::BinBufferToHexaStr(two, 2, "", &err), "0A1B");
    // Empty output with err 0 is a success; the refused calls further down also return an empty
    // string but set EWINVAL.
    EXPECT_EQ(UtilsCpp::BinBufferToHexaStr(two, 0, " ", &err), "");
    EXPECT_EQ(err, 0);

    std::vector<unsigned char> bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The cast keeps the value modulo 256: for i = 169, 1183 becomes 159, or 0x9F, and for i =
        // 170, 1190 becomes 166, or 0xA6.
        bytes[i] = static_cast<unsigned char>(i * 7);
    }
    std::string spaced = UtilsCpp::BinBufferToHexaStr(bytes.data(), 300, " ", &err);
    EXPECT_EQ(err, 0);
    // Two digits and a separator for each byte, the last one included.
    ASSERT_EQ(spaced.size(), 900u);
    // Across the chunk boundary after 170 bytes.
    EXPECT_EQ(spaced.substr(169 * 3, 6), "9F A6 ");
    // A null separator means none, just like an empty one.
    std::string plain = UtilsCpp::BinBufferToHexaStr(bytes.data(), 300, nullptr, &err);
    EXPECT_EQ(err, 0);
    ASSERT_EQ(plain.size(), 600u);
    for (size_t i = 0; i < 300; ++i) {
        // A byte takes two characters in the plain text and three in the spaced one, hence the
        // different steps.
        ASSERT_EQ(plain.substr(2 * i, 2), spaced.substr(3 * i, 2)) << i;
    }
    // A separator may be one character at most.
    EXPECT_EQ(UtilsCpp::BinBufferToHexaStr(bytes.data(), 300, "--", &err), "");
    EXPECT_EQ(err, EWINVAL);

    // The throwing form.
    EXPECT_EQ(UtilsCpp::BinBufferToHexaStr(two, 2, ":"), "0A:1B:");
    try {
        // Without an error argument, the same refusal comes as an exception.
        UtilsCpp::BinBufferToHexaStr(two, 2, "::");
        ADD_FAILURE() << "no exception";
    } catch (const UtilsCpp::SystemException& e) {
        EXPECT_EQ(e.GetCode(), EWINVAL);
        EXPECT_NE(std::string(e.what()).find("BinBufferToHexaStr"), std::string::npos) << e.what();
    }

    AssertCapture asserts;
    EXPECT_EQ(UtilsCpp::BinBufferToHexaStr(nullptr, 2, " ", &err), "");
    EXPECT_EQ(err, EWINVAL);
    // With no place for an error code, the assertion and the empty string are the only signs of
    // failure.
    EXPECT_EQ(UtilsCpp::BinBufferToHexaStr(two, 2, " ", nullptr), "");
    ASSERT_EQ(asserts.count(), 2u);
    EXPECT_NE(asserts.messages()[0].find("bytesBuffer != NULL && err != NULL"), std::string::npos);
}

} // namespace

} // namespace base64_test
