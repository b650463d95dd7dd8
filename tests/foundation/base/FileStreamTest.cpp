/*
 * Checks the U_f* stream functions against real files in a temporary directory, a directory opened
 * as a stream, and the devices /dev/full and /dev/null. A test opens a stream with U_fOpen or
 * through a small helper that writes the content first, then makes calls that depend on the read
 * position the earlier ones left. Results are checked through the returned status, the output
 * arguments and, after the stream is closed, the bytes on disk. Output arguments are often preset
 * to a stale value, so that a passing check proves the call wrote them. Most tests end with null,
 * empty or too small arguments, which are answered with EWINVAL.
 */
#include "foundation/base/FileStream.h"
#include "foundation/base/Status.h"
#include "support/AssertCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace file_stream_test {

namespace {

using tolmtest::AssertCapture;
using tolmtest::TempDir;

// Closes the stream at the end of a scope.
struct StreamCloser {
    // May be null, in which case nothing is closed. A stream held here must not also be closed by
    // hand, as fclose would then run twice on it.
    FILE* stream;
    ~StreamCloser() {
        if (stream != nullptr)
            fclose(stream);
    }
};

TEST(FileStreamTest, OpenRefusesInvalidFlagsAndPaths) {
    // The file exists, so a null stream in the loop below can come only from the flags.
    TempDir dir;
    std::string path = dir.write("f", "x");
    // The first four values lack bit 0x01, although some carry others. The next three ask for
    // append (0x10), truncate (0x20) or create (0x40) without the write bit 0x02. The last four
    // contain bits that no accepted combination uses: 0x83, for instance, is read-write plus 0x80.
    for (unsigned flags : {0x00u, 0x02u, 0x12u, 0x42u, 0x11u, 0x21u, 0x41u, 0x04u, 0x07u, 0x83u, 0x100u}) {
        int err = -1;
        EXPECT_EQ(U_fOpen(path.c_str(), flags, &err), nullptr) << std::hex << flags;
        EXPECT_EQ(err, EWINVAL) << std::hex << flags;
    }
    int err = -1;
    EXPECT_EQ(U_fOpen(nullptr, U_FOPEN_READ, &err), nullptr);
    EXPECT_EQ(err, EWINVAL);
    EXPECT_EQ(U_fOpen("", U_FOPEN_READ, &err), nullptr);
    EXPECT_EQ(err, EWINVAL);
    // A well-formed request that the system refuses reports the plain errno value, here ENOENT,
    // instead of one of the EW codes used for bad arguments.
    EXPECT_EQ(U_fOpen(dir.file("missing").c_str(), U_FOPEN_READ, &err), nullptr);
    EXPECT_EQ(err, ENOENT);
    // Read and write without create does not make the file.
    EXPECT_EQ(U_fOpen(dir.file("missing").c_str(), 0x03, &err), nullptr);
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(access(dir.file("missing").c_str(), F_OK), -1);
    // The status pointer is optional: with null the failure shows in the returned stream alone.
    EXPECT_EQ(U_fOpen(dir.file("missing").c_str(), U_FOPEN_READ, nullptr), nullptr);
}

TEST(FileStreamTest, OpenModes) {
    TempDir dir;
    struct Case {
        unsigned flags;
        const char* before; // null: no file
        const char* write;
        const char* after;
    } cases[] = {
        {0x03, "abcdef", "XY", "XYcdef"},   // read-write keeps the content, writes at the start
        {0x23, "abcdef", "XY", "XY"},       // truncate empties it
        {0x13, "abcdef", "XY", "abcdefXY"}, // append writes at the end
        {0x63, "abcdef", "XY", "XY"},       // create and truncate: existing file emptied
        {0x63, nullptr, "XY", "XY"},        // create and truncate: new file
        {0x43, nullptr, "XY", "XY"},        // create
        {0x53, "abc", "XY", "abcXY"},       // create and append on an existing file
        {0x73, "abc", "XY", "XY"},          // all options
    };
    // Numbers the files, so that no case sees what an earlier one left: a case with no content
    // before must start without a file.
    int i = 0;
    for (const auto& c : cases) {
        std::string path = dir.file("f" + std::to_string(i++));
        // The helper takes a name relative to the directory, so the directory path and the slash
        // after it are cut off: "<dir>/f0" becomes "f0".
        if (c.before != nullptr)
            dir.write(path.substr(dir.path().size() + 1), c.before);
        int err = -1;
        FILE* f = U_fOpen(path.c_str(), c.flags, &err);
        ASSERT_NE(f, nullptr) << std::hex << c.flags;
        EXPECT_EQ(err, 0);
        // The close-on-exec flag belongs to the descriptor, hence F_GETFD on the stream's fileno.
        // Without it a program started by exec would inherit the open file.
        int fdFlags = fcntl(fileno(f), F_GETFD);
        EXPECT_TRUE(fdFlags & FD_CLOEXEC);
        EXPECT_EQ(U_fWrite(f, c.write, strlen(c.write), nullptr), 0);
        // Must come before the read below: the written bytes may still sit in the stream's buffer
        // until it is closed.
        EXPECT_EQ(fclose(f), 0);
        EXPECT_EQ(TempDir::read(path), c.after) << std::hex << c.flags;
    }
    // The stream of a read-write open reads too.
    std::string path = dir.write("rw", "hello");
    FILE* f = U_fOpen(path.c_str(), 0x03, nullptr);
    ASSERT_NE(f, nullptr);
    StreamCloser closer{f};
    char buf[16];
    // Asking for more than the file holds is no error: five characters arrive in a buffer of 16
    // and the status is 0.
    EXPECT_EQ(U_fReadStr(f, buf, sizeof buf, nullptr), 0);
    EXPECT_STREQ(buf, "hello");

    // Read alone is close-on-exec and cannot write.
    FILE* r = U_fOpen(path.c_str(), U_FOPEN_READ, nullptr);
    ASSERT_NE(r, nullptr);
    StreamCloser rCloser{r};
    EXPECT_TRUE(fcntl(fileno(r), F_GETFD) & FD_CLOEXEC);
    // The stream exists but its descriptor is not open for writing, so the failure is reported as
    // a write error and not as a bad argument.
    EXPECT_EQ(U_fWrite(r, "x", 1, nullptr), EWWRITE);
}

TEST(FileStreamTest, NewFilesFollowTheCreationMask) {
    TempDir dir;
    // The mask belongs to the whole process, so it is put back right after the open, before an
    // ASSERT could leave the test and let the changed mask reach later tests.
    mode_t old = umask(022);
    FILE* f = U_fOpen(dir.file("new").c_str(), 0x43, nullptr);
    umask(old);
    ASSERT_NE(f, nullptr);
    fclose(f);
    struct stat st {};
    ASSERT_EQ(stat(dir.file("new").c_str(), &st), 0);
    // A requested mode of 0666 less the mask 022 leaves 0644.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Writes the content to a file with a fixed name and opens it for reading. A second call for the
// same directory reuses that name, so finish with the earlier stream first. The caller closes the
// result and must check it for null, since a function that returns a value cannot use ASSERT
// itself.
FILE* StreamOf(const TempDir& dir, const std::string& content) {
    std::string path = dir.write("s", content);
    return U_fOpen(path.c_str(), U_FOPEN_READ, nullptr);
}

TEST(FileStreamTest, ReadNextSubstring) {
    TempDir dir;
    FILE* f = StreamOf(dir, "  abcdef\n\t gh  \n");
    ASSERT_NE(f, nullptr);
    StreamCloser closer{f};
    // Room for three characters and the terminator. The six-character word therefore comes back as
    // "abc" and "def" in two calls, the second going on where the first stopped, while "gh" fits
    // whole after the line feed, tab and blank are skipped.
    char buf[4];
    EXPECT_EQ(U_fReadNextSubstring(f, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(U_fReadNextSubstring(f, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "def");
    EXPECT_EQ(U_fReadNextSubstring(f, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "gh");
    strcpy(buf, "zz");
    // Only blanks and a line feed are left. Skipping them reaches the end without a character
    // found, which is EWEOF with the buffer emptied, not a success with an empty text.
    EXPECT_EQ(U_fReadNextSubstring(f, buf, sizeof buf), EWEOF);
    EXPECT_STREQ(buf, "");

    // One byte holds just the terminator, so no call could ever make progress with it.
    EXPECT_EQ(U_fReadNextSubstring(f, buf, 1), EWINVAL);
    EXPECT_EQ(U_fReadNextSubstring(f, nullptr, 4), EWINVAL);
    EXPECT_EQ(U_fReadNextSubstring(nullptr, buf, 4), EWINVAL);
}

TEST(FileStreamTest, ReadErrorsAreNotEndOfFile) {
    // A directory opens for reading but every read fails (EISDIR): the error flag is set.
    TempDir dir;
    FILE* f = U_fOpen(dir.path().c_str(), U_FOPEN_READ, nullptr);
    ASSERT_NE(f, nullptr);
    StreamCloser closer{f};
    char buf[16];
    // A stale count, so that the zero expected after the failed read must have been stored by the
    // call.
    size_t n = 99;
    EXPECT_EQ(U_fReadNextSubstring(f, buf, sizeof buf), EWREAD);
    EXPECT_EQ(U_fReadNextLine(f, buf, sizeof buf), EWREAD);
    EXPECT_EQ(U_fRead(f, buf, sizeof buf, &n), EWREAD);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(U_fReadStr(f, buf, sizeof buf, nullptr), EWREAD);
    // An invalid address used as a marker and never dereferenced. The call has to overwrite it
    // with null even when it fails, so that the caller's pointer is defined.
    char* line = reinterpret_cast<char*>(1);
    EXPECT_EQ(U_fReadNextLine2(f, &line), EWREAD);
    EXPECT_EQ(line, nullptr);
    // This stream is open for reading only. The copy must therefore stop at the failing source: an
    // attempt to write would give EWWRITE instead of EWREAD.
    FILE* out = StreamOf(dir, "");
    ASSERT_NE(out, nullptr);
    StreamCloser outCloser{out};
    EXPECT_EQ(U_fCopy(f, out), EWREAD);
}

TEST(FileStreamTest, SkipLine) {
    TempDir dir;
    FILE* f = StreamOf(dir, "first line\n\n\n   second\n\nthird\n");
    ASSERT_NE(f, nullptr);
    StreamCloser closer{f};
    char buf[32];
    U_fSkipLine(f);
    // The blank lines and the leading blanks of the next line went with the line feed.
    EXPECT_EQ(U_fReadNextLine(f, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "second\n");
    // An empty current line is not skipped.
    U_fSkipLine(f);
    EXPECT_EQ(U_fReadNextLine(f, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "\n");
    // A null stream is accepted here and answered with 0, unlike in the read functions, which
    // return EWINVAL.
    EXPECT_EQ(U_fSkipLine(nullptr), 0);
}

TEST(FileStreamTest, ReadNextLine) {
    TempDir dir;
    FILE* f = StreamOf(dir, "abcdefgh\nxy\nlast");
    ASSERT_NE(f, nullptr);
    StreamCloser closer{f};
    // Five characters and the terminator fit, so "abcdefgh\n" arrives as "abcde" and "fgh\n". A
    // piece without a line feed is either part of a longer line or the unterminated last line, as
    // "last" shows, and the status is 0 in both cases.
    char buf[6];
    const char* expected[] = {"abcde", "fgh\n", "xy\n", "last"};
    for (const char* e : expected) {
        EXPECT_EQ(U_fReadNextLine(f, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, e);
    }
    strcpy(buf, "zz");
    EXPECT_EQ(U_fReadNextLine(f, buf, sizeof buf), EWEOF);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(U_fReadNextLine(f, buf, 1), EWINVAL);
    EXPECT_EQ(U_fReadNextLine(f, buf, 0), EWINVAL);
    EXPECT_EQ(U_fReadNextLine(nullptr, buf, sizeof buf), EWINVAL);
}

TEST(FileStreamTest, ReadNextLine2ReadsWholeLinesOfAnyLength) {
    // Lengths around the 512-byte piece boundaries, with and without a line feed at the end.
    TempDir dir;
    // A piece holds 511 characters and a terminator. With its line feed, a line of length 510
    // fills one piece exactly, while length 511 leaves the line feed alone in a second piece. The
    // same happens around two pieces at 1021 (1022 characters with the line feed) and 1022.
    for (size_t len : {0u, 1u, 510u, 511u, 512u, 1021u, 1022u, 1023u, 1500u, 5000u}) {
        std::string line(len, 'x');
        // Running letters make a piece that is lost, doubled or joined out of order visible, which
        // a run of one letter would hide.
        for (size_t i = 0; i < len; ++i)
            line[i] = static_cast<char>('a' + i % 26);
        FILE* f = StreamOf(dir, line + "\n" + line + "\nend");
        ASSERT_NE(f, nullptr);
        StreamCloser closer{f};
        for (const std::string& expected : {line + "\n", line + "\n", std::string("end")}) {
            // The call allocates the text and the caller releases it with free. A new pointer is
            // used for each line because the line does not reuse an earlier allocation.
            char* text = nullptr;
            ASSERT_EQ(U_fReadNextLine2(f, &text), 0) << len;
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(std::string(text), expected) << len;
            free(text);
        }
        char* text = reinterpret_cast<char*>(1);
        EXPECT_EQ(U_fReadNextLine2(f, &text), EWEOF);
        EXPECT_EQ(text, nullptr);
    }
    // A last line of exactly one piece without line feed.
    FILE* f = StreamOf(dir, std::string(511, 'z'));
    ASSERT_NE(f, nullptr);
    StreamCloser closer{f};
    char* text = nullptr;
    ASSERT_EQ(U_fReadNextLine2(f, &text), 0);
    EXPECT_EQ(std::string(text), std::string(511, 'z'));
    free(text);
    EXPECT_EQ(U_fReadNextLine2(nullptr, &text), EWINVAL);
    EXPECT_EQ(U_fReadNextLine2(f, nullptr), EWINVAL);
}

TEST(FileStreamTest, ReadAndReadStr) {
    TempDir dir;
    FILE* f = StreamOf(dir, "0123456789");
    ASSERT_NE(f, nullptr);
    StreamCloser closer{f};
    char buf[8];
    size_t n = 0;
    EXPECT_EQ(U_fRead(f, buf, 4, &n), 0);
    EXPECT_EQ(n, 4u);
    // U_fRead delivers raw bytes without a terminator, hence memcmp with a length and not a string
    // comparison.
    EXPECT_EQ(memcmp(buf, "0123", 4), 0);
    // The size includes the terminator here: 4 bytes take the three characters "456", and the
    // count of 3 leaves the terminator out.
    EXPECT_EQ(U_fReadStr(f, buf, 4, &n), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_STREQ(buf, "456");
    // Seven characters would fit but three are left. A short read succeeds; EWEOF comes only from
    // the next call, which gets nothing at all.
    EXPECT_EQ(U_fReadStr(f, buf, sizeof buf, &n), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_STREQ(buf, "789");
    EXPECT_EQ(U_fRead(f, buf, 4, &n), EWEOF);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(U_fReadStr(f, buf, sizeof buf, nullptr), EWEOF);
    EXPECT_STREQ(buf, "");

    EXPECT_EQ(U_fRead(nullptr, buf, 4, &n), EWINVAL);
    EXPECT_EQ(U_fRead(f, nullptr, 4, &n), EWINVAL);
    EXPECT_EQ(U_fRead(f, buf, 0, &n), EWINVAL);
    // U_fRead needs the count pointer, since nothing else tells how many bytes arrived. U_fReadStr
    // can do without it because its text is terminated.
    EXPECT_EQ(U_fRead(f, buf, 4, nullptr), EWINVAL);
    EXPECT_EQ(U_fReadStr(f, buf, 1, &n), EWINVAL);
    EXPECT_EQ(U_fReadStr(nullptr, buf, 4, &n), EWINVAL);
}

TEST(FileStreamTest, WriteAndPrintf) {
    TempDir dir;
    std::string path = dir.file("out");
    FILE* f = U_fOpen(path.c_str(), 0x63, nullptr);
    ASSERT_NE(f, nullptr);
    size_t n = 0;
    EXPECT_EQ(U_fWrite(f, "abc", 3, &n), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(U_fPrintf(f, "-%d-%s", 42, "x"), 0);
    // A length of zero is refused as a bad argument and not treated as an empty write.
    EXPECT_EQ(U_fWrite(f, "abc", 0, &n), EWINVAL);
    EXPECT_EQ(U_fWrite(f, nullptr, 3, &n), EWINVAL);
    EXPECT_EQ(U_fWrite(nullptr, "abc", 3, &n), EWINVAL);
    EXPECT_EQ(U_fPrintf(nullptr, "x"), EWINVAL);
    EXPECT_EQ(U_fPrintf(f, nullptr), EWINVAL);
    EXPECT_EQ(fclose(f), 0);
    // The refused calls in between must have left no trace: the file holds just the two successful
    // writes, one after the other.
    EXPECT_EQ(TempDir::read(path), "abc-42-x");
}

TEST(FileStreamTest, WriteFailureIsReported) {
    // /dev/full takes no byte: the failure must show at the latest when the stream is flushed.
    FILE* f = fopen("/dev/full", "we");
    if (f == nullptr)
        GTEST_SKIP() << "/dev/full is not available";
    // Without a buffer the bytes go to the device within the call itself, so both functions meet
    // the error at once. setvbuf has to come before any other operation on the stream.
    setvbuf(f, nullptr, _IONBF, 0);
    EXPECT_EQ(U_fWrite(f, "abc", 3, nullptr), EWWRITE);
    EXPECT_EQ(U_fPrintf(f, "%s", "abc"), EWWRITE);
    fclose(f);
}

TEST(FileStreamTest, Copy) {
    TempDir dir;
    struct Case {
        size_t size;
        size_t skip; // bytes of the source already read: only the rest is copied
    } cases[] = {{0, 0}, {1, 0}, {1023, 0}, {1024, 0}, {1025, 0}, {5000, 0}, {5000, 100}};
    for (const auto& c : cases) {
        std::string content(c.size, '\0');
        // Multiplying by 7 runs through all 256 byte values, zero and line feed included, so a
        // copy that treated the data as text would be noticed.
        for (size_t i = 0; i < c.size; ++i)
            content[i] = static_cast<char>(i * 7);
        std::string src = dir.write("src", content);
        std::string dst = dir.file("dst");
        FILE* in = U_fOpen(src.c_str(), U_FOPEN_READ, nullptr);
        // Opened with create and truncate because the cases share one destination name: otherwise
        // the 4900 bytes of the last case would be followed by the tail of the 5000 before it.
        FILE* out = U_fOpen(dst.c_str(), 0x63, nullptr);
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        if (c.skip > 0)
            fseek(in, static_cast<long>(c.skip), SEEK_SET);
        EXPECT_EQ(U_fCopy(in, out), 0) << c.size;
        fclose(in);
        // Closing flushes the destination before it is compared, and its result is checked because
        // a late write error shows up here.
        EXPECT_EQ(fclose(out), 0);
        EXPECT_EQ(TempDir::read(dst), content.substr(c.skip)) << c.size;
    }
    EXPECT_EQ(U_fCopy(nullptr, stdout), EWINVAL);
    EXPECT_EQ(U_fCopy(stdin, nullptr), EWINVAL);
}

TEST(FileStreamTest, GetSizeAndHandle) {
    TempDir dir;
    FILE* f = StreamOf(dir, std::string(1234, 'q'));
    ASSERT_NE(f, nullptr);
    StreamCloser closer{f};
    int err = -1;
    EXPECT_EQ(U_fGetSize(f, &err), 1234);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(U_fGetIOHandle(f), fileno(f));
    EXPECT_EQ(U_fGetIOHandle(nullptr), -1);

    FILE* d = U_fOpen(dir.path().c_str(), U_FOPEN_READ, nullptr);
    ASSERT_NE(d, nullptr);
    StreamCloser dCloser{d};
    // A directory can be opened for reading, so the refusal comes from the size query, which has a
    // status of its own for it.
    EXPECT_EQ(U_fGetSize(d, &err), -1);
    EXPECT_EQ(err, EWISDIR);

    FILE* n = fopen("/dev/null", "re");
    ASSERT_NE(n, nullptr);
    StreamCloser nCloser{n};
    EXPECT_EQ(U_fGetSize(n, &err), -1);
    EXPECT_EQ(err, EWNOTREG);

    EXPECT_EQ(U_fGetSize(nullptr, &err), -1);
    EXPECT_EQ(err, EWINVAL);

    AssertCapture asserts;
    // Without a status pointer the size is still returned, but the call raises one assertion,
    // which the capture collects. The count is asserted first because the next line indexes the
    // first message.
    EXPECT_EQ(U_fGetSize(f, nullptr), 1234);
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("err != NULL"), std::string::npos);
}

} // namespace

} // namespace file_stream_test
