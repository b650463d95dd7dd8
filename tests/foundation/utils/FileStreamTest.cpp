/*
 * Checks opening a stdio stream owned by a shared_ptr, reading a whole text file up to a size
 * limit, and appending files to a destination. Each test works in its own temporary directory and
 * compares either the bytes on disk or the exception that was thrown. Try blocks stand where
 * EXPECT_THROW would not do, because the code and the text count as well as the class.
 */
#include "foundation/utils/FileStream.h"
#include "foundation/base/FileStream.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace file_stream_test {

namespace {

using tolmtest::AssertCapture;
using tolmtest::TempDir;

TEST(FileStreamObjectTest, OpenedStreamsCloseWithTheirLastCopy) {
    TempDir tmp;
    // Starts at a value that neither outcome produces, so the checks prove that fOpen writes err
    // on failure, and later 0 on success.
    int err = -2;
    std::shared_ptr<FILE> missing = UtilsCpp::fOpen(tmp.file("missing"), U_FOPEN_READ, &err);
    EXPECT_EQ(missing.get(), nullptr);
    EXPECT_EQ(err, ENOENT);

    std::string path = tmp.file("f.txt");
    {
        std::shared_ptr<FILE> f = UtilsCpp::fOpen(path, U_FOPEN_READ | U_FOPEN_WRITE | U_FOPEN_CREATE, &err);
        ASSERT_NE(f.get(), nullptr);
        EXPECT_EQ(err, 0);
        // The second owner has to keep the stream open when the first lets go; otherwise the write
        // below would use a closed FILE.
        std::shared_ptr<FILE> copy = f;
        f.reset();
        EXPECT_EQ(U_fWrite(copy.get(), "data", 4, nullptr), 0);
    } // closing writes the buffered bytes
    EXPECT_EQ(TempDir::read(path), "data");

    // A view that is not followed by a NUL is asserted, and copied rather than read past its end.
    AssertCapture asserts;
    std::string longer = path + "XYZ";
    // The byte after the view is X, not a NUL. Handing its pointer straight to a C function would
    // look for path + "XYZ", which does not exist, so a stream that opens proves the copy.
    std::shared_ptr<FILE> f = UtilsCpp::fOpen(std::string_view(longer).substr(0, path.size()), U_FOPEN_READ, &err);
    EXPECT_NE(f.get(), nullptr);
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("IsNullTerminated(filepath)"), std::string::npos);

    EXPECT_EQ(U_fCloseSafely(nullptr), 0);
}

// The limit is inclusive: 10 bytes pass with a limit of 10, and an empty file passes with 0. The
// text ends at the first NUL, so the five bytes of "ab\0cd" give "ab".
TEST(TextFileReadAllTest, WholeFilesWithinTheLimit) {
    TempDir tmp;
    struct Case {
        std::string content;
        unsigned max;
        std::string text;
    } cases[] = {
        {"0123456789", 10, "0123456789"},
        {"", 10, ""},
        {"", 0, ""},
        {std::string("ab\0cd", 5), 10, "ab"},
        {std::string(100000, 'x'), 100000, std::string(100000, 'x')},
    };
    for (const Case& c : cases) {
        std::string path = tmp.write("f", c.content);
        EXPECT_EQ(UtilsCpp::TextFileReadAll(path, c.max), c.text) << c.content.size();
    }
}

TEST(TextFileReadAllTest, RefusedFiles) {
    TempDir tmp;
    // Eleven bytes, one more than the limit used below. The file is refused outright, not cut to
    // ten.
    std::string big = tmp.write("big", "01234567890");
    try {
        UtilsCpp::TextFileReadAll(big, 10);
        ADD_FAILURE() << "no exception";
    } catch (const UtilsCpp::InvalidStateException& e) {
        EXPECT_EQ(e.GetCode(), EWSTATE);
        EXPECT_EQ(std::string(e.GetMessage()), big);
    }
    std::string missing = tmp.file("missing");
    try {
        UtilsCpp::TextFileReadAll(missing, 10);
        ADD_FAILURE() << "no exception";
    } catch (const UtilsCpp::FileNotFoundException& e) {
        EXPECT_EQ(e.GetCode(), EWNOFILE);
        EXPECT_EQ(std::string(e.GetMessage()), "File not found " + missing);
    }
    try {
        // A directory is refused with a third class, so a caller can tell it from a missing file
        // and from one that is too large.
        UtilsCpp::TextFileReadAll(tmp.path(), 10);
        ADD_FAILURE() << "no exception";
    } catch (const UtilsCpp::SystemException& e) {
        EXPECT_EQ(e.GetCode(), EWISDIR);
        EXPECT_NE(std::string(e.what()).find("Thrown in PrepareFileToRead()"), std::string::npos) << e.what();
    }
}

TEST(ConcatFilesTest, AppendsEverySourceInOrder) {
    TempDir tmp;
    std::string a = tmp.write("a", "first\n");
    std::string b = tmp.write("b", "second\n");
    std::string empty = tmp.write("empty", "");
    std::string dst = tmp.file("dst");
    UtilsCpp::ConcatFiles(dst, {a, empty, b});
    EXPECT_EQ(TempDir::read(dst), "first\nsecond\n");
    // The first call created dst; this one adds to it, which is why "second" appears twice.
    UtilsCpp::ConcatFiles(dst, {b});
    EXPECT_EQ(TempDir::read(dst), "first\nsecond\nsecond\n");
}

TEST(ConcatFilesTest, FailuresKeepWhatWasAppended) {
    TempDir tmp;
    std::string a = tmp.write("a", "first\n");
    std::string missing = tmp.file("missing");
    std::string dst = tmp.write("dst", "old\n");
    try {
        // Sources are appended in turn, with no check of the whole list first. The first a is
        // already in dst when the missing file throws, and the last a is not reached.
        UtilsCpp::ConcatFiles(dst, {a, missing, a});
        ADD_FAILURE() << "no exception";
    } catch (const UtilsCpp::OpenFileException& e) {
        EXPECT_EQ(e.GetCode(), ENOENT);
        EXPECT_EQ(std::string(e.GetMessage()), "Error opening file");
        EXPECT_NE(std::string(e.what()).find("<ConcatFiles()|FileStream.cpp|"), std::string::npos) << e.what();
        // The path that failed is the detail at the end of the location, while GetMessage stays
        // the same fixed text.
        EXPECT_NE(std::string(e.what()).find("|" + missing + ">"), std::string::npos) << e.what();
    }
    EXPECT_EQ(TempDir::read(dst), "old\nfirst\n");

    try {
        UtilsCpp::ConcatFiles(tmp.file("no/dir/dst"), {a});
        ADD_FAILURE() << "no exception";
    } catch (const UtilsCpp::OpenFileException& e) {
        EXPECT_EQ(e.GetCode(), ENOENT);
        EXPECT_NE(std::string(e.what()).find(tmp.file("no/dir/dst")), std::string::npos) << e.what();
    }
    try {
        UtilsCpp::ConcatFiles(dst, {tmp.path()}); // a directory opens but cannot be read
        ADD_FAILURE() << "no exception";
    } catch (const UtilsCpp::IOException& e) {
        EXPECT_EQ(e.GetCode(), EWREAD);
    }
    EXPECT_THROW(UtilsCpp::ConcatFiles(dst, {}), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(UtilsCpp::ConcatFiles("", {a}), UtilsCpp::InvalidArgumentException);
    // The calls since the last reading of dst added nothing, neither the unreadable directory nor
    // the two refused argument lists.
    EXPECT_EQ(TempDir::read(dst), "old\nfirst\n");
}

} // namespace

} // namespace file_stream_test
